/*
 * Checks when the engine starts renders, what it publishes while they run and how callers wait for
 * them. Most tests use an engine with a made-up model and a source put in directly; two go through
 * FakeHost instead. Jobs run on a worker and their results are taken in by a timer step, so the
 * usual order is edit, wait for the worker, run a step, then look at the slot, the view or the
 * published state. The job bodies can be replaced, which lets a test hold an edited render at a
 * gate or make it fail.
 */
#include "FakeHost.h"
#include "TestSignals.h"

#include "chronotone/engine/RegionRender.h"
#include "chronotone/plugin/InstanceBinding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using ChronotoneTest::Gate;
using ChronotoneTest::TestLink;
using Clock = std::chrono::steady_clock;

namespace
{
// GoogleTest makes a new fixture for each test, so JUCE is up before the test body starts and goes
// down only after the body's locals, engines included, have been destroyed.
struct SchedulingTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

// A region's key is its address as an integer, the same form that LoneEngine imitates with
// multiples of 64.
uint64_t keyOf (const Prototype::PlaybackRegion& region) { return (uint64_t) reinterpret_cast<uintptr_t> (&region); }

// Uses the steady clock, so a change to the system time cannot upset the limits checked.
double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

/** An engine of its own with one source ("s", revision 2) whose original is put in directly,
    under items of half a second each. */
struct LoneEngine
{
    // The order of these members matters. The engine is built with the link and body refers into
    // the engine, so each comes after what it needs; destruction runs the other way and the link
    // goes last.
    TestLink link;
    DocumentEngine engine;
    DocumentEngine::Impl& body;

    explicit LoneEngine (JobBodies bodies = JobBodies::standard(), int regions = 1)
        : engine (link, std::move (bodies)), body (engine.getImpl())
    {
        SourceSnapshot snapshot;
        snapshot.persistentID = "s";
        snapshot.revision = 2;
        // 24000 samples are 0.5 s at 48 kHz, the length of each item below.
        snapshot.sampleCount = 24000;
        snapshot.channelCount = 1;

        std::vector<TrackItem> items;

        for (int i = 0; i < regions; ++i)
        {
            TrackItem item;
            // No region object stands behind this pointer. The values 64, 128 and so on serve as
            // identity alone and match what key() returns, so nothing run with this model may
            // dereference them.
            item.region = reinterpret_cast<const Prototype::PlaybackRegion*> ((uintptr_t) (i + 1) * 64);
            item.modificationID = "m" + juce::String (i + 1);
            item.sourceID = "s";
            item.regionName = "Region " + juce::String (i + 1);
            item.trackName = "Track";
            // Items start one second apart and last half a second, so they never overlap.
            item.playbackStart = i;
            item.playbackDuration = item.modificationDuration = 0.5;
            item.channelCount = 1;
            items.push_back (item);
        }

        engine.applyModelSnapshot (items, { snapshot }, {});
    }

    // Runs before the members are destroyed, which gives jobs up to 10 s to finish while the
    // engine and the link are still whole. A job held at a gate would use up all of that, so the
    // gate should be released first.
    ~LoneEngine() { body.waitUntilWorkerIdle (10000); }

    uint64_t key (int i = 1) const { return (uint64_t) (i * 64); }

    /** Installs the source's original as if its load job had run, and runs a timer step. */
    void load (std::shared_ptr<const Source> source)
    {
        {
            // Held only for the inner block, so the lock is given up again before the timer step
            // runs.
            const std::lock_guard lock (body.engineMutex);
            body.sources["s"].originalSource = std::move (source);
            // The source goes in past the engine's own calls, so the document revision has to be
            // raised by hand.
            ++body.documentRevision;
        }

        engine.runTimerStep();
    }

    void load (juce::AudioBuffer<float> audio, double rate = 48000.0) { load (ChronotoneTest::sourceOf (std::move (audio), rate)); }

