#pragma once

#include "frame/Transport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Chronotone
{

/** Counts passes over host time: a pass is one uninterrupted run, and the count rises whenever
    the host's position moves more than 2 samples away from where the previous block predicted. */
class PositionTracker
{
public:
    /** Takes one block's position; returns the pass count. Audio thread. */
    int32_t update (const juce::AudioPlayHead::PositionInfo& position, int blockLength, double sampleRate) noexcept
    {
        const auto playing = position.getIsPlaying();

        if (const auto samples = position.getTimeInSamples())
        {
            if (samplesJump.update (*samples, playing, blockLength))
                ++pass;

            secondsKnown = false;
        }
        else if (const auto seconds = position.getTimeInSeconds(); seconds && std::isfinite (*seconds))
        {
            if (secondsKnown && std::abs (*seconds - expectedSeconds) > 2.0 / sampleRate)
                ++pass;

            expectedSeconds = *seconds + (playing ? blockLength / sampleRate : 0.0);
            secondsKnown = true;
            samplesJump.invalidate();
        }
        else
        {
            forget();
        }

        return pass;
    }

    /** Forgets where the host was (the next block starts no new pass). */
    void forget() noexcept
    {
        samplesJump.invalidate();
        secondsKnown = false;
    }

    int32_t passCount() const noexcept { return pass; }

private:
    // More than 2 samples away from where the last block, played or not, left off.
    Frame::TransportJumpDetector samplesJump { Frame::JumpRule { 3, Frame::PlayStateChange::compared } };
    double expectedSeconds = 0.0;
    bool secondsKnown = false;
    int32_t pass = 0;
};

/** The sidechain onset detector's time constants and state. */
struct OnsetDetector
{
    float holdEnvelope = 0.0f;
    float slowEnvelope = 0.0f;
    float holdCoefficient = 0.0f;
    float slowCoefficient = 0.0f;
    int holdoff = 0;
    int holdoffLength = 1920;
    bool armed = true;
    int32_t onsetPass = -1;

    /** Sets the time constants for a rate (already guarded) and clears the state. */
    void prepare (double rate) noexcept
    {
        holdCoefficient = (float) std::exp (-1.0 / (rate * 0.005));
        slowCoefficient = (float) (1.0 - std::exp (-1.0 / (rate * 0.03)));
        holdoffLength = std::max (1, (int) (rate * 0.04));
        reset();
        onsetPass = -1;
    }

    void reset() noexcept
    {
        holdEnvelope = slowEnvelope = 0.0f;
        holdoff = 0;
        armed = true;
    }

    /** Takes one sample's peak over the guide channels; true when an onset starts there: the
        held peak is above 0.002 and three times the slow envelope, the detector is armed and
        the hold-off is over. It re-arms once the held peak falls below 0.001 or 1.2 times the
        slow envelope. */
    bool step (float peak) noexcept
    {
        holdEnvelope = std::max (holdCoefficient * holdEnvelope, peak);
        const auto onset = armed && holdoff == 0 && holdEnvelope > 0.002f && holdEnvelope > 3.0f * slowEnvelope;
        slowEnvelope += (holdEnvelope - slowEnvelope) * slowCoefficient;

        if (holdoff > 0)
            --holdoff;

        if (onset)
        {
            armed = false;
            holdoff = holdoffLength;
        }
        else if (holdEnvelope < 0.001f || holdEnvelope < 1.2f * slowEnvelope)
        {
            armed = true;
        }

        return onset;
    }
};

} // namespace Chronotone
