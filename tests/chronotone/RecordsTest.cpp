/*
 * Pins down the values and rules of the settings table, the presets built on it, the scale
 * arithmetic and the edit records. Settings are floats indexed by row, and choices such as the
 * scale are stored as floats too, so the tests also feed in fractional, out-of-range and
 * non-finite values. The scale tests go from settings to a twelve-bit mask and from there to a
 * snapped pitch. The record tests fix which changes count as edits and which region times are
 * accepted. Most cases sit in small tables, with the failing row streamed into the message.
 */
#include "chronotone/model/Records.h"
#include "chronotone/model/RegionSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Chronotone;

namespace
{
constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();

// Leaves the other rows at their defaults, including the scale flags, which all start at 1.
RegionSettings scale (float index, float root = 0.0f)
{
    RegionSettings settings;
    settings[RegionRow::pitchScale] = index;
    settings[RegionRow::pitchRoot] = root;
    return settings;
}
} // namespace

TEST (RegionSettings, DefaultsAreTheTableDefaults)
{
    const RegionSettings settings;
    EXPECT_EQ (settings[RegionRow::pitchTransition], 80.0f);
    EXPECT_EQ (settings[RegionRow::pitchDrift], 100.0f);
    EXPECT_EQ (settings[RegionRow::pitchVibrato], 100.0f);
    EXPECT_EQ (settings[RegionRow::pitchFormants], 1.0f);
    EXPECT_EQ (settings[RegionRow::alignReference], 2.0f);
    EXPECT_EQ (settings[RegionRow::alignPrecision], 20.0f);
    EXPECT_EQ (settings[RegionRow::alignMaxShift], 80.0f);
    EXPECT_EQ (settings[RegionRow::alignGrid], 2.0f);
    EXPECT_EQ (settings[RegionRow::alignPivot], 1000.0f);

    for (int row = RegionRow::firstMask; row <= RegionRow::lastMask; ++row)
        EXPECT_EQ (settings[row], 1.0f) << regionSettingRows[(size_t) row].id;

    for (int row : { RegionRow::pitchMode, RegionRow::pitchRoot, RegionRow::pitchScale, RegionRow::pitchStrength,
                     RegionRow::alignStrength, RegionRow::alignSwing, RegionRow::alignOffset, RegionRow::alignPolarity,
                     RegionRow::alignPhase })
        EXPECT_EQ (settings[row], 0.0f) << regionSettingRows[(size_t) row].id;
}

TEST (RegionSettings, TableRowsAreWellFormed)
{
    for (const auto& row : regionSettingRows)
    {
        EXPECT_LT (row.minimum, row.maximum) << row.id;
        EXPECT_GE (row.defaultValue, row.minimum) << row.id;
        EXPECT_LE (row.defaultValue, row.maximum) << row.id;
        // Both sides are booleans, so unequal means exactly one holds; a row with neither choices
        // nor a unit fails as well.
        EXPECT_NE (row.isChoice(), ! row.unit.empty()) << row.id << ": a row has choices or a unit, not both";

        if (row.isChoice())
        {
            // Choices are numbered from 0 and the maximum is the last index, so a row with maximum
            // 3 needs four texts between the bars.
            const auto choices = juce::StringArray::fromTokens (juce::String (row.choices.data(), row.choices.size()), "|", {});
            EXPECT_EQ (choices.size(), (int) row.maximum + 1) << row.id;
        }
    }

    // Fixes the positions of the twelve scale flags, C at 18 up to B at 29; code that reaches a
    // flag by adding a pitch class to the first one depends on this order.
    EXPECT_EQ (regionSettingRows[18].id, "pitch.mask.C");
    EXPECT_EQ (regionSettingRows[29].name, "Scale B");
}

