/*
 * Keeps the object graph that the host edits and hands the engine a flat copy of it at each sync.
 * A sync runs when an edit ends or a source changes outside one: runModelSync copies usable
 * regions, sources and tempo data into plain records, then updates the editor renderers and
 * listeners. sourceRevisions and sourceSignatures carry over between syncs and show when a source
 * differs. Archives are a version number followed by zero-terminated XML, whose content the engine
 * supplies and takes back. Calls that destroy an object first detach the model objects that still
 * point at it.
 */
#include "Document.h"

#include "Renderers.h"

#include <juce_data_structures/juce_data_structures.h>

#include "chronotone/model/StoredText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Prototype
{

namespace
{
    // Dropping the unique_ptr destroys the object, so the reference passed in is dead once this
    // returns. Pointers to it held elsewhere have to be cleared beforehand.
    template <typename Object>
    void eraseOwned (std::vector<std::unique_ptr<Object>>& list, const Object& object)
    {
        list.erase (std::remove_if (list.begin(), list.end(), [&] (const auto& owned) { return owned.get() == &object; }), list.end());
    }

    template <typename Object>
    void eraseReference (std::vector<Object*>& list, const Object& object)
    {
        list.erase (std::remove (list.begin(), list.end(), &object), list.end());
    }

    juce::String nameOrUnnamed (const juce::String& name)
    {
        return name.isNotEmpty() ? name : juce::String ("(unnamed)");
    }

    // Version 2 is followed by XML text. Version 1 is accepted on its number alone, with nothing
    // further read and nothing restored.
    constexpr int archiveVersion = 2;
    constexpr int emptyArchiveVersion = 1;

    /** The largest archive text read; a longer one is refused rather than held in memory. */
    constexpr size_t maxArchiveTextBytes = size_t (1) << 30;

    /** Reads up to the first zero byte (not kept); false when the stream ends before it or the
        text grows beyond the limit. */
    bool readTerminatedText (juce::InputStream& stream, juce::MemoryBlock& text)
    {
        juce::MemoryOutputStream collected (text, false);
        char chunk[65536];

        for (;;)
        {
            // Read ahead no further than the stream says it holds, when it says.
            const auto remaining = stream.getNumBytesRemaining();
            // With 100 bytes reported, 100 are asked for; a count of 0 or less asks for the full
            // 65536. Bytes after the zero in the same chunk are dropped, so the stream can end up
            // past the text.
            const auto wanted = remaining > 0 ? (int) std::min<juce::int64> (remaining, (juce::int64) sizeof (chunk)) : (int) sizeof (chunk);
            const auto got = stream.read (chunk, wanted);

            if (got <= 0)
                return false;

            if (const auto* zero = static_cast<const char*> (std::memchr (chunk, 0, (size_t) got)))
            {
                collected.write (chunk, (size_t) (zero - chunk));
                collected.flush();
                // This last piece is written before the limit is tested, so the block may pass the
                // limit by less than one chunk before being refused.
                return collected.getDataSize() <= maxArchiveTextBytes;
            }

            // Testing the sum before writing keeps a text with no zero from growing past the
            // limit.
            if (collected.getDataSize() + (size_t) got > maxArchiveTextBytes || ! collected.write (chunk, (size_t) got))
                return false;
        }
    }
}

DocumentCore::DocumentCore (HostNotifier& notifier)
    : host (notifier),
      messageThread (std::this_thread::get_id())
{
    // The engine receives a reference to this document, so it is created in the body, once the
    // members above are set.
    engine = std::make_unique<Chronotone::DocumentEngine> (*this);
}

DocumentCore::~DocumentCore()
{
    // The engine goes first, while the model objects it was given pointers to still exist.
    engine.reset();
}

//==============================================================================
void DocumentCore::willBeginEditing()
{
    // editing is a flag, not a count: after two begins, one end already closes the edit.
    editing = 1;
    stateValid.store (false);
}

void DocumentCore::didEndEditing()
{
    editing = 0;
    syncOrReport();
}

MusicalContext& DocumentCore::createMusicalContext (juce::String name, std::shared_ptr<const MusicalContextContent> content)
{
    musicalContexts.push_back (std::make_unique<MusicalContext> (std::move (name), std::move (content)));
    return *musicalContexts.back();
}

void DocumentCore::updateMusicalContextContent (MusicalContext& context, std::shared_ptr<const MusicalContextContent> content)
{
    // No sync is started here; the new content reaches the tempo map at the next one.
    context.content = std::move (content);
}

void DocumentCore::destroyMusicalContext (MusicalContext& context)
{
    // Sequences hold a plain pointer to the context, so it is cleared before the context is freed.
    // The sequences themselves stay.
    for (auto& sequence : regionSequences)
        if (sequence->context == &context)
            sequence->context = nullptr;

    eraseOwned (musicalContexts, context);
}

AudioSource& DocumentCore::createAudioSource (AudioSourceProperties properties, std::shared_ptr<HostSampleAccess> access)
{
    audioSources.push_back (std::make_unique<AudioSource> (std::move (properties), std::move (access)));
    return *audioSources.back();
}

void DocumentCore::updateAudioSourceProperties (AudioSource& source, AudioSourceProperties properties)
{
    source.setProperties (std::move (properties));
}

void DocumentCore::destroyAudioSource (AudioSource& source)
{
    // The loop walks a copy because destroyPlaybackRegion erases from modification->regions.
    // Regions refer to their modification, which is freed with its source, so they have to go
    // first.
    for (auto& modification : source.modifications)
        for (auto* region : std::vector<PlaybackRegion*> (modification->regions))
            destroyPlaybackRegion (*region);

    eraseOwned (audioSources, source);
}

void DocumentCore::didUpdateAudioSourceContent (AudioSource& source, int scopes)
{
    const auto samplesUnchanged = (scopes & ContentScope::samplesUnchanged) != 0;
    source.contentChanged (samplesUnchanged);

    if (! samplesUnchanged)
    {
        // A new revision makes the next sync ask for a reader under a new number, so the one for
        // the old samples is not requested. An ID not yet known starts from 0.
        ++sourceRevisions[source.getPersistentID()];

        if (engine != nullptr)
            engine->sourceContentChanged (source.getPersistentID());
    }

    // Inside an edit the sync waits for didEndEditing, so several source changes cost one sync.
    stateValid.store (false);

    if (editing == 0)
        syncOrReport();
}

void DocumentCore::didEnableAudioSourceSamplesAccess (AudioSource& source, bool enable)
{
    source.enableSamplesAccess (enable);
    stateValid.store (false);

    if (editing == 0)
        syncOrReport();
}

AudioModification& DocumentCore::createAudioModification (AudioSource& source, juce::String persistentID, juce::String name)
{
    source.modifications.push_back (std::make_unique<AudioModification> (source, std::move (persistentID), std::move (name)));
    return *source.modifications.back();
}

void DocumentCore::destroyAudioModification (AudioModification& modification)
{
    for (auto* region : std::vector<PlaybackRegion*> (modification.regions))
        destroyPlaybackRegion (*region);

    eraseOwned (modification.source.modifications, modification);
}

RegionSequence& DocumentCore::createRegionSequence (juce::String name, MusicalContext* context)
{
    regionSequences.push_back (std::make_unique<RegionSequence> (std::move (name), context));
    return *regionSequences.back();
}

void DocumentCore::updateRegionSequence (RegionSequence& sequence, juce::String name, MusicalContext* context)
{
    sequence.name = std::move (name);
    sequence.context = context;
}

void DocumentCore::destroyRegionSequence (RegionSequence& sequence)
{
    // The regions survive without a sequence, but runModelSync gathers regions through sequences,
    // so they no longer yield items.
    for (auto* region : sequence.regions)
        region->sequence = nullptr;

    eraseOwned (regionSequences, sequence);
}

PlaybackRegion& DocumentCore::createPlaybackRegion (AudioModification& modification, RegionSequence* sequence, PlaybackRegionProperties properties)
{
    // playbackRegions owns the region; the modification and the sequence keep plain pointers,
    // which destroyPlaybackRegion removes before freeing it. Without a sequence the region exists
    // but stays out of the engine's items.
    playbackRegions.push_back (std::make_unique<PlaybackRegion> (modification, sequence, std::move (properties)));
    auto& region = *playbackRegions.back();
    modification.regions.push_back (&region);

    if (sequence != nullptr)
        sequence->regions.push_back (&region);

    return region;
}

void DocumentCore::updatePlaybackRegion (PlaybackRegion& region, PlaybackRegionProperties properties)
{
    region.properties = std::move (properties);
}

void DocumentCore::destroyPlaybackRegion (PlaybackRegion& region)
{
    eraseReference (region.modification.regions, region);

    if (region.sequence != nullptr)
        eraseReference (region.sequence->regions, region);

    eraseOwned (playbackRegions, region);
}

//==============================================================================
std::unique_ptr<PlaybackRendererCore> DocumentCore::createPlaybackRenderer() { return doCreatePlaybackRenderer(); }

std::unique_ptr<EditorRendererCore> DocumentCore::createEditorRenderer()
{
    auto renderer = doCreateEditorRenderer();

    // Assignments are otherwise refreshed by a sync, so a renderer made between two syncs gets its
    // first ones here.
    if (renderer != nullptr)
        renderer->updateAssignments();

    return renderer;
}

std::unique_ptr<EditorViewCore> DocumentCore::createEditorView() { return doCreateEditorView(); }

std::unique_ptr<PlaybackRendererCore> DocumentCore::doCreatePlaybackRenderer() { return std::make_unique<PlaybackRendererCore> (*this); }
std::unique_ptr<EditorRendererCore> DocumentCore::doCreateEditorRenderer() { return std::make_unique<EditorRendererCore> (*this); }
std::unique_ptr<EditorViewCore> DocumentCore::doCreateEditorView() { return std::make_unique<EditorViewCore> (*this); }

void DocumentCore::getPlaybackRegionHeadAndTailTime (const PlaybackRegion& region, double* head, double* tail) const
{
    // Zeros come first so that the caller gets defined values when there is no render state or the
    // region is not in it. Either pointer may be null.
    if (head != nullptr)
        *head = 0.0;

    if (tail != nullptr)
        *tail = 0.0;

    const auto state = renderStateSlot.acquire();

    if (! state)
        return;

    if (const auto* prepared = state->find (&region))
    {
        if (head != nullptr)
            *head = prepared->head;

        if (tail != nullptr)
            *tail = prepared->tail;
    }
}

//==============================================================================
juce::String DocumentCore::formatSignature (const AudioSourceProperties& properties)
{
    // A 48000 Hz stereo source of 96000 samples gives 48000.000000:96000:2. runModelSync compares
    // these texts to notice a changed rate, length or channel count.
    return juce::String (properties.sampleRate, 6) + ":" + juce::String (properties.sampleCount) + ":" + juce::String (properties.channelCount);
}

int32_t DocumentCore::getSourceRevision (const juce::String& persistentID) const
{
    const auto found = sourceRevisions.find (persistentID);
    return found != sourceRevisions.end() ? found->second : 0;
}

void DocumentCore::syncModelSnapshot()
{
    syncOrReport();
}

void DocumentCore::syncOrReport()
{
    // Catching everything keeps an exception in the sync from travelling up into the host's edit
    // call.
    try
    {
        runModelSync();
    }
    catch (...)
    {
        // The document stays silent until a sync succeeds; the View says why.
        stateValid.store (false);

        if (engine != nullptr)
            engine->reportModelSyncFailure();
    }
}

void DocumentCore::runModelSync()
{
    if (editing != 0 || engine == nullptr)
        return;

    Chronotone::TempoMap tempoMap;

    // The first context with a usable tempo entry supplies the tempo; contexts after it are not
    // read. One whose entries are all non-finite leaves the list empty, so the search goes on.
    for (const auto& context : musicalContexts)
    {
        if (! tempoMap.tempoEntries.empty())
            break;

        // A copy of the shared pointer keeps the content alive while it is read.
        const auto content = context->content;

        if (content == nullptr)
            continue;

        if (content->hasTempoEntries())
            for (const auto& entry : content->readTempoEntries())
                if (std::isfinite (entry.seconds) && std::isfinite (entry.quarters))
                    tempoMap.tempoEntries.push_back (entry);

        if (content->hasBarSignatures())
            for (const auto& bar : content->readBarSignatures())
                tempoMap.barSignatures.push_back (bar);
    }

    std::vector<Chronotone::SourceSnapshot> snapshots;

    for (const auto& source : audioSources)
    {
        const auto& properties = source->getProperties();
        // A new source goes from 0 to 1 here, then to 2 because its stored signature is still
        // empty. With nothing changed the next sync leaves 2; a new sample count makes it 3.
        auto& revision = sourceRevisions[properties.persistentID];
        revision = std::max (revision, 1);

        const auto signature = formatSignature (properties);

        if (auto& stored = sourceSignatures[properties.persistentID]; stored != signature)
        {
            stored = signature;
            ++revision;
        }

        Chronotone::SourceSnapshot snapshot;
        snapshot.persistentID = properties.persistentID;
        snapshot.name = nameOrUnnamed (properties.name);
        snapshot.revision = revision;
        snapshot.sampleRate = properties.sampleRate;
        snapshot.sampleCount = properties.sampleCount;
        snapshot.channelCount = properties.channelCount;
        snapshot.samplesAccessEnabled = source->isSampleAccessEnabled();

        if (snapshot.samplesAccessEnabled)
        {
            // The engine is asked first for an existing reader of this ID and revision, so an
            // unchanged source need not get a new one at each sync.
            snapshot.reader = engine->findSourceReader (snapshot.persistentID, revision);

            if (snapshot.reader == nullptr)
                snapshot.reader = std::make_shared<AudioSourceReader> (*source);
        }

        snapshots.push_back (std::move (snapshot));
    }

    std::vector<Chronotone::TrackItem> items;

    for (const auto& sequence : regionSequences)
    {
        for (const auto* region : sequence->regions)
        {
            const auto& properties = region->getProperties();

            // Regions with unusable times are left out of this sync only; they stay in the graph
            // and are tested again next time.
            if (! Chronotone::TrackItem::isUsable (properties.startInPlaybackTime, properties.durationInPlaybackTime,
                                                   properties.startInModificationTime, properties.durationInModificationTime))
                continue;

            const auto& modification = region->getAudioModification();
            const auto& source = modification.getAudioSource().getProperties();

            Chronotone::TrackItem item;
            item.region = region;
            item.modificationID = modification.getPersistentID();
            item.sourceID = source.persistentID;
            item.regionName = nameOrUnnamed (region->getName());
            item.trackName = nameOrUnnamed (sequence->getName());
            item.playbackStart = properties.startInPlaybackTime;
            item.playbackDuration = properties.durationInPlaybackTime;
            item.modificationStart = properties.startInModificationTime;
            item.modificationDuration = properties.durationInModificationTime;
            item.sampleRate = source.sampleRate;
            item.channelCount = source.channelCount;
            item.regionSequence = sequence.get();
            items.push_back (std::move (item));
        }
    }

    ++counters.modelSyncs;
    // Renderers and listeners are told only after the engine has been handed the new model.
    engine->applyModelSnapshot (std::move (items), std::move (snapshots), std::move (tempoMap));

    std::vector<EditorRendererCore*> renderers;

    {
        // The list is copied under the lock and walked after its release, so this lock is not held
        // during updateAssignments.
        const std::lock_guard lock (registryMutex);
        renderers = editorRenderers;
    }

    for (auto* renderer : renderers)
        renderer->updateAssignments();

    notifyListenersChanged();
}

void DocumentCore::notifyModificationSamplesChanged (const juce::String& modificationID)
{
    for (const auto& source : audioSources)
    {
        for (const auto& modification : source->getModifications())
        {
            // There is no early exit, so if several sources have a modification with this ID, each
            // one and its regions are reported.
            if (modification->getPersistentID() != modificationID)
                continue;

            host.audioModificationContentChanged (*modification, ContentScope::samplesChanged);

            for (const auto* region : modification->getPlaybackRegions())
                host.playbackRegionContentChanged (*region, ContentScope::samplesChanged);
        }
    }
}

//==============================================================================
void DocumentCore::addListener (const void* key, std::function<void()> storeCallback, std::function<void()> changeCallback)
{
    std::function<void()> initialChange;

    {
        const std::lock_guard lock (registryMutex);
        // A key already registered has both callbacks replaced.
        auto& entry = listeners[key];
        entry.store = std::move (storeCallback);
        entry.change = std::move (changeCallback);
        initialChange = entry.change;
    }

    // Runs through a copy after the lock is released. It gives a new listener its first change
    // call without waiting for a sync; a listener added from another thread waits for the next
    // notification.
    if (isMessageThread() && initialChange)
        initialChange();
}

void DocumentCore::removeListener (const void* key)
{
    const std::lock_guard lock (registryMutex);
    listeners.erase (key);
}

void DocumentCore::notifyListenersChanged()
{
    if (! isMessageThread())
        return;

    const std::lock_guard lock (registryMutex);

    // A callback may add or remove listeners: walk a copy.
    std::vector<std::function<void()>> callbacks;

    for (const auto& [key, entry] : listeners)
        if (entry.change)
            callbacks.push_back (entry.change);

    for (auto& callback : callbacks)
        callback();
}

//==============================================================================
bool DocumentCore::storeObjectsToStream (juce::OutputStream& stream, const StoreFilter* filter)
{
    {
        const std::lock_guard lock (registryMutex);
        std::vector<std::function<void()>> callbacks;

        for (const auto& [key, entry] : listeners)
            if (entry.store)
                callbacks.push_back (entry.store);

        // Store callbacks finish before createArchive runs, so what they write into the model can
        // still be part of this archive.
        for (auto& callback : callbacks)
            callback();
    }

    ++counters.archivesStored;

    juce::ValueTree tree;
    Chronotone::ArchiveStoreFilter engineFilter;

    if (filter != nullptr)
    {
        // The engine's filter names modifications by ID, so pointers are translated. Null entries
        // are skipped.
        for (const auto* modification : filter->modifications)
            if (modification != nullptr)
                engineFilter.modificationIDs.insert (modification->getPersistentID());

        engineFilter.documentData = filter->documentData;
    }

    if (engine != nullptr)
        engine->createArchive (tree, filter != nullptr ? &engineFilter : nullptr);

    if (! tree.isValid())
        tree = juce::ValueTree (Chronotone::archiveRootType);

    if (! stream.writeInt (archiveVersion))
        return false;

    const auto xml = tree.createXml();
    const auto text = xml != nullptr ? xml->toString() : juce::String();
    // writeString ends the UTF-8 text with a zero byte, which is where readTerminatedText stops.
    return stream.writeString (text);
}

bool DocumentCore::restoreObjectsFromStream (juce::InputStream& stream, const RestoreFilter* filter)
{
    ++counters.archivesRestored;
    stateValid.store (false);

    char versionBytes[4];

    if (stream.read (versionBytes, 4) != 4)
        return false;

    // writeInt stores the low byte first, so bytes 2, 0, 0, 0 read as 2 on any machine.
    const auto version = (int) juce::ByteOrder::littleEndianInt (versionBytes);

    if (version == emptyArchiveVersion)
        return true;

    if (version != archiveVersion)
        return false;

    // The XML text up to its terminating zero; a stream that ends before it has failed.
    juce::MemoryBlock text;

    if (! readTerminatedText (stream, text))
        return false;

    // Refused before the parser, which recurses once per level, ever sees it.
    if (! Chronotone::StoredText::nestingWithin (static_cast<const char*> (text.getData()), text.getSize(), Chronotone::StoredText::maxNesting))
        return false;

    // The size fits an int: the text is at most 2^30 bytes, and an int reaches 2^31 - 1.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) text.getSize()));

    // Only a tree this plug-in writes is restored; anything else leaves the document as it was.
    if (xml == nullptr || ! xml->hasTagName (Chronotone::archiveRootType.toString())
        || xml->getStringAttribute ("version").trim() != juce::String (Chronotone::archiveTreeVersion))
        return false;

    const auto tree = juce::ValueTree::fromXml (*xml);

    Chronotone::ArchiveRestoreFilter engineFilter;

    if (filter != nullptr)
    {
        for (const auto& [archived, modification] : filter->modifications)
        {
            if (modification == nullptr)
                continue;

            // Archived IDs are mapped to the IDs of objects now in the document: data stored under
            // A can go to a modification now called B. The second map is keyed by the present ID,
            // not the archived one.
            engineFilter.modifications[archived] = modification->getPersistentID();
            engineFilter.sourceOfModification[modification->getPersistentID()] = modification->getAudioSource().getPersistentID();
        }

        for (const auto& [archived, source] : filter->sources)
            if (source != nullptr)
                engineFilter.sources[archived] = source->getPersistentID();

        engineFilter.documentData = filter->documentData;
    }

    // Passing null rather than an empty filter keeps a request without a filter distinct from one
    // that selects nothing.
    if (engine != nullptr)
        engine->restoreArchive (tree, filter != nullptr ? &engineFilter : nullptr);

    return true;
}

} // namespace Prototype
