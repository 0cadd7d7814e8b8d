#pragma once

#include "DelayLine.h"
#include "ReverbConfiguration.h"

#include "frame/dsp/Simd.h"

#include <array>

namespace Reverb
{

/** The longest chunk a tank runs at once, and the samples of a modulation stretch: gains and
    line oscillators are set at the start of every stretch. */
inline constexpr int maxTankChunk = 32;

/** One chunk of a signal, with room for the widest register's lanes past its end. */
using ChunkBuffer = std::array<float, maxTankChunk + 8>;

/** The lines of one tank and everything a chunk of it reads and changes, laid out for the vector
    kernels: inputs and controls are copied in before a chunk runs and outputs read after it. */
struct TankState
{
    static constexpr int numTaps = 12;

    /** One early reflection: a tap of the channel's own line and a stretched one of the other
        channel's, with its gain folded into the weights of the two samples each interpolates. */
    struct EarlyTap
    {
        DelayLine::Position own, cross;
        float ownNewer = 0.0f, ownOlder = 0.0f, crossNewer = 0.0f, crossOlder = 0.0f;
    };

    std::array<DelayLine, numLines> lines;
    std::array<DelayLine, 2> earlyLines;
    std::array<std::array<DelayLine, numAllpasses>, 2> allpassLines;

    // From the configuration.
    std::array<std::array<EarlyTap, numTaps>, 2> earlyTaps {};
    std::array<std::array<DelayLine::Position, numAllpasses>, 2> allpassTaps {};
    std::array<float, numLines> lineLengths {};
    std::array<int, numLines> feedbackSource {};  // the matrix output each line takes
    std::array<float, numLines> feedbackGain {};  // with its sign and the 1/4 scale
    int allpassCount = 0;
    float allpassCoefficient = 0.0f;
    float dampingCoefficient = 0.0f;

    // Set at the start of every stretch: decay gains and the sine and cosine of each line's
    // oscillator phase. offset samples into the stretch the phase has advanced offset + 1 steps,
    // and its sine is sineStart x stepCos[offset] + cosineStart x stepSin[offset].
    std::array<float, numLines> lowGains {}, highGains {};
    std::array<float, numLines> sineStart {}, cosineStart {};
    std::array<ChunkBuffer, numLines> stepCos {}, stepSin {}; // cos and sin of 1 .. maxTankChunk steps, per line

    std::array<float, numLines> dampingStates {};

    // One chunk: inputs and controls in, outputs out, scratch between.
    std::array<ChunkBuffer, 2> input {}, early {}, diffused {}, output {};
    ChunkBuffer modulationSamples {}, lateBalance {}, lateLeft {}, lateRight {};
    bool steadyModulation = false; // modulationSamples holds one value throughout the chunk
    std::array<ChunkBuffer, numLines> lineOut {}, lineIn {};
    std::array<ChunkBuffer, 4> injected {};
    std::array<std::array<float, maxTankChunk + 9>, 2> tapScratch {};
};

/** The signals one chunk of output mixes, each readable for count samples. */
struct OutputSignals
{
    const float* wet;
    const float* dry;
    const float* duckGain;
    const float* mix;
    const float* gain;
    const float* bypass; // the bypass fade's amount, 0 processing .. 1 bypassed
};

/** The Reverb's chunk loops that run across registers, built once per instruction set: a sample
    at a time, four (SSE2) or eight (AVX, and AVX2 with fused multiply-adds) at a time. */
struct ReverbKernels
{
    /** Runs count samples (1 .. maxTankChunk) of a tank, offset samples into its stretch: early
        reflections, input diffusion, the network's modulated reads, two-band decay, Hadamard
        matrix and feedback writes, and the outputs. The chunk must be short enough that no read
        reaches a sample written within it. */
    void (*tankChunk) (TankState& state, int count, int offset) noexcept;

    /** count output samples of one channel into destination: Frame::mixDryWet of the dry and the
        ducked wet signal times the gain, then Frame::BypassFade::apply and Frame::finiteOrZero,
        with the same arithmetic lane by lane. */
    void (*mixOutput) (const OutputSignals& signals, float* destination, int count) noexcept;

    /** The largest magnitude among count samples (0 for none). */
    float (*largestMagnitude) (const float* samples, int count) noexcept;
};

/** The kernels for every instruction set; pick once, in prepare. */
const Frame::Simd::Kernels<const ReverbKernels*>& reverbKernels() noexcept;

} // namespace Reverb
