#include "RegionSettings.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

namespace
{
    // Pitch rows 0..7 (mode, root, scale, strength, transition, drift, vibrato, formants).
    constexpr std::array<std::array<float, 8>, 4> pitchPresets { {
        { 0.0f, 0.0f, 0.0f, 0.0f,  80.0f,  100.0f, 100.0f, 1.0f },   // Neutral
        { 0.0f, 0.0f, 0.0f, 40.0f, 100.0f, 70.0f,  100.0f, 1.0f },   // Gentle Vocal
        { 0.0f, 0.0f, 0.0f, 75.0f, 35.0f,  40.0f,  80.0f,  1.0f },   // Tight Melody
        { 2.0f, 0.0f, 0.0f, 70.0f, 60.0f,  100.0f, 100.0f, 1.0f },   // MIDI Guided
    } };

    // Alignment rows 8..17 (reference, strength, precision, max shift, grid, swing, offset,
    // polarity, phase, pivot).
    constexpr std::array<std::array<float, 10>, 4> alignmentPresets { {
        { 2.0f, 0.0f,  20.0f, 80.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1000.0f },   // Neutral
        { 2.0f, 70.0f, 10.0f, 80.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1000.0f },   // Tight Doubles
        { 2.0f, 50.0f, 25.0f, 60.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1000.0f },   // Loose Doubles
        { 2.0f, 60.0f, 20.0f, 80.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1000.0f },   // Grid Assist
    } };

    static_assert (RegionRow::lastPitch - RegionRow::firstPitch + 1 == 8);
    static_assert (RegionRow::lastAlignment - RegionRow::firstAlignment + 1 == 10);

    // Scale masks by index 0..5; bit i is the pitch class i semitones above the root.
    constexpr std::array<int, 6> fixedScaleMasks { 0xFFF, 0xAB5, 0x5AD, 0x6AD, 0x295, 0x4A9 };
    constexpr int customScale = 6;

    /** Nearest integer with halves to even, whatever the floating-point environment says. */
    double roundHalfEven (double x) noexcept
    {
        const auto down = std::floor (x);
        const auto fraction = x - down;

        if (fraction > 0.5)
            return down + 1.0;

        if (fraction < 0.5)
            return down;

        return std::fmod (down, 2.0) == 0.0 ? down : down + 1.0;
    }

    int rootOf (const RegionSettings& settings) noexcept
    {
        const auto root = (double) settings[RegionRow::pitchRoot];

        if (! std::isfinite (root))
            return 0;

        return (((int) roundHalfEven (std::clamp (root, -1.0e6, 1.0e6)) % 12) + 12) % 12;
    }
}

RegionSettings::RegionSettings() noexcept
{
    for (size_t i = 0; i < regionSettingRows.size(); ++i)
        values[i] = regionSettingRows[i].defaultValue;
}

float RegionSettings::checkedValue (int row, float value) noexcept
{
    const auto& definition = regionSettingRows[(size_t) row];
    return std::isfinite (value) ? std::clamp (value, definition.minimum, definition.maximum) : definition.defaultValue;
}

void RegionSettings::setChecked (int row, float value) noexcept
{
    if (row >= 0 && row < numRegionSettings)
        values[(size_t) row] = checkedValue (row, value);
}

bool RegionSettings::approximatelyEquals (const RegionSettings& other) const noexcept
{
    // Compared in double so that a step of exactly 1e-5 between two floats still counts as equal.
    for (size_t i = 0; i < values.size(); ++i)
        if (! (std::abs ((double) values[i] - (double) other.values[i]) <= 1.0e-5 + 1.0e-12))
            return false;

    return true;
}

RegionSettings RegionSettings::withPitchPreset (const RegionSettings& settings, int index) noexcept
{
    const auto& preset = pitchPresets[(size_t) (index >= 0 && index < (int) pitchPresets.size() ? index : 0)];
    auto result = settings;

    for (size_t i = 0; i < preset.size(); ++i)
        result.values[(size_t) RegionRow::firstPitch + i] = preset[i];

    return result;
}

RegionSettings RegionSettings::withAlignmentPreset (const RegionSettings& settings, int index) noexcept
{
    const auto& preset = alignmentPresets[(size_t) (index >= 0 && index < (int) alignmentPresets.size() ? index : 0)];
    auto result = settings;

    for (size_t i = 0; i < preset.size(); ++i)
        result.values[(size_t) RegionRow::firstAlignment + i] = preset[i];

    return result;
}

int scaleMaskFor (const RegionSettings& settings) noexcept
{
    const auto scale = (double) settings[RegionRow::pitchScale];

    if (! std::isfinite (scale) || scale < 0.0)
        return fixedScaleMasks[0];

    const auto index = roundHalfEven (scale);

    if (index < customScale)
        return fixedScaleMasks[(size_t) index];

    // The custom flags name absolute pitch classes (the "Scale C#" row is C# whatever the
    // root), so bit i, the class i semitones above the root, reads the flag of that class.
    const auto root = rootOf (settings);
    auto mask = 0;

    for (int i = 0; i < 12; ++i)
        if (settings[RegionRow::firstMask + (root + i) % 12] >= 0.5f)
            mask |= 1 << i;

    return mask;
}

double snapPitchToScale (double pitch, const RegionSettings& settings) noexcept
{
    const auto mask = scaleMaskFor (settings);

    // Beyond any note number a pitch can mean, the search range would not fit an integer.
    if (mask == 0 || ! std::isfinite (pitch) || std::abs (pitch) > 1.0e6)
        return pitch;

    const auto root = rootOf (settings);
    const auto first = (long long) std::floor (pitch) - 12;
    const auto last = (long long) std::ceil (pitch) + 12;
    auto best = pitch;
    auto bestDistance = 1.0e10;

    for (auto n = first; n <= last; ++n)
    {
        const auto pitchClass = (int) (((n - root) % 12 + 12) % 12);

        if ((mask & (1 << pitchClass)) == 0)
            continue;

        const auto distance = std::abs ((double) n - pitch);

        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = (double) n;
        }
    }

    return best;
}

} // namespace Chronotone
