/*
 * Feeds two loudness meters, one for the input and one for the output, each publishing into the
 * readout its caller passes in. prepare has to come before any measuring, and the interleaved
 * frames must have the channel count given there.
 */
#include "LimiterMeters.h"

namespace Ceilmark
{

namespace
{
    /** Manual measurement that always runs; the reset counter resets loudness and peaks together. */
    Loudness::ControlsCopy controlsFor (int resetCounter) noexcept
    {
        return { true, resetCounter, resetCounter, 0 };
    }

    // Measurement here is manual and does not follow the host's transport, so both meters get this
    // same default state in every call.
    const Loudness::TransportState noTransport {};
}

void LimiterMeters::prepare (double sampleRate, int channels, LoudnessReadout& input, LoudnessReadout& output)
{
    inputMeter.prepare (sampleRate, channels, input);
    outputMeter.prepare (sampleRate, channels, output);
}

void LimiterMeters::resetAll (LoudnessReadout& input, LoudnessReadout& output) noexcept
{
    inputMeter.resetAll (input);
    outputMeter.resetAll (output);
}

void LimiterMeters::measureInput (const float* interleaved, int frames, int resetCounter, LoudnessReadout& readout) noexcept
{
    inputMeter.process (interleaved, frames, Loudness::manual, noTransport, controlsFor (resetCounter), true, readout, false);
}

void LimiterMeters::measureOutput (const float* interleaved, int frames, int resetCounter, LoudnessReadout& readout) noexcept
{
    outputMeter.process (interleaved, frames, Loudness::manual, noTransport, controlsFor (resetCounter), true, readout, false);
}

} // namespace Ceilmark