    /** Changes one region setting of a region through the engine. */
    void set (int row, float value, int region = 1)
    {
        // setSettings takes the whole set, so the current one is read and changed in one row.
        // Starting from defaults would undo earlier edits.
        auto settings = engine.getView (key (region))->record.settings;
        settings[row] = value;
        engine.setSettings (key (region), settings);
    }

    // Returns a copy taken under the lock, so a test can look at it without holding up the engine.
    // The copy does not follow later changes and has to be fetched again after a timer step.
    // Asking for a region without a slot creates an empty one.
    RenderSlot slot (int region = 1)
    {
        const std::lock_guard lock (body.engineMutex);
        return body.renderSlots[key (region)];
    }

    /** A copy of what the slot publishes now. */
    PublishedRenderState published()
    {
        // The pin is held while the state is copied. If nothing has been published, the result is
        // a default state.
        const auto pin = link.slot.acquire();
        return pin ? *pin : PublishedRenderState();
    }
};

// Standard job bodies, except that edited renders stop at the gate; neutral ones pass, so loading
// works as usual. The gate is captured by reference and must outlive the engine, which is why
// tests declare it before their LoneEngine.
JobBodies gatedRenders (Gate& gate)
{
    auto bodies = JobBodies::standard();
    bodies.render = [&gate] (const EngineJob& job, EngineResult& result)
    {
        if (! job.neutral)
            gate.wait();

        // Passes the job's own cancel flag on, so a job cancelled while it was held still ends as
        // cancelled.
        result.render = renderModification (job.renderRequest, job.cancel.get());
    };
    return bodies;
}
} // namespace

//==============================================================================
TEST_F (SchedulingTest, EqualDurationsRenderNeutralAtOnceAndAStretchedRegionAsAJob)
{
    FakeHost host;
    Prototype::PlaybackRegion *equal = nullptr, *stretched = nullptr;
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 24000, 48000.0, 220.0), 48000.0);
        auto& track = host.addTrack ("Track");
        equal = &host.addRegion (host.addModification (source, "a"), &track, 0.0, 0.25);
        // Half a sample longer in playback than in the source (and a hair over, for rounding).
        stretched = &host.addRegion (host.addModification (source, "b"), &track, 1.0, 0.25 + 0.5 / 48000.0 * (1.0 + 1.0e-9), 0.0, 0.25);
    });

    ASSERT_TRUE (host.waitForIdleWorker());
    host.pump();   // installs the load and schedules

    auto& body = host.body();

    {
        // The lock ends with this block, so it is not held while settle lets the worker finish.
        const std::lock_guard lock (body.engineMutex);
        const auto& a = body.renderSlots.at (keyOf (*equal));
        ASSERT_NE (a.neutralRender, nullptr) << "made on the spot";
        EXPECT_FALSE (a.neutralPending);
        EXPECT_EQ (a.render, a.neutralRender) << "a region without edits plays its neutral render";
        EXPECT_EQ (a.renderSerial, 0u) << "and no edited render is made for it";
        EXPECT_EQ (a.neutralRender->status, "Original / neutral");

        const auto& b = body.renderSlots.at (keyOf (*stretched));
        EXPECT_TRUE (b.neutralPending) << "a stretch needs the worker";
        EXPECT_EQ (b.neutralRender, nullptr);
    }

    ASSERT_TRUE (host.settle());
    const std::lock_guard lock (body.engineMutex);
    const auto& b = body.renderSlots.at (keyOf (*stretched));
    ASSERT_NE (b.neutralRender, nullptr);
    // The playback length is 12000.5 frames and a hair more, which rounds up to 12001. This is the
    // smallest stretch that no longer counts as equal durations.
    EXPECT_EQ (b.neutralRender->length, 12001);
    EXPECT_FALSE (b.neutralPending);
}

