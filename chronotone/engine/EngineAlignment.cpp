/*
 * Lines a modification's events up with a guide in three steps: gather the events, have a worker
 * match them, and write the proposals into the record. previewAlignment puts target and guide
 * events on one timeline, the target's source seconds, and queues a job stamped with the revisions
 * it was built from. Once installResult has stored the proposals, applyAlignmentPreview compares
 * the stamps again and hands them to applyEdit, which makes the change undoable. The grid needs no
 * preview: refreshGridAlignment places the markers directly when a record or the tempo map
 * changes.
 */
#include "EngineImpl.h"
#include "RecordEdits.h"

#include "chronotone/model/RecordMaths.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

namespace
{
    // An onset's identifier is its sample position plus this base, so an onset at 1.5 s and 48000
    // Hz gets 2^61 + 72000. Note identifiers stay apart from these as long as they are below 2^61.
    constexpr int64_t onsetIdentifierBase = int64_t (1) << 61;
}

bool DocumentEngine::Impl::playsOriginal (const ModificationState& modification) noexcept
{
    return modification.control != nullptr && modification.control->playsOriginal();
}

//==============================================================================
uint64_t DocumentEngine::Impl::referenceSignature (uint64_t region)
{
    // Callers such as previewAlignment already hold engineMutex when they come here, so the mutex
    // has to be recursive.
    const std::lock_guard lock (engineMutex);
    const auto* item = findItem (region);

    if (item == nullptr)
        return 0;

    const auto modification = modifications.find (item->modificationID);

    // Reference 0, the audio guide, is the one mode with a signature. The others give 0 both when
    // a preview is made and when it is applied; for them a changed guide shows through the guide
    // revision instead.
    if (modification == modifications.end() || (int) modification->second.record.settings[RegionRow::alignReference] != 0)
        return 0;

    const auto* guide = findGuideItem (*item, modification->second);

    if (guide == nullptr)
        return 0;

    constexpr uint64_t prime = 0x100000001b3ull;
    uint64_t h = 0x14650fb0739d0383ull;

    for (const auto& other : items)
    {
        if (! onSameTrack (other, *guide))
            continue;

        if (const auto found = modifications.find (other.modificationID); found != modifications.end())
        {
            // This flag is read from control, not from the record, so the revision does not cover
            // it, although it changes where the reference sounds.
            const uint64_t original = playsOriginal (found->second) ? 1 : 0;
            h = ((h ^ found->second.record.revision) * prime ^ original) * prime;
        }
    }

    return h;
}

void DocumentEngine::Impl::refreshGridAlignment (const juce::String& modificationID)
{
    // May move the record's anchors without giving it a new revision. The callers do that
    // afterwards: modificationChanged and installResult each time, applyModelSnapshot if an anchor
    // really moved.
    const std::lock_guard lock (engineMutex);
    auto& modification = modificationFor (modificationID);
    const TrackItem* item = nullptr;

    // Several items can use one modification, and the result depends on which of them is taken.
    // The bound region wins if it still carries this modification; otherwise the first such item
    // in items does.
    if (const auto* bound = findItem (modification.boundRegion); bound != nullptr && bound->modificationID == modificationID)
        item = bound;

    for (size_t i = 0; item == nullptr && i < items.size(); ++i)
        if (items[i].modificationID == modificationID)
            item = &items[i];

    if (item == nullptr)
        return;

    modification.gridStatus.clear();

    juce::String error;
    auto limited = false;
    alignMarkersToGrid (modification.record, *item, tempoMap.tempoEntries, error, limited);

    if (error.isNotEmpty())
        modification.gridStatus = error;
    else if ((int) modification.record.settings[RegionRow::alignReference] == 2 && limited)
        modification.gridStatus = EngineText::gridApplied;
}

