/*
 * Shared steps for the commands: reading expectation files, finding the bundle, moving parameters
 * off their defaults and taking an instance's state apart. setNonDefaultValues relies on
 * pickNonDefault and returns what it set, so a caller can compare later. Bad arguments raise
 * UsageError, and a state without a component part raises CommandFailure.
 */
#include "CommandSupport.h"

#include "StateBlob.h"

#include <cmath>

namespace CommandSupport
{

juce::StringArray readExpectationFiles (const Arguments& arguments)
{
    juce::StringArray expectations;

    for (const auto& path : arguments.getAll ("--expect-file"))
    {
        // Relative paths resolve against the working directory; an absolute path is taken as it
        // is.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (! file.existsAsFile())
            throw UsageError ("--expect-file: " + file.getFullPathName() + " does not exist");

        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());

        for (auto line : lines)
        {
            line = line.trim();

            if (line.isEmpty() || line.startsWithChar ('#'))
                continue;

            // Checked after blank lines and comments are dropped, so those need no equals sign.
            if (! line.containsChar ('='))
                throw UsageError ("--expect-file: " + file.getFileName() + ": expected key=value, got \"" + line + "\"");

            expectations.add (line);
        }
    }

    return expectations;
}

juce::File getBundle (const Arguments& arguments)
{
    const auto path = arguments.getPositional (0, "bundle");
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

double pickNonDefault (const ParameterRow& row)
{
    const auto d = row.defaultNormalised;

    if (row.stepCount > 0)
    {
        const auto steps = (double) row.stepCount;
        const auto defaultStep = std::round (d * steps);
        // Moves a third of the range, rounded up and thus at least one step, away from the nearer
        // end. With 4 steps and default 2 it goes to 0; with 1 step and default 0 it goes to 1.
        const auto step = defaultStep >= steps / 2.0 ? defaultStep - std::ceil (steps / 3.0) : defaultStep + std::ceil (steps / 3.0);
        return juce::jlimit (0.0, 1.0, step / steps);
    }

    // Moves towards the farther end, so the result stays in range and differs by 0.37: 0.2 gives
    // 0.57, and 0.5 gives 0.13.
    return d < 0.5 ? juce::jmin (1.0, d + 0.37) : d - 0.37;
}

std::map<Vst::ParamID, double> setNonDefaultValues (const ParameterTable& table, const juce::StringArray& leftAtDefault)
{
    std::map<Vst::ParamID, double> values;

    for (auto* row : table.getNonBypassRows())
    {
        // Parameters left at default are still set and recorded, so the map covers each non-bypass
        // row.
        const auto value = leftAtDefault.contains (row->getDisplayId()) ? row->defaultNormalised : pickNonDefault (*row);
        // The parameter receives the value rounded to float while the map keeps the double, so
        // comparisons need a tolerance.
        row->parameter->setValueNotifyingHost ((float) value);
        values[row->vstId] = value;
    }

    return values;
}

juce::MemoryBlock saveState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

juce::MemoryBlock getComponentState (const juce::MemoryBlock& hostedState)
{
    const auto hosted = StateBlob::unwrap (hostedState);

    // Tests the unwrapping first, since the component may only be looked at once there is a
    // result.
    if (! hosted || ! hosted->component)
        throw CommandFailure ("the saved state has no IComponent state (getState failed?)");

    return *hosted->component;
}

} // namespace CommandSupport
