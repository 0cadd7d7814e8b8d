#pragma once

#include "Parameters.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/DelayLines.h"
#include "frame/dsp/RampBank.h"
#include "frame/dsp/SpanCorrelation.h"

#include <array>
#include <numbers>

namespace Doubler
{

/** The Doubler's signal path: the input written into two 100 ms lines (one per channel) and
    read by two voices, each a stereo delay whose time drifts by the sum of two slow sines scaled
    so its pitch deviates by the detune depth at most (less when the delay leaves too little
    room). Voices are read with third-order Lagrange interpolation, low-passed by the tone,
    weighted by their level and balanced between the channels; the mix adds them to the dry
    signal, audition plays them alone. A delay change crossfades two taps over 20 ms. The output's
    correlation is published for each 100 ms of audio, whatever the host's block size. */
class DoublerEngine
{
public:
    static constexpr double lineSeconds = 0.1;
    static constexpr int lineExtra = 8;
    static constexpr double rampSeconds = 0.02;
    static constexpr double switchRampSeconds = 0.005;
    static constexpr double delayFadeSeconds = 0.02;
    static constexpr double shortestReadMs = 1.0;
    static constexpr double longestReadMs = 90.0;

    /** The most samples processed as one run of ramp values and taps. */
    static constexpr int maxChunk = 64;

    /** A voice's drift: its rate relative to "driftRate", the second sine's rate ratio and
        amplitude, and where both start after a reset (radians). */
    struct DriftShape
    {
        double rateFactor, ratio, amplitude, phase1, phase2;
    };

    static constexpr std::array<DriftShape, 2> driftShapes { {
        { 1.0, std::numbers::sqrt2, 0.37, 0.73, 2.19 },
        { 0.83, std::numbers::sqrt3, 0.31, 3.41, 5.17 },
    } };

    /** One voice's state: its drift phases (in cycles, 0 .. 1), its base delay now and after a
        running change, the change's progress (1 when none runs) and its tone filter per channel. */
    struct Voice
    {
        double phase1 = 0.0, phase2 = 0.0;
        double currentDelay = 18.0, targetDelay = 18.0;
        double fade = 1.0;
        std::array<float, 2> toneState {};
    };

    /** Sizes both lines for the rate (used as given: the processor guards it) and resets.
        Throws only when the lines cannot be allocated; the engine then stays unprepared and
        process leaves the audio untouched. */
    void prepare (double sampleRate, const ParameterSnapshot& snapshot);

    /** Silences the lines and restarts both drifts from their fixed phases, with every ramp at
        the snapshot's value; the correlation starts a new span (the published one stays). */
    void reset (const ParameterSnapshot& snapshot) noexcept;

    /** Processes the block in place (inputs and outputs 1 or 2) and publishes into the bus. */
    void process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                  const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus, bool hostBypassed) noexcept;

    /** The interpolated read of a channel's line a delay in ms (held within 1 .. 90 ms) before
        the sample last written. */
    float readLagrange (int channel, double delayMs) const noexcept;

    /** How far a voice's delay may swing (seconds) around a base delay for a detune and a drift
        rate: the depth at which the pitch deviates by the detune, or less where the delay
        leaves less room within 1 .. 90 ms. */
    static double driftDepthSeconds (int voice, double delayMs, float detuneCents, float driftRate) noexcept;

    /** The largest pitch deviation in cents a voice can reach at these settings. */
    static double largestDeviationCents (int voice, double delayMs, float detuneCents, float driftRate) noexcept;

    /** The tone filter's corner: 600 Hz at 0 %, about 3286 Hz at 50 %, 18 kHz at 100 %, at most 0.45 fs. */
    static float toneCutoffHz (float tone, double sampleRate) noexcept;

    bool isPrepared() const noexcept { return lines.isAllocated(); }
    int getLineLength() const noexcept { return lines.length(); }
    double getSampleRate() const noexcept { return sampleRate; }
    const Voice& getVoice (int voice) const noexcept { return voices[(size_t) voice]; }

    /** The pitch offsets (cents) and effective delays (ms) of the voices at the last sample. */
    std::array<float, 2> getPitchOffsets() const noexcept { return lastOffsets; }
    std::array<float, 2> getEffectiveDelays() const noexcept { return lastDelays; }

private:
    enum Ramp { detuneRamp, driftRateRamp, levelARamp, levelBRamp, panARamp, panBRamp, toneRamp, mixRamp,
                outputDbRamp, auditionRamp, bypassRamp, numRamps };

    using Chunk = std::array<float, maxChunk>;

    /** What a chunk knows of one voice per sample: its base delays, the change's progress, the
        drift phases and depths, and its two tap distances in samples. */
    struct VoiceRun
    {
        std::array<double, maxChunk> current, target, fade, phase1, phase2;
        Chunk depthCurrent, depthTarget, shape, rate;
        std::array<double, maxChunk> currentDistance, targetDistance;
    };

    void setTargets (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept;
    void runChunk (float* const* channels, int start, int count, int numInputs, int numOutputs, const ParameterSnapshot& snapshot,
                   Frame::AnalysisBus& bus, std::array<float, 4>& peaks, bool& correlationDone) noexcept;
    void runVoice (int v, int count, double snapshotDelay, const std::array<Chunk, numRamps>& r, bool steady, VoiceRun& run) noexcept;
    float pitchOffsetCents (int v, const VoiceRun& run, int i) const noexcept;

    static Frame::RampBank<numRamps>::Values rampTargets (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept;

    std::array<Voice, 2> voices {};
    Frame::DelayLines<2> lines;
    Frame::RampBank<numRamps> ramps;
    Frame::SpanCorrelation correlation;
    int meterCounter = 0;
    int meterInterval = 240;
    double sampleRate = 48000.0;
    float toneFrom = -1.0f, toneCoefficient = 0.0f; // the coefficient for the last "tone" value
    float gainFrom = 0.0f, outputGain = 1.0f;        // the gain for the last "outputDb" value
    std::array<float, 2> lastOffsets {}, lastDelays {};
};

} // namespace Doubler
