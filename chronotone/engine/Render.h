#pragma once

#include "Source.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

namespace Prototype
{
class PlaybackRegion;
}

namespace Chronotone
{

/** One region prepared for playback at the host rate: either a reference into the source (a
    neutral render, nothing to change) or its own rendered samples. Shared and immutable once a
    job has returned it; a render that is not ready carries its reason in its status. */
struct Render
{
    uint64_t recordRevision = 0;
    uint64_t sourceRevision = 0;
    uint64_t guideRevision = 0;
    const Prototype::PlaybackRegion* region = nullptr;   // identity only
    double sampleRate = 48000.0;
    double playbackStart = 0.0;                          // host time of sample 0, seconds
    std::shared_ptr<const Source> source;                // neutral renders only
    int64_t sourceOffset = 0;                            // samples; with the source reference
    int32_t length = 0;                                  // samples
    juce::AudioBuffer<float> samples;                    // own samples; empty for a neutral render
    Overview overview;
    bool edited = false;                                 // differs from the untouched source
    bool ready = false;
    juce::String status;

    /** One sample for playback: from the own samples when there are any, else from the source at
        index + source offset; 0 outside 0..length - 1, outside the source and for a non-finite
        sample. The channel is clamped to the last one there is. */
    float sampleAt (int channel, int64_t index) const noexcept;

    /** sampleAt has audio to give: own samples, or a reference into the source. A reference
        counts, because it carries the render's own placement (a fixed offset moves it). */
    bool holdsSamples() const noexcept
    {
        return (samples.getNumSamples() > 0 && samples.getNumChannels() > 0) || source != nullptr;
    }

    /** Builds the overview of the own samples (none without frames). */
    void buildOverview() { overview = Overview::of (samples, samples.getNumSamples(), true); }
};

} // namespace Chronotone
