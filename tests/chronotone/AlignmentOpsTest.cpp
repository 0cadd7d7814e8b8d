/*
 * Tests timing alignment in its two forms. Against another track's output, the engine builds a
 * preview of proposals that is applied as an explicit step; against the tempo grid, a change of
 * settings moves the anchors at once. The preview tests go through a fake host with two regions
 * and follow a fixed order: edit, settle, preview, settle, apply, since the preview is finished
 * after the call returns. Results are read from a view, or from the engine's body with its mutex
 * held.
 */
#include "FakeHost.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace Chronotone;
using ChronotoneTest::FakeHost;

namespace
{
constexpr double rate = 48000.0;

// Keeps JUCE initialised for the whole test: the fixture's member is built before the test body
// and its AlignRig, and destroyed after them.
struct AlignmentOpsTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

// The key is the address of the region, so it holds for as long as that region exists. Taking a
// reference matters: a copy would have another address.
uint64_t keyOf (const Prototype::PlaybackRegion& region) { return (uint64_t) reinterpret_cast<uintptr_t> (&region); }

/** A lead melody on track "Lead" and the same melody 30 ms later on track "Guide", both
    analysed; the lead is aligned to the guide track at full strength. */
struct AlignRig
{
    FakeHost host;
    Prototype::PlaybackRegion* lead = nullptr;
    Prototype::PlaybackRegion* guide = nullptr;
    uint64_t leadKey = 0, guideKey = 0;

    AlignRig()
    {
        const auto melody = ChronotoneTest::melody (rate, { 57.0, 60.0, 64.0 }, 0.4, 0.2);
        const auto delay = (int) std::round (0.03 * rate);
        juce::AudioBuffer<float> late (1, melody.getNumSamples() + delay);
        // A new AudioBuffer has undefined content, and the copy leaves the first 1440 samples
        // (0.03 * 48000) untouched; they must be silence, not noise with onsets of its own.
        late.clear();
        late.copyFrom (0, delay, melody, 0, 0, melody.getNumSamples());

        host.edit ([&]
        {
            auto& leadSource = host.addSource ("leadSource", melody, rate);
            auto& guideSource = host.addSource ("guideSource", late, rate);
            const auto length = melody.getNumSamples() / rate;
            lead = &host.addRegion (host.addModification (leadSource, "lead"), &host.addTrack ("Lead"), 0.0, length);
            guide = &host.addRegion (host.addModification (guideSource, "guide"), &host.addTrack ("Guide"), 0.0, length);
        });

        leadKey = keyOf (*lead);
        guideKey = keyOf (*guide);
        EXPECT_TRUE (host.settle());

        auto& engine = host.engine();
        engine.analyseItem (leadKey, false);
        engine.setGuideTrack (leadKey, guideKey);
        // 0 selects another track's output. The refusal cases below use 1 for the recorded MIDI
        // guide and 2 for the grid.
        set (RegionRow::alignReference, 0.0f);
        set (RegionRow::alignStrength, 100.0f);
        EXPECT_TRUE (host.settle());
    }

    void set (int row, float value)
    {
        auto settings = host.engine().getView (leadKey)->record.settings;
        settings[row] = value;
        host.engine().setSettings (leadKey, settings);
    }

    juce::String leadStatus()
    {
        const std::lock_guard lock (host.body().engineMutex);
        return host.body().modifications["lead"].status;
    }
};
} // namespace

