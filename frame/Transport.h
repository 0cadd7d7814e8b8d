#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace Frame
{

/** How a change of the host's play state between two blocks is judged. */
enum class PlayStateChange
{
    notCompared,  // positions across a change are not compared; the change is no jump
    compared,     // the expected position follows the previous block's play state
    isJump        // every change of play state counts as a jump
};

/** When a block's host position counts as a jump. A threshold of 0 means the effect does not
    follow the transport. */
struct JumpRule
{
    std::int64_t threshold = 0;
    PlayStateChange playState = PlayStateChange::notCompared;

    constexpr bool followsTransport() const noexcept { return threshold > 0; }
};

/** Tells a jump of the host's sample position away from where the previous block predicted.
    Positions are compared with wrapping arithmetic, so absurd host positions near the 64-bit
    limits cannot overflow. */
class TransportJumpDetector
{
public:
    explicit constexpr TransportJumpDetector (JumpRule ruleToUse) noexcept : rule (ruleToUse) {}

    /** Judges a block of numSamples starting at position; a position without a time in samples
        forgets the previous block and is no jump. */
    bool update (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int numSamples) noexcept
    {
        const auto samples = position.hasValue() ? position->getTimeInSamples() : juce::Optional<std::int64_t>();

        if (! samples.hasValue())
        {
            invalidate();
            return false;
        }

        return update (*samples, position->getIsPlaying(), numSamples);
    }

    /** The same from plain values. */
    bool update (std::int64_t samples, bool playing, int numSamples) noexcept
    {
        auto jumped = false;

        if (valid)
        {
            if (playing != lastPlaying && rule.playState == PlayStateChange::isJump)
                jumped = true;
            else if (playing == lastPlaying || rule.playState == PlayStateChange::compared)
                jumped = distanceFromExpected (samples) >= (std::uint64_t) rule.threshold;
        }

        lastPosition = samples;
        lastBlockLength = numSamples;
        lastPlaying = playing;
        valid = true;
        return jumped;
    }

    /** Forgets the previous block: the next one is never a jump. */
    void invalidate() noexcept { valid = false; }

private:
    std::uint64_t distanceFromExpected (std::int64_t samples) const noexcept
    {
        const auto advance = lastPlaying ? (std::uint64_t) (std::int64_t) lastBlockLength : 0u;
        const auto expected = (std::uint64_t) lastPosition + advance;
        const auto difference = (std::uint64_t) samples - expected;
        // The magnitude of the wrapped difference, taken in unsigned arithmetic throughout.
        return difference <= (std::uint64_t) INT64_MAX ? difference : 0u - difference;
    }

    JumpRule rule;
    bool valid = false;
    bool lastPlaying = false;
    std::int64_t lastPosition = 0;
    int lastBlockLength = 0;
};

} // namespace Frame
