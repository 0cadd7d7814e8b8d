/*
 * Checks the analysis of recorded sound on synthetic signals whose pitch, onsets and notes are
 * known beforehand. analyseOriginal turns a buffer into frames on a 5 ms grid, timing markers and
 * notes, and most tests compare its result with the signal's recipe. The segmentation tests skip
 * the audio: they build frames by hand and call segmentNotes or makeAnalysedNote, so limits can be
 * hit to the frame. For sung material matchNotes assigns found notes to sung ones and condenses
 * the errors into a NoteMatch. Noise comes from fixed seeds or builders, and several tests print
 * their measured errors beside the checks.
 */
#include "TestSignals.h"

#include "chronotone/engine/PitchAnalysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace Chronotone;
using namespace ChronotoneTest;

namespace
{
// MIDI note number of a frequency above 0: 440 Hz is 69 and an octave is 12, so 220 Hz gives 57
// and 330 Hz about 64.02.
double midiOf (double frequency) { return 69.0 + 12.0 * std::log2 (frequency / 440.0); }

// The length comes from the left buffer, so the right one must hold at least as many samples.
juce::AudioBuffer<float> stereoOf (const juce::AudioBuffer<float>& left, const juce::AudioBuffer<float>& right)
{
    juce::AudioBuffer<float> audio (2, left.getNumSamples());
    audio.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
    audio.copyFrom (1, 0, right, 0, 0, right.getNumSamples());
    return audio;
}

/** The mean pitch of the voiced frames between two times. */
double meanPitch (const Analysis& analysis, double from, double to, int* voicedCount = nullptr)
{
    auto sum = 0.0;
    int count = 0;

    for (const auto& frame : analysis.frames)
    {
        // Unvoiced frames carry pitch 0 and would drag the mean down. Both ends of the range are
        // included.
        if (frame.voiced && frame.time >= from && frame.time <= to)
        {
            sum += frame.pitch;
            ++count;
        }
    }

    if (voicedCount != nullptr)
        *voicedCount = count;

    // With no voiced frame the mean is 0, which fails a comparison with a real pitch instead of
    // dividing by zero.
    return count > 0 ? sum / count : 0.0;
}

/** Frames on the 5 ms grid, voiced at the given pitch except where pitch is 0. */
Analysis framesOf (const std::vector<float>& pitches)
{
    Analysis analysis;

    for (size_t k = 0; k < pitches.size(); ++k)
    {
        PitchFrame frame;
        frame.time = 0.005 * (double) k;
        frame.pitch = pitches[k];
        frame.voiced = pitches[k] > 0.0f;
        frame.confidence = frame.voiced ? 0.9f : 0.0f;
        analysis.frames.push_back (frame);
    }

    return analysis;
}

/** A noise burst decaying with the given time constant. */
void addBurst (juce::AudioBuffer<float>& audio, double rate, double at, float level, int seed, double decay = 0.03)
{
    // A fixed seed gives the same noise on each run, so limits on the onsets stay reproducible.
    juce::Random random (seed);
    const auto start = (int) std::round (at * rate);

    // The burst starts at full level and is cut after five time constants, where exp (-5) leaves
    // under 1 % of it: 7200 samples for 0.03 s at 48 kHz. It is added to what is there and stops
    // at the buffer's end.
    for (int i = 0; start + i < audio.getNumSamples() && i < (int) (5.0 * decay * rate); ++i)
        audio.addSample (0, start + i, level * (float) std::exp (-i / (decay * rate)) * (random.nextFloat() * 2.0f - 1.0f));
}

/** How the notes found match the notes sung: each found note belongs to the sung note that holds
    its middle (a sung note's release included). */
struct NoteMatch
{
    size_t found = 0;
    int missed = 0;             // sung notes without a found note
    int leastPieces = 0;        // the fewest and most found notes a sung note has
    int mostPieces = 0;
    int strays = 0;             // found notes outside every sung note
    double worstCents = 0.0;    // centre error of every found note from its sung note's centre
    double worstOnset = 0.0;    // seconds, the first piece's start from the sung note's start
};

NoteMatch matchNotes (const Analysis& analysis, const std::vector<SungNote>& sung)
{
    NoteMatch match;
    match.found = analysis.notes.size();
    // Starts at the largest int so that the first sung note sets it; with no sung notes it would
    // stay there.
    match.leastPieces = std::numeric_limits<int>::max();
    int placed = 0;

    for (const auto& wanted : sung)
    {
        int pieces = 0;

        for (const auto& note : analysis.notes)
        {
            const auto middle = 0.5 * (note.start + note.end);

            // The 30 ms cover a release that sounds on after the sung end. A legato successor is
            // not drawn in by them as long as its middle lies later than that, as with 0.5 s
            // notes, whose middle comes at 250 ms.
            if (middle < wanted.start || middle > wanted.end + 0.03)
                continue;

            // The first piece is the first in the order of analysis.notes, so onset error relies
            // on that list being sorted by time. Later pieces of a split note do not count as
            // onsets.
            if (pieces++ == 0)
                match.worstOnset = std::max (match.worstOnset, std::abs (note.start - wanted.start));

            match.worstCents = std::max (match.worstCents, std::abs ((double) note.centre - wanted.pitch) * 100.0);
        }

        match.missed += pieces == 0 ? 1 : 0;
        match.leastPieces = std::min (match.leastPieces, pieces);
        match.mostPieces = std::max (match.mostPieces, pieces);
        placed += pieces;
    }

    // Whatever was found but placed in no sung note is a stray.
    match.strays = (int) match.found - placed;
    return match;
}

std::ostream& operator<< (std::ostream& out, const NoteMatch& m)
{
    return out << m.found << " notes (" << m.leastPieces << ".." << m.mostPieces << " per sung note, " << m.strays << " stray), worst centre "
               << juce::String (m.worstCents, 2) << " cents, worst onset " << juce::String (m.worstOnset * 1000.0, 1) << " ms";
}

/** Ten separate sung notes of 0.6 s, 0.25 s apart, each with the vibrato starting at its onset;
    transposed by the given semitones from a line around middle C. */
std::vector<SungNote> tenSungNotes (double cents, double phase, double hz = 5.5, double transposition = 0.0)
{
    std::vector<SungNote> notes;
    auto start = 0.2;

    for (const auto pitch : { 57.0, 60.0, 62.0, 64.0, 59.0, 55.0, 62.0, 65.0, 60.0, 57.0 })
    {
        notes.push_back ({ start, start + 0.6, pitch + transposition, false, cents, hz, phase });
        // 0.6 s of note and 0.25 s of silence: starts run from 0.2 s to 7.85 s.
        start += 0.85;
    }

    return notes;
}

NoteMatch analyseSung (const std::vector<SungNote>& notes, double noise = 0.001)
{
    // The 0.3 s after the last note let it end inside the audio. The list must not be empty,
    // because its last note sets the length.
    const auto line = sing (48000.0, notes, notes.back().end + 0.3, noise);
    return matchNotes (analyseOriginal (line.audio, line.sampleRate, 0.0, nullptr), notes);
}

/** A square wave of +-level: every sample's square is level squared. */
juce::AudioBuffer<float> square (double rate, double seconds, double frequency, float level)
{
    juce::AudioBuffer<float> audio (1, (int) (rate * seconds));

    // Without values between the two levels, energy does not depend on frequency, so two waves of
    // equal level and length tie exactly.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, std::fmod (i * frequency / rate, 1.0) < 0.5 ? level : -level);

    return audio;
}
} // namespace

