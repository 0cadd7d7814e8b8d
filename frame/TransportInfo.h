#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace Frame
{

/** The host's musical time as one block sees it, with the suite's fallbacks: 120 BPM while the
    host gives no usable tempo, 4 quarter notes per bar without a usable time signature, no
    position, and playing. */
struct TransportInfo
{
    static constexpr double fallbackBpm = 120.0;
    static constexpr double maxBpm = 1000.0;

    double bpm = fallbackBpm;
    double quarterNotesPerBar = 4.0;
    double ppqPosition = 0.0;
    bool bpmValid = false;
    bool ppqValid = false;
    bool isPlaying = true;
};

/** A tempo the effects follow: finite, above 0 and at most 1000 BPM. */
inline bool isUsableTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0 && bpm <= TransportInfo::maxBpm;
}

/** Reads a block's host position: the play state, a usable tempo, a finite position in quarter
    notes and a time signature whose numerator and denominator are both above 0 (bar length
    4 x numerator / denominator quarter notes). Whatever is missing or unusable keeps its fallback. */
inline TransportInfo readTransportInfo (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
{
    TransportInfo info;

    if (! position.hasValue())
        return info;

    info.isPlaying = position->getIsPlaying();

    if (const auto bpm = position->getBpm(); bpm.hasValue() && isUsableTempo (*bpm))
    {
        info.bpm = *bpm;
        info.bpmValid = true;
    }

    if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
    {
        info.ppqPosition = *ppq;
        info.ppqValid = true;
    }

    if (const auto signature = position->getTimeSignature();
        signature.hasValue() && signature->numerator > 0 && signature->denominator > 0)
    {
        info.quarterNotesPerBar = 4.0 * signature->numerator / signature->denominator;
    }

    return info;
}

} // namespace Frame
