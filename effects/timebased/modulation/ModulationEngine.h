#pragma once

#include "ModulationBus.h"
#include "Parameters.h"

#include "frame/TransportInfo.h"
#include "frame/dsp/DelayLines.h"
#include "frame/dsp/RampBank.h"

#include <array>

namespace Modulation
{

/** The Modulation's signal path: chorus, flanger, six-stage phaser and tremolo all running on
    one LFO with a left and a right value, blended by four weights that crossfade over 20 ms when
    the algorithm changes. The LFO runs free or follows the host's tempo and position. Every
    continuous parameter moves through a 15 ms ramp; delays, the phaser's break frequency and the
    tremolo gain are smoothed per channel; bypass is a 5 ms crossfade to the guarded input. */
class ModulationEngine
{
public:
    static constexpr double lineSeconds = 0.08;
    static constexpr int lineExtra = 4;
    static constexpr int minLineLength = 32;
    static constexpr float inputLimit = 32.0f;
    static constexpr double parameterRampSeconds = 0.015;
    static constexpr double algorithmRampSeconds = 0.02;
    static constexpr double activeRampSeconds = 0.005;
    static constexpr int numStages = 6;

    /** The most samples processed as one run of ramp values and records. */
    static constexpr int maxChunk = 64;

    enum Line { chorusLine, flangerLine };

    /** Guards the rate (non-finite or below 8 kHz: 48 kHz), sizes the four lines and resets.
        Throws only when the lines cannot be allocated; the engine then stays unprepared and
        process leaves the audio untouched. */
    void prepare (double sampleRate, const ParameterSnapshot& snapshot);

    /** Silences the lines and filters, restarts the LFO at phase 0 and sets every ramp to the
        snapshot's value without ramping. */
    void reset (const ParameterSnapshot& snapshot) noexcept;

    /** Processes numChannels (1 or 2) channels in place and publishes into the bus. */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                  ModulationBus& bus, bool hostBypassed, const Frame::TransportInfo& transport) noexcept;

    /** The LFO at a phase (cycles) for a wave from 0 (sine) to 1 (triangle in phase with the sine),
        morphing in between; -1 .. 1. */
    static float lfoShape (double phase, float wave) noexcept;

    /** A line's interpolated read for a delay in ms, before the current sample is written; the
        delay is held within 1 .. length - 2 samples. */
    float readDelay (int line, int channel, float ms) const noexcept;

    /** The tail for given parameter values: the longest delay plus what the feedback needs to
        fall by 80 dB, per algorithm; 0.02 s when dry or bypassed. */
    static double tailSeconds (const ParameterSnapshot& snapshot) noexcept;

    bool isPrepared() const noexcept { return chorusLines.isAllocated() && flangerLines.isAllocated(); }
    int getLineLength() const noexcept { return chorusLines.length(); }
    double getSampleRate() const noexcept { return sampleRate; }
    double getLfoPhase() const noexcept { return lfoPhase; }
    float getPhaserFrequency (int channel) const noexcept { return phaserFrequencyHz[(size_t) channel]; }
    float getFlangerDelayMs (int channel) const noexcept { return flangerDelayMs[(size_t) channel]; }

private:
    enum Ramp { rateRamp, waveRamp, depthRamp, stereoRamp, chorusCenterRamp, flangerCenterRamp,
                phaserCenterRamp, flangerFeedbackRamp, phaserFeedbackRamp, mixRamp, outputDbRamp, numRamps };

    using Chunk = std::array<float, maxChunk>;

    /** The block's constant inputs: the LFO clock and the per-channel smoothing poles. */
    struct BlockClock
    {
        bool sync = false;
        bool holdPhase = false;
        double syncIncrement = 0.0;
        float c5 = 0.0f, c2 = 0.0f, c1 = 0.0f;
    };

    void setTargets (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept;

    template <int NumChannels>
    void runChunk (float* const* channels, int start, int count, const BlockClock& clock,
                   ModulationBus& bus, std::array<float, 4>& peaks) noexcept;

    /** lfoShape for a phase already within 0 .. 1. */
    static float lfoShapeWithinCycle (double phase, float wave) noexcept;

    static Frame::RampBank<numRamps>::Values clampedTargets (const ParameterSnapshot& snapshot) noexcept;
    static std::array<float, 4> algorithmTargets (const ParameterSnapshot& snapshot) noexcept;

    double sampleRate = 48000.0;
    double lfoPhase = 0.0;
    Frame::DelayLines<2> chorusLines, flangerLines;
    std::array<std::array<float, numStages>, 2> allpassStates {};
    std::array<float, 2> phaserLastOutput {};
    std::array<float, 2> chorusDelayMs { 15.0f, 15.0f };
    std::array<float, 2> flangerDelayMs { 2.0f, 2.0f };
    std::array<float, 2> phaserFrequencyHz { 800.0f, 800.0f };
    std::array<float, 2> tremoloGain { 1.0f, 1.0f };
    Frame::RampBank<numRamps> parameterRamps;
    Frame::RampBank<4> algorithmWeights;
    Frame::LinearRamp<float> activeWeight;
    float gainFromDb = 0.0f, gain = 1.0f; // the output gain for the last "outputDb" value
};

} // namespace Modulation
