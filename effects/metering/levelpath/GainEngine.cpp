#include "GainEngine.h"
#include "Parameters.h"

#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"

#include <algorithm>
#include <cmath>

namespace Levelpath
{

void GainEngine::prepare (double sampleRate, const ParameterSnapshot& snapshot) noexcept
{
    ramp.prepare (sampleRate, rampSeconds);
    ramp.reset (Frame::dbToGain (snapshot[gainDbIndex]));
    startPending = true;
}

void GainEngine::process (float* const* channels, int numChannels, int numSamples,
                          const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus, bool hostBypassed) noexcept
{
    const auto target = hostBypassed ? 1.0f
                                     : Frame::dbToGain (std::clamp (snapshot[gainDbIndex], minGainDb, maxGainDb));

    // After a prepare or reset the gain starts where this block wants it, so a reset during
    // host bypass stays at unity instead of ramping in from the parameter's gain.
    if (startPending)
    {
        ramp.reset (target);
        startPending = false;
    }

    ramp.setTarget (target);

    std::array<float, 4> peaks {};

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = ramp.next();

        for (int c = 0; c < numChannels; ++c)
        {
            const auto in = Frame::finiteOrZero (channels[c][i]);
            const auto out = Frame::finiteOrZero (in * gain);
            channels[c][i] = out;
            peaks[(size_t) c] = std::max (peaks[(size_t) c], std::abs (in));
            peaks[(size_t) c + 2] = std::max (peaks[(size_t) c + 2], std::abs (out));
        }
    }

    Frame::mergePeaks (bus, peaks);
}

} // namespace Levelpath
