/*
 * Follows the conversion, analysis and render jobs, both through a running engine and by calling
 * the standard job bodies directly. In the engine tests an edit cycle or a request starts a job,
 * settle waits for it, and the outcome is read from the source's state and the records that use
 * it. The direct calls need no engine: each body reads an EngineJob and fills in an EngineResult
 * with either a product or an error text.
 */
#include "FakeHost.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Chronotone;
using ChronotoneTest::FakeHost;

namespace
{
struct EngineJobs : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F (EngineJobs, AnAnalysisBecomesTheNotesAndTimingAnchorsOfEveryRecordOfItsSource)
{
    FakeHost host;
    const auto line = ChronotoneTest::sungLine (48000.0);
    host.edit ([&]
    {
        auto& source = host.addSource ("s", line.audio, line.sampleRate);
        auto& track = host.addTrack ("Vocals");
        host.addRegion (host.addModification (source, "a"), &track, 0.0, 2.0);
        host.addRegion (host.addModification (source, "b"), &track, 3.0, 2.0, 2.0);
    });
    // The source has to be loaded before an analysis of it is requested below.
    ASSERT_TRUE (host.settle());

    uint64_t revisionBefore = 0;

    {
        auto& body = host.body();
        const std::lock_guard lock (body.engineMutex);
        // Taking only the revision of "a" is enough for both records, because the document hands
        // out new revisions from one rising counter.
        revisionBefore = body.modifications["a"].record.revision;
        body.requestAnalysis (body.sources["s"]);
    }

    ASSERT_TRUE (host.settle());
    auto& body = host.body();
    const std::lock_guard lock (body.engineMutex);
    const auto& state = body.sources["s"];
    ASSERT_NE (state.analysis, nullptr);
    EXPECT_EQ (state.status, "Analysis ready");

    for (const auto* id : { "a", "b" })
    {
        const auto& modification = body.modifications[id];
        const auto& record = modification.record;
        EXPECT_EQ (modification.status, "Analysis ready") << id;
        EXPECT_GT (record.revision, revisionBefore) << id;
        ASSERT_EQ (record.notes.size(), line.notes.size()) << id;
        EXPECT_GE (record.notes.front().id, 1000000) << "note ids come from the document's counter";
        EXPECT_NEAR (record.notes[2].centre, 62.0, 0.05);

        // The analysis's markers at the notes' onsets, between the two boundary anchors.
        ASSERT_EQ (record.anchors.size(), state.analysis->markers.size() + 2) << id;
        EXPECT_EQ (record.anchors.front().id, firstBoundaryAnchorId);
        // The closing boundary sits at the length of the whole source in seconds, not at the end
        // of a region.
        EXPECT_EQ (record.anchors.back().source, line.audio.getNumSamples() / 48000.0);
        EXPECT_TRUE (record.timingMarkersInitialized);
        EXPECT_EQ (record.timingDetectionVersion, 1);
    }

    // Both records get the same notes from one analysis but draw separate ids, so an id identifies
    // a note across the document.
    EXPECT_NE (body.modifications["a"].record.notes[0].id, body.modifications["b"].record.notes[0].id);
}

TEST_F (EngineJobs, ASourceAtAnotherRateIsConvertedToTheHostRate)
{
    FakeHost host;
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::steadyTone (44100.0, 1.0, 440.0), 44100.0);
        host.addRegion (host.addModification (source, "m"), &host.addTrack ("Track"), 0.0, 1.0);
    });
    ASSERT_TRUE (host.settle());

    const auto* state = host.sourceState ("s");
    ASSERT_NE (state->convertedSource, nullptr);
    EXPECT_EQ (state->convertedSource->sampleRate, 48000.0);
    // One second stays one second: 44100 frames at 44.1 kHz become 48000 at the host's 48 kHz.
    EXPECT_EQ (state->convertedSource->frameCount(), 48000);
    // The converted copy carries the fingerprint of the original, so resampling doesn't make a
    // source look like different material.
    EXPECT_EQ (state->convertedSource->fingerprint, state->originalSource->fingerprint);
    EXPECT_FALSE (state->converting);
}

TEST_F (EngineJobs, TheStandardBodiesConvertAnalyseAndRender)
{
    const auto bodies = JobBodies::standard();
    const auto source = ChronotoneTest::sourceOf (ChronotoneTest::steadyTone (48000.0, 0.5, 330.0), 48000.0);

    EngineJob convert;
    convert.kind = EngineJob::convert;
    convert.inputSource = source;
    // A target rate the conversion refuses; the body reports this through the error text and
    // leaves the source null.
    convert.renderRequest.targetSampleRate = 400000.0;
    EngineResult refused;
    bodies.convert (convert, refused);
    EXPECT_EQ (refused.source, nullptr);
    EXPECT_EQ (refused.error, "Source conversion cancelled or failed");

    EngineJob analyse;
    analyse.kind = EngineJob::analyse;
    analyse.inputSource = source;
    EngineResult analysed;
    bodies.analyse (analyse, analysed);
    ASSERT_NE (analysed.analysis, nullptr);
    // Half a second in 100 frames means one analysis frame for each 5 ms.
    EXPECT_EQ (analysed.analysis->frames.size(), 100u);

    // The same job is run again with its flag raised beforehand, so only the cancellation can
    // explain the missing analysis.
    raise (analyse.cancel);
    EngineResult cancelled;
    bodies.analyse (analyse, cancelled);
    EXPECT_EQ (cancelled.analysis, nullptr);
    EXPECT_EQ (cancelled.error, "Analysis cancelled");

    EngineJob render;
    render.kind = EngineJob::render;
    render.renderRequest.source = source;
    render.renderRequest.item.modificationDuration = render.renderRequest.item.playbackDuration = 0.5;
    render.renderRequest.record.settings[RegionRow::alignPolarity] = 1.0f;
    EngineResult rendered;
    bodies.render (render, rendered);
    ASSERT_NE (rendered.render, nullptr);
    EXPECT_TRUE (rendered.render->ready);
    // With the polarity setting on and no other edit, the render is the source with its sign
    // flipped, sample for sample.
    EXPECT_EQ (rendered.render->sampleAt (0, 1000), -source->samples.getSample (0, 1000));
}
