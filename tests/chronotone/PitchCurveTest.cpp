/*
 * Checks the semitone shifts that buildPitchShiftCurve gives for one analysed item, frame by
 * frame. The tests make a request from a list of pitches and notes, change what they need in it,
 * and pass it to curveOf, which builds the warp map and then the curve. Changes have to be made
 * before that call, as the curve is computed from the request at that moment.
 */
#include "chronotone/engine/PitchShiftCurve.h"
#include "chronotone/model/RecordMaths.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Chronotone;

namespace
{
/** A request whose analysis has frames every 1/256 s with the given pitches (0: unvoiced). */
RenderRequest requestWith (const std::vector<float>& pitches, std::vector<NoteRecord> notes)
{
    auto analysis = std::make_shared<Analysis>();

    for (size_t k = 0; k < pitches.size(); ++k)
    {
        PitchFrame frame;
        frame.time = (double) k / 256.0;
        frame.pitch = pitches[k];
        frame.voiced = pitches[k] > 0.0f;
        frame.confidence = frame.voiced ? 0.9f : 0.0f;
        analysis->frames.push_back (frame);
    }

    RenderRequest request;
    request.analysis = analysis;
    request.record.notes = std::move (notes);
    // Without a transition each frame keeps its own correction, so the tests can expect plain
    // values; those about averaging set it again.
    request.record.settings[RegionRow::pitchTransition] = 0.0f;
    request.item.playbackDuration = request.item.modificationDuration = (double) pitches.size() / 256.0;
    return request;
}

// Times are in seconds and the centre in semitones, but the offset is in cents: 100 raises the
// curve by 1.0.
NoteRecord note (double start, double end, double centre, double offset = 0.0)
{
    NoteRecord n;
    n.start = start;
    n.end = end;
    n.centre = centre;
    n.offset = offset;
    return n;
}

PitchShiftCurve curveOf (const RenderRequest& request)
{
    juce::String error;
    const auto map = buildWarpMap (request.record, request.item.modificationDuration, 48000.0, error);
    return buildPitchShiftCurve (request, map);
}
} // namespace

TEST (PitchShiftCurve, NeutralSettingsShiftNothing)
{
    auto request = requestWith (std::vector<float> (64, 60.4f), { note (0.0, 0.25, 60.4) });
    // Averaging over 80 ms has to leave a curve of zeros at exactly zero.
    request.record.settings[RegionRow::pitchTransition] = 80.0f;
    const auto curve = curveOf (request);

    ASSERT_EQ (curve.values.size(), 64u);

    for (const auto v : curve.values)
        EXPECT_EQ (v, 0.0f);

    EXPECT_FALSE (needsPitchProcessing (request.record));
    EXPECT_TRUE (buildPitchShiftCurve (RenderRequest(), WarpMap()).isEmpty()) << "no analysis, no curve";
}

TEST (PitchShiftCurve, ANoteOffsetOfOneHundredCentsIsOneSemitoneWhateverTheTarget)
{
    for (const auto target : { 0.0f, 1.0f, 2.0f })
    {
        // The strength stays at its default, which pulls nothing: the centre 60.3 is not drawn to
        // 60, and the shift is 100 / 100 = 1.
        auto request = requestWith (std::vector<float> (64, 60.3f), { note (0.0, 0.25, 60.3, 100.0) });
        request.record.settings[RegionRow::pitchMode] = target;
        const auto curve = curveOf (request);
        EXPECT_TRUE (needsPitchProcessing (request.record));

        for (const auto v : curve.values)
            EXPECT_FLOAT_EQ (v, 1.0f) << "target " << target;
    }
}

TEST (PitchShiftCurve, CorrectionStrengthMovesTheCentreTowardsItsTarget)
{
    struct Case { float strength; float shift; };

    // The centre 60.3 rounds to 60, a distance of -0.3; half the strength covers half of it,
    // -0.15.
    for (const auto c : { Case { 100.0f, -0.3f }, Case { 50.0f, -0.15f } })
    {
        auto request = requestWith (std::vector<float> (64, 60.3f), { note (0.0, 0.25, 60.3) });
        request.record.settings[RegionRow::pitchStrength] = c.strength;
        const auto curve = curveOf (request);

        for (const auto v : curve.values)
            EXPECT_NEAR (v, c.shift, 1.0e-6) << c.strength;
    }
}