TEST (RegionSettings, ApproximateEqualityAllowsOneHundredThousandth)
{
    RegionSettings a, b;
    // Floats near 80 lie about 0.0000076 apart, so this sum lands one step up and differs by
    // slightly less than the amount added.
    b[RegionRow::pitchTransition] += 0.00001f;
    EXPECT_TRUE (a.approximatelyEquals (b));

    // Starts again from the other object's value, so the earlier step does not add to this one.
    b[RegionRow::pitchTransition] = a[RegionRow::pitchTransition] + 0.0001f;
    EXPECT_FALSE (a.approximatelyEquals (b));

    RegionSettings c;
    // Near zero the float keeps the full difference, so this case tests the tolerance right at its
    // edge.
    c[RegionRow::alignStrength] = 0.00001f;
    EXPECT_TRUE (a.approximatelyEquals (c));
}

TEST (RegionSettings, OutsideValuesAreClampedAndNonFiniteOnesDefaulted)
{
    RegionSettings settings;
    settings.setChecked (RegionRow::alignMaxShift, 999.0f);
    settings.setChecked (RegionRow::alignOffset, -400.0f);
    settings.setChecked (RegionRow::pitchTransition, std::numeric_limits<float>::quiet_NaN());
    // Infinity takes the default of 1000 like NaN does, rather than being clamped to the row's
    // maximum.
    settings.setChecked (RegionRow::alignPivot, std::numeric_limits<float>::infinity());
    EXPECT_EQ (settings[RegionRow::alignMaxShift], 250.0f);
    EXPECT_EQ (settings[RegionRow::alignOffset], -100.0f);
    EXPECT_EQ (settings[RegionRow::pitchTransition], 80.0f);
    EXPECT_EQ (settings[RegionRow::alignPivot], 1000.0f);
}

TEST (RegionPresets, GentleVocalResetsThePitchHalfAndKeepsTheRest)
{
    auto settings = scale (1.0f, 7.0f);   // G major
    settings[RegionRow::alignStrength] = 33.0f;
    // Moves a flag away from its default of 1; otherwise the comparison below could not tell a
    // kept flag from a reset one.
    settings[RegionRow::firstMask + 3] = 0.0f;

    const auto result = RegionSettings::withPitchPreset (settings, 1);
    // Root and scale count as part of the pitch half and return to 0, although the scale flags are
    // kept.
    EXPECT_EQ (result[RegionRow::pitchRoot], 0.0f);
    EXPECT_EQ (result[RegionRow::pitchScale], 0.0f);
    EXPECT_EQ (result[RegionRow::pitchMode], 0.0f);
    EXPECT_EQ (result[RegionRow::pitchStrength], 40.0f);
    EXPECT_EQ (result[RegionRow::pitchTransition], 100.0f);
    EXPECT_EQ (result[RegionRow::pitchDrift], 70.0f);
    EXPECT_EQ (result[RegionRow::pitchVibrato], 100.0f);
    EXPECT_EQ (result[RegionRow::pitchFormants], 1.0f);

    for (int row = RegionRow::firstAlignment; row <= RegionRow::lastMask; ++row)
        EXPECT_EQ (result[row], settings[row]) << regionSettingRows[(size_t) row].id;
}

TEST (RegionPresets, PitchPresetTable)
{
    struct Case { int index; float mode, strength, transition, drift, vibrato; };
    // Preset 0 equals the table defaults, and the indices 4 and -1, which have no preset of their
    // own, give the same result.
    const Case cases[] {
        { 0, 0, 0, 80, 100, 100 }, { 1, 0, 40, 100, 70, 100 }, { 2, 0, 75, 35, 40, 80 },
        { 3, 2, 70, 60, 100, 100 }, { 4, 0, 0, 80, 100, 100 }, { -1, 0, 0, 80, 100, 100 },
    };

    // Strength and mode start away from 0, so the presets that expect 0 there must really write
    // it.
    RegionSettings start;
    start[RegionRow::pitchStrength] = 12.0f;
    start[RegionRow::pitchMode] = 1.0f;

    for (const auto& c : cases)
    {
        const auto result = RegionSettings::withPitchPreset (start, c.index);
        EXPECT_EQ (result[RegionRow::pitchMode], c.mode) << c.index;
        EXPECT_EQ (result[RegionRow::pitchStrength], c.strength) << c.index;
        EXPECT_EQ (result[RegionRow::pitchTransition], c.transition) << c.index;
        EXPECT_EQ (result[RegionRow::pitchDrift], c.drift) << c.index;
        EXPECT_EQ (result[RegionRow::pitchVibrato], c.vibrato) << c.index;
    }
}