//==============================================================================
void DocumentEngine::Impl::previewAlignment (uint64_t region)
{
    const std::lock_guard lock (engineMutex);
    const auto* found = findItem (region);

    if (found == nullptr)
        return;

    const auto item = *found;
    auto& modification = modificationFor (item.modificationID);
    const auto& record = modification.record;
    const auto& settings = record.settings;

    const auto refuse = [this, &modification] (const juce::String& text)
    {
        modification.status = text;
        ++documentRevision;
    };

    if ((int) settings[RegionRow::alignReference] == 2)
        return refuse (EngineText::gridAutomatic);

    const auto sourceState = sources.find (item.sourceID);

    if (sourceState == sources.end() || sourceState->second.analysis == nullptr)
    {
        analyseItem (region, false);
        return refuse (EngineText::analyseFirst);
    }

    if (record.conflict)
        return refuse (EngineText::resolveConflict);

    const auto targetAnalysis = sourceState->second.analysis;
    const auto& analysis = *targetAnalysis;

    EngineJob job;
    job.kind = EngineJob::alignmentPreview;
    job.region = region;
    job.sourceID = item.sourceID;
    job.modificationID = item.modificationID;
    // These stamps let installResult tell whether the result still fits. The larger guide revision
    // stands for both guides: with 7 and 9 the stamp is 9, and a change that gives the first one
    // 10 makes it 10. That needs nextRevision to keep rising.
    job.sourceRevision = sourceState->second.revision;
    job.recordRevision = record.revision;
    job.guideRevision = std::max (midiGuide.revision, sidechainGuide.revision);
    job.serial = nextSerial();
    job.referenceSignature = referenceSignature (region);
    // Taken before the checks below, so even a refused request outdates a preview that is still
    // running for this modification.
    modification.previewSerial = job.serial;

    auto& alignment = job.alignmentSettings;
    alignment.strength = (double) settings[RegionRow::alignStrength] / 100.0;
    alignment.precision = (double) settings[RegionRow::alignPrecision] / 1000.0;
    alignment.maximumShift = (double) settings[RegionRow::alignMaxShift] / 1000.0;
    // Source seconds per playback second: 4 s of modification played in 2 s gives 2. The floor
    // keeps an item without duration from dividing by zero.
    alignment.timeScale = item.modificationDuration / std::max (item.playbackDuration, 1.0e-9);

    const auto window = alignment.window;
    const auto offset = (double) settings[RegionRow::alignOffset] / 1000.0;
    const auto modificationStart = item.modificationStart;
    const auto modificationEnd = item.modificationStart + item.modificationDuration;
    const auto playbackEnd = item.playbackStart + item.playbackDuration;
    // For an item that plays 1 to 5 s of its modification at 10 to 12 s with an offset of 0.1 s,
    // playback 11.1 becomes (11.1 - 0.1 - 10) * 4 / 2 + 1 = 3. toPlayback is the inverse and takes
    // 3 back to 11.1.
    const auto toSource = [&] (double playback)
    { return (playback - offset - item.playbackStart) * item.modificationDuration / std::max (item.playbackDuration, 1.0e-9) + modificationStart; };
    const auto toPlayback = [&] (double source)
    { return (source - modificationStart) * item.playbackDuration / std::max (item.modificationDuration, 1.0e-9) + item.playbackStart + offset; };

    // The target's events: its notes, or its onsets when it has none.
    auto& sourceEvents = job.sourceEvents;

    for (const auto& note : record.notes)
        if (! note.conflict && note.start >= modificationStart && note.start < modificationEnd)
            sourceEvents.push_back ({ note.id, note.start, note.confidence, 1.0f });

    if (sourceEvents.empty())
        for (const auto& onset : analysis.markers)
            if (onset.time >= modificationStart && onset.time < modificationEnd)
                sourceEvents.push_back ({ (int64_t) std::llround (onset.time * item.sampleRate) + onsetIdentifierBase, onset.time, 0.8f, onset.strength });

    auto& guideEvents = job.guideEvents;
    const auto reference = (int) std::lround (settings[RegionRow::alignReference]);

    if (reference == 1 || reference == 3)
    {
        const auto& guide = reference == 1 ? midiGuide : sidechainGuide;
        // The window is in playback seconds. For an item at 10 to 12 s, an offset of 0.1 and a
        // window of 0.2, guide notes from 9.9 up to 12.3 s count.
        const auto low = item.playbackStart + offset - window;
        const auto high = playbackEnd + offset + window;

        if (guide.hasOverlappingNotesIn (low, high))
            return refuse (EngineText::overlappingGuide);

        const auto covered = [&guide] (double t)
        {
            return std::any_of (guide.coverage.begin(), guide.coverage.end(),
                                [t] (const CoverageInterval& c) { return c.start <= t && t <= c.end; });
        };

        for (const auto& span : guide.noteSpans)
        {
            if (! (span.start >= low && span.start < high))
                continue;

            // A higher pass replaces a lower one wherever it has coverage, even where it holds no
            // notes. With pass 0 covering 10 to 14 s and pass 1 covering 12 to 13 s, a pass 0 note
            // at 12.5 s is dropped and one at 11 s is kept. A note outside all coverage is dropped
            // too.
            auto highestPass = -1;
            auto anyCoverage = false;

            for (const auto& c : guide.coverage)
            {
                if (c.start <= span.start && span.start <= c.end)
                {
                    highestPass = anyCoverage ? std::max (highestPass, c.pass) : c.pass;
                    anyCoverage = true;
                }
            }

            if (anyCoverage && span.pass == highestPass)
                guideEvents.push_back ({ span.spanId, toSource (span.start), 1.0f, 1.0f });
        }

        // Where the guide has no coverage it says nothing about timing, so target events there are
        // taken out instead of being offered for matching.
        sourceEvents.erase (std::remove_if (sourceEvents.begin(), sourceEvents.end(),
                                            [&] (const AlignmentEvent& e) { return ! covered (toPlayback (e.time)); }),
                            sourceEvents.end());
    }
    else if (reference == 0)
    {
        const auto* guide = findGuideItem (item, modification);

        if (guide == nullptr)
            return refuse (EngineText::chooseGuideTrack);

        const auto guideItem = *guide;

        if (onSameTrack (guideItem, item))
            return refuse (EngineText::ownGuide);

        if (analysis.polyphonic)
            return refuse (EngineText::polyphonicTarget);

        auto analysesPending = false;

        for (const auto& other : items)
        {
            if (! onSameTrack (other, guideItem))
                continue;

            const auto state = sources.find (other.sourceID);

            if (state == sources.end() || state->second.analysis == nullptr)
            {
                analysesPending = true;

                if (state != sources.end())
                    requestAnalysis (state->second);
            }
        }

        if (analysesPending)
            return refuse (EngineText::referenceAnalysisPending);

        // The window is scaled to source seconds: 0.2 s at a timeScale of 2 reaches 0.4 s beyond
        // either end.
        const auto lowest = modificationStart - window * alignment.timeScale;
        const auto highest = modificationEnd + window * alignment.timeScale;

        for (const auto& other : items)
        {
            if (! onSameTrack (other, guideItem))
                continue;

            // The lookup cannot throw: the loop above led to a refusal unless each source on this
            // track had an analysis, and engineMutex has been held since.
            const auto& otherAnalysis = *sources.at (other.sourceID).analysis;

            if (otherAnalysis.polyphonic)
                return refuse (EngineText::polyphonicReference);

            const auto& otherModification = modificationFor (other.modificationID);
            const auto slot = renderSlots.find (other.regionKey());

            // The positions below are computed from the record, so they match what is heard only
            // if the reference's render was made from that same revision.
            if (otherModification.record.conflict || slot == renderSlots.end() || slot->second.renderPending
                || slot->second.render == nullptr || ! slot->second.render->ready
                || slot->second.renderRecordRevision != otherModification.record.revision)
                return refuse (EngineText::referenceOutputPending);

            // Where the reference sounds: through its own anchors and offset, unless it plays
            // its original audio.
            auto copy = otherModification.record;

            if (playsOriginal (otherModification))
            {
                copy.anchors.clear();
                copy.settings[RegionRow::alignOffset] = 0.0f;
            }

            juce::String error;
            const auto map = buildWarpMap (copy, sourceLengthOf (other), other.sampleRate, error);

            if (error.isNotEmpty())
                return refuse (error);

            const auto otherOffset = (double) copy.settings[RegionRow::alignOffset] / 1000.0;
            const auto otherStart = other.modificationStart;
            const auto otherEnd = other.modificationStart + other.modificationDuration;

            // Goes from the reference's source through its warp map to playback, then into the
            // target's source. In the example above, a reference that starts at 0 and plays
            // unscaled from 10 s without offset puts output 1.0 at playback 11, which is 2.8 in
            // the target.
            const auto append = [&] (double time, float confidence, float weight)
            {
                const auto output = map.sourceToOutput (time);
                const auto playback = (output - otherStart) * other.playbackDuration / std::max (other.modificationDuration, 1.0e-9)
                                    + other.playbackStart + otherOffset;
                const auto target = toSource (playback);

                if (target >= lowest && target <= highest)
                    guideEvents.push_back ({ (int64_t) guideEvents.size() + 1, target, confidence, weight });
            };

            if (! otherAnalysis.notes.empty())
            {
                for (const auto& note : otherAnalysis.notes)
                    if (note.start >= otherStart && note.start < otherEnd)
                        append (note.start, note.confidence, 1.0f);
            }
            else
            {
                for (const auto& onset : otherAnalysis.markers)
                    if (onset.time >= otherStart && onset.time < otherEnd)
                        append (onset.time, 0.8f, onset.strength);
            }
        }

        // The loop follows the order of items, not of time, so the events of several regions have
        // to be merged; equal times keep their order of appending.
        std::stable_sort (guideEvents.begin(), guideEvents.end(), [] (const AlignmentEvent& a, const AlignmentEvent& b) { return a.time < b.time; });
    }

    modification.previewPending = true;
    modification.previewRecordRevision = 0;
    modification.status = EngineText::previewPending;
    // sourceEvents, guideEvents and alignment refer into job and must not be used after this move.
    submitJob (std::move (job));
    ++documentRevision;
}