TEST_F (SchedulingTest, AnEditGetsItsOwnRenderAndTheStateSaysWhenItIsCurrent)
{
    Gate gate;
    LoneEngine lone (gatedRenders (gate));
    lone.load (ChronotoneTest::sine (1, 24000, 48000.0, 220.0));
    // Available without waiting for the worker, because equal durations get their neutral render
    // during the timer step in load.
    const auto neutral = lone.slot().neutralRender;
    ASSERT_NE (neutral, nullptr);

    lone.set (RegionRow::alignPolarity, 1.0f);
    // Once the job has entered the gate, the render has begun and cannot finish before the
    // release, so the checks in between see a steady state.
    ASSERT_TRUE (gate.waitUntilEntered());

    auto slot = lone.slot();
    EXPECT_TRUE (slot.renderPending);
    EXPECT_EQ (lone.engine.getView (lone.key())->status, "Rendering from original source");

    auto state = lone.published();
    ASSERT_EQ (state.regions.size(), 1u);
    EXPECT_EQ (state.regions[0].render, neutral) << "the outdated render plays meanwhile";
    EXPECT_TRUE (state.regions[0].stale);
    EXPECT_TRUE (lone.engine.getView (lone.key())->renderOutdated);

    gate.release();
    ASSERT_TRUE (lone.body.waitUntilWorkerIdle (10000));
    // The finished render reaches the slot through this step; an idle worker alone is not enough.
    lone.engine.runTimerStep();

    slot = lone.slot();
    ASSERT_NE (slot.render, nullptr);
    EXPECT_NE (slot.render, neutral);
    // The edited render has samples of its own and is read directly. The neutral one has an empty
    // buffer, so its value comes from the source through sampleAt. Inverted polarity makes one the
    // negative of the other.
    EXPECT_EQ (slot.render->samples.getSample (0, 100), -neutral->sampleAt (0, 100));
    EXPECT_EQ (slot.renderRecordRevision, lone.engine.getView (lone.key())->record.revision);

    state = lone.published();
    EXPECT_EQ (state.regions[0].render, slot.render);
    EXPECT_FALSE (state.regions[0].stale);
    EXPECT_EQ (state.regions[0].neutralRender, neutral);
    EXPECT_TRUE (state.regions[0].sourceReady);
    EXPECT_FALSE (lone.engine.getView (lone.key())->renderOutdated);
    EXPECT_EQ (lone.link.notices.back(), "m1") << "the host hears of the new samples";
}

TEST_F (SchedulingTest, AFailedRenderIsRetriedOnlyAfterTheNextEdit)
{
    // Counted on the worker and read by the test, hence atomic.
    std::atomic<int> renders { 0 };
    auto bodies = JobBodies::standard();
    bodies.render = [&renders] (const EngineJob& job, EngineResult& result)
    {
        // Neutral renders are made properly and not counted, so the count covers edits alone.
        if (job.neutral)
            return (void) (result.render = renderModification (job.renderRequest, nullptr));

        ++renders;
        // Only the status is filled in. The render is handed over without samples and never marked
        // ready, which the engine takes as a failure.
        auto failed = std::make_shared<Render>();
        failed->status = "Out of memory";
        result.render = failed;
    };

    LoneEngine lone (bodies);
    lone.load (ChronotoneTest::sine (1, 24000, 48000.0, 220.0));
    lone.set (RegionRow::alignPolarity, 1.0f);

    // Each round gives the engine a fresh chance to schedule the render again. A count that stays
    // at 1 shows that the failed revision is remembered.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (lone.body.waitUntilWorkerIdle (10000));
        lone.engine.runTimerStep();
    }

    EXPECT_EQ (renders.load(), 1) << "the failed revision is not tried again";
    EXPECT_EQ (lone.engine.getView (lone.key())->status, "Out of memory");

    lone.set (RegionRow::alignPhase, 30.0f);
    ASSERT_TRUE (lone.body.waitUntilWorkerIdle (10000));
    lone.engine.runTimerStep();
    EXPECT_EQ (renders.load(), 2) << "an edit makes a new revision, which is tried";
}

