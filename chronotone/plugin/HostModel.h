#pragma once

#include "chronotone/model/HostSourceReader.h"
#include "chronotone/model/Records.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

// The host's document model as the plug-in sees it: musical contexts, audio sources with their
// audio modifications, region sequences and playback regions. These objects stand in for the
// ARA plug-in library's model objects; the document owns them and the host changes them only
// through the document's host-facing operations (Document.h), on the message thread.

namespace Prototype
{

class AudioSource;
class AudioModification;
class RegionSequence;
class PlaybackRegion;
class DocumentCore;

/** The host's access to one audio source's samples (its audio reader). Called on the
    document engine's worker thread; it may fail (false) or throw. */
class HostSampleAccess
{
public:
    virtual ~HostSampleAccess() = default;

    /** Reads count samples per channel from position start into one float array per channel
        of the source. */
    virtual bool readAudioSamples (int64_t start, int64_t count, float* const* channels) = 0;
};

/** The host's content of a musical context: tempo entries and bar signatures, when it offers
    them. Reading may throw like any host call that can fail. */
class MusicalContextContent
{
public:
    virtual ~MusicalContextContent() = default;

    virtual bool hasTempoEntries() const = 0;
    virtual std::vector<Chronotone::TempoEntry> readTempoEntries() const = 0;
    virtual bool hasBarSignatures() const = 0;
    virtual std::vector<Chronotone::BarSignature> readBarSignatures() const = 0;
};

/** Content that is simply held: what a host that knows its tempo map hands over. */
class StoredMusicalContent final : public MusicalContextContent
{
public:
    StoredMusicalContent() = default;
    StoredMusicalContent (std::optional<std::vector<Chronotone::TempoEntry>> tempo,
                          std::optional<std::vector<Chronotone::BarSignature>> bars)
        : tempoEntries (std::move (tempo)), barSignatures (std::move (bars)) {}

    bool hasTempoEntries() const override { return tempoEntries.has_value(); }
    std::vector<Chronotone::TempoEntry> readTempoEntries() const override { return tempoEntries.value_or (std::vector<Chronotone::TempoEntry> {}); }
    bool hasBarSignatures() const override { return barSignatures.has_value(); }
    std::vector<Chronotone::BarSignature> readBarSignatures() const override { return barSignatures.value_or (std::vector<Chronotone::BarSignature> {}); }

private:
    std::optional<std::vector<Chronotone::TempoEntry>> tempoEntries;
    std::optional<std::vector<Chronotone::BarSignature>> barSignatures;
};

/** What the document tells the host: that the content of an audio modification or of a
    playback region changed (the ARA host's model-update notifications). */
class HostNotifier
{
public:
    virtual ~HostNotifier() = default;

    virtual void audioModificationContentChanged (const AudioModification& modification, int scopes) = 0;
    virtual void playbackRegionContentChanged (const PlaybackRegion& region, int scopes) = 0;
};

/** Content-update scope bits as the host interface numbers them. */
namespace ContentScope
{
    inline constexpr int samplesUnchanged = 1;
    inline constexpr int notesUnchanged = 2;
    inline constexpr int timingUnchanged = 4;
    inline constexpr int tuningUnchanged = 8;
    inline constexpr int harmoniesUnchanged = 16;

    /** Every scope but the samples remains unchanged: the samples changed. */
    inline constexpr int samplesChanged = notesUnchanged | timingUnchanged | tuningUnchanged | harmoniesUnchanged;
}

//==============================================================================
class MusicalContext
{
public:
    MusicalContext (juce::String nameToUse, std::shared_ptr<const MusicalContextContent> contentToUse)
        : name (std::move (nameToUse)), content (std::move (contentToUse)) {}

    juce::String name;
    std::shared_ptr<const MusicalContextContent> content;
};

struct AudioSourceProperties
{
    juce::String persistentID;
    juce::String name;
    double sampleRate = 48000.0;
    int64_t sampleCount = 0;
    int32_t channelCount = 2;
};

class AudioSourceReader;

class AudioSource
{
public:
    AudioSource (AudioSourceProperties properties, std::shared_ptr<HostSampleAccess> access);
    ~AudioSource();

