#pragma once

#include "chronotone/engine/Source.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <memory>
#include <vector>

namespace ChronotoneTest
{

/** One note of a generated sung line. */
struct SungNote
{
    double start = 0.0;          // seconds; for a legato note, the moment the pitch leaves the previous one
    double end = 0.0;
    double pitch = 0.0;          // MIDI note number of its centre
    bool legato = false;         // follows the previous note without a new attack
    double vibratoCents = 0.0;   // the pitch swings this far either side of the centre
    double vibratoHz = 5.0;
    double vibratoPhase = 0.0;   // degrees of the swing at the note's start: 0 rising through the centre
    double glide = 0.0;          // for a legato note, seconds its pitch takes to move from the previous one's
};

/** A voice-like line: a harmonic tone of ten partials falling as 1/n, 10 ms attacks, and noise. */
struct SungLine
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
    std::vector<SungNote> notes;
};

/** The notes sung over the given length, with white noise of the given peak level beneath (the
    line's RMS level is about 0.16, so a peak of 0.1 lies 9 dB below it). */
SungLine sing (double sampleRate, std::vector<SungNote> notes, double seconds, double noiseLevel = 0.001);

/** Five notes with one legato step of +2 semitones and one note with +-50 cents of vibrato at
    5 Hz over whole cycles, in light noise. */
SungLine sungLine (double sampleRate);

/** Two bars of a drum loop at 120 bpm: kick, snare and hi-hat on every eighth; hits holds every
    eighth's time. */
struct DrumLoop
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
    std::vector<double> hits;
};

DrumLoop drumLoop (double sampleRate);

/** A plain mono melody: one harmonic tone (six partials falling as 1/n) per pitch, each
    noteLength long with 10 ms fades, after a gap of silence each; a last gap closes it. */
juce::AudioBuffer<float> melody (double sampleRate, const std::vector<double>& pitches, double noteLength, double gap);

/** The frequency of a MIDI note number. */
inline double frequencyOfNote (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

/** A mono sine of the given length in seconds, with 10 ms fades. */
juce::AudioBuffer<float> steadyTone (double sampleRate, double seconds, double frequency, float level = 0.4f);

/** A shared source holding the audio at the rate. */
std::shared_ptr<const Chronotone::Source> sourceOf (juce::AudioBuffer<float> audio, double sampleRate);

/** The frequency of the strongest partial between low and high Hz in x[from, from + count): the
    peak of the Hann-windowed spectrum, found on a grid and refined by golden-section search. */
double estimateFrequency (const float* x, int count, double sampleRate, double low, double high);

/** Cents from a to b. */
inline double centsBetween (double a, double b) { return 1200.0 * std::log2 (b / a); }

} // namespace ChronotoneTest
