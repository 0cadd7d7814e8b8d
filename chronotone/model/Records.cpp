/*
 * Decides whether a record's settings, notes and anchors amount to an edit, screens host region
 * times, and converts between seconds and quarters. The pitch test feeds the wider edit test, and
 * both conversions share one interpolation that differs only in which coordinate it reads as
 * input.
 */
#include "Records.h"

#include <cmath>

namespace Chronotone
{

bool ModificationRecord::needsPitchProcessing() const noexcept
{
    // Strength is neutral at 0 but drift and vibrato at 100, so their tests point opposite ways;
    // the small margins absorb float error.
    if (settings[RegionRow::pitchStrength] > 1.0e-4f
        || settings[RegionRow::pitchDrift] < 99.999f
        || settings[RegionRow::pitchVibrato] < 99.999f)
        return true;

    for (const auto& note : notes)
        if (std::abs (note.offset) > 1.0e-4)
            return true;

    return false;
}

bool ModificationRecord::hasEdits() const noexcept
{
    if (needsPitchProcessing())
        return true;

    for (const auto& anchor : anchors)
        if (std::abs (anchor.modified - anchor.source) > 1.0e-9)
            return true;

    // The offset can be negative, hence the absolute value; polarity is a 0 or 1 choice held as a
    // float, split at 0.5.
    return std::abs (settings[RegionRow::alignOffset]) > 1.0e-4f
        || settings[RegionRow::alignPhase] > 1.0e-4f
        || settings[RegionRow::alignPolarity] > 0.5f;
}

bool TrackItem::isUsable (double playbackStart, double playbackDuration, double modificationStart, double modificationDuration) noexcept
{
    // NaN and infinity fail these comparisons, so only the starts need a finiteness test.
    const auto durationUsable = [] (double d) { return d > 0.0 && d < 7200.0; };

    return std::isfinite (playbackStart) && std::isfinite (modificationStart)
        && durationUsable (playbackDuration) && durationUsable (modificationDuration);
}

} // namespace Chronotone

namespace Chronotone
{

namespace
{
    /** Linear along the segment of the entries whose input coordinate holds x (the first or
        last segment beyond the ends). */
    template <typename In, typename Out>
    double alongTempo (const std::vector<TempoEntry>& entries, double x, In in, Out out) noexcept
    {
        if (entries.size() < 2)
            return 0.0;

        size_t i = 0;

        // Stops at the last segment, so i + 1 stays valid. With (0, 0), (2, 4), (4, 6), x = 5 uses
        // the second segment: 4 + 3 * 2 / 2 = 7.
        while (! (i + 2 >= entries.size() || x <= in (entries[i + 1])))
            ++i;

        const auto length = in (entries[i + 1]) - in (entries[i]);
        // Keeps two entries at the same input coordinate from dividing by zero.
        const auto divisor = length > 1.0e-12 ? length : 1.0e-12;
        return out (entries[i]) + (x - in (entries[i])) * (out (entries[i + 1]) - out (entries[i])) / divisor;
    }

    double secondsOf (const TempoEntry& e) noexcept { return e.seconds; }
    double quartersOf (const TempoEntry& e) noexcept { return e.quarters; }
}

double secondsToQuarters (const std::vector<TempoEntry>& entries, double seconds) noexcept
{
    return alongTempo (entries, seconds, secondsOf, quartersOf);
}

double quartersToSeconds (const std::vector<TempoEntry>& entries, double quarters) noexcept
{
    return alongTempo (entries, quarters, quartersOf, secondsOf);
}

} // namespace Chronotone