    const AudioSourceProperties& getProperties() const noexcept { return properties; }
    const juce::String& getPersistentID() const noexcept { return properties.persistentID; }
    bool isSampleAccessEnabled() const noexcept { return samplesAccessEnabled; }
    const std::vector<std::unique_ptr<AudioModification>>& getModifications() const noexcept { return modifications; }

private:
    friend class DocumentCore;
    friend class AudioSourceReader;

    /** Changes the properties; readers of the old format are invalidated. */
    void setProperties (AudioSourceProperties newProperties);
    void contentChanged (bool samplesUnchanged);
    void enableSamplesAccess (bool enable);

    void addReader (AudioSourceReader&);
    void removeReader (AudioSourceReader&);

    AudioSourceProperties properties;
    std::shared_ptr<HostSampleAccess> hostAccess;
    bool samplesAccessEnabled = false;
    std::vector<std::unique_ptr<AudioModification>> modifications;
    std::vector<AudioSourceReader*> readers;
};

class AudioModification
{
public:
    AudioModification (AudioSource& sourceToUse, juce::String persistentIDToUse, juce::String nameToUse)
        : source (sourceToUse), persistentID (std::move (persistentIDToUse)), name (std::move (nameToUse)) {}

    AudioSource& getAudioSource() const noexcept { return source; }
    const juce::String& getPersistentID() const noexcept { return persistentID; }
    const juce::String& getName() const noexcept { return name; }
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions; }

private:
    friend class DocumentCore;
    AudioSource& source;
    juce::String persistentID;
    juce::String name;
    std::vector<PlaybackRegion*> regions;
};

class RegionSequence
{
public:
    RegionSequence (juce::String nameToUse, MusicalContext* contextToUse)
        : name (std::move (nameToUse)), context (contextToUse) {}

    const juce::String& getName() const noexcept { return name; }
    MusicalContext* getMusicalContext() const noexcept { return context; }
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions; }

private:
    friend class DocumentCore;
    juce::String name;
    MusicalContext* context = nullptr;
    std::vector<PlaybackRegion*> regions;   // in sequence order
};

struct PlaybackRegionProperties
{
    juce::String name;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
};

class PlaybackRegion
{
public:
    PlaybackRegion (AudioModification& modificationToUse, RegionSequence* sequenceToUse, PlaybackRegionProperties propertiesToUse)
        : modification (modificationToUse), sequence (sequenceToUse), properties (std::move (propertiesToUse)) {}

    AudioModification& getAudioModification() const noexcept { return modification; }
    RegionSequence* getRegionSequence() const noexcept { return sequence; }
    const PlaybackRegionProperties& getProperties() const noexcept { return properties; }
    const juce::String& getName() const noexcept { return properties.name; }

private:
    friend class DocumentCore;
    AudioModification& modification;
    RegionSequence* sequence = nullptr;
    PlaybackRegionProperties properties;
};

//==============================================================================
/** The engine's reader of one audio source (a HostSourceReader): reads through the host's
    sample access while samples access is on, and stays bound to its source until the source's
    format or samples change or the source goes away. */
class AudioSourceReader final : public Chronotone::HostSourceReader
{
public:
    explicit AudioSourceReader (AudioSource& source);
    ~AudioSourceReader() override;

    bool isValid() const override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    friend class AudioSource;

    void invalidate();
    void setHostAccess (std::shared_ptr<HostSampleAccess> access);

    mutable std::shared_mutex lock;
    AudioSource* source = nullptr;
    std::shared_ptr<HostSampleAccess> hostAccess;
    std::vector<float*> channelPointers;
    std::vector<float> padding;
};

//==============================================================================
/** The host's ARA store filter: which audio modifications to store, and whether the
    document's own data goes along. */
struct StoreFilter
{
    std::set<const AudioModification*> modifications;
    bool documentData = true;
};

/** The host's ARA restore filter: where archived modifications and sources went in the current
    document, and whether the document's own data is to be restored. */
struct RestoreFilter
{
    std::map<juce::String, const AudioModification*> modifications;   // by archived persistent ID
    std::map<juce::String, const AudioSource*> sources;               // by archived persistent ID
    bool documentData = true;

    const AudioModification* mapModification (const juce::String& archivedID) const
    {
        const auto found = modifications.find (archivedID);
        return found != modifications.end() ? found->second : nullptr;
    }

    const AudioSource* mapSource (const juce::String& archivedID) const
    {
        const auto found = sources.find (archivedID);
        return found != sources.end() ? found->second : nullptr;
    }
};

} // namespace Prototype