void DocumentEngine::Impl::applyAlignmentPreview (uint64_t region)
{
    const std::lock_guard lock (engineMutex);
    const auto* found = findItem (region);

    if (found == nullptr)
        return;

    const auto item = *found;
    auto& modification = modificationFor (item.modificationID);

    if ((int) modification.record.settings[RegionRow::alignReference] == 2)
        return;

    // The proposals were computed for one state of region, record and guide. If any of them has
    // moved on, the shifts no longer fit, so the user has to preview again.
    const auto current = modification.previewRegion == region
                      && modification.previewRecordRevision == modification.record.revision
                      && modification.previewGuideRevision == std::max (midiGuide.revision, sidechainGuide.revision)
                      && referenceSignature (region) == modification.previewSignature;

    if (! current)
    {
        modification.status = EngineText::previewStale;
        ++documentRevision;
        return;
    }

    const auto state = sources.find (item.sourceID);

    if (state == sources.end() || state->second.originalSource == nullptr)
        return;

    // Rejections are marked on a copy, which leaves the stored proposals that getView hands out as
    // they were.
    auto preview = modification.preview;

    for (size_t i = 0; i < preview.proposals.size() && i < modification.rejected.size(); ++i)
        if (modification.rejected[i])
            preview.proposals[i].status = ProposalStatus::conflictingAnchor;

    const auto length = sourceLengthOf (item);
    applyEdit (region, "Apply alignment",
               [&] (ModificationRecord& record) { return RecordEdits::applyAlignment (record, preview, length, item.sampleRate, modification.status); },
               true);
}

} // namespace Chronotone
