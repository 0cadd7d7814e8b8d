#include "GainEngine.h"
#include "Parameters.h"

#include <cmath>

namespace Levelpath
{

float GainEngine::gainFromDecibels (float dB) noexcept
{
    return std::pow (10.0f, dB / 20.0f);
}

void GainEngine::prepare (double sampleRate, const ParameterSnapshot& snapshot) noexcept
{
    const auto steps = std::isfinite (sampleRate) ? (int) std::floor (rampSeconds * std::max (0.0, sampleRate)) : 0;
    ramp.reset (steps);
    ramp.setCurrentAndTargetValue (gainFromDecibels (snapshot[gainDbIndex]));
    startPending = true;
}

void GainEngine::process (float* const* channels, int numChannels, int numSamples,
                          const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus, bool hostBypassed) noexcept
{
    const auto target = hostBypassed ? 1.0f
                                     : gainFromDecibels (juce::jlimit (minGainDb, maxGainDb, snapshot[gainDbIndex]));

    // After a prepare or reset the gain starts where this block wants it, so a reset during
    // host bypass stays at unity instead of ramping in from the parameter's gain.
    if (startPending)
    {
        ramp.setCurrentAndTargetValue (target);
        startPending = false;
    }

    ramp.setTargetValue (target);

    std::array<float, 4> peaks {};

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = ramp.getNextValue();

        for (int c = 0; c < numChannels; ++c)
        {
            auto in = channels[c][i];
            in = std::isfinite (in) ? in : 0.0f;
            auto out = in * gain;
            out = std::isfinite (out) ? out : 0.0f;
            channels[c][i] = out;
            peaks[(size_t) c] = std::max (peaks[(size_t) c], std::abs (in));
            peaks[(size_t) c + 2] = std::max (peaks[(size_t) c + 2], std::abs (out));
        }
    }

    Frame::mergePeaks (bus, peaks);
}

} // namespace Levelpath
