#pragma once

#include "Document.h"

#include "chronotone/model/PublishedSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace Prototype
{

/** The playback-renderer role of an instance: plays the regions the host assigned to it from
    the document's published render state, on the audio thread, without locks or allocation.
    Each region blends between its neutral and edited sound as its Control asks (10 ms ramps),
    and a newly published state takes over through a 15 ms crossfade. */
class PlaybackRendererCore
{
public:
    using RegionList = Chronotone::FixedPointerList<const PlaybackRegion>;

    explicit PlaybackRendererCore (DocumentCore& document);
    virtual ~PlaybackRendererCore();

    PlaybackRendererCore (const PlaybackRendererCore&) = delete;
    PlaybackRendererCore& operator= (const PlaybackRendererCore&) = delete;

    //==============================================================================
    // The host's side (message thread).

    void addPlaybackRegion (const PlaybackRegion& region);
    void removePlaybackRegion (const PlaybackRegion& region);
    const std::vector<const PlaybackRegion*>& getPlaybackRegions() const noexcept { return assigned; }

    //==============================================================================
    // The processor's side.

    virtual void prepareToPlay (double sampleRate, int maximumBlockSize, int numChannels,
                                juce::AudioProcessor::ProcessingPrecision precision, bool alwaysNonRealtime = false);
    virtual void releaseResources() {}

    /** Fills the block (audio thread); always true. */
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, bool realtime, const juce::AudioPlayHead::PositionInfo& position) noexcept;

    /** The instance is bypassed by the host: every region plays its neutral sound. */
    void setHostBypass (bool bypassed) noexcept { hostBypass.store (bypassed); }

    DocumentCore& getDocument() const noexcept { return document; }

    /** The assigned regions as the audio thread reads them (at most 512). */
    Chronotone::PublishedSlot<RegionList> regionList;

    /** More than 512 regions are assigned, or the list could not be built. */
    std::atomic<bool> regionOverflow { false };

    /** Samples of the generation crossfade: 15 ms at the prepared rate, halves to even. */
    int32_t getCrossfadeLength() const noexcept { return crossfadeLength; }

    /** 15 ms at the rate in samples, halves to even, at least 1. */
    static int32_t crossfadeLengthAt (double sampleRate) noexcept;

protected:
    void publishAssignedRegions();

    DocumentCore& document;
    std::vector<const PlaybackRegion*> assigned;
    double sampleRate = 48000.0;
    int32_t regionCount = 0;
    std::atomic<bool> hostBypass { false };

private:
    using StatePin = Chronotone::RenderStateSlot::Pin;

    /** A silent block: fallback status and count; the offline failure flag when asked. */
    void playFallback (juce::AudioBuffer<float>& buffer, bool raiseOfflineFailure) noexcept;
    bool renderRealtime (juce::AudioBuffer<float>& buffer, StatePin& acquired, const RegionList& regions, int64_t blockStart) noexcept;
    bool renderOffline (juce::AudioBuffer<float>& buffer, const StatePin& acquired, const RegionList& regions, int64_t blockStart) noexcept;

    StatePin currentState, fadingState;
    juce::AudioBuffer<float> scratch;
    std::array<float, (size_t) RegionList::capacity> currentBlend {}, fadingBlend {};
    int32_t crossfadeRemaining = 0;
    int32_t crossfadeLength = 1;
};

/** The editor-renderer role: renders nothing itself; it keeps the regions and sequences the
    host shows in its editor and a text describing them. */
class EditorRendererCore
{
public:
    explicit EditorRendererCore (DocumentCore& document);
    virtual ~EditorRendererCore();

    EditorRendererCore (const EditorRendererCore&) = delete;
    EditorRendererCore& operator= (const EditorRendererCore&) = delete;

    void addPlaybackRegion (const PlaybackRegion& region);
    void removePlaybackRegion (const PlaybackRegion& region);
    void addRegionSequence (const RegionSequence& sequence);
    void removeRegionSequence (const RegionSequence& sequence);

    const std::vector<const PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions; }
    const std::vector<const RegionSequence*>& getRegionSequences() const noexcept { return sequences; }

    virtual void prepareToPlay (double, int, int, juce::AudioProcessor::ProcessingPrecision, bool = false) {}
    virtual void releaseResources() {}
    virtual bool processBlock (juce::AudioBuffer<float>&, bool, const juce::AudioPlayHead::PositionInfo&) noexcept { return true; }

    /** Publishes the assignment text and tells the bound instances (message thread). */
    void updateAssignments();

    DocumentCore& getDocument() const noexcept { return document; }

    /** "Visible editor assignments: ..." as last published. */
    Chronotone::PublishedSlot<juce::String> assignmentText;

private:
    DocumentCore& document;
    std::vector<const PlaybackRegion*> regions;
    std::vector<const RegionSequence*> sequences;
    int32_t directCount = 0;
    int32_t sequenceCount = 0;
};

/** The editor-view role: only counted by the document. */
class EditorViewCore
{
public:
    explicit EditorViewCore (DocumentCore& document);
    virtual ~EditorViewCore();

    EditorViewCore (const EditorViewCore&) = delete;
    EditorViewCore& operator= (const EditorViewCore&) = delete;

    DocumentCore& getDocument() const noexcept { return document; }

private:
    DocumentCore& document;
};

} // namespace Prototype
