#pragma once

#include "frame/AnalysisBus.h"
#include "frame/dsp/LinearRamp.h"
#include "Parameters.h"

namespace Levelpath
{

/** The whole signal path of the gain trim: one 20 ms linear gain ramp shared by all channels,
    with input and output sample peaks merged into the analysis bus. */
class GainEngine
{
public:
    static constexpr double rampSeconds = 0.02;

    /** Sets the ramp length for the rate and places the gain at the snapshot's value. The
        first block after it starts without a ramp, at unity if the host bypasses it. */
    void prepare (double sampleRate, const ParameterSnapshot& snapshot) noexcept;

    /** Processes numChannels channels in place; non-finite samples come out as 0. */
    void process (float* const* channels, int numChannels, int numSamples,
                  const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus, bool hostBypassed) noexcept;

    float currentGain() const noexcept { return ramp.getCurrent(); }
    float targetGain() const noexcept { return ramp.getTarget(); }
    bool isRamping() const noexcept { return ramp.isRamping(); }

private:
    Frame::LinearRamp<float> ramp;
    bool startPending = true;
};

} // namespace Levelpath