TEST_F (SchedulingTest, TenMinutesOfStereoAt192kIsTooLargeToConvert)
{
    LoneEngine lone;

    // Ten minutes of stereo at 48 kHz; the samples are never touched.
    auto source = std::make_shared<Source>();
    source->revision = 2;
    // At 48 kHz this is 28.8 million frames * 2 channels * 4 bytes, about 220 MiB, which is under
    // the limit. It is allocated without being cleared.
    source->samples.setSize (2, 48000 * 600, false, false, true);
    lone.load (source);
    EXPECT_NE (lone.slot().neutralRender, nullptr);

    // Four times the rate means four times the frames: 115.2 million * 2 * 4 bytes is about 879
    // MiB, over the 768 allowed.
    lone.engine.setHostSampleRate (192000.0);

    const std::lock_guard lock (lone.body.engineMutex);
    const auto& state = lone.body.sources["s"];
    EXPECT_EQ (state.status, "Converted source exceeds 768 MiB practical limit");
    EXPECT_FALSE (state.converting);
    EXPECT_EQ (state.convertedSource, nullptr);
    EXPECT_EQ (lone.body.renderSlots[lone.key()].neutralRender, nullptr) << "none of its regions is rendered";
    // The size is checked before a job is queued, so the refusal is there at once and the test has
    // no worker to wait for.
    EXPECT_EQ (lone.body.queuedJobs(), 0);
}

TEST_F (SchedulingTest, TheHostRateConvertsAgainOnlyWhenItReallyChanges)
{
    LoneEngine lone;
    lone.load (ChronotoneTest::sine (1, 24000, 48000.0, 220.0));

    const auto convertedBefore = lone.body.sources["s"].convertedSource;
    const auto neutralBefore = lone.slot().neutralRender;
    ASSERT_NE (neutralBefore, nullptr);
    const auto generation = lone.published().generation;

    // The first value differs from 48000 by too little to count; the others are not accepted as
    // rates. In each case the converted source and the neutral render must remain the same
    // objects, which the pointer comparisons check.
    for (const auto rate : { 48000.005, std::numeric_limits<double>::quiet_NaN(), 7999.0, 384001.0 })
    {
        lone.engine.setHostSampleRate (rate);
        EXPECT_EQ (lone.body.sources["s"].convertedSource, convertedBefore) << rate;
        EXPECT_EQ (lone.slot().neutralRender, neutralBefore) << rate;
    }

    EXPECT_EQ (lone.published().generation, generation) << "nothing was published";

    // A real change drops the old conversion and the renders made from it at once, so nothing at
    // the old rate is left to play while the new conversion runs.
    lone.engine.setHostSampleRate (44100.0);

    {
        const std::lock_guard lock (lone.body.engineMutex);
        EXPECT_EQ (lone.body.sources["s"].convertedSource, nullptr);
        EXPECT_TRUE (lone.body.sources["s"].converting);
        EXPECT_EQ (lone.body.renderSlots[lone.key()].neutralRender, nullptr);
    }

    EXPECT_FALSE (lone.published().regions[0].sourceReady);

    ASSERT_TRUE (lone.body.waitUntilWorkerIdle (10000));
    // One step is enough: it takes in the converted source and makes the neutral render on the
    // spot, since the durations are equal.
    lone.engine.runTimerStep();

    const auto state = lone.published();
    ASSERT_TRUE (state.regions[0].sourceReady);
    EXPECT_EQ (state.regions[0].hostSampleRate, 44100.0);
    EXPECT_EQ (state.regions[0].source->sampleRate, 44100.0);
    ASSERT_NE (state.regions[0].neutralRender, nullptr);
    // 0.5 s at 44100 Hz is 22050 frames.
    EXPECT_EQ (state.regions[0].neutralRender->length, 22050);
    EXPECT_GT (state.generation, generation);
}

