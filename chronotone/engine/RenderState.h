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

    using RegionList = FixedPointerList<const Prototype::PlaybackRegion>;

    /** Mixes the listed regions' prepared audio into the buffer (1 or 2 channels) for the block
        starting at blockStart (host samples), each blended between its neutral (0) and edited
        (1) sound. With blend values (one per listed region) each blend ramps towards its target
        over 10 ms and is stored back; without them every region plays its target at once.
        False, with the buffer untouched, when a region has no prepared entry, its source is
        not ready, it was prepared at another rate or it lacks a neutral render it needs.
        Audio thread: no lock, no allocation. */
    bool render (const RegionList& regionList, juce::AudioBuffer<float>& buffer, double sampleRate, int64_t blockStart,
                 float* blendValues, bool hostBypass) const noexcept;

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