//==============================================================================
TEST (PitchAnalysis, OneSecondIsTwoHundredFramesOnTheDecimatedGrid)
{
    struct Case { double rate; double decimatedRate; };

    // 48 kHz and 44.1 kHz are divided by three, while 8 kHz is kept as it is.
    for (const auto c : { Case { 48000.0, 16000.0 }, Case { 44100.0, 14700.0 }, Case { 8000.0, 8000.0 } })
    {
        const auto analysis = analyseOriginal (steadyTone (c.rate, 1.0, 440.0), c.rate, 0.0, nullptr);
        ASSERT_EQ (analysis.frames.size(), 200u) << c.rate;
        EXPECT_EQ (analysis.sampleRate, c.rate);

        // Times are whole decimated samples, not exact multiples of 5 ms. At 14700 Hz a step is
        // 73.5 samples, so frame 1 rounds to 74 and lies at about 5.03 ms, while frame 2 is
        // exactly 10 ms. The equality is exact, so the same arithmetic has to be used here.
        for (size_t k = 0; k < analysis.frames.size(); ++k)
            ASSERT_EQ (analysis.frames[k].time, std::round (0.005 * (double) k * c.decimatedRate) / c.decimatedRate) << c.rate << " frame " << k;

        // The tone is found at every rate, whatever its decimation.
        int voiced = 0;
        // The first and last 0.1 s are left out, which leaves about 161 frames, of which more than
        // 150 must be voiced.
        const auto pitch = meanPitch (analysis, 0.1, 0.9, &voiced);
        EXPECT_GT (voiced, 150) << c.rate;
        EXPECT_NEAR (pitch, 69.0, 0.03) << c.rate;
    }

    const auto started = analyseOriginal (steadyTone (48000.0, 0.2, 440.0), 48000.0, 2.5, nullptr);
    EXPECT_EQ (started.frames.front().time, 2.5) << "the start time is added to every time";
}