TEST_F (SchedulingTest, GenerationsRiseAndTheDiagnosticTextDescribesEveryRegion)
{
    LoneEngine lone (JobBodies::standard(), 2);
    lone.load (ChronotoneTest::sine (1, 24000, 48000.0, 220.0));

    const auto first = lone.published();
    // Only the second region is edited, so the first one's entry shows what an untouched region
    // looks like.
    lone.set (RegionRow::alignOffset, 20.0f, 2);
    const auto second = lone.published();

    EXPECT_GT (second.generation, first.generation);
    EXPECT_EQ (second.sourceCount, 1);
    EXPECT_EQ (second.trackCount, 1);
    EXPECT_EQ (second.tempoAvailable, 0);

    // Spelled out in full, so any change of wording or layout shows. The token is the link's
    // address in hex, and the number after "revision" is the published generation, not the
    // revision of a record.
    const auto expectedText = "Document token " + juce::String::toHexString ((juce::pointer_sized_int) &lone.link)
                            + " | revision " + juce::String (second.generation) + "\nSources 1 / sequences 1 / tempo points 0\n"
                            + "\nTrack / Region 1\nSource ID s | modification ID m1\nPlayback 0.000000 + 0.500000 s; source 0.000000 + 0.500000 s\n"
                            + "48000 Hz prepared | Original source pending\n"
                            + "\nTrack / Region 2\nSource ID s | modification ID m2\nPlayback 1.000000 + 0.500000 s; source 0.000000 + 0.500000 s\n"
                            + "48000 Hz prepared | Original source pending\n";
    EXPECT_EQ (second.diagnosticText, expectedText);
    std::cout << second.diagnosticText;

    // A 20 ms offset carries the second region 20 ms past its end.
    EXPECT_NEAR (second.regions[1].tail, 0.02, 1.0e-6);
    EXPECT_EQ (second.regions[1].head, 0.0);
    EXPECT_NEAR (lone.link.tail, 0.02, 1.0e-6);
}

TEST_F (SchedulingTest, HeadAndTailFollowTheOffsetAndTheAnchors)
{
    LoneEngine lone;
    lone.load (ChronotoneTest::sine (1, 48000, 48000.0, 220.0));   // the region is its first half
    const auto key = lone.key();

    EXPECT_EQ (lone.engine.getItemHeadAndTail (key), std::make_pair (0.0, 0.0));
    // No region has this key, since the keys here are multiples of 64. An unknown key gives zeros
    // and no error.
    EXPECT_EQ (lone.engine.getItemHeadAndTail (12345), std::make_pair (0.0, 0.0));

    // 15 ms earlier puts the start before the region, which gives a head of 0.015 s and no tail.
    lone.set (RegionRow::alignOffset, -15.0f);
    auto [head, tail] = lone.engine.getItemHeadAndTail (key);
    EXPECT_NEAR (head, 0.015, 1.0e-6);
    EXPECT_EQ (tail, 0.0);

    // An anchor that moves the audio before the region's end earlier pulls the end in.
    lone.set (RegionRow::alignOffset, 0.0f);
    // The boundary anchors lie at 0 and 1 s, the ends of the source and not of the region. The
    // region's end at 0.5 s now sounds at 0.2 + 0.25 * 0.8 / 0.75, about 0.467 s. That is before
    // the region ends, and the tail is held at zero instead of going negative.
    ASSERT_TRUE (lone.engine.addAnchor (key, 0.25, 0.2));
    std::tie (head, tail) = lone.engine.getItemHeadAndTail (key);
    EXPECT_EQ (head, 0.0);
    EXPECT_EQ (tail, 0.0);
    // Index 1 is the anchor just added, which stands between the two boundary anchors.
    ASSERT_TRUE (lone.engine.moveAnchor (key, lone.engine.getView (key)->record.anchors[1].id, 0.3, true));
    std::tie (head, tail) = lone.engine.getItemHeadAndTail (key);
    // From the anchor (0.25 s, now at 0.3 s) to the end (1 s, unmoved), 0.75 s of source fill 0.7
    // s. The region's end, 0.25 s past the anchor, sounds at about 0.533 s, so the tail is about
    // 0.033 s.
    EXPECT_NEAR (tail, 0.3 + 0.25 * 0.7 / 0.75 - 0.5, 1.0e-9) << "the region's end now sounds later";
}

