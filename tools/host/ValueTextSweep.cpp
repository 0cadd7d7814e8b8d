#include "ValueTextSweep.h"

#include <cmath>

namespace
{
    /** The normalised values to read: the range in 4000 steps; where the parameter takes the
        text "0", its plain values from -0.6 to 0.6 in 6000 steps (through the parameter's own
        text parsing: JUCE-built modules report no plain values through VST3) and values just
        either side of each rounding edge from 0.5 down to 5e-8. */
    std::vector<double> probePoints (const ParameterRow& row, const ControllerProbe& probe)
    {
        std::vector<double> points;

        for (int k = 0; k <= 4000; ++k)
            points.push_back (k / 4000.0);

        const auto zero = probe.parseText (row.vstId, "0");
        const auto low = probe.parseText (row.vstId, "-0.6");
        const auto high = probe.parseText (row.vstId, "0.6");

        if (! zero || ! low || ! high || probe.getText (row.vstId, *zero).getDoubleValue() != 0.0)
            return points;

        for (int k = 0; k <= 6000; ++k)
            points.push_back (*low + (*high - *low) * k / 6000.0);

        for (double edge = 0.5; edge > 1.0e-8; edge /= 10.0)
            for (const auto factor : { -1.02, -0.98, -0.8, 0.8, 0.98, 1.02 })
                if (const auto n = probe.parseText (row.vstId, juce::String (edge * factor, 12)))
                    for (const auto ulps : { -2.0, -1.0, 0.0, 1.0, 2.0 })
                        points.push_back (*n + ulps * 6.0e-8);

        return points;
    }
}

bool ValueTextSweep::signsAZero (const juce::String& text)
{
    const auto number = text.trimStart().initialSectionContainingOnly ("-0123456789.");
    return number.startsWithChar ('-') && number.containsChar ('0') && number.substring (1).containsOnly ("0.");
}

ValueTextSweep ValueTextSweep::run (const std::vector<ParameterRow>& rows, const ControllerProbe& probe)
{
    ValueTextSweep sweep;

    for (const auto& row : rows)
    {
        if (row.isMidiController || (row.flags & Vst::ParameterInfo::kIsList) != 0)
            continue;

        for (const auto n : probePoints (row, probe))
        {
            const auto text = probe.getText (row.vstId, juce::jlimit (0.0, 1.0, n));
            ++sweep.textsRead;

            if (signsAZero (text))
            {
                sweep.signedZeros.add (row.getDisplayId() + " \"" + text + "\"");
                break;
            }
        }
    }

    return sweep;
}
