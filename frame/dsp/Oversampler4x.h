#pragma once

#include "frame/dsp/Simd.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace Frame
{

/** Four times oversampling through two half-band equiripple FIR stages, for the effects that
    shape their signal at the high rate.

    The filters are JUCE's own design for its two-stage FIR oversampler at maximum quality, taken
    from JUCE's design call at prepare time, so the passband, stopband and filter delays are those
    of juce::dsp::Oversampling. Each stage runs as a polyphase half-band: only the nonzero taps,
    each symmetric pair with one multiply, over a linear history that moves once per block. The
    two stages' delays add up to 59.5 base-rate samples; six samples of plain delay at the high
    rate make that a whole 61, so the round trip is linear-phase and delays by exactly
    getLatencyInSamples() at every sample rate (JUCE makes up the half sample with a fractional
    delay at the base rate, which is not linear-phase).

    Outputs do not depend on how a signal is cut into blocks, nor on the instruction set used. */
class Oversampler4x
{
public:
    static constexpr int factor = 4;

    /** Designs the filters and sizes every buffer for blocks of at most maxBlock samples of
        numChannels channels, then resets. The filters run with the best kernel at or below the
        given instruction level (plain, SSE2 or AVX; all give identical results). Message thread:
        allocates and may throw; a failed prepare leaves the oversampler unprepared. */
    void prepare (int maxBlock, int numChannels, Simd::Level level = Simd::bestLevel());

    /** Clears every filter history. Never allocates. */
    void reset() noexcept;

    /** Filters the input up to four times its rate and returns the oversampled buffer: the
        input's channels (at most the prepared count) with four times its samples (at most
        maxBlock are taken). The view stays valid, and may be changed in place, until the next
        upsample. Returns an empty block before a successful prepare. */
    juce::dsp::AudioBlock<float> upsample (const juce::dsp::AudioBlock<const float>& input) noexcept;

    /** Filters the oversampled buffer, as the last upsample left it or as it was changed in
        place, back down into output, which must have that upsample's sample count. */
    void downsample (const juce::dsp::AudioBlock<float>& output) noexcept;

    /** Whole base-rate samples from the input of upsample to the output of downsample: 61. */
    int getLatencyInSamples() const noexcept { return latency; }

    bool isPrepared() const noexcept { return ! channels.empty(); }
    int getMaxBlock() const noexcept { return maxBlockSize; }
    int getNumChannels() const noexcept { return (int) channels.size(); }
    /** The instruction level the filters run with. */
    Simd::Level getLevel() const noexcept { return kernelLevel; }

    /** The taps as JUCE designed them, for tests: stage 0 runs between the base and the double
        rate, stage 1 between the double and the quadruple rate. */
    const std::vector<float>& getUpTaps (int stage) const noexcept { return stages[(size_t) stage].up.taps; }
    const std::vector<float>& getDownTaps (int stage) const noexcept { return stages[(size_t) stage].down.taps; }

private:
    /** One half-band filter: taps 0 .. 4n+2, zero at every odd index but the centre 2n+1 (0.5). */
    struct HalfBand
    {
        std::vector<float> taps;
        std::vector<float> pairs; // the even taps 0, 2 .. 2n, each standing for its mirror too
        int n = 0;

        int centre() const noexcept { return 2 * n + 1; }
    };

    struct Stage
    {
        HalfBand up, down;
    };

    /** Per channel, each history run followed by the block and room for whole vectors. */
    struct Channel
    {
        std::vector<float> base;           // base-rate input
        std::vector<float> twice;          // first stage's output, the second's input
        std::vector<float> high;           // the oversampled buffer
        std::vector<float> highEven, highOdd;
        std::vector<float> twiceEven, twiceOdd;
    };

    /** out[m] = sum over i of pairs[i] (x[m - i] + x[m - 2n - 1 + i]), plus half of centre[m]
        when centre is given, for m below count rounded up to whole groups of eight. */
    using Kernel = void (*) (const float* x, const float* centre, float* out, int count,
                             const float* pairs, int numPairs, int span) noexcept;

    void filterUp (const HalfBand& filter, const float* input, int count, float* output) noexcept;
    void filterDown (const HalfBand& filter, const float* even, const float* centre, int count, float* output) noexcept;

    std::vector<Channel> channels;
    std::vector<float*> highPointers;
    std::vector<float> scratch;
    std::array<Stage, 2> stages;
    Kernel upKernel = nullptr, downKernel = nullptr;

    int maxBlockSize = 0;
    int latency = 0;
    int padding = 0;         // extra delay in pairs of high-rate samples, applied before the second stage's down filter
    int baseHistory = 0, twiceHistory = 0;
    int highEvenHistory = 0, highOddHistory = 0, twiceEvenHistory = 0, twiceOddHistory = 0;
    Simd::Level kernelLevel = Simd::Level::plain;
};

} // namespace Frame