//==============================================================================
TEST_F (AlignmentOpsTest, APreviewOfAnotherTracksOutputIsAppliedAsOneUndoableStep)
{
    AlignRig rig;
    auto& engine = rig.host.engine();

    engine.previewAlignment (rig.leadKey);
    EXPECT_EQ (engine.getView (rig.leadKey)->status, "Preparing alignment preview");
    ASSERT_TRUE (rig.host.settle());

    auto view = engine.getView (rig.leadKey);
    const auto& preview = view->preview;
    ASSERT_TRUE (preview.valid) << preview.status;
    ASSERT_EQ (preview.proposals.size(), 3u);
    EXPECT_EQ (view->status, "Preview only; apply accepted proposals explicitly");
    EXPECT_EQ (view->rejected.size(), 3u);

    for (const auto& proposal : preview.proposals)
    {
        std::cout << "proposal for note " << proposal.targetId << ": " << proposalStatusName (proposal.status) << ", offset "
                  << proposal.offset * 1000.0 << " ms\n";
        EXPECT_EQ (proposal.status, ProposalStatus::ready);
        EXPECT_NEAR (proposal.offset, 0.03, 0.003);
        EXPECT_EQ (proposal.shift, proposal.offset) << "at full strength";
    }

    // Rejecting the second proposal keeps its note where it is.
    engine.setProposalRejected (rig.leadKey, 1, true);
    // Index 7 is beyond the three proposals and has to be ignored: the list below keeps its size.
    engine.setProposalRejected (rig.leadKey, 7, true);
    EXPECT_EQ (engine.getView (rig.leadKey)->rejected, (std::vector<bool> { false, true, false }));

    const auto anchorsBefore = view->record.anchors;
    engine.applyAlignmentPreview (rig.leadKey);
    view = engine.getView (rig.leadKey);
    ASSERT_TRUE (view->canUndo);

    // Finds the anchor by its source time within 2 ms, then reports how far it was moved. -1 s
    // means no anchor was found; it is far from the shifts expected here, so a missing anchor
    // fails the comparison.
    const auto movedAt = [&] (double source)
    {
        for (const auto& a : view->record.anchors)
            if (std::abs (a.source - source) < 0.002)
                return a.modified - a.source;

        return -1.0;
    };

    EXPECT_NEAR (movedAt (preview.proposals[0].targetTime), preview.proposals[0].shift, 1.0e-9);
    EXPECT_NEAR (movedAt (preview.proposals[2].targetTime), preview.proposals[2].shift, 1.0e-9);
    EXPECT_NEAR (movedAt (preview.proposals[1].targetTime), 0.0, 1.0e-9) << "rejected";
    EXPECT_TRUE (view->record.timingMarkersInitialized);
    EXPECT_EQ (rig.host.body().undoStack.back().label, "Apply alignment");

    engine.applyAlignmentPreview (rig.leadKey);
    EXPECT_EQ (rig.leadStatus(), "Preview is stale; run Preview again") << "the apply made the preview stale";

    // One undo has to bring back the whole set of anchors, including their number, which the apply
    // may have raised.
    engine.undo();
    view = engine.getView (rig.leadKey);
    ASSERT_EQ (view->record.anchors.size(), anchorsBefore.size());

    for (size_t i = 0; i < anchorsBefore.size(); ++i)
        EXPECT_EQ (view->record.anchors[i].modified, anchorsBefore[i].modified);
}

TEST_F (AlignmentOpsTest, AnEditOnTheGuideTrackMakesThePreviewStale)
{
    AlignRig rig;
    auto& engine = rig.host.engine();
    engine.previewAlignment (rig.leadKey);
    ASSERT_TRUE (rig.host.settle());
    ASSERT_TRUE (engine.getView (rig.leadKey)->preview.valid);

    // The change is on the guide, not on the lead whose preview is tested: a preview also depends
    // on the state of the track it was measured against.
    auto settings = engine.getView (rig.guideKey)->record.settings;
    settings[RegionRow::alignPhase] = 20.0f;
    engine.setSettings (rig.guideKey, settings);

    const auto revision = engine.getView (rig.leadKey)->record.revision;
    engine.applyAlignmentPreview (rig.leadKey);
    EXPECT_EQ (rig.leadStatus(), "Preview is stale; run Preview again");
    EXPECT_EQ (engine.getView (rig.leadKey)->record.revision, revision) << "a stale preview is never applied";

    // Bypassing a region of the guide track changes what it sounds like, so also the signature.
    ASSERT_TRUE (rig.host.settle());
    // A fresh preview comes first, so that the bypass is the one thing that can make it stale.
    engine.previewAlignment (rig.leadKey);
    ASSERT_TRUE (rig.host.settle());
    engine.setBypass (rig.guideKey, true);
    engine.applyAlignmentPreview (rig.leadKey);
    EXPECT_EQ (rig.leadStatus(), "Preview is stale; run Preview again");
}

