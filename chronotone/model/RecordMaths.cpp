/*
 * Does the time and note arithmetic of a modification: builds warp maps from anchors, carries note
 * edits over to a new analysis, makes anchors from markers or note starts, and pulls anchors to a
 * tempo grid. An anchor pairs a source time with a modified (output) time, and the anchors are
 * kept in source order. The marker and grid steps work on copies and write them back after the
 * warp map has accepted the anchors, so an early return leaves the record's anchors as they were.
 */
#include "RecordMaths.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Chronotone
{

namespace
{
    double overlapOf (double aStart, double aEnd, double bStart, double bEnd) noexcept
    {
        return std::max (0.0, std::min (aEnd, bEnd) - std::max (aStart, bStart));
    }

    /** The first anchor whose source time is not below t. */
    std::vector<AnchorRecord>::const_iterator firstAtOrAfter (const std::vector<AnchorRecord>& anchors, double t)
    {
        return std::lower_bound (anchors.begin(), anchors.end(), t, [] (const AnchorRecord& a, double time) { return a.source < time; });
    }
}

//==============================================================================
WarpMap buildWarpMap (const ModificationRecord& record, double regionLength, double sampleRate, juce::String& error)
{
    WarpMap map;
    auto anchors = record.anchors;

    // Without anchors the region gets two locked boundaries, the second mapping regionLength to
    // itself.
    if (anchors.empty())
    {
        AnchorRecord first, second;
        first.id = firstBoundaryAnchorId;
        first.locked = true;
        second.id = secondBoundaryAnchorId;
        second.source = second.modified = regionLength;
        second.locked = true;
        anchors = { first, second };
    }

    // The map is returned whatever happens here, so a caller has to look at error before using it.
    map.setAnchors (std::move (anchors), { sampleRate, 0.125, 8.0 }, error);
    return map;
}

//==============================================================================
std::vector<NoteRecord> rebuildNotesFromAnalysis (const Analysis& analysis, const std::vector<NoteRecord>& currentNotes,
                                                  int64_t& nextElementId, bool suspended)
{
    std::vector<NoteRecord> notes;
    notes.reserve (analysis.notes.size());
    // Lets each current note pass its id and offset to one analysed note at most.
    std::vector<bool> taken (currentNotes.size(), false);

    for (const auto& a : analysis.notes)
    {
        const auto lengthA = a.end - a.start;
        auto bestRatio = 0.0;
        int best = -1;

        for (size_t i = 0; i < currentNotes.size(); ++i)
        {
            const auto& n = currentNotes[i];

            // Centres must lie less than 1.0 apart; the negated test also rejects NaN.
            if (taken[i] || ! (std::abs (n.centre - (double) a.centre) < 1.0))
                continue;

            // Dividing by the longer note keeps a short one inside a long one from matching: 0.5 s
            // inside 1 s gives 0.5, below the 0.6 needed, while 1.0 to 2.0 against 1.1 to 2.1
            // gives 0.9.
            const auto ratio = overlapOf (a.start, a.end, n.start, n.end) / std::max ({ lengthA, n.end - n.start, 0.01 });

            if (best < 0 || ratio > bestRatio)
            {
                best = (int) i;
                bestRatio = ratio;
            }
        }

        NoteRecord note;

        // A match keeps the id and offset, so an edit survives a new analysis; the bounds and
        // centre come from the analysis either way.
        if (best >= 0 && bestRatio > 0.6)
        {
            note.id = currentNotes[(size_t) best].id;
            note.offset = currentNotes[(size_t) best].offset;
            taken[(size_t) best] = true;
        }
        else
        {
            note.id = nextElementId++;
        }

        note.analysisID = a.id;
        note.start = a.start;
        note.end = a.end;
        note.centre = a.centre;
        note.confidence = a.confidence;
        note.conflict = suspended && std::abs (note.offset) > 0.001;
        notes.push_back (note);
    }

    // Split notes keep their own bounds instead of taking analysed ones. While suspended this is
    // skipped and they are matched like other notes.
    if (! suspended)
    {
        std::vector<NoteRecord> carried;

        for (auto note : currentNotes)
        {
            if (! note.split)
                continue;

            auto bestRatio = 0.0;
            const AnalysedNote* best = nullptr;

            for (const auto& a : analysis.notes)
            {
                if (! (std::abs (note.centre - (double) a.centre) < 1.0))
                    continue;

                // Divides by the split note's length alone, as it may be one piece of a longer
                // analysed note: a 0.4 s piece inside a 1 s note gives 1.0 here but would give 0.4
                // above.
                const auto ratio = overlapOf (a.start, a.end, note.start, note.end) / std::max (note.end - note.start, 0.01);

                if (best == nullptr || ratio > bestRatio)
                {
                    best = &a;
                    bestRatio = ratio;
                }
            }

            if (best != nullptr && bestRatio > 0.6)
            {
                note.analysisID = best->id;
                note.confidence = best->confidence;
            }
            else
            {
                // A split note without a match stays in the list, marked as a conflict.
                note.conflict = true;
            }

            carried.push_back (note);
        }

        // Analysed notes give way to the split notes they overlap. This also removes the one that
        // took a split note's id in the first pass, since that match required an overlap, so the
        // id does not appear twice.
        notes.erase (std::remove_if (notes.begin(), notes.end(), [&carried] (const NoteRecord& n)
                                     {
                                         return std::any_of (carried.begin(), carried.end(), [&n] (const NoteRecord& s)
                                                             { return overlapOf (n.start, n.end, s.start, s.end) > 1.0e-9; });
                                     }),
                     notes.end());
        notes.insert (notes.end(), carried.begin(), carried.end());
    }

    std::stable_sort (notes.begin(), notes.end(), [] (const NoteRecord& a, const NoteRecord& b) { return a.start < b.start; });
    return notes;
}

//==============================================================================
void ModificationRecord::initialiseTimingMarkers (double regionLength, double sampleRate, int64_t& nextElementId, const Analysis* analysis)
{
    // Runs when no markers were set yet, or once more when an analysis arrives after markers were
    // made from note starts.
    if (conflict || ! (! timingMarkersInitialized || (analysis != nullptr && timingDetectionVersion < 1)))
        return;

    auto working = anchors;
    const auto d = 1.0 / sampleRate;
    std::vector<double> excluded;

    if (timingMarkersInitialized && analysis != nullptr)
    {
        for (const auto& note : notes)
        {
            const auto at = std::find_if (working.begin(), working.end(), [&] (const AnchorRecord& a) { return std::abs (a.source - note.start) <= d; });

            if (at != working.end())
            {
                // timingBase holds the position from before grid alignment, so an anchor moved
                // only by the grid still counts as unmoved. Such an unlocked anchor is dropped to
                // make room for a detected marker; one moved otherwise stays.
                const auto base = std::isfinite (at->timingBase) ? at->timingBase : at->modified;

                if (! at->locked && std::abs (base - at->source) <= d)
                    working.erase (at);

                continue;
            }

            // No anchor at this note's start: the nearest marker within 0.11 s is excluded, so
            // this upgrade does not put an anchor there.
            const TimingMarker* nearest = nullptr;

            for (const auto& marker : analysis->markers)
                if (std::abs (marker.time - note.start) < 0.11
                    && (nearest == nullptr || std::abs (marker.time - note.start) < std::abs (nearest->time - note.start)))
                    nearest = &marker;

            if (nearest != nullptr)
                excluded.push_back (nearest->time);
        }
    }

    auto copy = *this;
    copy.anchors = working;
    juce::String error;
    const auto map = buildWarpMap (copy, regionLength, sampleRate, error);

    // Nothing has been written yet, timingMarkersInitialized included, so a later call can try
    // again.
    if (error.isNotEmpty())
        return;

    working = map.getAnchors();

    std::vector<double> candidates;

    if (analysis != nullptr)
    {
        for (const auto& marker : analysis->markers)
            candidates.push_back (marker.time);
    }
    else
    {
        for (const auto& note : notes)
            if (! note.conflict)
                candidates.push_back (note.start);
    }

    for (const auto t : candidates)
    {
        // Strictly inside the region, as its ends are boundaries.
        if (! (0.0 < t && t < regionLength))
            continue;

        if (std::any_of (excluded.begin(), excluded.end(), [t, d] (double x) { return std::abs (x - t) <= d; }))
            continue;

        // Searched anew for each candidate, because the insert below invalidates iterators.
        // Earlier insertions are seen too, so a repeated time is rejected as too close.
        const auto next = firstAtOrAfter (working, t);
        // Taking the output from the existing map puts the anchor where t already plays.
        const auto output = map.sourceToOutput (t);

        // An anchor within one sample on either side, in source or (where a segment is compressed)
        // in output time, would make the anchors unusable.
        const auto tooClose = [&] (const AnchorRecord& a) { return std::abs (a.source - t) <= d || std::abs (a.modified - output) <= d; };

        if ((next != working.end() && tooClose (*next)) || (next != working.begin() && tooClose (*(next - 1))))
            continue;

        AnchorRecord anchor;
        anchor.id = nextElementId++;
        anchor.source = t;
        anchor.modified = output;
        working.insert (next, anchor);
    }

    anchors = std::move (working);
    timingMarkersInitialized = true;

    // Without an analysis the version stays as it is, which lets the first analysis replace the
    // note starts.
    if (analysis != nullptr)
        timingDetectionVersion = 1;
}

//==============================================================================
void alignMarkersToGrid (ModificationRecord& record, const TrackItem& item, const std::vector<TempoEntry>& tempoEntries,
                         juce::String& status, bool& limited)
{
    status.clear();
    limited = false;

    const auto& settings = record.settings;

    if ((int) std::lround (settings[RegionRow::alignReference]) != 2 || record.conflict || record.anchors.empty())
        return;

    if (tempoEntries.size() < 2)
    {
        status = GridText::tempoUnavailable;
        return;
    }

    // Steps in quarter notes: 0.5 is an eighth and 1/3 a triplet eighth.
    static constexpr double steps[] { 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125, 1.0 / 12.0 };
    const auto step = steps[std::clamp ((int) std::lround (settings[RegionRow::alignGrid]), 0, 7)];
    const auto swing = (double) settings[RegionRow::alignSwing] / 100.0;
    const auto strength = (double) settings[RegionRow::alignStrength] / 100.0;
    const auto offset = (double) settings[RegionRow::alignOffset] * 0.001;

    auto anchors = record.anchors;
    const auto count = anchors.size();
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    std::vector<double> target (count), lower (count), upper (count);
    const auto modificationEnd = item.modificationStart + item.modificationDuration;
    // These scales convert between the item's modification time and host time; the tiny minimum
    // avoids a division by zero.
    const auto toHost = item.playbackDuration / std::max (item.modificationDuration, 1.0e-9);
    const auto toSource = item.modificationDuration / std::max (item.playbackDuration, 1.0e-9);

    for (size_t i = 0; i < count; ++i)
    {
        auto& anchor = anchors[i];
        const auto movable = ! anchor.locked && item.modificationStart <= anchor.source && anchor.source < modificationEnd;

        // An anchor that is locked or outside the item is pinned by equal bounds, and the passes
        // below spread its limits to its neighbours.
        if (! movable)
        {
            target[i] = lower[i] = upper[i] = anchor.modified;
            continue;
        }

        // Remembering the position before the first alignment makes repeated runs start from the
        // same base; otherwise a strength of 50 % would move the anchor further each time.
        if (! std::isfinite (anchor.timingBase))
            anchor.timingBase = anchor.modified;

        const auto base = anchor.timingBase;
        const auto host = (base - item.modificationStart) * toHost + item.playbackStart + offset;
        const auto g = secondsToQuarters (tempoEntries, host) / step;

        // Keeps the cast to int64_t below within range.
        if (! std::isfinite (g) || std::abs (g) >= 1.0e12)
        {
            status = GridText::outOfRange;
            return;
        }

        const auto floorIndex = (int64_t) std::floor (g);
        auto nearest = 0.0;
        auto nearestDistance = infinity;

        // Checks two points on either side, since swing can make a point other than the two around
        // g the nearest. Distances are compared in seconds.
        for (auto n = floorIndex - 2; n <= floorIndex + 2; ++n)
        {
            // Swing delays the odd points: with step 0.5 and swing 0.2 the grid runs 0, 0.6, 1.0,
            // 1.6.
            const auto quarters = (double) n * step + (n % 2 != 0 ? swing * step : 0.0);
            const auto point = quartersToSeconds (tempoEntries, quarters);

            if (std::abs (point - host) < nearestDistance)
            {
                nearest = point;
                nearestDistance = std::abs (point - host);
            }
        }

        // Converts the point back to modification time and goes part of the way: with equal scales
        // and starts, no offset and strength 0.5, base 1.10 and a point at 1.00 give 1.05.
        target[i] = base + strength * (((nearest - offset - item.playbackStart) * toSource + item.modificationStart) - base);
        lower[i] = -infinity;
        upper[i] = infinity;
    }

    std::vector<double> minimumGap (count, 0.0), maximumGap (count, 0.0);

    for (size_t i = 1; i < count; ++i)
    {
        const auto gap = anchors[i].source - anchors[i - 1].source;
        // A segment may shrink to an eighth or grow eightfold, but stays at least one sample long:
        // a source gap of 0.4 s allows 0.05 to 3.2 s.
        minimumGap[i] = std::max (gap * 0.125, 1.0 / item.sampleRate);
        maximumGap[i] = gap * 8.0;
        lower[i] = std::max (lower[i], lower[i - 1] + minimumGap[i]);
        upper[i] = std::min (upper[i], upper[i - 1] + maximumGap[i]);
    }

    // The forward pass carried limits from the left; this one carries them from the right, so no
    // anchor is put where a later pinned one is out of reach.
    for (auto i = (int64_t) count - 2; i >= 0; --i)
    {
        const auto k = (size_t) i;
        lower[k] = std::max (lower[k], lower[k + 1] - maximumGap[k + 1]);
        upper[k] = std::min (upper[k], upper[k + 1] - minimumGap[k + 1]);
    }

    for (size_t i = 0; i < count; ++i)
    {
        // Narrows the window by where the previous anchor really landed, not just by where it
        // could have.
        if (i > 0)
        {
            lower[i] = std::max (lower[i], anchors[i - 1].modified + minimumGap[i]);
            upper[i] = std::min (upper[i], anchors[i - 1].modified + maximumGap[i]);
        }

        // Crossed bounds mean that the pinned anchors leave no room; the small tolerance absorbs
        // rounding.
        if (upper[i] + 1.0e-10 < lower[i])
        {
            status = GridText::lockedConflict;
            return;
        }

        const auto result = std::max (lower[i], std::min (target[i], upper[i]));

        // Tells the caller that an anchor could not reach its target.
        if (std::abs (result - target[i]) >= 1.0e-9)
            limited = true;

        anchors[i].modified = result;
    }

    WarpMap check;

    // The anchors, with their new timingBase values, reach the record only if the warp map accepts
    // them; otherwise status takes its message.
    if (check.setAnchors (anchors, { item.sampleRate, 0.125, 8.0 }, status))
        record.anchors = std::move (anchors);
}

} // namespace Chronotone
