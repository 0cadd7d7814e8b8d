#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace Notefinder
{

inline constexpr int lowestNote = 12;  // C0
inline constexpr int highestNote = 95; // B6

/** A typed note as a MIDI note: a name with optional sharp or flat and an octave ("E2", "F#3",
    "Bb1", "eb2"; a lone letter is octave 0) or a plain number, limited to C0 .. B6. An empty
    text gives middle C (60); a text that is neither gives C0 (12). */
int noteTextToMidi (const juce::String& text);

/** A MIDI note's name with sharps and octave, middle C reading C4 (40 reads E2). */
juce::String noteName (int midiNote);

/** The text functions of the string parameters. */
juce::String noteValueText (float midiNote);
float noteTextValue (const juce::String& text);

/** The notes an instrument's strings are tuned to, lowest first. */
struct StringTargets
{
    std::array<int, 8> notes {};
    int count = 0;
};

} // namespace Notefinder
