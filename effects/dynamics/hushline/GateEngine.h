#pragma once

#include "Parameters.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/LinearRamp.h"
#include "frame/dsp/OnePole.h"
#include "frame/dsp/RampBank.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Hushline
{

/** What the gate is doing at a sample, as published: the numbers are the editor's. */
enum class GateState
{
    closed = 0,
    hold = 1,  // open, the key below the close threshold, the hold running
    open = 2   // open, the key at or above the close threshold
};

/** The open/hold/closed decision: the key opens the gate at the open threshold, re-arms the
    hold at or above the close threshold, and closes it once the hold has run out below it. */
class GateStateMachine
{
public:
    void reset() noexcept
    {
        gateOpen = false;
        holdCounter = 0;
    }

    /** One sample of the key level (dBFS) against the thresholds; holdSamples is the hold in samples. */
    GateState update (float level, float openThreshold, float closeThreshold, int holdSamples) noexcept
    {
        if (level >= openThreshold)
        {
            gateOpen = true;
            holdCounter = holdSamples;
        }
        else if (gateOpen)
        {
            if (level >= closeThreshold)
                holdCounter = holdSamples;
            else if (holdCounter > 0)
                --holdCounter;
            else
                gateOpen = false;
        }

        if (! gateOpen)
            return GateState::closed;

        return level >= closeThreshold ? GateState::open : GateState::hold;
    }

    bool isOpen() const noexcept { return gateOpen; }
    int holdRemaining() const noexcept { return holdCounter; }

private:
    bool gateOpen = false;
    int holdCounter = 0;
};

/** The attenuation in dB a closed gate heads for, depth dB below the close threshold: a downward
    expander with a 3 dB soft knee, limited to the range, faded towards the full range by the mode
    (0 expander, 1 gate). */
inline float closedAttenuation (float depth, float ratio, float range, float mode) noexcept
{
    const auto d = std::max (depth, 0.0f);
    const auto knee = d < 3.0f ? d * d / 6.0f : d - 1.5f;
    const auto expander = std::min ((ratio - 1.0f) * knee, range);
    return expander + (range - expander) * mode;
}

/** One block of audio for the engine: the main channels it processes in place and the
    sidechain's channels (none when the bus is disabled). */
struct GateBlock
{
    float* const* main = nullptr;
    int numMain = 0;
    int numSamples = 0;
    const float* const* sidechain = nullptr;
    int numSidechain = 0;
    bool hostBypassed = false;
};

/** Hushline's signal path: a key taken from the main input or the sidechain, band-limited by a
    two-pole high-pass and a two-pole low-pass and followed by a peak envelope linked across the
    channels, drives the gate's state machine; while the gate is not open the attenuation heads
    for the expander law or the gate's range, smoothed with attack and release. Publishes the
    attenuation, the state and a 200 Hz history for the editor. No latency. */
class GateEngine
{
public:
    static constexpr int maxChannels = 2;
    static constexpr double parameterRampSeconds = 0.015;
    static constexpr double switchRampSeconds = 0.005;
    static constexpr double envelopeReleaseSeconds = 0.005;
    static constexpr int coefficientInterval = 32;
    static constexpr double historyRecordsPerSecond = 200.0;
    static constexpr float levelFloor = 1.0e-6f;   // -120 dBFS

    /** The record that tells the editor a preparation cleared the engine. */
    static constexpr Frame::AnalysisBus::ScopeRecord resetMarker { -120.0f, 0.0f, -1.0f, 0.0f };

    /** Guards the rate, sets the ramp lengths, snaps the ramps to the snapshot and clears every
        state: the gate starts closed with no attenuation. The next block sends the reset marker. */
    void prepare (double sampleRate, const ParameterSnapshot& snapshot) noexcept;

    /** Processes the main channels (1 or 2) in place. */
    void process (const GateBlock& block, const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getAttenuationDb() const noexcept { return attenuationDb; }
    GateState getState() const noexcept { return lastState; }
    float getEnvelope() const noexcept { return envelope; }
    /** Samples between two history records: the integer part of rate / 200. */
    int getHistoryInterval() const noexcept { return historyInterval; }
    /** The key filter's corners after the last coefficient update. */
    float getHighpassHz() const noexcept { return highpassHz; }
    float getLowpassHz() const noexcept { return lowpassHz; }

    /** The corners the key filter uses at a rate: the high-pass at most 0.4 x rate, the low-pass at
        most 0.45 x rate and at least 5 % above the high-pass. */
    static std::pair<float, float> keyFilterCorners (float highpass, float lowpass, double sampleRate) noexcept;

private:
    enum Ramp
    {
        modeRamp,
        thresholdRamp,
        hysteresisRamp,
        ratioRamp,
        attackRamp,
        holdRamp,
        releaseRamp,
        rangeRamp,
        highpassRamp,
        lowpassRamp,
        numRamps
    };

    static constexpr int maxChunk = coefficientInterval;

    void setTargets (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept;
    void updateCoefficients (float highpass, float lowpass, float attackMs, float releaseMs) noexcept;
    float gainFor (float attenuation) noexcept;

    double sampleRate = 48000.0;
    Frame::RampBank<numRamps> ramps;
    Frame::LinearRamp<float> sourceWeight, listenWeight, activeWeight;

    /** Per channel: the two high-pass stages' low-passes, then the two low-pass stages. */
    std::array<std::array<Frame::OnePoleLowpass<float>, 4>, maxChannels> keyFilters {};
    float highpassCoefficient = 0.0f, lowpassCoefficient = 0.0f;
    float highpassHz = 0.0f, lowpassHz = 0.0f;
    float envelope = 0.0f;
    float envelopeRelease = 0.0f;
    float attenuationDb = 0.0f;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    GateStateMachine stateMachine;
    GateState lastState = GateState::closed;
    int coefficientCounter = 0;
    int historyCounter = 0;
    int historyInterval = 240;
    bool markerPending = true;

    // The gain of the last attenuation, so a resting attenuation costs no power per sample.
    float gainAttenuation = 0.0f, gain = 1.0f;
};

} // namespace Hushline
