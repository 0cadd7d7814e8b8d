/*
 * Holds the tonal and dynamics reference tables and the lookups that turn a selector number into a
 * row, a level or a drawing range. Numbers below 4 are the fixed entries, handled by slopes and
 * point targets; from 4 on, the number minus 4 is the row in the genre table. tonalLevel evaluates
 * a tonal reference at one frequency, by slope for the fixed entries and by interpolation between
 * points for the genres.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace Gaugeview
{

/** A genre's spectral contour in dB relative to 1 kHz, drawn over the measured spectrum. */
struct TonalProfile
{
    const char* name;
    // Number of leading entries in use in both arrays; the rest are zero and must not be read as
    // points.
    int pointCount;
    // Must rise strictly over the used points, because the lookup takes the first point at or
    // above the frequency and divides by the log of the ratio of neighbours.
    std::array<double, 12> frequencies;
    std::array<double, 12> levels;
    // Drawing limits in Hz, independent of the points: a row may be drawn beyond its first and
    // last point, where the level stays flat.
    double displayLow;
    double displayHigh;
    const char* source;
};

/** A genre's working ranges of integrated loudness and loudness range. */
struct DynamicsProfile
{
    const char* name;
    // Integrated loudness in LUFS, lower bound first.
    float loudnessLow, loudnessHigh;
    // Loudness range in LU, lower bound first.
    float rangeLow, rangeHigh;
    const char* source;
};

namespace ProfileData
{
    inline constexpr std::array<double, 12> surveyFrequencies { 20, 40, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 12500, 20000 };
    // Five points; the remaining seven elements are zero-filled, hence the pointCount of 5 in the
    // rows using them.
    inline constexpr std::array<double, 12> polishedFrequencies { 70.711, 252.982, 1000, 3535.534, 8874.12 };
    inline constexpr const char* surveySource = "MasterBar survey; third-octave band medians converted to power density; see REFERENCES.md";
    inline constexpr const char* polishedSource = "Polished: approximate contour from five published relative band medians; see REFERENCES.md";
}

// Position fixes the selector number, Rock being 4, and saved states hold that number, so
// inserting or moving a row changes what an old state selects. Levels pair with frequencies by
// index. The survey rows are exactly 0 at 1000 Hz; the five-point rows are slightly off, such as
// 0.7 for Black Metal.
inline constexpr std::array<TonalProfile, 12> tonalProfiles { {
    { "Rock", 12, ProfileData::surveyFrequencies, { -4.07, 11.399, 15.847, 10.791, 7.051, 3.67, 0, -4, -9.911, -17.401, -24.369, -45.55 }, 20, 20000, ProfileData::surveySource },
    { "Metal", 12, ProfileData::surveyFrequencies, { -5.06, 12.009, 16.527, 11.001, 5.481, 1.59, 0, -3.24, -8.821, -15.601, -21.569, -44.25 }, 20, 20000, ProfileData::surveySource },
    { "Classical / contemporary", 12, ProfileData::surveyFrequencies, { -14.36, -12.851, -1.143, 3.451, 7.111, 6.92, 0, -8.2, -19.721, -35.621, -43.909, -60.38 }, 20, 20000, ProfileData::surveySource },
    { "Jazz / mellow", 12, ProfileData::surveyFrequencies, { -20.87, 3.349, 21.887, 14.581, 13.861, 11.4, 0, -15.42, -22.281, -27.401, -33.669, -46.67 }, 20, 20000, ProfileData::surveySource },
    { "EDM / big room", 12, ProfileData::surveyFrequencies, { -3.16, 19.709, 19.597, 10.961, 5.671, 2.46, 0, -4.3, -8.861, -11.611, -16.729, -34.25 }, 20, 20000, ProfileData::surveySource },
    { "Hip-hop", 12, ProfileData::surveyFrequencies, { 2.98, 24.189, 18.007, 11.001, 6.831, 5.64, 0, -5.18, -10.931, -13.291, -20.809, -42.5 }, 20, 20000, ProfileData::surveySource },
    { "Indie", 12, ProfileData::surveyFrequencies, { -6.08, 14.019, 16.777, 10.901, 8.331, 5.44, 0, -5.06, -11.631, -18.831, -25.659, -45.87 }, 20, 20000, ProfileData::surveySource },
    { "Ambient", 12, ProfileData::surveyFrequencies, { -8.81, 4.179, 16.677, 13.871, 14.821, 10.4, 0, -11.26, -23.281, -36.401, -47.649, -64.35 }, 20, 20000, ProfileData::surveySource },
    { "Black Metal", 5, ProfileData::polishedFrequencies, { 15.4, 8.8, 0.7, -5, -17.6 }, 40, 12500, ProfileData::polishedSource },
    { "Depressive Black Metal", 5, ProfileData::polishedFrequencies, { 10, 6.8, 0.3, -8.8, -22.2 }, 40, 12500, ProfileData::polishedSource },
    { "Doom / Gothic / Dark Wave", 5, ProfileData::polishedFrequencies, { 17.2, 10, 1.3, -2.7, -13.5 }, 40, 12500, ProfileData::polishedSource },
    { "Modern / Industrial Metal", 5, ProfileData::polishedFrequencies, { 14.9, 7.6, 0.5, -3.5, -14.5 }, 40, 12500, ProfileData::polishedSource },
} };

