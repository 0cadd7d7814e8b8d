/*
 * Turns the flat array of parameter values into a settings record, band by band and then the
 * global values, replacing unusable numbers on the way.
 */
#include "HarmonicTypes.h"

#include <algorithm>
#include <cmath>

namespace Overtonic
{

HarmonicSettings settingsFromSnapshot (const ParameterSnapshot& snapshot) noexcept
{
    HarmonicSettings settings;

    // Defaults are looked up by row alone, so all bands share one default per row.
    const auto value = [&snapshot] (int band, BandRow row) {
        const auto v = snapshot[parameterIndex (band, row)];
        return std::isfinite (v) ? v : bandTable[(size_t) row].defaultValue;
    };

    for (int band = 0; band < numBands; ++band)
    {
        auto& b = settings.bands[(size_t) band];
        b.gainDb = value (band, BandRow::gain);
        b.q = value (band, BandRow::q);
        b.thresholdDb = value (band, BandRow::threshold);
        b.ratio = value (band, BandRow::ratio);
        b.attackMs = value (band, BandRow::attack);
        b.releaseMs = value (band, BandRow::release);
        b.bypass = value (band, BandRow::bypass) >= 0.5f;
        b.solo = value (band, BandRow::solo) >= 0.5f;
        b.dynamics = value (band, BandRow::dynamics) >= 0.5f;
    }

    // The same index addresses the snapshot and globalTable, so both must keep the globals in the
    // same order.
    const auto global = [&snapshot] (int index) {
        const auto v = snapshot[(size_t) index];
        return std::isfinite (v) ? v : globalTable[(size_t) index].defaultValue;
    };

    // The finite check has to come first, because std::clamp would let a NaN through.
    settings.sensibility = std::clamp ((double) global (sensibilityIndex), 0.0, 100.0);
    settings.bypassed = global (globalBypassIndex) >= 0.5f;
    settings.useSidechain = global (detectorSourceIndex) >= 0.5f;
    return settings;
}

} // namespace Overtonic
