#pragma once

#include <array>
#include <string_view>

namespace Chronotone
{

/** One row of the region settings table: a region edit setting, its host parameter and its
    editor control. Choice rows hold the choice index as a float and list their texts split
    by "|"; numeric rows carry a unit suffix instead. */
struct RegionSettingRow
{
    std::string_view id;
    std::string_view name;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    std::string_view choices;
    std::string_view unit;

    constexpr bool isChoice() const noexcept { return ! choices.empty(); }
};

namespace RegionChoices
{
    inline constexpr std::string_view pitchTarget = "Manual|Scale|MIDI";
    inline constexpr std::string_view scaleRoot = "C|C#|D|D#|E|F|F#|G|G#|A|A#|B";
    inline constexpr std::string_view scale = "Chromatic|Major|Natural Minor|Dorian|Major Pentatonic|Minor Pentatonic|Custom";
    inline constexpr std::string_view offOn = "Off|On";
    inline constexpr std::string_view alignmentReference = "Other track ARA|MIDI Guide|Grid|Sidechain snapshot";
    inline constexpr std::string_view grid = "1/4|1/4 triplet|1/8|1/8 triplet|1/16|1/16 triplet|1/32|1/32 triplet";
    inline constexpr std::string_view polarity = "Normal|Invert";
}

/** The 30 region settings in table order; the same order is the host parameters' order after
    the four instance parameters, the archive's attribute order and the editor's. */
inline constexpr std::array<RegionSettingRow, 30> regionSettingRows { {
    { "pitch.mode",       "Pitch Target",        0.0f,   2.0f,    0.0f,    RegionChoices::pitchTarget, {} },
    { "pitch.root",       "Scale Root",          0.0f,   11.0f,   0.0f,    RegionChoices::scaleRoot, {} },
    { "pitch.scale",      "Scale",               0.0f,   6.0f,    0.0f,    RegionChoices::scale, {} },
    { "pitch.strength",   "Correction Strength", 0.0f,   100.0f,  0.0f,    {}, " %" },
    { "pitch.transition", "Transition",          0.0f,   500.0f,  80.0f,   {}, " ms" },
    { "pitch.drift",      "Drift Retain",        0.0f,   100.0f,  100.0f,  {}, " %" },
    { "pitch.vibrato",    "Vibrato Retain",      0.0f,   100.0f,  100.0f,  {}, " %" },
    { "pitch.formants",   "Formant Preserve",    0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "align.reference",  "Alignment Reference", 0.0f,   3.0f,    2.0f,    RegionChoices::alignmentReference, {} },
    { "align.strength",   "Timing Strength",     0.0f,   100.0f,  0.0f,    {}, " %" },
    { "align.precision",  "Precision Window",    0.0f,   100.0f,  20.0f,   {}, " ms" },
    { "align.maxShift",   "Max Event Shift",     0.0f,   250.0f,  80.0f,   {}, " ms" },
    { "align.grid",       "Grid",                0.0f,   7.0f,    2.0f,    RegionChoices::grid, {} },
    { "align.swing",      "Swing",               0.0f,   75.0f,   0.0f,    {}, " %" },
    { "align.offset",     "Fixed Offset",        -100.0f, 100.0f, 0.0f,    {}, " ms" },
    { "align.polarity",   "Polarity",            0.0f,   1.0f,    0.0f,    RegionChoices::polarity, {} },
    { "align.phase",      "Phase Rotate",        0.0f,   180.0f,  0.0f,    {}, " deg" },
    { "align.pivot",      "Phase Pivot",         100.0f, 3000.0f, 1000.0f, {}, " Hz" },
    { "pitch.mask.C",     "Scale C",             0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.Cs",    "Scale C#",            0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.D",     "Scale D",             0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.Ds",    "Scale D#",            0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.E",     "Scale E",             0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.F",     "Scale F",             0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.Fs",    "Scale F#",            0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.G",     "Scale G",             0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.Gs",    "Scale G#",            0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.A",     "Scale A",             0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.As",    "Scale A#",            0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
    { "pitch.mask.B",     "Scale B",             0.0f,   1.0f,    1.0f,    RegionChoices::offOn, {} },
} };

inline constexpr int numRegionSettings = (int) regionSettingRows.size();

/** A row's index by its identifier; fails to compile for an unknown identifier. */
consteval int regionSettingIndex (std::string_view id)
{
    for (size_t i = 0; i < regionSettingRows.size(); ++i)
        if (regionSettingRows[i].id == id)
            return (int) i;

    throw "not a region setting";
}

/** A row's index by its identifier at run time, or -1. */
constexpr int findRegionSetting (std::string_view id) noexcept
{
    for (size_t i = 0; i < regionSettingRows.size(); ++i)
        if (regionSettingRows[i].id == id)
            return (int) i;

    return -1;
}

/** Row indices the code refers to by name. */
namespace RegionRow
{
    inline constexpr int pitchMode = regionSettingIndex ("pitch.mode");
    inline constexpr int pitchRoot = regionSettingIndex ("pitch.root");
    inline constexpr int pitchScale = regionSettingIndex ("pitch.scale");
    inline constexpr int pitchStrength = regionSettingIndex ("pitch.strength");
    inline constexpr int pitchTransition = regionSettingIndex ("pitch.transition");
    inline constexpr int pitchDrift = regionSettingIndex ("pitch.drift");
    inline constexpr int pitchVibrato = regionSettingIndex ("pitch.vibrato");
    inline constexpr int pitchFormants = regionSettingIndex ("pitch.formants");
    inline constexpr int alignReference = regionSettingIndex ("align.reference");
    inline constexpr int alignStrength = regionSettingIndex ("align.strength");
    inline constexpr int alignPrecision = regionSettingIndex ("align.precision");
    inline constexpr int alignMaxShift = regionSettingIndex ("align.maxShift");
    inline constexpr int alignGrid = regionSettingIndex ("align.grid");
    inline constexpr int alignSwing = regionSettingIndex ("align.swing");
    inline constexpr int alignOffset = regionSettingIndex ("align.offset");
    inline constexpr int alignPolarity = regionSettingIndex ("align.polarity");
    inline constexpr int alignPhase = regionSettingIndex ("align.phase");
    inline constexpr int alignPivot = regionSettingIndex ("align.pivot");
    inline constexpr int firstMask = regionSettingIndex ("pitch.mask.C");
    inline constexpr int lastMask = regionSettingIndex ("pitch.mask.B");

    /** The pitch half (rows 0..7) and the alignment half (rows 8..17) that presets replace. */
    inline constexpr int firstPitch = pitchMode;
    inline constexpr int lastPitch = pitchFormants;
    inline constexpr int firstAlignment = alignReference;
    inline constexpr int lastAlignment = alignPivot;
}

static_assert (RegionRow::lastMask - RegionRow::firstMask == 11);

/** A region's edit settings: one float per row of the table, in table order. */
struct RegionSettings
{
    /** Every row's default. */
    RegionSettings() noexcept;

    std::array<float, 30> values {};

    float operator[] (int row) const noexcept { return values[(size_t) row]; }
    float& operator[] (int row) noexcept { return values[(size_t) row]; }

    /** Sets a row from outside (archive, parameters): clamped to the row's range, a non-finite
        value replaced by the row's default. */
    void setChecked (int row, float value) noexcept;

    /** The rule of setChecked for one value. */
    static float checkedValue (int row, float value) noexcept;

    /** True when every value differs by at most 1e-5 (change detection). */
    bool approximatelyEquals (const RegionSettings& other) const noexcept;

    /** A copy with the pitch preset applied: 0 "Neutral", 1 "Gentle Vocal", 2 "Tight Melody",
        3 "MIDI Guided"; any other index gives "Neutral". Only the pitch rows change. */
    static RegionSettings withPitchPreset (const RegionSettings& settings, int index) noexcept;

    /** A copy with the alignment preset applied: 0 "Neutral", 1 "Tight Doubles", 2 "Loose
        Doubles", 3 "Grid Assist"; any other index gives "Neutral". Only the alignment rows change. */
    static RegionSettings withAlignmentPreset (const RegionSettings& settings, int index) noexcept;
};

/** The names of the presets in index order, for the editor's preset lists. */
inline constexpr std::array<std::string_view, 4> pitchPresetNames { "Neutral", "Gentle Vocal", "Tight Melody", "MIDI Guided" };
inline constexpr std::array<std::string_view, 4> alignmentPresetNames { "Neutral", "Tight Doubles", "Loose Doubles", "Grid Assist" };

/** The 12-bit pitch-class mask of the region's scale: bit i is the pitch class i semitones
    above the scale root. */
int scaleMaskFor (const RegionSettings& settings) noexcept;

/** The nearest pitch (MIDI note number) of the region's scale; of two equally close members
    the lower. An empty scale, or a pitch that is not a usable note number, comes back as it is. */
double snapPitchToScale (double pitch, const RegionSettings& settings) noexcept;

} // namespace Chronotone