TEST (PitchAnalysis, SilenceIsUnvoicedAndNotPolyphonic)
{
    juce::AudioBuffer<float> silence (1, 48000);
    // A new AudioBuffer does not clear its memory, so silence has to be written.
    silence.clear();
    const auto analysis = analyseOriginal (silence, 48000.0, 0.0, nullptr);

    ASSERT_EQ (analysis.frames.size(), 200u);

    for (const auto& frame : analysis.frames)
    {
        EXPECT_EQ (frame.rms, 0.0f);
        EXPECT_FALSE (frame.voiced);
        EXPECT_EQ (frame.pitch, 0.0f);
        EXPECT_EQ (frame.confidence, 0.0f);
    }

    EXPECT_FALSE (analysis.polyphonic);
    EXPECT_TRUE (analysis.markers.empty());
    EXPECT_TRUE (analysis.notes.empty());
    EXPECT_FALSE (analysis.cancelled);
}

TEST (PitchAnalysis, TheLouderChannelIsAnalysed)
{
    const auto low = square (48000.0, 0.5, 220.0, 0.1f);
    const auto high = square (48000.0, 0.5, 330.0, 0.3f);
    const auto quietHigh = square (48000.0, 0.5, 330.0, 0.1f);

    // At levels 0.3 and 0.1 the energies are as 0.09 to 0.01. Both channel orders are tried, so
    // that a rule that simply takes a fixed channel would fail one of them.
    EXPECT_NEAR (meanPitch (analyseOriginal (stereoOf (low, high), 48000.0, 0.0, nullptr), 0.1, 0.4), midiOf (330.0), 0.05);
    EXPECT_NEAR (meanPitch (analyseOriginal (stereoOf (high, low), 48000.0, 0.0, nullptr), 0.1, 0.4), midiOf (330.0), 0.05);
    EXPECT_NEAR (meanPitch (analyseOriginal (stereoOf (low, quietHigh), 48000.0, 0.0, nullptr), 0.1, 0.4), midiOf (220.0), 0.05)
        << "equal energies: the first channel";
}

TEST (PitchAnalysis, TonesFromLowToHighAreFoundWithFullConfidence)
{
    // 60 Hz lies below the first search's range and is found by the second.
    for (const auto frequency : { 60.0, 98.0, 440.0, 1000.0 })
    {
        const auto analysis = analyseOriginal (steadyTone (48000.0, 1.0, frequency), 48000.0, 0.0, nullptr);
        int voiced = 0;
        // The range holds about 141 frames, so a few may be unvoiced, but no longer stretch.
        const auto pitch = meanPitch (analysis, 0.15, 0.85, &voiced);
        auto confidence = 0.0f;

        for (const auto& frame : analysis.frames)
            if (frame.voiced && frame.time >= 0.15 && frame.time <= 0.85)
                confidence = std::max (confidence, frame.confidence);

        std::cout << frequency << " Hz: mean pitch error " << (pitch - midiOf (frequency)) * 100.0 << " cents over " << voiced << " frames\n";
        EXPECT_GE (voiced, 135) << frequency;
        EXPECT_NEAR (pitch, midiOf (frequency), 0.05) << frequency;
        EXPECT_GT (confidence, 0.98f) << frequency;
    }
}