TEST (RegionPresets, AlignmentPresetTable)
{
    struct Case { int index; float strength, precision, maxShift; };
    const Case cases[] { { 0, 0, 20, 80 }, { 1, 70, 10, 80 }, { 2, 50, 25, 60 }, { 3, 60, 20, 80 }, { 7, 0, 20, 80 } };

    // Every alignment row that the presets return to one fixed value starts elsewhere, so a row
    // the preset forgets shows up. The pitch strength and the first scale flag are changed as
    // well, because they must survive.
    RegionSettings start;
    start[RegionRow::alignReference] = 1.0f;
    start[RegionRow::alignSwing] = 40.0f;
    start[RegionRow::alignOffset] = -20.0f;
    start[RegionRow::alignPolarity] = 1.0f;
    start[RegionRow::alignPhase] = 90.0f;
    start[RegionRow::alignPivot] = 300.0f;
    start[RegionRow::alignGrid] = 5.0f;
    start[RegionRow::pitchStrength] = 55.0f;
    start[RegionRow::firstMask] = 0.0f;

    for (const auto& c : cases)
    {
        const auto result = RegionSettings::withAlignmentPreset (start, c.index);
        EXPECT_EQ (result[RegionRow::alignReference], 2.0f) << c.index;
        EXPECT_EQ (result[RegionRow::alignStrength], c.strength) << c.index;
        EXPECT_EQ (result[RegionRow::alignPrecision], c.precision) << c.index;
        EXPECT_EQ (result[RegionRow::alignMaxShift], c.maxShift) << c.index;
        EXPECT_EQ (result[RegionRow::alignGrid], 2.0f) << c.index;
        EXPECT_EQ (result[RegionRow::alignSwing], 0.0f) << c.index;
        EXPECT_EQ (result[RegionRow::alignOffset], 0.0f) << c.index;
        EXPECT_EQ (result[RegionRow::alignPolarity], 0.0f) << c.index;
        EXPECT_EQ (result[RegionRow::alignPhase], 0.0f) << c.index;
        EXPECT_EQ (result[RegionRow::alignPivot], 1000.0f) << c.index;
        EXPECT_EQ (result[RegionRow::pitchStrength], 55.0f) << c.index;
        EXPECT_EQ (result[RegionRow::firstMask], 0.0f) << c.index;
    }
}

TEST (Scales, MasksByScaleIndex)
{
    struct Case { float index; int mask; };
    // Bit n stands for the note n semitones above the root: 0xAB5 has bits 0, 2, 4, 5, 7, 9 and
    // 11, the major scale. Halves round to the even index, so 1.5 and 2.5 both give scale 2 and
    // 0.5 gives scale 0. An index of -3 ends up chromatic, while 6.4 selects the custom scale,
    // whose flags are all on by default and so give the full mask.
    const Case cases[] {
        { 0.0f, 0xFFF }, { 1.0f, 0xAB5 }, { 2.0f, 0x5AD }, { 3.0f, 0x6AD }, { 4.0f, 0x295 }, { 5.0f, 0x4A9 },
        { -3.0f, 0xFFF }, { 6.4f, 0xFFF }, { 1.5f, 0x5AD }, { 2.5f, 0x5AD }, { 0.5f, 0xFFF },
    };

    for (const auto& c : cases)
        EXPECT_EQ (scaleMaskFor (scale (c.index)), c.mask) << c.index;
}

