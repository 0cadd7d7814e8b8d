/*
 * Turns a guide's captured messages and coverage into note spans and answers questions about them.
 * normalise sorts both lists, merges the coverage and rebuilds the spans, so it has to run after
 * either list changes and before noteAt or hasOverlappingNotesIn is asked. Both queries let the
 * highest pass covering a time hide the spans of lower passes. eraseRange edits messages and
 * coverage and then calls normalise itself.
 */
#include "Records.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace Chronotone
{

namespace
{
    /** All notes off first, then note offs, then note ons at one time. */
    int typeRank (int32_t type) noexcept
    {
        switch (type)
        {
            case 2: return 0;
            case 0: return 1;
            case 1: return 2;
            default: return 3;
        }
    }

    /** The highest pass recorded at a time, if any. */
    std::optional<int32_t> highestPassAt (const std::vector<CoverageInterval>& coverage, double t) noexcept
    {
        std::optional<int32_t> pass;

        // The start counts and the end does not: at 2.0, intervals 1 to 2 and 2 to 3 of different
        // passes leave just the second.
        for (const auto& c : coverage)
            if (c.start <= t && t < c.end && (! pass.has_value() || c.pass > *pass))
                pass = c.pass;

        return pass;
    }
}

void GuideRecord::normalise()
{
    std::stable_sort (messages.begin(), messages.end(), [] (const GuideMessage& a, const GuideMessage& b)
                      {
                          if (a.pass != b.pass)
                              return a.pass < b.pass;

                          if (a.seconds != b.seconds)
                              return a.seconds < b.seconds;

                          // A note off must precede a note on of the same time, or a note repeated
                          // without a gap would be closed as soon as it opened.
                          return typeRank (a.type) < typeRank (b.type);
                      });

    std::stable_sort (coverage.begin(), coverage.end(), [] (const CoverageInterval& a, const CoverageInterval& b)
                      {
                          return a.pass != b.pass ? a.pass < b.pass : a.start < b.start;
                      });

    std::vector<CoverageInterval> merged;
    merged.reserve (coverage.size());

    for (const auto& c : coverage)
    {
        // Negated so that a NaN bound is dropped along with empty and reversed intervals.
        if (! (c.start < c.end))
            continue;

        // Gaps of up to 0.1 ms within a pass are bridged: 0 to 1 and 1.00005 to 2 become 0 to 2.
        // The max keeps the longer end when one interval lies inside another.
        if (! merged.empty() && merged.back().pass == c.pass && c.start <= merged.back().end + 1.0e-4)
            merged.back().end = std::max (merged.back().end, c.end);
        else
            merged.push_back (c);
    }

    coverage = std::move (merged);
    noteSpans.clear();
    hasOverlappingNotes = false;

    int64_t nextSpanId = 1;
    int32_t noteOns = 0;

    for (const auto& c : coverage)
    {
        // Starts empty for each interval, so a note never carries over a gap in the coverage.
        std::map<std::pair<int32_t, int32_t>, size_t> open;   // (channel, note) -> span index

        const auto close = [&] (size_t index, double time)
        {
            auto& span = noteSpans[index];
            span.end = std::max (span.start, std::min (time, c.end));
        };

        // The search relies on the sort by pass and then seconds above.
        auto it = std::lower_bound (messages.begin(), messages.end(), std::make_pair (c.pass, c.start),
                                    [] (const GuideMessage& m, const std::pair<int32_t, double>& key)
                                    {
                                        return m.pass != key.first ? m.pass < key.first : m.seconds < key.second;
                                    });

        // A note on exactly at the interval's end makes a span of no length, which is removed
        // below.
        for (; it != messages.end() && it->pass == c.pass && it->seconds <= c.end; ++it)
        {
            const auto& m = *it;
            const auto key = std::make_pair (m.channel, m.note);

            if (m.type == 1)
            {
                // A second note on for a sounding note ends the first span and starts a new one.
                if (const auto same = open.find (key); same != open.end())
                {
                    close (same->second, m.seconds);
                    open.erase (same);
                }

                // Different notes starting less than 5 ms apart while the first is still open
                // count as overlapping; the same note on another channel does not.
                for (const auto& [other, index] : open)
                    if (std::abs (noteSpans[index].start - m.seconds) < 0.005 && other.second != m.note)
                        hasOverlappingNotes = true;

                GuideNoteSpan span;
                span.spanId = nextSpanId++;
                span.start = m.seconds;
                span.end = c.end;
                span.note = m.note;
                span.channel = m.channel;
                span.pass = m.pass;
                span.order = ++noteOns;
                open[key] = noteSpans.size();
                noteSpans.push_back (span);
            }
            else if (m.type == 0)
            {
                if (const auto same = open.find (key); same != open.end())
                {
                    close (same->second, m.seconds);
                    open.erase (same);
                }
            }
            else if (m.type == 2)
            {
                // Ends the open notes of this message's channel and ignores its note number.
                for (auto o = open.begin(); o != open.end();)
                {
                    if (o->first.first == m.channel)
                    {
                        close (o->second, m.seconds);
                        o = open.erase (o);
                    }
                    else
                    {
                        ++o;
                    }
                }
            }
        }

        // Notes still open end with the interval (their end was set to it when they opened).
    }

    // Empty spans go only now, because the open map holds indices into noteSpans while the loop
    // runs.
    noteSpans.erase (std::remove_if (noteSpans.begin(), noteSpans.end(), [] (const GuideNoteSpan& s) { return ! (s.start < s.end); }),
                     noteSpans.end());
    // noteAt's binary search and the early stop in hasOverlappingNotesIn need this order by start.
    std::sort (noteSpans.begin(), noteSpans.end(), [] (const GuideNoteSpan& a, const GuideNoteSpan& b)
               {
                   return a.start != b.start ? a.start < b.start : a.order < b.order;
               });
}

// Gives the latest started note sounding at t, and leaves note untouched when it returns false.
// With 60 from 0 to 2 and 64 from 1 to 1.5 in one pass, 1.2 gives 64 and 1.7 gives 60 again.
bool GuideRecord::noteAt (double t, int32_t& note) const noexcept
{
    const auto pass = highestPassAt (coverage, t);

    if (! pass.has_value())
        return false;

    // Spans are sorted by start: only those up to t can hold it.
    const auto end = std::upper_bound (noteSpans.begin(), noteSpans.end(), t,
                                       [] (double time, const GuideNoteSpan& s) { return time < s.start; });
    const GuideNoteSpan* best = nullptr;

    for (auto s = noteSpans.begin(); s != end; ++s)
        if (s->pass == *pass && t < s->end && (best == nullptr || s->order > best->order))
            best = &*s;

    if (best == nullptr)
        return false;

    note = best->note;
    return true;
}

bool GuideRecord::hasOverlappingNotesIn (double a, double b) const noexcept
{
    for (size_t i = 0; i < noteSpans.size(); ++i)
    {
        const auto& s = noteSpans[i];

        // A span counts only where its own pass is the highest at its start.
        if (! (s.end > a && s.start < b) || highestPassAt (coverage, s.start) != std::optional<int32_t> (s.pass))
            continue;

        // Starts ascend, so the scan stops at the first span beginning at or after this one's end.
        // The 1e-7 margin keeps notes that merely touch from counting.
        for (size_t j = i + 1; j < noteSpans.size() && noteSpans[j].start < s.end - 1.0e-7; ++j)
        {
            const auto& t = noteSpans[j];

            if (t.start < b && t.end > a && t.pass == s.pass && t.end > s.start + 1.0e-7
                && highestPassAt (coverage, t.start) == std::optional<int32_t> (t.pass))
                return true;
        }
    }

    return false;
}

void GuideRecord::eraseRange (double a, double b)
{
    // A note sounding across b gets a new note on there, since its own may be erased or cut off
    // from b by the gap in coverage.
    for (const auto& span : noteSpans)
    {
        if (span.start < b && b <= span.end)
        {
            GuideMessage restart;
            restart.seconds = b;
            restart.pass = span.pass;
            restart.channel = span.channel;
            restart.note = span.note;
            restart.velocity = 100;
            restart.type = 1;
            messages.push_back (restart);
        }
    }

    // The range excludes b, so the restarts just added at b survive.
    messages.erase (std::remove_if (messages.begin(), messages.end(), [a, b] (const GuideMessage& m) { return a <= m.seconds && m.seconds < b; }),
                    messages.end());

    std::vector<CoverageInterval> cut;
    cut.reserve (coverage.size() + 1);

    for (const auto& c : coverage)
    {
        if (c.end <= a || c.start >= b)
        {
            cut.push_back (c);
            continue;
        }

        // An interval around the whole range splits in two: 0 to 10 with 4 to 6 erased leaves 0 to
        // 4 and 6 to 10.
        if (c.start < a)
            cut.push_back ({ c.start, a, c.pass });

        if (c.end > b)
            cut.push_back ({ b, c.end, c.pass });
    }

    coverage = std::move (cut);
    normalise();
}

} // namespace Chronotone
