/*
 * Converts between typed note text and MIDI numbers, with thin float wrappers for use as parameter
 * text functions.
 */
#include "Notes.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace Notefinder
{

int noteTextToMidi (const juce::String& text)
{
    const auto t = text.trim().toUpperCase();

    if (t.isEmpty())
        return 60;

    // Each letter's position is its semitone above C: D is at 2, F at 5, B at 11.
    static const juce::String pitchClasses ("C D EF G A B");
    auto pitchClass = pitchClasses.indexOfChar (t[0]);

    if (pitchClass < 0)
        return juce::jlimit (lowestNote, highestNote, t.getIntValue());

    auto octaveStart = 1;

    // Upper-casing has turned a flat sign into 'B', so "Bb1" gives 11 - 1 = 10.
    if (t.length() >= 2 && (t[1] == '#' || t[1] == 'B'))
    {
        pitchClass += t[1] == '#' ? 1 : -1;
        octaveStart = 2;
    }

    const auto octave = t.substring (octaveStart).getIntValue();
    // The 64-bit sum keeps a huge typed octave from overflowing before the limit. "E2" gives 12 *
    // 3 + 4 = 40.
    const auto note = (juce::int64) 12 * ((juce::int64) octave + 1) + pitchClass;
    return (int) juce::jlimit ((juce::int64) lowestNote, (juce::int64) highestNote, note);
}

juce::String noteName (int midiNote)
{
    return juce::MidiMessage::getMidiNoteName (midiNote, true, true, 4);
}

juce::String noteValueText (float midiNote)
{
    return noteName ((int) std::lround (midiNote));
}

float noteTextValue (const juce::String& text)
{
    return (float) noteTextToMidi (text);
}

} // namespace Notefinder
