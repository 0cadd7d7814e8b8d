#pragma once

#include "frame/AnalysisBus.h"
#include "frame/dsp/DryWet.h"
#include "frame/dsp/OnePole.h"
#include "frame/dsp/Oversampler4x.h"
#include "frame/dsp/RampBank.h"
#include "Parameters.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

namespace Saturation
{

/** The four shaper curves; any other style index reads as "Tape". */
float shapeSample (float x, int style) noexcept;

/** The static curve the editor plots: the shaper at the given drive, optionally brought back to
    unity small-signal gain, blended in over the first 6 dB of drive. */
float saturationTransfer (float x, int style, float driveDb, bool compensation) noexcept;

/** The signal path: the input is oversampled four times, emphasised by the focus variant, driven
    through the shaper, and only the difference to the emphasised signal is de-emphasised,
    DC-blocked, brought back down and added to the latency-aligned input. Tone tilt, mix, delta,
    output gain and a 5 ms bypass crossfade follow at the base rate. */
class SaturationEngine
{
public:
    static constexpr int oversamplingFactor = Frame::Oversampler4x::factor;
    static constexpr int maxChunk = 256;
    static constexpr int dryRingSize = 512;
    static constexpr float inputLimit = 64.0f;

    /** Builds the stereo oversampler and sizes buffers for the rate, then resets. Message thread.
        May throw on allocation failure; until it succeeds the engine passes audio unchanged. */
    void prepare (double sampleRate, const ParameterSnapshot& snapshot);

    /** Clears every filter and delay state and places each ramp at its target. */
    void reset (const ParameterSnapshot& snapshot) noexcept;

    /** Processes numChannels (1 or 2) channels in place and publishes into the bus. Does nothing
        before a successful prepare. */
    void process (float* const* channels, int numChannels, int numSamples,
                  const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus, bool hostBypass) noexcept;

    /** Sets every ramp's target from the snapshot; a set bypass or host bypass targets the dry path. */
    void updateTargets (const ParameterSnapshot& snapshot, bool hostBypass) noexcept;

    /** The oversampler's latency in base-rate samples; 0 before a successful prepare. */
    int getLatency() const noexcept { return prepared ? latency : 0; }
    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Current weight of a focus variant (0 .. 1), and its de-emphasis state of one channel. */
    float focusWeight (int focus) const noexcept { return highRateRamps[(size_t) (firstFocusRamp + focus)].getCurrent(); }
    float focusDeEmphasisState (int channel, int focus) const noexcept
    {
        return focusStates[(size_t) channel][(size_t) focus].deEmphasis.getState();
    }

private:
    /** The ramps that advance at the high rate: one weight per style and focus variant, then
        the drive in dB and the compensation amount. */
    enum HighRateRamp
    {
        firstStyleRamp = 0,
        firstFocusRamp = firstStyleRamp + numStyles,
        driveRamp = firstFocusRamp + numFocusVariants,
        compensationRamp,
        numHighRateRamps
    };

    /** The ramps that advance at the base rate; bypass has its own fade. */
    enum BaseRateRamp
    {
        mixRamp,
        outputGainRamp,
        tiltRamp,
        deltaRamp,
        numBaseRateRamps
    };

    /** Per channel and focus variant: emphasis low-pass, de-emphasis low-pass, previous
        de-emphasised value and DC-blocker output. */
    struct FocusState
    {
        Frame::OnePoleLowpass<float> emphasis, deEmphasis;
        float rPrevious = 0.0f, q = 0.0f;
    };

    /** Base-rate values of one sample of the current chunk. */
    struct ChunkRecord
    {
        std::array<float, 2> dry {};
        float mix = 1.0f, outputGain = 1.0f, tiltDb = 0.0f, delta = 0.0f, bypass = 0.0f;
    };

    void intake (float* const* channels, int numChannels, int offset, int length) noexcept;
    void runHighRate (juce::dsp::AudioBlock<float>& block) noexcept;
    bool highRateRampsAreSteady() const noexcept;
    template <int Style>
    void runSteady (juce::dsp::AudioBlock<float>& block, int focus, float gain, float compGain, float amount) noexcept;
    void output (float* const* channels, int numChannels, int offset, int length,
                 Frame::AnalysisBus& bus, std::array<float, 4>& peaks) noexcept;

    std::array<std::array<FocusState, numFocusVariants>, 2> focusStates {};
    std::array<Frame::OnePoleLowpass<float>, 2> tilt {};
    Frame::DryDelay dryDelay;
    std::array<ChunkRecord, maxChunk> chunk {};

    Frame::RampBank<numHighRateRamps> highRateRamps;
    Frame::RampBank<numBaseRateRamps> baseRateRamps;
    Frame::BypassFade bypassFade;

    Frame::Oversampler4x oversampler;
    juce::AudioBuffer<float> scratch;
    bool prepared = false;

    double sampleRate = 48000.0;
    float cLow = 0.0f, cHigh = 0.0f, cDC = 0.0f;
    int latency = 0;
};

} // namespace Saturation
