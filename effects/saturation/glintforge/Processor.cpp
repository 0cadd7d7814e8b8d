/*
 * Carries audio and parameters between the host and the exciter engine. For each block the core
 * hands over a parameter snapshot, settingsOf turns it into engine settings, and the engine works
 * on the buffer with the analysis bus at hand. Built-in presets become settings by the same route,
 * starting from a default snapshot. Until the core reports itself prepared, processAudio leaves
 * the buffer untouched.
 */
#include "Processor.h"
#include "ExciterEditor.h"

namespace Glintforge
{

juce::StringArray presetNames()
{
    juce::StringArray names;

    for (const auto& p : presetTable.presets)
        names.add (juce::String (p.name.data(), p.name.size()));

    return names;
}

ExciterProcessor::ExciterProcessor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
    // A record loaded from an older build may carry this; it is not written back.
    core.stateRecord.writeChildren = [] (juce::ValueTree& record) { record.removeProperty ("diagnosticLayouts", nullptr); };
}

ExciterSettings ExciterProcessor::settingsOf (const ParameterSnapshot& snapshot) noexcept
{
    ExciterSettings settings;

    for (int s = 0; s < numSections; ++s)
    {
        auto& section = settings.sections[(size_t) s];
        const auto value = [&] (int parameter) { return snapshot[(size_t) sectionIndex (s, parameter)]; };
        // Filled by position, so this order must match the section's fields. For air, value (low)
        // reads index 3 + 1 * 8 + 1 = 12, which is "air.low".
        section = { value (enable), value (low), value (high), value (amount), value (drive), value (style), value (tone), value (audition) };
    }

    settings.mix = snapshot[mixIndex];
    settings.output = snapshot[outputIndex];
    settings.bypass = snapshot[bypassIndex] >= 0.5f;
    return settings;
}

ExciterSettings ExciterProcessor::presetValues (int index) noexcept
{
    const auto& preset = presetTable.presets[(size_t) std::clamp (index, 0, (int) presetTable.presets.size() - 1)];
    // Defaults come first because the preset ids leave out "bypass", which therefore stays off in
    // the result.
    auto snapshot = Frame::defaultSnapshot (parameterTable);

    for (size_t i = 0; i < presetTable.ids.size(); ++i)
        snapshot[(size_t) Frame::findParameterIndex (parameterTable, presetTable.ids[i])] = preset.values[i];

    return settingsOf (snapshot);
}

void ExciterProcessor::setParameterValue (const juce::String& id, float value, bool withGesture)
{
    auto* parameter = core.parameters.getParameter (id);

    if (parameter == nullptr)
        return;

    // A caller that already holds a gesture open, as an edge drag does, passes false.
    if (withGesture)
        parameter->beginChangeGesture();

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    if (withGesture)
        parameter->endChangeGesture();
}

void ExciterProcessor::prepareToPlay (double sampleRate, int)
{
    // The engine works in sub-blocks of its own size, so the host's block size does not matter.
    core.prepare (sampleRate, [this] (double rate, const ParameterSnapshot&) {
        // The latency is read after the engine has been prepared for this rate.
        engine.prepare (rate);
        return engine.getLatency();
    });
}

void ExciterProcessor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);

    if (! block.prepared)
        return;

    // This precedes the engine check so that a due reset also happens when a bus is disabled.
    if (block.resetDue())
        engine.reset();

    if (! block.runsEngine())
    {
        // A disabled main input or output: nothing to process, so nothing comes out.
        if (! buffer.hasBeenCleared())
            buffer.clear();

        return;
    }

    auto settings = settingsOf (block.snapshot);
    // Either source of bypass is passed on to the engine, which still runs for the block.
    settings.bypass = settings.bypass || hostBypassed;
    engine.process (buffer.getArrayOfWritePointers(), block.inputs, buffer.getNumSamples(), settings, core.analysisBus);
}

juce::AudioProcessorEditor* ExciterProcessor::createEditor()
{
    return new ExciterEditor (*this);
}

} // namespace Glintforge