TEST_F (AlignmentOpsTest, ATargetWithoutNotesSendsItsOnsets)
{
    AlignRig rig;
    auto& engine = rig.host.engine();
    auto& body = rig.host.body();
    std::vector<double> onsets;

    {
        const std::lock_guard lock (body.engineMutex);
        // With its notes gone, the lead still has the onset markers of its source analysis, and
        // those have to take the notes' place.
        body.modifications["lead"].record.notes.clear();

        for (const auto& marker : body.sources["leadSource"].analysis->markers)
            onsets.push_back (marker.time);
    }

    engine.previewAlignment (rig.leadKey);
    ASSERT_TRUE (rig.host.settle());
    const auto preview = engine.getView (rig.leadKey)->preview;
    ASSERT_EQ (preview.proposals.size(), onsets.size());

    // The id carries the onset's position in samples above a base of 2^61: an onset at 0.5 s
    // becomes 2^61 + 24000.
    for (size_t i = 0; i < onsets.size(); ++i)
        EXPECT_EQ (preview.proposals[i].targetId, (int64_t (1) << 61) + std::llround (onsets[i] * rate)) << i;
}

TEST_F (AlignmentOpsTest, PreviewRefusalsSayWhy)
{
    AlignRig rig;
    auto& engine = rig.host.engine();
    auto& body = rig.host.body();

    struct Case
    {
        const char* status;
        std::function<void()> setUp;
    };

    // Wraps a change to the body in its mutex. The change is captured by value because the
    // returned lambda outlives this call. Settings changed with rig.set go through the engine and
    // stay outside the lock.
    const auto locked = [&body] (auto change)
    {
        return [&body, change]
        {
            const std::lock_guard lock (body.engineMutex);
            change();
        };
    };

    // Replaces the analysis with a changed copy. The loop below saves the sources by copying the
    // map, which shares the analysis pointers, so an edit in place would survive the restore.
    auto polyphonic = [&body] (const char* source)
    {
        auto copy = std::make_shared<Analysis> (*body.sources[source].analysis);
        copy->polyphonic = true;
        body.sources[source].analysis = copy;
    };

    const Case cases[] {
        { "Grid is applied automatically; edit markers or Timing Strength", [&] { rig.set (RegionRow::alignReference, 2.0f); } },
        { "Analyze Target before Preview", locked ([&] { body.sources["leadSource"].analysis.reset(); }) },
        { "Resolve source conflict before Preview", locked ([&] { body.modifications["lead"].record.conflict = true; }) },
        { "Overlapping timing events: record a monophonic Guide",
          [&]
          {
              rig.set (RegionRow::alignReference, 1.0f);
              const std::lock_guard lock (body.engineMutex);
              auto& guide = body.midiGuide;

              // Two notes of different pitch start 2 ms apart, too close to be separate events of
              // a single melody line.
              for (const auto at : { 0.5, 0.502 })
              {
                  GuideMessage on;
                  on.seconds = at;
                  on.note = at < 0.501 ? 60 : 64;
                  on.velocity = 100;
                  on.type = 1;
                  guide.messages.push_back (on);
              }

              guide.coverage.push_back ({ 0.0, 2.0, 0 });
              guide.normalise();
          } },
        { "Choose another track's ARA output", locked ([&] { body.modifications["lead"].record.guide.clear(); body.modifications["lead"].guideRegion = 0; }) },
        { "A track cannot be its own alignment Guide", locked ([&] { body.modifications["lead"].record.guide = "lead"; body.modifications["lead"].guideRegion = 0; }) },
        { "Timing alignment requires a monophonic Target", locked ([&] { polyphonic ("leadSource"); }) },
        { "Reference track analysis pending; run Preview when ready", locked ([&] { body.sources["guideSource"].analysis.reset(); }) },
        { "Reference track contains ambiguous polyphonic material", locked ([&] { polyphonic ("guideSource"); }) },
        { "Reference ARA output pending; wait for Ready before Preview", locked ([&] { body.renderSlots[rig.guideKey].renderPending = true; }) },
    };

    for (const auto& c : cases)
    {
        // Each case breaks the working rig in its own way, so the state the cases touch is copied
        // before and put back after. The settings written by rig.set belong to a modification's
        // record and are restored with it.
        decltype (body.sources) sources;
        decltype (body.modifications) modifications;
        decltype (body.renderSlots) slots;
        GuideRecord midiGuide;

        {
            const std::lock_guard lock (body.engineMutex);
            sources = body.sources;
            modifications = body.modifications;
            slots = body.renderSlots;
            midiGuide = body.midiGuide;
        }

        // Called without the mutex, because the set-up functions lock it themselves where they
        // need it.
        c.setUp();
        engine.previewAlignment (rig.leadKey);
        // No settle in between: a refusal is reported by the call itself and leaves no preview
        // pending.
        EXPECT_EQ (rig.leadStatus(), c.status);
        EXPECT_FALSE (engine.getView (rig.leadKey)->preview.valid) << c.status;

        {
            const std::lock_guard lock (body.engineMutex);
            EXPECT_FALSE (body.modifications["lead"].previewPending) << c.status;
            body.sources = sources;
            body.modifications = modifications;
            body.renderSlots = slots;
            body.midiGuide = midiGuide;
        }
    }

    // With everything in place the preview goes ahead.
    engine.previewAlignment (rig.leadKey);
    EXPECT_EQ (rig.leadStatus(), "Preparing alignment preview");
}

