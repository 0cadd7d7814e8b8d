/*
 * Checks the conversion between note text and MIDI numbers, and which string notes each mode,
 * tuning and string count gives.
 */
#include "effects/metering/notefinder/Parameters.h"

#include <gtest/gtest.h>

using namespace Notefinder;

TEST (NoteText, NamesAndNumbersBecomeMidiNotesWithinC0ToB6)
{
    // C0 is 12, so E2 is 12 * 3 + 4 = 40. Accidentals may cross the octave: Cb1 is 24 - 1 = 23. A
    // missing octave counts as 0, blank text gives 60, and results are limited to 12 to 95.
    const struct { const char* text; int note; } cases[] = {
        { "E2", 40 }, { "F#3", 54 }, { "Bb1", 34 }, { "eb2", 39 }, { "C", 12 }, { "", 60 }, { "   ", 60 },
        { "100", 95 }, { "3", 12 }, { "64", 64 }, { " a4 ", 69 }, { "B0", 23 }, { "b", 23 }, { "Cb1", 23 },
        { "B#1", 36 }, { "G9", 95 }, { "C-1", 12 }, { "hello", 12 }, { "E99999999999", 95 }, { "E-99999999999", 12 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (noteTextToMidi (c.text), c.note) << '"' << c.text << '"';
}

TEST (NoteText, NamesReadBackAsTheSameNote)
{
    EXPECT_EQ (noteName (40), "E2");
    EXPECT_EQ (noteName (60), "C4");
    EXPECT_EQ (noteName (54), "F#3");

    for (int note = lowestNote; note <= highestNote; ++note)
        EXPECT_EQ (noteTextToMidi (noteName (note)), note) << note;
}

TEST (StringTargets, FollowTheModeAndTuning)
{
    ParameterSnapshot s {};
    for (size_t i = 0; i < parameterTable.size(); ++i)
        s[i] = parameterTable[i].defaultValue;

    // Captures s by reference, so each call sees the edits made since; only the first count notes
    // are valid.
    const auto targets = [&s] { const auto t = stringTargetsOf (s); return std::vector<int> (t.notes.begin(), t.notes.begin() + t.count); };

    EXPECT_TRUE (targets().empty());

    s[modeIndex] = guitarMode;
    EXPECT_EQ (targets(), (std::vector<int> { 40, 45, 50, 55, 59, 64 }));
    s[guitarTuningIndex] = 1.0f;
    EXPECT_EQ (targets(), (std::vector<int> { 38, 45, 50, 55, 59, 64 }));

    s[modeIndex] = bassMode;
    EXPECT_EQ (targets(), (std::vector<int> { 28, 33, 38, 43 }));
    s[bassTuningIndex] = 1.0f;
    EXPECT_EQ (targets(), (std::vector<int> { 23, 28, 33, 38, 43 }));

    s[modeIndex] = customMode;
    EXPECT_EQ (targets(), (std::vector<int> { 40, 45, 50, 55, 59, 64 }));
    // The notes keep their string order and are not sorted.
    s[stringCountIndex] = 8.0f;
    EXPECT_EQ (targets(), (std::vector<int> { 40, 45, 50, 55, 59, 64, 28, 23 }));
    // A count of 0 still leaves one string.
    s[stringCountIndex] = 0.0f;
    EXPECT_EQ (targets(), (std::vector<int> { 40 }));
    // The count is cut to 2, not rounded to 3.
    s[stringCountIndex] = 2.9f;
    s[firstStringIndex + 1] = 33.0f;
    EXPECT_EQ (targets(), (std::vector<int> { 40, 33 }));

    // An unknown mode has no targets.
    s[modeIndex] = 7.0f;
    EXPECT_TRUE (targets().empty());
}