//==============================================================================
TEST_F (SchedulingTest, AWaitLetsTheEnginesOtherCallersIn)
{
    Gate gate;
    LoneEngine lone (gatedRenders (gate));
    lone.load (ChronotoneTest::sine (1, 24000, 48000.0, 220.0));
    lone.set (RegionRow::alignPolarity, 1.0f);
    ASSERT_TRUE (gate.waitUntilEntered());

    std::atomic<bool> done { false };
    // From here to the join only EXPECT may be used. An ASSERT would return while the thread is
    // still joinable, and destroying it then ends the whole program.
    std::thread waiter ([&] { lone.engine.waitForPreparedRenders (60.0); done = true; });
    // Gives the thread time to get into its wait; the count of waits at the end confirms that it
    // did.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    // If the wait kept other callers out, this call would hang until the 60 s ran out, because the
    // gate is opened only afterwards. The 2 s limit tells the two apart and still leaves room for
    // a slow machine.
    const auto start = Clock::now();
    const auto view = lone.engine.getView (lone.key());
    const auto took = secondsSince (start);
    std::cout << "an engine call during a wait took " << took * 1000.0 << " ms\n";
    EXPECT_LT (took, 2.0);
    EXPECT_FALSE (done.load()) << "the wait goes on";
    EXPECT_TRUE (view->renderOutdated);

    gate.release();
    waiter.join();
    EXPECT_FALSE (lone.engine.offlineRenderFailed.load()) << "everything was ready in the end";
    EXPECT_FALSE (lone.engine.getView (lone.key())->renderOutdated);
    EXPECT_EQ (lone.body.renderWaits.load(), 1);
}

TEST_F (SchedulingTest, AWaitThatRunsOutIsReportedBeforeTheBounce)
{
    Gate gate;
    LoneEngine lone (gatedRenders (gate));
    lone.load (ChronotoneTest::sine (1, 24000, 48000.0, 220.0));
    lone.set (RegionRow::alignPolarity, 1.0f);
    ASSERT_TRUE (gate.waitUntilEntered());

    const auto start = Clock::now();
    // The gate is closed, so the render cannot arrive and the wait has to use up its whole 0.2 s.
    lone.engine.waitForPreparedRenders (0.2);
    const auto took = secondsSince (start);
    // Slightly below 0.2 s, to allow for the granularity of timers.
    EXPECT_GE (took, 0.19);
    EXPECT_LT (took, 5.0);

    EXPECT_TRUE (lone.engine.offlineRenderFailed.load());
    const auto view = lone.engine.getView (lone.key());
    EXPECT_TRUE (view->offlineRenderFailed);
    EXPECT_EQ (view->status, "OFFLINE RENDER FAILED: prepared edit unavailable; wait for Ready and render again");
    EXPECT_TRUE (lone.published().diagnosticText.endsWith ("\nNot prepared for offline render: Track / Region 1\n"))
        << lone.published().diagnosticText;

    // The alert is checked as data, without a window being opened. Its message must be the same
    // text as the view's status.
    const auto alert = DocumentEngine::Impl::offlineRenderAlert();
    EXPECT_EQ (alert.getTitle(), "Chronotone render unavailable");
    EXPECT_EQ (alert.getMessage(), view->status);
    EXPECT_EQ (alert.getIconType(), juce::MessageBoxIconType::WarningIcon);

    gate.release();
    ASSERT_TRUE (lone.body.waitUntilWorkerIdle (10000));
    lone.engine.runTimerStep();

    // The next edit clears the report.
    lone.set (RegionRow::alignPhase, 10.0f);
    EXPECT_FALSE (lone.engine.offlineRenderFailed.load());
    EXPECT_FALSE (lone.published().diagnosticText.contains ("Not prepared"));
}

