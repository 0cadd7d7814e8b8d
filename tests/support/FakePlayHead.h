#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace TestSupport
{

/** A host transport the test moves by hand. It reports only what is set: a rig gives it the
    tempo, signature and positions its host would have. */
struct FakePlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};

        PositionInfo info;
        if (bpm.has_value())
            info.setBpm (*bpm);
        if (signature.has_value())
            info.setTimeSignature (*signature);
        if (samples.has_value())
            info.setTimeInSamples (*samples);
        if (ppq.has_value())
            info.setPpqPosition (*ppq);
        info.setIsPlaying (playing);
        return info;
    }

    /** Moves the set positions on by a block while playing (the musical one at the set tempo). */
    void advance (int numSamples, double sampleRate)
    {
        if (! playing)
            return;

        if (samples.has_value())
            *samples += numSamples;

        if (ppq.has_value() && bpm.has_value())
            *ppq += numSamples / sampleRate * *bpm / 60.0;
    }

    bool present = true;
    std::optional<double> bpm;
    std::optional<TimeSignature> signature;
    std::optional<juce::int64> samples;
    std::optional<double> ppq;
    bool playing = true;
};

} // namespace TestSupport
