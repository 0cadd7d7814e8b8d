#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace Chronotone
{

/** Two channels of minimum and maximum points over an audio buffer, for drawing. */
struct Overview
{
    std::array<std::vector<float>, 2> minimum;
    std::array<std::vector<float>, 2> maximum;

    int size() const noexcept { return (int) minimum[0].size(); }

    /** Up to 8192 points over the first frames of the buffer; overview channel c reads audio
        channel min(c, channels - 1). Each point's minimum is never above 0 and its maximum never
        below 0. keepsEmpty: with no frames (or no channels) no points are made at all. */
    static Overview of (const juce::AudioBuffer<float>& audio, int64_t frames, bool keepsEmpty);
};

/** A host audio source read whole into memory (the original), or converted to the host rate.
    Shared; immutable once a job has returned it. */
struct Source
{
    juce::String persistentID;
    juce::String fingerprint;
    int64_t revision = 0;           // the source revision the samples were read at
    double sampleRate = 48000.0;
    juce::AudioBuffer<float> samples;
    Overview overview;

    int64_t frameCount() const noexcept { return samples.getNumSamples(); }
    int channelCount() const noexcept { return samples.getNumChannels(); }
    double duration() const noexcept { return sampleRate > 0.0 ? (double) frameCount() / sampleRate : 0.0; }

    /** Builds the overview from the complete samples (at least one point). */
    void buildOverview() { overview = Overview::of (samples, frameCount(), false); }
};

/** The content fingerprint of a loaded source: a 64-bit FNV-1a-style hash over the rate (whole
    hertz), the frame count, the channel count and every sample's bit pattern, channel by
    channel, as lower-case hexadecimal. */
juce::String sourceFingerprint (const Source& source);

} // namespace Chronotone