TEST (PitchShiftCurve, NoRetainPutsEveryFrameOnTheTarget)
{
    // Half a second that climbs by 0.2 with a wobble of 0.4 either way, so the frames need
    // different shifts: frame 0 lies at 61.8 and needs 0.2.
    std::vector<float> pitches;

    for (int k = 0; k < 128; ++k)
        pitches.push_back (61.8f + 0.2f * (float) k / 128.0f + 0.4f * (float) std::sin (0.4 * k));

    for (const auto target : { 0.0f, 1.0f })
    {
        auto request = requestWith (pitches, { note (0.0, 0.5, 62.0) });
        request.record.settings[RegionRow::pitchMode] = target;
        request.record.settings[RegionRow::pitchStrength] = 100.0f;
        // With drift and vibrato at zero, nothing of the climb or the wobble is retained.
        request.record.settings[RegionRow::pitchDrift] = 0.0f;
        request.record.settings[RegionRow::pitchVibrato] = 0.0f;
        const auto curve = curveOf (request);

        // Manual rounds the centre to 62; C major has 62 (D) too.
        for (size_t k = 0; k < pitches.size(); ++k)
            EXPECT_NEAR (pitches[k] + curve.values[k], 62.0f, 1.0e-5) << k;
    }
}

TEST (PitchShiftCurve, MidiTargetsFollowTheGuideAtTheSongTime)
{
    auto request = requestWith (std::vector<float> (256, 60.0f), { note (0.0, 1.0, 60.0) });
    request.record.settings[RegionRow::pitchMode] = 2.0f;
    request.record.settings[RegionRow::pitchStrength] = 100.0f;
    request.item.playbackStart = 10.0;

    // The guide holds D from song time 10.0 to 10.5; nothing after it.
    GuideMessage on;
    on.type = 1;
    on.seconds = 10.0;
    on.note = 62;
    on.pass = 1;
    GuideMessage off = on;
    off.type = 0;
    off.seconds = 10.5;
    request.guide.coverage = { { 0.0, 20.0, 1 } };
    request.guide.messages = { on, off };
    request.guide.normalise();

    const auto curve = curveOf (request);
    // Frame 64 is at 0.25 s, song time 10.25, where D sounds: 62 - 60 = 2. Frame 200 is at 0.78 s,
    // song time 10.78, after the note has ended.
    EXPECT_FLOAT_EQ (curve.values[64], 2.0f);
    EXPECT_FLOAT_EQ (curve.values[200], 0.0f) << "no guide note: the Manual target (the rounded centre)";
    EXPECT_TRUE (curve.missingGuideNote);
}

TEST (PitchShiftCurve, ValuesBetweenFramesAndAtTheEnds)
{
    // Frames 0..3 voiced, 4 unvoiced, 5..7 voiced.
    auto request = requestWith ({ 60.0f, 60.0f, 60.0f, 60.0f, 0.0f, 60.0f, 60.0f, 60.0f }, { note (0.0, 1.0, 60.0, 100.0) });
    const auto curve = curveOf (request);

    EXPECT_EQ (curve.valueAt (-0.001), 0.0);
    EXPECT_EQ (curve.valueAt (1.5 / 256.0), 1.0);
    // One invalid neighbour is enough for zero; the two values are not blended to 0.5.
    EXPECT_EQ (curve.valueAt (3.5 / 256.0), 0.0) << "between a valid and an invalid frame";
    EXPECT_EQ (curve.valueAt (7.0 / 256.0), 1.0) << "exactly at the last frame";
    EXPECT_EQ (curve.valueAt (7.01 / 256.0), 0.0);
    EXPECT_EQ (curve.valueAt (std::nan ("")), 0.0);

    // Frames less than half sure of their pitch are invalid too.
    auto unsure = requestWith (std::vector<float> (8, 60.0f), { note (0.0, 1.0, 60.0, 100.0) });
    // The frame stays voiced at 60, so its confidence alone makes it invalid. The change has to
    // come before curveOf reads the analysis.
    std::const_pointer_cast<Analysis> (unsure.analysis)->frames[2].confidence = 0.4f;
    EXPECT_EQ (curveOf (unsure).values[2], 0.0f);
}

TEST (PitchShiftCurve, TheTransitionAveragesTheCorrectionsOfEveryFrameWithinHalfOfIt)
{
    // A raised note, then an untouched one. 62.5 ms: 8 frames either side, both ends included.
    auto request = requestWith (std::vector<float> (64, 60.0f), { note (0.0, 0.125, 60.0, 100.0), note (0.125, 0.25, 60.0) });
    request.record.settings[RegionRow::pitchTransition] = 62.5f;
    const auto curve = curveOf (request);

    for (int k = 0; k < 64; ++k)
    {
        auto sum = 0.0;
        int count = 0;

        // The window is cut off at both ends of the item and the divisor shrinks with it: frame 0
        // averages 9 frames. Frame 31 covers 23 to 39, of which 9 are raised, giving 9 / 17; frame
        // 32 gives 8 / 17.
        for (int j = std::max (0, k - 8); j <= std::min (63, k + 8); ++j)
        {
            sum += j < 32 ? 1.0 : 0.0;
            ++count;
        }

        EXPECT_NEAR (curve.values[(size_t) k], sum / count, 1.0e-6) << k;
    }
}