TEST_F (AlignmentOpsTest, GridAlignmentFollowsEveryChangeAndSaysWhenItWasLimited)
{
    ChronotoneTest::TestLink link;
    DocumentEngine engine (link);
    auto& body = engine.getImpl();

    TrackItem item;
    // No region exists at this address. It only gives the item an identity, so nothing may follow
    // the pointer.
    item.region = reinterpret_cast<const Prototype::PlaybackRegion*> ((uintptr_t) 64);
    item.modificationID = "m";
    item.sourceID = "s";
    item.trackName = "Track";
    item.playbackDuration = item.modificationDuration = 4.0;
    const auto key = item.regionKey();

    SourceSnapshot snapshot;
    snapshot.persistentID = "s";
    snapshot.revision = 2;

    // 120 bpm: a quarter every half second.
    TempoMap tempo;
    tempo.tempoEntries = { { 0.0, 0.0 }, { 1.0, 2.0 } };

    const auto anchor = [] (int64_t id, double at, bool locked)
    {
        AnchorRecord a;
        a.id = id;
        a.source = a.modified = at;
        a.locked = locked;
        return a;
    };

    const auto alignWith = [&] (std::vector<AnchorRecord> anchors)
    {
        {
            const std::lock_guard lock (body.engineMutex);
            body.modifications["m"].record.anchors = std::move (anchors);
        }

        auto settings = engine.getView (key)->record.settings;
        settings[RegionRow::alignGrid] = 0.0f;                           // quarters
        // The strength flips between 100 and 99 so that each call is a real change that sets off
        // the alignment. The second call below therefore works at 99 and the third at 100.
        settings[RegionRow::alignStrength] = settings[RegionRow::alignStrength] == 100.0f ? 99.0f : 100.0f;   // a change
        engine.setSettings (key, settings);
        return engine.getView (key);
    };

    // An empty tempo map comes first: without tempo entries the anchor has to stay at 0.6 s, and
    // the view says why.
    engine.applyModelSnapshot ({ item }, { snapshot }, {});
    auto view = alignWith ({ anchor (firstBoundaryAnchorId, 0.0, true), anchor (1, 0.6, false), anchor (secondBoundaryAnchorId, 4.0, true) });
    EXPECT_EQ (view->gridStatus, "Host tempo map unavailable; grid alignment unchanged");
    EXPECT_EQ (view->record.anchors[1].modified, 0.6);

    engine.applyModelSnapshot ({ item }, { snapshot }, tempo);
    view = alignWith ({ anchor (firstBoundaryAnchorId, 0.0, true), anchor (1, 0.6, false), anchor (secondBoundaryAnchorId, 4.0, true) });
    // The nearest quarter to 0.6 s is at 0.5 s, 0.1 s away; at 99 % a hundredth of that remains,
    // which gives 0.501 s.
    EXPECT_NEAR (view->record.anchors[1].modified, 0.5 + 0.01 * 0.1, 1.0e-9) << "99 % of the way to the quarter at 0.5 s";
    EXPECT_TRUE (view->gridStatus.isEmpty());

    // A locked anchor just before leaves too little room: the move stops an eighth of the
    // spacing after it.
    view = alignWith ({ anchor (firstBoundaryAnchorId, 0.0, true), anchor (2, 0.55, true), anchor (1, 0.6, false), anchor (secondBoundaryAnchorId, 4.0, true) });
    // The quarter at 0.5 s lies beyond the locked anchor, and reaching it would swap their order.
    // The spacing is 0.6 - 0.55 = 0.05 s, an eighth of it 0.00625 s, so the move ends at 0.55625
    // s.
    EXPECT_NEAR (view->record.anchors[2].modified, 0.55 + 0.05 * 0.125, 1.0e-9);
    EXPECT_EQ (view->gridStatus, "Grid applied with marker spacing/stretch limits");
}
