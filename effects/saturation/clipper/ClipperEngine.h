#pragma once

#include "Parameters.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/DryWet.h"
#include "frame/dsp/Oversampler4x.h"
#include "frame/dsp/RampBank.h"

#include <array>

namespace Clipper
{

/** The smallest ceiling the clip laws work with, so that they never divide by zero. */
inline constexpr float minimumCeiling = 0.000001f;

/** The hard law: x limited to -ceiling .. ceiling; 0 for a non-finite x. */
float hardClip (float x, float ceiling) noexcept;

/** The knee of the soft law as a share of the ceiling: 0.99 at softness 0, 0.10 at softness 1
    (softness is limited to 0 .. 1). */
float softKnee (float softness) noexcept;

/** The soft law: linear up to the knee, continuous with slope 1 there, approaching the ceiling
    exponentially above it; 0 for a non-finite x. */
float softClip (float x, float ceiling, float softness) noexcept;

/** One input sample and the parameter values ramped for it. */
struct ClipRecord
{
    std::array<float, 2> dry { 0.0f, 0.0f };
    std::array<float, 2> driven { 0.0f, 0.0f };
    float ceiling = 1.0f;    // linear
    float softness = 0.5f;   // 0 .. 1
    float mix = 1.0f;        // 0 .. 1
    float outputGain = 1.0f; // linear
    float delta = 0.0f;      // ramp, 0 .. 1
    float bypass = 0.0f;     // ramp, 0 .. 1
};

/** Clipper's signal path: the driven input is clipped at four times the rate by a hard or a
    soft-knee law (crossfaded when the mode changes), brought back down and then mixed, auditioned
    as driven minus clipped ("delta"), scaled and crossfaded to the bypassed input, all against a
    copy of the input and of the ramped parameters delayed by exactly the oversampler's latency.
    It measures how much the clip stage changed the signal and publishes levels, statistics and
    scope records (clipped left, clipped right, driven left, driven right) into the bus. */
class ClipperEngine
{
public:
    static constexpr int maxChunk = 256;
    static constexpr int alignRingSize = 512;

    /** High-rate samples that the clip stage moves by more than this count as changed. */
    static constexpr float changeThreshold = 0.00001f;

    static constexpr double levelRampSeconds = 0.015;
    static constexpr double switchRampSeconds = 0.005;
    static constexpr double modeSeconds = 0.005;

    /** Builds the oversampler and sets the ramp lengths for the rate, then resets. Message
        thread; may throw on allocation failure, leaving the engine in pass-through. */
    void prepare (double sampleRate, const ParameterSnapshot& snapshot);

    /** Clears records, the alignment ring and the filter states; every ramp and the mode jump
        to the snapshot's values (bypass to the parameter alone). */
    void reset (const ParameterSnapshot& snapshot) noexcept;

    /** Processes numChannels (1 or 2) channels in place and publishes into the bus. Leaves the
        audio unchanged before a successful prepare. */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                  Frame::AnalysisBus& bus, bool hostBypass) noexcept;

    /** The oversampler's latency in base-rate samples; 0 before a successful prepare. */
    int getLatency() const noexcept { return oversampler.isPrepared() ? latency : 0; }
    bool isPrepared() const noexcept { return oversampler.isPrepared(); }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Where the crossfade between the hard (0) and the soft law (1) stands. */
    float getModeMix() const noexcept { return modeTarget - modeDistance; }
    int getRampLength (bool levelRamp) const noexcept { return ramps[levelRamp ? driveRamp : deltaRamp].getLength(); }

private:
    enum Ramp
    {
        driveRamp,
        ceilingRamp,
        softnessRamp,
        mixRamp,
        outputRamp,
        deltaRamp,
        numRamps
    };

    /** What the clip stage changed in one block. */
    struct Statistics
    {
        int changed = 0;
        int total = 0;
        float largestRatio = 1.0f; // of a sample's magnitude before and after the clip stage
    };

    void setTargets (const ParameterSnapshot& snapshot, bool hostBypass) noexcept;
    void takeChunk (float* const* channels, int numChannels, int start, int length) noexcept;
    void clipChunk (juce::dsp::AudioBlock<float>& high, int numChannels, int length, Statistics& statistics) noexcept;
    void advanceModeMix (int count) noexcept;
    void writeChunk (float* const* channels, int numChannels, int start, int length, std::array<float, 4>& peaks,
                     Frame::AnalysisBus& bus, bool pushScope) noexcept;

    std::array<ClipRecord, maxChunk> chunkRecords {};
    std::array<ClipRecord, alignRingSize> alignRing {};
    std::array<std::array<float, maxChunk>, numRamps> rampValues {};
    std::array<float, maxChunk * Frame::Oversampler4x::factor> modeMixes {};
    std::array<std::array<float, maxChunk>, 2> alignedDriven {};

    Frame::Oversampler4x oversampler;
    juce::AudioBuffer<float> scratch;
    Frame::RampBank<numRamps> ramps;
    Frame::BypassFade bypass;

    double sampleRate = 48000.0;
    int latency = 0;
    int writeIndex = 0;
    float modeTarget = 0.0f;
    float modeDistance = 0.0f; // from the crossfade's position to its target
    float modeStep = 0.0f;
};

} // namespace Clipper
