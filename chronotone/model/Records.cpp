#include "Records.h"

#include <cmath>

namespace Chronotone
{

bool ModificationRecord::needsPitchProcessing() const noexcept
{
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

    return std::abs (settings[RegionRow::alignOffset]) > 1.0e-4f
        || settings[RegionRow::alignPhase] > 1.0e-4f
        || settings[RegionRow::alignPolarity] > 0.5f;
}

bool TrackItem::isUsable (double playbackStart, double playbackDuration, double modificationStart, double modificationDuration) noexcept
{
    const auto durationUsable = [] (double d) { return d > 0.0 && d < 7200.0; };

    return std::isfinite (playbackStart) && std::isfinite (modificationStart)
        && durationUsable (playbackDuration) && durationUsable (modificationDuration);
}

} // namespace Chronotone