// Ordered differently from the tonal table: selection 4 is Modern Metal here but Rock there. A
// number from one selector must not be used with the other.
inline constexpr std::array<DynamicsProfile, 12> dynamicsProfiles { {
    { "Modern Metal", -9.0f, -5.0f, 3.0f, 6.0f, "User working range; consistent with Polished modern-metal median, not a published percentile band" },
    { "Black Metal", -9.6f, -6.9f, 1.5f, 4.0f, "Polished LUFS quartiles; authored LRA working band around its 2.7 LU median" },
    { "Depressive Black Metal", -15.1f, -10.1f, 4.0f, 9.0f, "Polished LUFS quartiles; authored LRA working band around its 6.3 LU median" },
    { "Doom / Gothic / Dark Wave", -8.9f, -7.1f, 2.0f, 5.0f, "Polished LUFS quartiles; authored LRA working band around its 3.1 LU median" },
    { "Modern / Industrial Metal", -7.8f, -6.4f, 3.0f, 6.0f, "Polished LUFS quartiles; authored LRA working band around its 4.7 LU median" },
    { "Rock", -9.28f, -5.39f, 3.0f, 7.0f, "MasterBar LUFS 10th-90th percentiles; authored LRA working band around its 5.00 LU median" },
    { "EDM / big room", -7.64f, -5.56f, 3.5f, 8.0f, "MasterBar LUFS 10th-90th percentiles; authored LRA working band around its 5.65 LU median" },
    { "Hip-hop", -9.8f, -6.58f, 2.5f, 6.5f, "MasterBar LUFS 10th-90th percentiles; authored LRA working band around its 4.40 LU median" },
    { "Indie", -11.58f, -7.13f, 4.0f, 8.0f, "MasterBar LUFS 10th-90th percentiles; authored LRA working band around its 6.10 LU median" },
    { "Ambient", -16.79f, -11.25f, 6.0f, 12.0f, "MasterBar LUFS 10th-90th percentiles; authored LRA working band around its 8.70 LU median" },
    { "Jazz / mellow", -17.65f, -13.33f, 3.0f, 8.0f, "MasterBar LUFS 10th-90th percentiles; authored LRA working band around its 5.30 LU median" },
    { "Classical / contemporary", -26.07f, -15.35f, 10.0f, 17.0f, "MasterBar LUFS 10th-90th percentiles; authored LRA working band around its 13.35 LU median" },
} };