TEST (Scales, CustomFlagsNameAbsolutePitchClasses)
{
    // Only "Scale C#" on: with root C the mask's bit 1, with root D bit 11 (C# lies 11 above D).
    auto settings = scale (6.0f);

    for (int row = RegionRow::firstMask; row <= RegionRow::lastMask; ++row)
        settings[row] = 0.0f;

    settings[RegionRow::firstMask + 1] = 1.0f;
    EXPECT_EQ (scaleMaskFor (settings), 0x002);

    // The flag still means C#, but the mask counts from the root: (1 - 2 + 12) mod 12 = 11, and
    // bit 11 is 0x800.
    settings[RegionRow::pitchRoot] = 2.0f;
    EXPECT_EQ (scaleMaskFor (settings), 0x800);
    EXPECT_EQ (snapPitchToScale (61.4, settings), 61.0);
    // With one note per octave the search has to reach far: 61 is 3 semitones below, and the next
    // C# at 73 is 9 above.
    EXPECT_EQ (snapPitchToScale (64.0, settings), 61.0);

    // 6.4 rounds to 6 and takes the flags; an empty custom scale leaves the pitch alone.
    settings[RegionRow::pitchScale] = 6.4f;
    settings[RegionRow::firstMask + 1] = 0.0f;
    EXPECT_EQ (scaleMaskFor (settings), 0);
    // With no member to snap to, the pitch is not even rounded to a whole semitone.
    EXPECT_EQ (snapPitchToScale (61.37, settings), 61.37);
}

