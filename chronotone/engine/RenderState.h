#pragma once

#include "Render.h"
#include "Source.h"

#include "chronotone/model/Control.h"
#include "chronotone/model/PublishedSlot.h"
#include "chronotone/model/Records.h"

#include <memory>
#include <vector>

namespace Chronotone
{

/** What the playback renderer needs of one region: its placement, its source at the host rate,
    its edited and neutral renders and its Control. */
struct PreparedRegion
{
    const Prototype::PlaybackRegion* region = nullptr;
    juce::String regionName, sourceID, modificationID, trackName;
    double playbackStart = 0.0;
    double playbackDuration = 0.0;
    double modificationStart = 0.0;
    double modificationDuration = 0.0;
    double hostSampleRate = 48000.0;
    int64_t ownSamplesStart = 0;
    juce::AudioBuffer<float> ownSamples;
    bool sourceReady = false;
    bool needsNeutralRender = false;
    juce::String sourceStatus;
    int32_t reserved = 0;
    std::shared_ptr<const Source> source;
    std::shared_ptr<const Render> render;
    std::shared_ptr<const Render> neutralRender;
    std::shared_ptr<Control> control;
    bool stale = false;
    double head = 0.0;
    double tail = 0.0;
};

/** One immutable picture of every prepared region, handed to the audio thread. */
struct PublishedRenderState
{
    std::vector<PreparedRegion> regions;
    juce::String diagnosticText;
    int32_t generation = 0;
    int32_t sourceCount = 0;
    int32_t trackCount = 0;
    int32_t tempoAvailable = 0;

    /** The prepared entry of a region, or null. */
    const PreparedRegion* find (const Prototype::PlaybackRegion* region) const noexcept
    {
        for (const auto& prepared : regions)
            if (prepared.region == region)
                return &prepared;

        return nullptr;
    }
};

using RenderStateSlot = PublishedSlot<PublishedRenderState>;

} // namespace Chronotone