/** The fixed entries ahead of the genre rows in the two selectors. */
inline constexpr std::array<const char*, 4> tonalSelectorEntries {
    "Tonal reference: Off", "Flat / bin (legacy)", "Pink / -3 dB per octave (legacy)", "Dark / -4.5 dB per octave (legacy)"
};
// Entries 1 to 3 state the values of pointTargetLoudness and pointTargetRange at the same index;
// keep the three arrays in step.
inline constexpr std::array<const char*, 4> dynamicsSelectorEntries {
    "Dynamics targets: Off", "Dynamic: -23 LUFS / LRA 10 (legacy)", "Balanced: -18 LUFS / LRA 7 (legacy)", "Compact: -14 LUFS / LRA 5 (legacy)"
};

// Equals the length of both fixed entry lists; with twelve rows the last genre is 4 + 12 - 1 = 15.
inline constexpr int firstGenreSelection = 4;
// Slopes in dB per octave around 1 kHz. Index 0 only fills the place of the off entry.
inline constexpr std::array<double, 4> legacySlopes { 0.0, 0.0, -3.0, -4.5 };
// Index 0 stands for off and is no loudness target; setTargetProfile skips it.
inline constexpr std::array<float, 4> pointTargetLoudness { 0.0f, -23.0f, -18.0f, -14.0f };
inline constexpr std::array<int, 4> pointTargetRange { 0, 10, 7, 5 };

// The 15 is the same limit as maxReferenceSelection and has to grow with it.
inline bool isGenreSelection (int selection) noexcept { return selection >= firstGenreSelection && selection <= 15; }

// The clamp keeps the index inside the table but hides a wrong selection: 0 returns Rock. Check
// isGenreSelection first where off or a fixed entry is possible.
inline const TonalProfile& tonalRow (int selection) noexcept
{
    return tonalProfiles[(size_t) std::clamp (selection - firstGenreSelection, 0, (int) tonalProfiles.size() - 1)];
}

// Clamps in the same way; selection 7 gives row 3, Doom / Gothic / Dark Wave.
inline const DynamicsProfile& dynamicsRow (int selection) noexcept
{
    return dynamicsProfiles[(size_t) std::clamp (selection - firstGenreSelection, 0, (int) dynamicsProfiles.size() - 1)];
}

/** The tonal reference's level at frequency in dB relative to 1 kHz, for selections 1..15. */
inline double tonalLevel (int selection, double frequency) noexcept
{
    // Pink at 4000 Hz is two octaves up, so -3 * 2 = -6 dB. The tiny floor keeps the logarithm
    // finite at 0 Hz.
    if (selection >= 1 && selection < firstGenreSelection)
        return legacySlopes[(size_t) selection] * std::log2 (std::max (frequency, 1.0e-9) / 1000.0);

    const auto& row = tonalRow (selection);
    const auto f = std::max (frequency, 1.0);

    // Holds the first level below the first point: Black Metal stays at 15.4 dB from 40 Hz, where
    // its drawing starts, up to 70.711 Hz.
    if (f <= row.frequencies[0])
        return row.levels[0];

    for (int i = 1; i < row.pointCount; ++i)
    {
        const auto f1 = row.frequencies[(size_t) i];

        if (f <= f1)
        {
            const auto f0 = row.frequencies[(size_t) i - 1];
            const auto l0 = row.levels[(size_t) i - 1];
            // Linear in dB over log frequency. Rock at 1414.2 Hz is halfway from 1000 to 2000 in
            // octaves, so 0 + (-4 - 0) * 0.5 = -2 dB.
            return l0 + (row.levels[(size_t) i] - l0) * std::log (f / f0) / std::log (f1 / f0);
        }
    }

    // Above the last used point its level is held; Black Metal stays at -17.6 dB from 8874.12 Hz
    // to the end of its drawing range.
    return row.levels[(size_t) row.pointCount - 1];
}

/** The frequency range a tonal reference is drawn over. */
inline std::pair<double, double> tonalDisplayRange (int selection) noexcept
{
    // Selections outside the genres, including off, get the full range below.
    if (isGenreSelection (selection))
        return { tonalRow (selection).displayLow, tonalRow (selection).displayHigh };

    return { 20.0, 20000.0 };
}

} // namespace Gaugeview