TEST (Scales, SnappingTakesTheNearestMemberAndTheLowerOnATie)
{
    struct Case { double pitch; float scaleIndex; float root; double expected; };
    // With root 7, 65.4 has 64 at a distance of 1.4 and 66 at 0.6, while 65 is no member. For -0.6
    // the pitch class of -1 must wrap to 11; a plain C++ remainder would stay negative and miss
    // the B. The tie rule also holds between neighbouring semitones, so 60.5 goes down to 60.
    const Case cases[] {
        { 61.4, 1.0f, 0.0f, 62.0 },   // C major: 61 is out, 62 is 0.6 away
        { 61.0, 1.0f, 0.0f, 60.0 },   // 60 and 62 equally close: the lower
        { 60.2, 0.0f, 0.0f, 60.0 },
        { 60.5, 0.0f, 0.0f, 60.0 },
        { 66.0, 1.0f, 7.0f, 66.0 },   // F# is in G major
        { 65.4, 1.0f, 7.0f, 66.0 },
        { -0.6, 1.0f, 0.0f, -1.0 },   // B below C0 belongs to C major
        { 61.4, -3.0f, 0.0f, 61.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (snapPitchToScale (c.pitch, scale (c.scaleIndex, c.root)), c.expected) << c.pitch;
}

TEST (Scales, PitchesThatAreNoNoteComeBackUnchanged)
{
    // NaN never equals itself, so a comparison with the expected value would fail even for a
    // correct result.
    EXPECT_TRUE (std::isnan (snapPitchToScale (notANumber, scale (1.0f))));
    // No integer type can hold this value, and converting it to one is undefined in C++, so it has
    // to be turned away before any semitone arithmetic.
    EXPECT_EQ (snapPitchToScale (1.0e300, scale (1.0f)), 1.0e300);

    auto settings = scale (1.0f);
    // A root that is not a number acts as root 0: the result is the 62 that C major gives for
    // 61.4.
    settings[RegionRow::pitchRoot] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (snapPitchToScale (61.4, settings), 62.0);
}

TEST (Records, FreshRecordsHaveTheirInitialValues)
{
    const ModificationRecord record;
    EXPECT_EQ (record.revision, 1u);
    EXPECT_TRUE (record.guide.isEmpty());
    EXPECT_FALSE (record.conflict);
    EXPECT_FALSE (record.hasEdits());

    const GuideRecord guide;
    EXPECT_EQ (guide.revision, 1u);
    EXPECT_TRUE (guide.scope.isEmpty());
    EXPECT_FALSE (guide.hasOverlappingNotes);

    EXPECT_TRUE (std::isnan (AnchorRecord().timingBase));
    // The two boundary ids are 2^62 and 2^62 + 1, far above any id reached by counting up from 1.
    // Changing them would change the meaning of ids already stored in anchors.
    EXPECT_EQ (firstBoundaryAnchorId, 4611686018427387904LL);
    EXPECT_EQ (secondBoundaryAnchorId, 4611686018427387905LL);
}

TEST (Records, WhatCountsAsAnEdit)
{
    // Applies one change to a fresh record, which has no edits, so the answer depends on that
    // change alone.
    const auto edited = [] (auto change)
    {
        ModificationRecord record;
        change (record);
        return record.hasEdits();
    };

    EXPECT_TRUE (edited ([] (ModificationRecord& r) { r.settings[RegionRow::pitchStrength] = 1.0f; }));
    EXPECT_TRUE (edited ([] (ModificationRecord& r) { r.settings[RegionRow::pitchDrift] = 99.0f; }));
    EXPECT_TRUE (edited ([] (ModificationRecord& r) { r.notes.push_back ({ 1, 1, 0.0, 1.0, 60.0, 5.0 }); }));
    EXPECT_TRUE (edited ([] (ModificationRecord& r) { r.anchors.push_back ({ 1, 1.0, 1.01 }); }));
    EXPECT_TRUE (edited ([] (ModificationRecord& r) { r.settings[RegionRow::alignOffset] = -1.0f; }));
    EXPECT_TRUE (edited ([] (ModificationRecord& r) { r.settings[RegionRow::alignPolarity] = 1.0f; }));
    EXPECT_TRUE (edited ([] (ModificationRecord& r) { r.settings[RegionRow::alignPhase] = 10.0f; }));
    // A note or an anchor does not count by being present: the note's last value, its offset, must
    // differ from 0, and an anchor's modified time must differ from its source time.
    EXPECT_FALSE (edited ([] (ModificationRecord& r) { r.notes.push_back ({ 1, 1, 0.0, 1.0, 60.0, 0.0 }); }));
    EXPECT_FALSE (edited ([] (ModificationRecord& r) { r.anchors.push_back ({ 1, 1.0, 1.0 }); }));
    // A changed alignment strength is no edit by itself, so hasEdits is not a plain comparison of
    // the settings with their defaults.
    EXPECT_FALSE (edited ([] (ModificationRecord& r) { r.settings[RegionRow::alignStrength] = 80.0f; }));
}

TEST (Records, OnlyRegionsWithUsableTimesBecomeItems)
{
    struct Case { double playbackStart, playbackDuration, modificationStart, modificationDuration; bool usable; };
    // Both durations must lie below 7200, with the limit itself excluded: 7199.9 passes and 7200
    // does not. A playback duration of zero or less is refused, and so is a NaN in either start or
    // an infinite modification start.
    const Case cases[] {
        { 0, 1, 0, 1, true }, { 0, 0, 0, 1, false }, { 0, -1, 0, 1, false }, { 0, 7200, 0, 1, false },
        { 0, 7199.9, 0, 7199.9, true }, { notANumber, 1, 0, 1, false }, { 0, 1, notANumber, 1, false }, { 0, 1, 0, 7200, false },
        { 0, 1, std::numeric_limits<double>::infinity(), 1, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TrackItem::isUsable (c.playbackStart, c.playbackDuration, c.modificationStart, c.modificationDuration), c.usable)
            << c.playbackStart << " " << c.playbackDuration << " " << c.modificationStart << " " << c.modificationDuration;
}