TEST_F (SchedulingTest, AWaitEndsAtOnceWhenNothingMoreCanArrive)
{
    // One situation in which waiting longer would bring nothing. setUp puts a loaded engine into
    // it, and prepared says whether the wait should end in success or report a failure.
    struct Case
    {
        const char* what;
        std::function<void (LoneEngine&)> setUp;
        bool prepared;
    };

    auto failing = JobBodies::standard();
    failing.render = [] (const EngineJob& job, EngineResult& result)
    {
        // The neutral render is real, so the first case has something prepared to find.
        if (job.neutral)
            return (void) (result.render = renderModification (job.renderRequest, nullptr));

        auto refused = std::make_shared<Render>();
        refused->status = "Pitch change exceeds supported +/-36 semitone range";
        result.render = refused;
    };

    const Case cases[] {
        { "everything prepared", [] (LoneEngine&) {}, true },
        { "the edited render failed",
          [] (LoneEngine& lone)
          {
              // No timer step is run here, so the wait itself has to find out that the render
              // failed.
              lone.set (RegionRow::alignPolarity, 1.0f);
              lone.body.waitUntilWorkerIdle (10000);
          },
          false },
        { "a MIDI guide is being recorded",
          [] (LoneEngine& lone)
          {
              {
                  // The flag is set directly, under the lock. The block ends before the edit
                  // below, which goes through the engine's own calls and must not run with the
                  // lock held.
                  const std::lock_guard lock (lone.body.engineMutex);
                  lone.body.recording = true;
              }
              lone.set (RegionRow::pitchMode, 2.0f);
              EXPECT_EQ (lone.engine.getView (lone.key())->status, "Recording MIDI Guide; render prepares when recording stops");
              EXPECT_FALSE (lone.slot().renderPending);
          },
          false },
    };

    for (const auto& c : cases)
    {
        // A new engine for each case, so that a failure or the recording flag does not carry over.
        LoneEngine lone (failing);
        lone.load (ChronotoneTest::sine (1, 24000, 48000.0, 220.0));
        c.setUp (lone);

        const auto start = Clock::now();
        // The wait may last 30 s and is expected to end within 5, so giving up early can be told
        // from running out of time.
        lone.engine.waitForPreparedRenders (30.0);
        EXPECT_LT (secondsSince (start), 5.0) << c.what;
        EXPECT_EQ (lone.engine.offlineRenderFailed.load(), ! c.prepared) << c.what;
    }
}

TEST_F (SchedulingTest, AnOfflinePrepareWaitsOnce)
{
    FakeHost host;
    // Nothing pumps the host after this edit, so the source may still have to be loaded when the
    // offline prepare begins.
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 4800, 48000.0, 220.0), 48000.0);
        host.addRegion (host.addModification (source, "m"), &host.addTrack ("Track"), 0.0, 0.1);
    });

    // One processor with both renderer roles, so that the count below shows whether a single
    // prepare waits once or once for each role.
    auto& player = host.addProcessor (Prototype::InstanceBinding::playbackRendererRole | Prototype::InstanceBinding::editorRendererRole);
    EXPECT_EQ (host.body().renderWaits.load(), 0) << "a realtime prepare does not wait";

    // Has to come before prepareToPlay, where the choice between waiting and not waiting is made.
    player.setNonRealtime (true);
    player.prepareToPlay (48000.0, 512);
    EXPECT_EQ (host.body().renderWaits.load(), 1);
    EXPECT_FALSE (host.engine().offlineRenderFailed.load()) << "the source was loaded and its neutral render made during the wait";

    // A renderer told on its own that the host renders offline waits by itself.
    player.getBinding().getPlaybackRenderer()->prepareToPlay (48000.0, 512, 2, juce::AudioProcessor::singlePrecision, true);
    // The count goes from 1 to 2: the renderer, called without its processor, makes one wait of
    // its own.
    EXPECT_EQ (host.body().renderWaits.load(), 2);
}
