/*
 * Turns a snapshot of raw float parameters into the plain settings record for one block. Each row
 * of each slot is read through a finite check, then thresholded to a switch, rounded to a choice
 * index or widened to double. Ranges of the continuous values are left to the engine.
 */
#include "EqTypes.h"

#include "frame/dsp/Simd.h"

#include <algorithm>
#include <cmath>

namespace Bandwright
{

namespace
{
    // Expects a finite value, which the caller's finite check provides. With a count of 5, 7.3 is
    // limited to 5 and ends as 4, -3 ends as 0, and 2.5 gives 2.
    int choiceIndex (float value, int count) noexcept
    {
        // Ties go to the even index, as the default rounding mode does. Limited first to -1..count
        // (which rounds to the same clamped index), the value converts in one instruction.
        const auto limited = std::clamp (value, -1.0f, (float) count);
       #if FRAME_SIMD_X86
        const auto rounded = _mm_cvtss_si32 (_mm_set_ss (limited));
       #else
        const auto rounded = (int) std::nearbyint (limited);
       #endif
        return std::clamp (rounded, 0, count - 1);
    }
}

EqSettings settingsFromSnapshot (const ParameterSnapshot& snapshot) noexcept
{
    EqSettings settings;

    // The fallback belongs to the row, so one bad value leaves the slot's other settings as they
    // are.
    const auto value = [&snapshot] (int slot, BandRow row) {
        const auto v = snapshot[parameterIndex (slot, row)];
        return std::isfinite (v) ? v : bandTable[(size_t) row].defaultValue;
    };

    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& b = settings.bands[(size_t) slot];
        b.active = value (slot, BandRow::active) >= 0.5f;
        b.bypass = value (slot, BandRow::bypass) >= 0.5f;
        b.dynamics = value (slot, BandRow::dynamics) >= 0.5f;
        b.upward = value (slot, BandRow::mode) >= 0.5f;
        b.saturation = value (slot, BandRow::saturation) >= 0.5f;
        b.shape = choiceIndex (value (slot, BandRow::shape), (int) shapeNames.size());
        b.slope = choiceIndex (value (slot, BandRow::slope), (int) slopeNames.size());
        b.scope = choiceIndex (value (slot, BandRow::scope), (int) scopeNames.size());
        b.saturationType = choiceIndex (value (slot, BandRow::type), (int) typeNames.size());
        b.frequencyHz = value (slot, BandRow::frequency);
        b.gainDb = value (slot, BandRow::gain);
        b.q = value (slot, BandRow::q);
        b.thresholdDb = value (slot, BandRow::threshold);
        b.ratio = value (slot, BandRow::ratio);
        b.attackMs = value (slot, BandRow::attack);
        b.releaseMs = value (slot, BandRow::release);
        b.driveDb = value (slot, BandRow::drive);
    }

    // The global switch lies outside the per-slot rows and has no table default here, so a
    // non-finite value counts as not bypassed.
    const auto bypass = snapshot[globalBypassIndex];
    settings.bypassed = std::isfinite (bypass) && bypass >= 0.5f;
    return settings;
}

} // namespace Bandwright