TEST (PitchAnalysis, NonFiniteSamplesCountAsSilenceAndLoudOnesAreClamped)
{
    // Both copies differ from the tone in the same 400 samples, zeros in one and NaN or infinity
    // in the other, so their analyses must agree exactly.
    auto clean = steadyTone (48000.0, 0.5, 300.0);
    auto broken = clean;

    for (int i = 10000; i < 10400; ++i)
    {
        clean.setSample (0, i, 0.0f);
        broken.setSample (0, i, i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
    }

    const auto a = analyseOriginal (clean, 48000.0, 0.0, nullptr);
    const auto b = analyseOriginal (broken, 48000.0, 0.0, nullptr);
    ASSERT_EQ (a.frames.size(), b.frames.size());

    for (size_t k = 0; k < a.frames.size(); ++k)
    {
        // NaN compares unequal to itself, so these checks also fail if one reaches a frame in both
        // runs.
        EXPECT_EQ (a.frames[k].pitch, b.frames[k].pitch);
        EXPECT_EQ (a.frames[k].rms, b.frames[k].rms);
    }

    auto loud = steadyTone (48000.0, 0.5, 300.0, 1000.0f);
    const auto clamped = analyseOriginal (loud, 48000.0, 0.0, nullptr);

    // An rms cannot exceed the largest magnitude in its window, so samples limited to 32 keep it
    // at 32 or below even for a tone of level 1000.
    for (const auto& frame : clamped.frames)
        EXPECT_LE (frame.rms, 32.0f);
}

TEST (PitchAnalysis, RefusedInputIsEmptyAndACancelledRunSaysSo)
{
    const auto tone = steadyTone (48000.0, 0.2, 440.0);
    juce::AudioBuffer<float> three (3, 1000), none (1, 0);
    three.clear();

    // In turn: a rate just under the 8000 Hz accepted elsewhere, one too high, a start time that
    // is not a number, three channels, and no samples.
    for (const auto& analysis : { analyseOriginal (tone, 7999.0, 0.0, nullptr), analyseOriginal (tone, 400000.0, 0.0, nullptr),
                                  analyseOriginal (tone, 48000.0, std::numeric_limits<double>::quiet_NaN(), nullptr),
                                  analyseOriginal (three, 48000.0, 0.0, nullptr), analyseOriginal (none, 48000.0, 0.0, nullptr) })
    {
        EXPECT_TRUE (analysis.frames.empty());
        EXPECT_TRUE (analysis.markers.empty());
        // Refused input must not pass for a cancelled run, since a caller may treat the two
        // differently.
        EXPECT_FALSE (analysis.cancelled);
    }

    // An infinite rate is not copied into the result; it reads 0 instead.
    EXPECT_EQ (analyseOriginal (tone, std::numeric_limits<double>::infinity(), 0.0, nullptr).sampleRate, 0.0);

    // A flag that is up before the start is noticed as well.
    const std::atomic<bool> raised { true };
    EXPECT_TRUE (analyseOriginal (tone, 48000.0, 0.0, &raised).cancelled);

    // Raised while it runs: it stops early and says so.
    const auto minute = steadyTone (48000.0, 60.0, 220.0);
    // The flag is shared between two threads, hence atomic. The minute of audio is there so that
    // analysis still runs when the flag goes up after about 30 ms.
    std::atomic<bool> cancel { false };
    std::thread raiser ([&cancel]
                        {
                            std::this_thread::sleep_for (std::chrono::milliseconds (30));
                            cancel.store (true);
                        });
    const auto stopped = analyseOriginal (minute, 48000.0, 0.0, &cancel);
    // A std::thread destroyed while joinable ends the program, so the join comes before any check
    // or exit.
    raiser.join();
    EXPECT_TRUE (stopped.cancelled);
}

//==============================================================================
TEST (TimingMarkerDetection, TwoOnsets20msApartLeaveOneMarker)
{
    struct Case { float first, second; double expected; };

    // The stronger burst keeps its marker whichever comes first: 0.8 at 0.52 s in one case, at
    // 0.50 s in the other.
    for (const auto c : { Case { 0.15f, 0.8f, 0.52 }, Case { 0.8f, 0.15f, 0.50 } })
    {
        juce::AudioBuffer<float> audio (1, 48000);
        audio.clear();
        // With a 3 ms time constant the burst is cut after 15 ms, so it is over before the second
        // starts 20 ms later.
        addBurst (audio, 48000.0, 0.50, c.first, 1, 0.003);
        addBurst (audio, 48000.0, 0.52, c.second, 2, 0.003);
        const auto analysis = analyseOriginal (audio, 48000.0, 0.0, nullptr);

        ASSERT_EQ (analysis.markers.size(), 1u) << c.first;
        EXPECT_NEAR (analysis.markers[0].time, c.expected, 0.004) << c.first;
        EXPECT_EQ (analysis.markers[0].strength, 1.0f);
    }
}

TEST (TimingMarkerDetection, AudioThatStartsLoudHasAMarkerAtItsStart)
{
    juce::AudioBuffer<float> audio (1, 24000);
    audio.clear();
    addBurst (audio, 48000.0, 0.0, 0.8f, 3);
    const auto analysis = analyseOriginal (audio, 48000.0, 1.25, nullptr);
    ASSERT_FALSE (analysis.markers.empty());
    // No quiet comes before this onset, so there is no rise inside the audio to find. The marker
    // sits exactly at the start time given, 1.25 s.
    EXPECT_EQ (analysis.markers.front().time, 1.25);
}

TEST (TimingMarkerDetection, EveryHitOfADrumLoopIsFound)
{
    const auto loop = drumLoop (48000.0);
    const auto analysis = analyseOriginal (loop.audio, loop.sampleRate, 0.0, nullptr);

    auto worst = 0.0, sum = 0.0;

    for (const auto hit : loop.hits)
    {
        // Large enough that a hit without any marker fails the check below.
        auto nearest = 1.0e9;

        for (const auto& marker : analysis.markers)
            nearest = std::min (nearest, std::abs (marker.time - hit));

        worst = std::max (worst, nearest);
        sum += nearest;
        EXPECT_LT (nearest, 0.010) << "hit at " << hit;
    }

    std::cout << "drum loop: " << analysis.markers.size() << " markers for " << loop.hits.size() << " hits, onset error mean "
              << sum / (double) loop.hits.size() * 1000.0 << " ms, worst " << worst * 1000.0 << " ms\n";
    // Nearness to the hits would let extra markers through; the equal count rules them out.
    EXPECT_EQ (analysis.markers.size(), loop.hits.size());
    EXPECT_FALSE (analysis.polyphonic);
}

//==============================================================================
TEST (NoteSegmentation, TwoUnvoicedFramesAreBridgedAndThreeEndANote)
{
    struct Case { int gap; size_t notes; };

    for (const auto c : { Case { 2, 1 }, Case { 3, 2 } })
    {
        // Twenty frames, 100 ms, on either side are long enough to be notes by themselves, so the
        // gap alone decides between one and two.
        std::vector<float> pitches (20, 60.0f);
        pitches.insert (pitches.end(), (size_t) c.gap, 0.0f);
        pitches.insert (pitches.end(), 20, 60.0f);
        auto analysis = framesOf (pitches);
        segmentNotes (analysis, nullptr);
        EXPECT_EQ (analysis.notes.size(), c.notes) << c.gap;
    }
}

TEST (NoteSegmentation, ALastingPitchMoveSplitsAndAShortRunMakesNoNote)
{
    std::vector<float> step (30, 60.0f);
    step.insert (step.end(), 30, 62.0f);
    auto split = framesOf (step);
    segmentNotes (split, nullptr);
    ASSERT_EQ (split.notes.size(), 2u);
    // The second note starts half a frame before its first frame, 0.15 - 0.0025 = 0.1475 s. The
    // tolerance allows the split to fall one frame off.
    EXPECT_NEAR (split.notes[1].start, 0.005 * 30 - 0.0025, 0.0051);

    // A run shorter than five voiced frames or 25 ms makes no note.
    auto shortRun = framesOf ({ 0.0f, 60.0f, 60.0f, 60.0f, 60.0f, 0.0f, 0.0f, 0.0f });
    segmentNotes (shortRun, nullptr);
    EXPECT_TRUE (shortRun.notes.empty());
}

TEST (NoteSegmentation, AMarkerCloserThanElevenHundredthsTakesTheStart)
{
    // Raw start: frame 40 at 0.2 s, less half a frame.
    const auto rawStart = 0.2 - 0.0025;

    struct Case { double distance; bool snaps; };

    for (const auto c : { Case { 0.10, true }, Case { 0.11, false } })
    {
        std::vector<float> pitches (40, 0.0f);
        pitches.insert (pitches.end(), 20, 64.0f);
        auto analysis = framesOf (pitches);
        const auto marker = rawStart - c.distance;
        // Subtraction of doubles can land a hair to either side of 0.11. This makes sure the case
        // really lies on the side it is meant to test.
        ASSERT_EQ (rawStart - marker >= 0.11, ! c.snaps);
        analysis.markers = { { marker, 1.0f } };
        // The frame range is half-open: 40 is the first voiced frame and 60 is one past the last.
        makeAnalysedNote (analysis, 40, 60);

        ASSERT_EQ (analysis.notes.size(), 1u);
        const auto& note = analysis.notes[0];
        // A snapped start is the marker's time unchanged, 0.0975 s for the near case, hence the
        // exact comparison.
        EXPECT_EQ (note.start, c.snaps ? marker : rawStart) << c.distance;
        // The end lies half a frame after the last frame, 59, so 0.2975 s. The marker does not
        // move it.
        EXPECT_DOUBLE_EQ (note.end, 0.005 * 59 + 0.0025);
        // A snapped note also covers unvoiced frames of pitch 0, which must stay out of the
        // median.
        EXPECT_EQ (note.centre, 64.0f);
        EXPECT_EQ (note.id, 1);
        // The marker at 0.0975 s falls between frame 19 at 0.095 s and frame 20 at 0.1 s, and the
        // note then begins with frame 20.
        EXPECT_EQ (note.firstFrame, c.snaps ? 20 : 40);
        EXPECT_EQ (note.endFrame, 60);
    }
}

TEST (NoteSegmentation, ARunWhoseNearestMarkerComesAfterItMakesNoNote)
{
    // The frames just before an onset (a window that already hears the note) make a short run;
    // the onset's marker belongs to the note that follows, not to the run.
    std::vector<float> pitches (10, 0.0f);
    // Six frames, 30 ms, are long enough for a note, so it is the marker that prevents one. It
    // lies at 0.081 s, after the run's end at 0.0775 s.
    pitches.insert (pitches.end(), 6, 48.0f);
    auto analysis = framesOf (pitches);
    analysis.markers = { { 0.005 * 16 + 0.001, 1.0f } };
    makeAnalysedNote (analysis, 10, 16);
    EXPECT_TRUE (analysis.notes.empty());
}

TEST (NoteSegmentation, MedianIsTheUpperMiddle)
{
    // An empty list gives 0. For an even count the upper of the two middle values is taken, not
    // their mean: 1, 2, 3, 4 gives 3.
    EXPECT_EQ (medianOf ({}), 0.0f);
    EXPECT_EQ (medianOf ({ 3.0f, 1.0f, 2.0f }), 2.0f);
    EXPECT_EQ (medianOf ({ 4.0f, 1.0f, 3.0f, 2.0f }), 3.0f);
}

//==============================================================================
TEST (PitchAnalysis, ASungLineGivesItsNotesWithinFiveCentsAndTenMilliseconds)
{
    const auto line = sungLine (48000.0);
    const auto analysis = analyseOriginal (line.audio, line.sampleRate, 0.0, nullptr);

    EXPECT_FALSE (analysis.polyphonic);
    // The loop pairs notes by index, so it makes sense only if the counts agree.
    ASSERT_EQ (analysis.notes.size(), line.notes.size()) << "the vibrato never splits a note; the legato step does";

    auto worstCents = 0.0, worstOnset = 0.0;

    for (size_t i = 0; i < line.notes.size(); ++i)
    {
        const auto& wanted = line.notes[i];
        const auto& found = analysis.notes[i];
        // Pitches are in semitones, so a difference times 100 is in cents.
        const auto cents = ((double) found.centre - wanted.pitch) * 100.0;
        const auto onset = found.start - wanted.start;
        std::cout << "note " << i << " (" << wanted.pitch << (wanted.legato ? ", legato" : "") << (wanted.vibratoCents > 0.0 ? ", vibrato" : "")
                  << "): centre " << cents << " cents, onset " << onset * 1000.0 << " ms\n";
        worstCents = std::max (worstCents, std::abs (cents));
        worstOnset = std::max (worstOnset, std::abs (onset));
        EXPECT_LT (std::abs (cents), 5.0) << i;
        EXPECT_LT (std::abs (onset), 0.010) << i;
    }

    std::cout << "sung line: worst centre error " << worstCents << " cents, worst onset error " << worstOnset * 1000.0 << " ms\n";

    // The legato step has a pitch-change marker of its own.
    const auto legato = std::find_if (analysis.markers.begin(), analysis.markers.end(), [] (const TimingMarker& m) { return std::abs (m.time - 1.6) < 0.02; });
    EXPECT_NE (legato, analysis.markers.end());
}

TEST (PitchAnalysis, AVibratoOfHalfASemitoneStaysOneNoteFromEveryStartPhaseAndOneOfASemitoneSplits)
{
    // Ten sung notes whose vibrato starts at each onset, on a line around middle C and on one an
    // octave lower: a note's first frames lie on the way to a crest, not at its centre.
    struct Case { double cents, hz, transposition; };

    for (const auto c : { Case { 0.0, 5.5, 0.0 }, Case { 25.0, 5.5, 0.0 }, Case { 50.0, 5.5, 0.0 }, Case { 50.0, 4.0, 0.0 },
                          Case { 50.0, 7.0, 0.0 }, Case { 100.0, 5.5, 0.0 }, Case { 0.0, 5.5, -12.0 }, Case { 25.0, 5.5, -12.0 },
                          Case { 50.0, 5.5, -12.0 }, Case { 100.0, 5.5, -12.0 } })
    {
        // The four phases start the vibrato at its centre going up, at a crest, at the centre
        // going down, and at a trough, so the first frames are misleading in each possible
        // direction.
        for (const auto phase : { 0.0, 90.0, 180.0, 270.0 })
        {
            const auto notes = tenSungNotes (c.cents, phase, c.hz, c.transposition);
            const auto m = analyseSung (notes);
            const auto what = "+-" + juce::String (c.cents, 0) + " cents at " + juce::String (c.hz, 1) + " Hz from " + juce::String (phase, 0)
                            + " degrees" + (c.transposition < 0.0 ? ", an octave lower" : "");
            std::cout << "vibrato " << what << ": " << m << "\n";
            EXPECT_EQ (m.missed, 0) << what;

            // The other depths, up to 50 cents, stay inside the limit of 65; 100 cents cross it on
            // each swing. The single-note checks below would not apply, hence the continue.
            if (c.cents > 65.0)
            {
                // Its crests lie beyond the 0.65 semitone a note may stray: every note splits.
                EXPECT_GE (m.leastPieces, 2) << what;
                continue;
            }

            // Equal counts, no strays and at most one piece each amount to one found note for each
            // sung note.
            EXPECT_EQ (m.found, notes.size()) << what;
            EXPECT_EQ (m.strays, 0) << what;
            EXPECT_EQ (m.mostPieces, 1) << what;
            EXPECT_LT (m.worstOnset, 0.010) << what;
            // The centre is the median of the voiced frames: clean tones within a cent; with vibrato
            // the unfinished last swing of a 0.6 s note moves it by up to half the depth.
            EXPECT_LT (m.worstCents, c.cents > 0.0 ? 0.5 * c.cents : 1.0) << what;
        }
    }
}

TEST (PitchAnalysis, LegatoStepsAndNotesInNoiseKeepTheirCountAndCentres)
{
    // Five pairs of legato notes: a first note of the given length, then a step sung over a glide.
    const auto legatoPairs = [] (double step, double glide, double firstLength)
    {
        std::vector<SungNote> notes;

        for (int k = 0; k < 5; ++k)
        {
            // Pairs start 1.3 s apart and last at most 1 s, so at least 0.3 s of silence separates
            // them. Each pair lies a semitone above the one before.
            const auto start = 0.2 + 1.3 * k;
            notes.push_back ({ start, start + firstLength, 57.0 + k });
            // The second note begins exactly where the first ends and is marked legato, so the
            // change of pitch has to separate them. Its vibrato depth is 0; the last value is the
            // glide time in seconds.
            notes.push_back ({ start + firstLength, start + firstLength + 0.5, 57.0 + k + step, true, 0.0, 5.0, 0.0, glide });
        }

        return notes;
    };

    // noise is the level passed to the singer and cents the allowed centre error. The decibels in
    // the names are written by hand and have to follow the level: 0.03 to 0.1 is about 10 dB, 0.1
    // to 0.2 about 6 dB.
    struct Case { juce::String what; std::vector<SungNote> notes; double noise; double cents; };
    const std::vector<Case> cases {
        { "legato step +1", legatoPairs (1.0, 0.0, 0.5), 0.001, 5.0 },
        { "legato step -1", legatoPairs (-1.0, 0.0, 0.5), 0.001, 5.0 },
        { "legato step +2", legatoPairs (2.0, 0.0, 0.5), 0.001, 5.0 },
        { "legato step -2", legatoPairs (-2.0, 0.0, 0.5), 0.001, 5.0 },
        { "legato step +3", legatoPairs (3.0, 0.0, 0.5), 0.001, 5.0 },
        { "legato step +1 gliding 60 ms after 0.1 s", legatoPairs (1.0, 0.06, 0.1), 0.001, 5.0 },
        { "legato step -1 gliding 60 ms after 0.1 s", legatoPairs (-1.0, 0.06, 0.1), 0.001, 5.0 },
        { "legato step +2 gliding 60 ms after 0.5 s", legatoPairs (2.0, 0.06, 0.5), 0.001, 5.0 },
        { "legato step +2 gliding 100 ms after 0.1 s", legatoPairs (2.0, 0.1, 0.1), 0.001, 5.0 },
        { "clean notes, noise 19 dB below them", tenSungNotes (0.0, 0.0), 0.03, 1.0 },
        { "clean notes, noise 9 dB below them", tenSungNotes (0.0, 0.0), 0.1, 1.0 },
        { "clean notes, noise 3 dB below them", tenSungNotes (0.0, 0.0), 0.2, 2.0 },
        { "+-50 cent vibrato, noise 19 dB below it", tenSungNotes (50.0, 0.0), 0.03, 20.0 },
        { "+-50 cent vibrato, noise 9 dB below it", tenSungNotes (50.0, 0.0), 0.1, 20.0 },
        { "+-50 cent vibrato, noise 3 dB below it", tenSungNotes (50.0, 0.0), 0.2, 20.0 },
    };

    for (const auto& c : cases)
    {
        const auto m = analyseSung (c.notes, c.noise);
        std::cout << c.what << ": " << m << "\n";
        // Onsets are printed but not limited here, as a glide or strong noise blurs where a note
        // begins; count and centre are what must hold.
        EXPECT_EQ (m.found, c.notes.size()) << c.what;
        EXPECT_EQ (m.missed, 0) << c.what;
        EXPECT_EQ (m.mostPieces, 1) << c.what;
        EXPECT_LT (m.worstCents, c.cents) << c.what;
    }
}

TEST (PitchAnalysis, AChordOfLivelyVoicesIsFlaggedPolyphonic)
{
    // Four voices of two harmonics, each with its own slow vibrato: no common period holds.
    juce::AudioBuffer<float> chord (1, 48000);
    chord.clear();
    int voice = 0;

    for (const auto frequency : { 220.0, 261.6, 329.6, 392.0 })
    {
        // The vibrato rates come to 4.3, 5.2, 6.1 and 7.0 Hz, so the voices drift against each
        // other instead of moving together.
        const auto rate = 4.3 + 0.9 * voice++;
        auto phase = 0.0;

        for (int i = 0; i < 48000; ++i)
        {
            // The phase adds up in cycles from the momentary frequency, so it stays continuous
            // while the pitch swings by 0.2 semitone either way.
            phase += frequency * std::pow (2.0, 0.2 / 12.0 * std::sin (juce::MathConstants<double>::twoPi * rate * i / 48000.0)) / 48000.0;

            for (int h = 1; h <= 2; ++h)
                chord.addSample (0, i, 0.1f / (float) h * (float) std::sin (juce::MathConstants<double>::twoPi * h * phase));
        }
    }

    EXPECT_TRUE (analyseOriginal (chord, 48000.0, 0.0, nullptr).polyphonic);
}
