/*
 * Saves the document's edits as a tree of properties and puts such a tree back into a running
 * engine. createArchive closes open work and then writes the modifications, both guides and the
 * editor size through the write helpers; restoreArchive reads them with the matching read helpers,
 * which drop or repair values out of range. Restoring merges: modifications the archive does not
 * name stay in the document. IDs are translated in two steps, first the records themselves and
 * then the references between them. Both entry points hold engineMutex throughout, and a restore
 * ends by discarding renders and history that belong to the earlier state.
 */
#include "EngineImpl.h"

#include "chronotone/model/StoredText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Chronotone
{

namespace
{
    namespace Tag
    {
        // These strings are the archive format itself: an element saved under one name is not
        // found again if the name changes. The "GUIDE" element holds recorded guide data, while
        // the "guide" attribute of a modification holds an ID.
        const juce::Identifier modification { "MODIFICATION" }, note { "NOTE" }, anchor { "ANCHOR" };
        const juce::Identifier guide { "GUIDE" }, sidechainGuide { "SIDECHAIN_GUIDE" }, message { "MESSAGE" }, coverage { "COVERAGE" };
    }

    namespace Attribute
    {
        // Several element types share these names, for example id on modifications, notes and
        // anchors, or start and end on notes and coverage. Writer and reader use the same
        // constants, so the two cannot drift apart.
        const juce::Identifier version { "version" }, editorWidth { "editorWidth" }, editorHeight { "editorHeight" };
        const juce::Identifier id { "id" }, sourceID { "sourceID" }, fingerprint { "fingerprint" }, guide { "guide" };
        const juce::Identifier conflict { "conflict" }, timingMarkersInitialized { "timingMarkersInitialized" };
        const juce::Identifier timingDetectionVersion { "timingDetectionVersion" }, guidePlaybackStart { "guidePlaybackStart" };
        const juce::Identifier guideSourceStart { "guideSourceStart" }, guideBindingKnown { "guideBindingKnown" };
        const juce::Identifier analysisID { "analysisID" }, start { "start" }, end { "end" }, centre { "centre" }, offset { "offset" };
        const juce::Identifier confidence { "confidence" }, split { "split" };
        const juce::Identifier source { "source" }, modified { "modified" }, locked { "locked" }, timingBase { "timingBase" };
        const juce::Identifier scope { "scope" }, seconds { "seconds" }, ppq { "ppq" }, bpm { "bpm" }, known { "known" };
        const juce::Identifier pass { "pass" }, channel { "channel" }, note { "note" }, velocity { "velocity" }, type { "type" };
    }

    // Applied on writing and again on reading, so a stored size of 640 x 480 comes back as 1000 x
    // 720.
    constexpr int minEditorWidth = 1000, maxEditorWidth = 2400, minEditorHeight = 720, maxEditorHeight = 1500;

    /** Ids from here on are the boundary anchors' and never drawn from the element counter. */
    constexpr int64_t firstReservedElementId = int64_t (1) << 61;

    // The attribute is named after the row's id and not its number, so rows can be reordered
    // without moving stored values to another setting. An id must differ from the other attribute
    // names of a modification, or one value would overwrite the other in the same element.
    juce::Identifier settingIdentifier (int row)
    {
        const auto id = regionSettingRows[(size_t) row].id;
        return juce::Identifier (juce::String (id.data(), id.size()));
    }

    // Doubles are stored as text made by StoredText and are read back with its readDouble. The
    // null argument is the undo manager: building an archive is not an undoable step.
    void setDouble (juce::ValueTree& tree, const juce::Identifier& name, double value)
    {
        tree.setProperty (name, StoredText::fromDouble (value), nullptr);
    }

    // Stored as the number 1 or 0, to be read with StoredText::readBool.
    void setBool (juce::ValueTree& tree, const juce::Identifier& name, bool value)
    {
        tree.setProperty (name, value ? 1 : 0, nullptr);
    }

    //==============================================================================
    juce::ValueTree writeModification (const juce::String& key, const ModificationRecord& record)
    {
        // The key is passed in separately because the record does not hold it. The record's
        // revision is left out on purpose of the format: restoreArchive gives each restored record
        // a new one.
        juce::ValueTree element (Tag::modification);
        element.setProperty (Attribute::id, key, nullptr);
        element.setProperty (Attribute::sourceID, record.sourceID, nullptr);
        element.setProperty (Attribute::fingerprint, record.fingerprint, nullptr);
        element.setProperty (Attribute::guide, record.guide, nullptr);
        setBool (element, Attribute::conflict, record.conflict);
        setBool (element, Attribute::timingMarkersInitialized, record.timingMarkersInitialized);
        element.setProperty (Attribute::timingDetectionVersion, record.timingDetectionVersion, nullptr);
        setDouble (element, Attribute::guidePlaybackStart, record.guidePlaybackStart);
        setDouble (element, Attribute::guideSourceStart, record.guideSourceStart);
        setBool (element, Attribute::guideBindingKnown, record.guideBindingKnown);

        for (int row = 0; row < numRegionSettings; ++row)
            element.setProperty (settingIdentifier (row), StoredText::fromFloat (record.settings[row]), nullptr);

        // Notes are written before anchors into the same list of children, in the record's order.
        // readModification relies on the element type, not on the position, to tell them apart.
        for (const auto& note : record.notes)
        {
            juce::ValueTree child (Tag::note);
            child.setProperty (Attribute::id, (juce::int64) note.id, nullptr);
            child.setProperty (Attribute::analysisID, (juce::int64) note.analysisID, nullptr);
            setDouble (child, Attribute::start, note.start);
            setDouble (child, Attribute::end, note.end);
            setDouble (child, Attribute::centre, note.centre);
            setDouble (child, Attribute::offset, note.offset);
            child.setProperty (Attribute::confidence, StoredText::fromFloat (note.confidence), nullptr);
            setBool (child, Attribute::split, note.split);
            setBool (child, Attribute::conflict, note.conflict);
            element.appendChild (child, nullptr);
        }

        for (const auto& anchor : record.anchors)
        {
            juce::ValueTree child (Tag::anchor);
            child.setProperty (Attribute::id, (juce::int64) anchor.id, nullptr);
            setDouble (child, Attribute::source, anchor.source);
            setDouble (child, Attribute::modified, anchor.modified);
            setBool (child, Attribute::locked, anchor.locked);

            // A missing attribute stands for "no timing base"; the reader turns it back into NaN,
            // so no NaN has to be stored as text.
            if (std::isfinite (anchor.timingBase))
                setDouble (child, Attribute::timingBase, anchor.timingBase);

            element.appendChild (child, nullptr);
        }

        return element;
    }

    /** Writes a guide's attributes and children into an element of the given type. */
    juce::ValueTree writeGuide (const juce::Identifier& type, const GuideRecord& guide)
    {
        // Both guides share this layout, and only the element type tells the MIDI guide from the
        // sidechain guide. As with modifications, the guide's revision is not written.
        juce::ValueTree element (type);
        element.setProperty (Attribute::scope, guide.scope, nullptr);

        for (const auto& message : guide.messages)
        {
            juce::ValueTree child (Tag::message);
            setDouble (child, Attribute::seconds, message.seconds);
            setDouble (child, Attribute::ppq, message.ppq);
            setDouble (child, Attribute::bpm, message.bpm);
            setBool (child, Attribute::known, message.known);
            child.setProperty (Attribute::pass, message.pass, nullptr);
            child.setProperty (Attribute::channel, message.channel, nullptr);
            child.setProperty (Attribute::note, message.note, nullptr);
            child.setProperty (Attribute::velocity, message.velocity, nullptr);
            child.setProperty (Attribute::type, message.type, nullptr);
            element.appendChild (child, nullptr);
        }

        for (const auto& interval : guide.coverage)
        {
            juce::ValueTree child (Tag::coverage);
            setDouble (child, Attribute::start, interval.start);
            setDouble (child, Attribute::end, interval.end);
            child.setProperty (Attribute::pass, interval.pass, nullptr);
            element.appendChild (child, nullptr);
        }

        return element;
    }

    //==============================================================================
    /** A whole number in [minimum, maximum], or nullopt. */
    std::optional<int64_t> readInRange (const juce::ValueTree& tree, const juce::Identifier& name, int64_t minimum, int64_t maximum)
    {
        // An unreadable value and one outside the range give the same result, so callers need a
        // single test. For channels 1 to 16, a stored 0 or 17 yields nullopt.
        const auto value = StoredText::readInteger (tree, name, 0);

        if (! value || *value < minimum || *value > maximum)
            return std::nullopt;

        return value;
    }

    /** A finite double, 0 when missing, unreadable or not finite. */
    double readFiniteOrZero (const juce::ValueTree& tree, const juce::Identifier& name)
    {
        const auto value = StoredText::readDouble (tree, name, 0.0);
        return std::isfinite (value) ? value : 0.0;
    }

    // Returns false for an element of another type or without an ID, and the caller then skips it.
    // Damaged details do not make it fail: settings fall back or are clamped, and single notes or
    // anchors are dropped while the rest is kept.
    bool readModification (const juce::ValueTree& element, ModificationRecord& record, juce::String& archivedID)
    {
        if (! element.hasType (Tag::modification))
            return false;

        archivedID = element.getProperty (Attribute::id).toString();

        // The ID becomes the key of the modification, and createArchive does not write empty keys
        // either.
        if (archivedID.isEmpty())
            return false;

        // Starts from a fresh record so that nothing the caller left in it survives.
        record = ModificationRecord();
        record.sourceID = element.getProperty (Attribute::sourceID).toString();
        record.fingerprint = element.getProperty (Attribute::fingerprint).toString();
        record.guide = element.getProperty (Attribute::guide).toString();
        record.conflict = StoredText::readBool (element, Attribute::conflict, false);
        record.timingMarkersInitialized = StoredText::readBool (element, Attribute::timingMarkersInitialized, false);
        record.timingDetectionVersion = StoredText::readUncheckedInt (element, Attribute::timingDetectionVersion, 0);
        record.guidePlaybackStart = readFiniteOrZero (element, Attribute::guidePlaybackStart);
        record.guideSourceStart = readFiniteOrZero (element, Attribute::guideSourceStart);
        record.guideBindingKnown = StoredText::readBool (element, Attribute::guideBindingKnown, false);

        for (int row = 0; row < numRegionSettings; ++row)
        {
            const auto& definition = regionSettingRows[(size_t) row];
            // The row's own default serves for a value that is not finite, since a NaN cannot be
            // ordered by std::clamp.
            const auto value = StoredText::readDouble (element, settingIdentifier (row), definition.defaultValue);

            // Clamped as a double, so that a huge value comes back as the maximum.
            record.settings[row] = std::isfinite (value) ? (float) std::clamp (value, (double) definition.minimum, (double) definition.maximum)
                                                         : definition.defaultValue;
        }

        for (const auto& child : element)
        {
            if (child.hasType (Tag::note))
            {
                // Goes on instead of leaving the loop: the anchors come after the notes in the
                // same list, and stopping at the note limit would lose them.
                if (record.notes.size() >= ArchiveLimits::notesPerModification)
                    continue;

                NoteRecord note;
                note.start = StoredText::readDouble (child, Attribute::start, 0.0);
                note.end = StoredText::readDouble (child, Attribute::end, 0.0);
                note.centre = StoredText::readDouble (child, Attribute::centre, 0.0);
                note.offset = StoredText::readDouble (child, Attribute::offset, 0.0);

                // The negated comparisons also catch NaN, which matters for offset because it has
                // no isfinite test of its own. A note from 2.0 to 2.0 is dropped for having no
                // length; an offset of exactly 3600 is kept and one of -3600.5 is not.
                if (! std::isfinite (note.start) || ! std::isfinite (note.end) || ! std::isfinite (note.centre)
                    || ! (note.start < note.end) || ! (std::abs (note.offset) <= 3600.0))
                    continue;

                // An unreadable id does not cost the note; it is kept with id 0.
                note.id = StoredText::readInteger (child, Attribute::id, 0).value_or (0);
                note.analysisID = StoredText::readInteger (child, Attribute::analysisID, 0).value_or (0);

                const auto confidence = StoredText::readDouble (child, Attribute::confidence, 0.0);
                note.confidence = std::isfinite (confidence) ? (float) std::clamp (confidence, 0.0, 1.0) : 0.0f;
                note.split = StoredText::readBool (child, Attribute::split, false);
                note.conflict = StoredText::readBool (child, Attribute::conflict, false);
                record.notes.push_back (note);
            }
            else if (child.hasType (Tag::anchor))
            {
                if (record.anchors.size() >= ArchiveLimits::anchorsPerModification)
                    continue;

                AnchorRecord anchor;
                anchor.source = StoredText::readDouble (child, Attribute::source, 0.0);
                anchor.modified = StoredText::readDouble (child, Attribute::modified, 0.0);

                // Both positions are needed to place an anchor, so one that is not finite drops
                // it. The remaining anchors keep their stored order.
                if (! std::isfinite (anchor.source) || ! std::isfinite (anchor.modified))
                    continue;

                anchor.id = StoredText::readInteger (child, Attribute::id, 0).value_or (0);
                anchor.locked = StoredText::readBool (child, Attribute::locked, false);

                // NaN says "no timing base"; so does any other value that is not a number.
                const auto base = StoredText::readDouble (child, Attribute::timingBase, std::numeric_limits<double>::quiet_NaN());
                anchor.timingBase = std::isfinite (base) ? base : std::numeric_limits<double>::quiet_NaN();
                record.anchors.push_back (anchor);
            }
        }

        return true;
    }

    // Reads what writeGuide wrote, for either guide. The scope is returned as archived, and
    // restoreArchive translates it for the MIDI guide once the new IDs are known.
    GuideRecord readGuide (const juce::ValueTree& element)
    {
        GuideRecord guide;
        guide.scope = element.getProperty (Attribute::scope).toString();

        for (const auto& child : element)
        {
            if (child.hasType (Tag::message))
            {
                // Skips only the surplus messages, because the coverage intervals follow them in
                // the same list.
                if (guide.messages.size() >= GuideRecord::maxMessages)
                    continue;

                GuideMessage message;
                message.seconds = StoredText::readDouble (child, Attribute::seconds, 0.0);
                const auto channel = readInRange (child, Attribute::channel, 1, 16);
                const auto note = readInRange (child, Attribute::note, 0, 127);
                const auto type = readInRange (child, Attribute::type, 0, 2);

                // This test must come before the optionals are dereferenced below. Channel, note
                // and type decide whether a message is kept; its other fields are taken as read.
                if (! std::isfinite (message.seconds) || ! channel || ! note || ! type)
                    continue;

                message.channel = (int32_t) *channel;
                message.note = (int32_t) *note;
                message.type = (int32_t) *type;
                message.ppq = StoredText::readDouble (child, Attribute::ppq, 0.0);
                message.bpm = StoredText::readDouble (child, Attribute::bpm, 0.0);
                message.known = StoredText::readBool (child, Attribute::known, false);
                message.pass = StoredText::readUncheckedInt (child, Attribute::pass, 0);
                message.velocity = StoredText::readUncheckedInt (child, Attribute::velocity, 0);
                guide.messages.push_back (message);
            }
            else if (child.hasType (Tag::coverage))
            {
                if (guide.coverage.size() >= GuideRecord::maxCoverage)
                    continue;

                CoverageInterval interval;
                interval.start = StoredText::readDouble (child, Attribute::start, 0.0);
                interval.end = StoredText::readDouble (child, Attribute::end, 0.0);

                // An interval has to have a length: 4.0 to 4.0 is dropped, and so is one that ends
                // before it starts.
                if (! std::isfinite (interval.start) || ! std::isfinite (interval.end) || ! (interval.start < interval.end))
                    continue;

                interval.pass = StoredText::readUncheckedInt (child, Attribute::pass, 0);
                guide.coverage.push_back (interval);
            }
        }

        // Runs once at the end, on the complete lists of accepted messages and intervals.
        guide.normalise();
        return guide;
    }

    /** The stored editor size, when there is one of at least one pixel each way. */
    std::optional<std::pair<int32_t, int32_t>> readEditorSize (const juce::ValueTree& tree)
    {
        const auto width = StoredText::readInteger (tree, Attribute::editorWidth, 0).value_or (0);
        const auto height = StoredText::readInteger (tree, Attribute::editorHeight, 0).value_or (0);

        if (width <= 0 || height <= 0)
            return std::nullopt;

        // Clamping happens in 64 bits before the cast, so a stored width of 5000000000 becomes
        // 2400 instead of wrapping to an unrelated number.
        return std::make_pair ((int32_t) std::clamp<int64_t> (width, minEditorWidth, maxEditorWidth),
                               (int32_t) std::clamp<int64_t> (height, minEditorHeight, maxEditorHeight));
    }
}

//==============================================================================
void DocumentEngine::Impl::createArchive (juce::ValueTree& tree, const ArchiveStoreFilter* filter)
{
    // Holds the lock to the end so that all parts of the archive show the same state. The open
    // edit and the guide recording are ended before the records are read.
    const std::lock_guard lock (engineMutex);
    endEdit();
    endGuideRecording (nullptr);

    // Points the caller's handle at a new root; a tree it referred to before is not changed.
    tree = juce::ValueTree (archiveRootType);
    tree.setProperty (Attribute::version, archiveTreeVersion, nullptr);

    // Without a filter each modification with a key is written. With one, a document holding A and
    // B and a filter naming only A gives a single element.
    for (const auto& [key, modification] : modifications)
        if (key.isNotEmpty() && (filter == nullptr || filter->modificationIDs.count (key) != 0))
            tree.appendChild (writeModification (key, modification.record), nullptr);

    // A partial store ends here, without guides or editor size; restoreArchive keeps the current
    // ones when it finds none.
    if (filter != nullptr && ! filter->documentData)
        return;

    // Both guides are written even when they are empty. On restore an empty element replaces the
    // current guide, whereas a missing one would leave it in place.
    tree.appendChild (writeGuide (Tag::guide, midiGuide), nullptr);
    tree.appendChild (writeGuide (Tag::sidechainGuide, sidechainGuide), nullptr);

    const auto [width, height] = document.getStoredEditorSize();

    if (width > 0 && height > 0)
    {
        tree.setProperty (Attribute::editorWidth, std::clamp (width, minEditorWidth, maxEditorWidth), nullptr);
        tree.setProperty (Attribute::editorHeight, std::clamp (height, minEditorHeight, maxEditorHeight), nullptr);
    }
}

// Works in a fixed order: records first, then the guide references between them, then document
// data, fingerprints, and finally renders and history. Elements that cannot be read, or that the
// filter does not map, are skipped without stopping the rest.
void DocumentEngine::Impl::restoreArchive (const juce::ValueTree& tree, const ArchiveRestoreFilter* filter)
{
    const std::lock_guard lock (engineMutex);
    // Filled in the first loop and used afterwards to translate modification guides and the MIDI
    // guide's scope.
    std::map<juce::String, juce::String> restoredIDs;   // archived -> current

    for (const auto& element : tree)
    {
        ModificationRecord record;
        juce::String archivedID;

        if (! readModification (element, record, archivedID))
            continue;

        auto key = archivedID;

        if (filter != nullptr)
        {
            // The filter decides both whether and where a record goes: if it maps A to X, the
            // element A is stored under X, and an archived ID it lacks is ignored.
            const auto mapped = filter->modifications.find (archivedID);

            if (mapped == filter->modifications.end())
                continue;

            key = mapped->second;

            // Tries the mapping of the archived source first, then the source that the current
            // modification is known to use. If neither exists, the archived source ID stays.
            if (const auto source = filter->sources.find (record.sourceID); source != filter->sources.end())
                record.sourceID = source->second;
            else if (const auto own = filter->sourceOfModification.find (key); own != filter->sourceOfModification.end())
                record.sourceID = own->second;
        }

        restoredIDs[archivedID] = key;

        // Moves the counter past the restored ids so that new elements do not reuse one: ids 7 and
        // 12 leave it at 13 or higher. Reserved ids are passed over, since counting on from them
        // would put new ids into the boundary anchors' range.
        for (const auto& note : record.notes)
            if (note.id < firstReservedElementId)
                nextElementId = std::max (nextElementId, note.id + 1);

        for (const auto& anchor : record.anchors)
            if (anchor.id < firstReservedElementId)
                nextElementId = std::max (nextElementId, anchor.id + 1);

        // Revisions are not archived, so the record gets one from this engine's own sequence
        // before it is moved into place.
        record.revision = nextRevision();

        // A known modification keeps its Control block and previews; only its record changes.
        modificationFor (key).record = std::move (record);
    }

    // Needs a loop of its own because a guide may name a modification that comes later in the
    // tree, whose new key is unknown until the first loop is done. If A uses B as its guide and B
    // became Y, A's guide becomes Y.
    for (auto& [id, modification] : modifications)
    {
        auto& guide = modification.record.guide;

        if (const auto restored = restoredIDs.find (guide); restored != restoredIDs.end())
        {
            guide = restored->second;
        }
        else if (filter != nullptr && guide.isNotEmpty())
        {
            const auto mapped = filter->modifications.find (guide);
            guide = mapped != filter->modifications.end() ? mapped->second : juce::String();
        }
    }

    if (filter == nullptr || filter->documentData)
    {
        if (const auto size = readEditorSize (tree))
            document.setStoredEditorSize (size->first, size->second);

        // The current guide is replaced only if the archive has an element for it, and the new one
        // gets its own revision because readGuide does not set one.
        if (const auto element = tree.getChildWithName (Tag::sidechainGuide); element.isValid())
        {
            sidechainGuide = readGuide (element);
            sidechainGuide.revision = nextRevision();
        }

        if (const auto element = tree.getChildWithName (Tag::guide); element.isValid())
        {
            midiGuide = readGuide (element);
            midiGuide.revision = nextRevision();

            // The scope can be the archived ID of a modification, so it follows that modification
            // to its new key; a scope found nowhere in the map is left as it is.
            if (const auto restored = restoredIDs.find (midiGuide.scope); restored != restoredIDs.end())
                midiGuide.scope = restored->second;
        }
    }

    // Has to wait until the restored records are in place with their final source IDs. Sources
    // without a loaded original are passed over.
    for (const auto& [id, state] : sources)
        if (state.originalSource != nullptr)
            reconcileSourceFingerprint (id);

    // Existing renders were made from the earlier records. The cancel signal goes out before the
    // result is dropped, and the slots themselves remain for scheduleRenders.
    for (auto& [key, slot] : renderSlots)
    {
        raise (slot.renderCancel);
        slot.render.reset();
        slot.renderPending = false;
    }

    // The history and any open step describe the document as it was before.
    undoStack.clear();
    redoStack.clear();
    pendingEditEntry.reset();
    pendingGuideEntry.reset();
    ++documentRevision;

    // Comes after the slots are cleared, so that scheduling starts from the restored records and
    // not from old results; the render state is published last, still under the lock.
    scheduleRenders();
    publishRenderState();
}

} // namespace Chronotone
