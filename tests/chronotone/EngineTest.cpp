/*
 * Drives a DocumentEngine through a fake host and checks the path from an arrangement change to
 * what the user sees. A finished edit cycle syncs the model into the engine, which queues jobs for
 * a worker thread; a later timer step on the calling thread installs their results and updates
 * records, statuses and host notices. Tests therefore settle or pump the host before they look at
 * a job's outcome. Some replace the job bodies or hold a read to stop the worker at a known point.
 * The engine's state is guarded by engineMutex and the queue of results by jobMutex.
 */
#include "FakeHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using ChronotoneTest::SampleAccess;
using ChronotoneTest::TestLink;
using ChronotoneTest::Gate;

namespace
{
struct EngineTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

// Makes up an address with no object behind it. It can serve as a region key but must not be
// dereferenced, and n must not be 0 if the region is to differ from a null one.
const Prototype::PlaybackRegion* fakeRegion (uintptr_t n) { return reinterpret_cast<const Prototype::PlaybackRegion*> (n * 64); }

// One second long in both playback and modification time, so that the item is usable. Passing the
// same number again gives the same region key.
TrackItem itemOf (uintptr_t region, const juce::String& modification, const juce::String& source)
{
    TrackItem item;
    item.region = fakeRegion (region);
    item.modificationID = modification;
    item.sourceID = source;
    item.trackName = "Track";
    item.playbackDuration = item.modificationDuration = 1.0;
    return item;
}

// A source the engine doesn't know gives a readable placeholder instead of a null dereference, so
// a failed expectation shows what was missing.
juce::String statusOf (FakeHost& host, const juce::String& id)
{
    const std::lock_guard lock (host.body().engineMutex);
    const auto* state = host.sourceState (id);
    return state != nullptr ? state->status : juce::String ("(no state)");
}

uint64_t keyOf (const Prototype::PlaybackRegion& region) { return (uint64_t) reinterpret_cast<uintptr_t> (&region); }

/** Content whose tempo cannot be read: the host call fails. */
struct FailingContent final : Prototype::MusicalContextContent
{
    // Has to be true, or the sync would have no reason to reach the read that throws.
    bool hasTempoEntries() const override { return true; }
    std::vector<TempoEntry> readTempoEntries() const override { throw std::runtime_error ("content reader failed"); }
    bool hasBarSignatures() const override { return false; }
    std::vector<BarSignature> readBarSignatures() const override { return {}; }
};
} // namespace

//==============================================================================
TEST_F (EngineTest, AnEditCycleSyncsOnceAtItsEnd)
{
    FakeHost host;
    // The cycle is opened by hand instead of through edit, so the counters can be looked at while
    // it is still open.
    host.beginEdit();
    auto& source = host.addSource ("s", ChronotoneTest::sine (2, 4800, 48000.0, 440.0), 48000.0);
    host.addRegion (host.addModification (source, "m"), &host.addTrack ("Track"), 0.0, 0.1);
    host.changeContent (source, true);
    EXPECT_EQ (host.document().counters.modelSyncs.load(), 0) << "nothing syncs while the host edits";
    EXPECT_FALSE (host.document().stateValid.load());
    host.endEdit();

    // Several objects and a content change were reported, yet the sync happens a single time, when
    // the cycle closes.
    EXPECT_EQ (host.document().counters.modelSyncs.load(), 1);
    // Key 0 matches no region, and the view then describes the first item. Tests use it when they
    // don't care which region is selected.
    EXPECT_EQ (host.engine().getView (0)->items.size(), 1u);
}

TEST_F (EngineTest, SourceRevisionsFollowTheFormatAndTheSamples)
{
    FakeHost host;
    Prototype::AudioSource* source = nullptr;
    host.edit ([&]
    {
        source = &host.addSource ("s", ChronotoneTest::sine (2, 48000, 48000.0, 440.0), 48000.0);
        host.addRegion (host.addModification (*source, "m"), &host.addTrack ("Track"), 0.0, 0.5);
    });

    EXPECT_EQ (host.document().getSourceRevision ("s"), 2) << "a source seen for the first time";
    // The signature joins the rate with six decimals, the sample count and the channel count. The
    // two leading strings of the properties don't appear in it, so a rename alone is no new
    // format.
    EXPECT_EQ (Prototype::DocumentCore::formatSignature (source->getProperties()), "48000.000000:48000:2");
    EXPECT_EQ (Prototype::DocumentCore::formatSignature ({ "x", "x", 44100.25, 7, 1 }), "44100.250000:7:1");

    // An empty edit cycle still causes a sync, which shows that syncing again doesn't raise a
    // revision.
    host.edit ([] {});
    EXPECT_EQ (host.document().getSourceRevision ("s"), 2) << "an unchanged format keeps the revision";

    // A new length raises it, and the samples of the new revision are loaded again.
    host.edit ([&]
    {
        auto properties = source->getProperties();
        properties.sampleCount = 47000;
        host.document().updateAudioSourceProperties (*source, properties);
    });
    EXPECT_EQ (host.document().getSourceRevision ("s"), 3);

    // A change of the samples raises it once more and cancels the source's load.
    CancelFlag latest;
    {
        const std::lock_guard lock (host.body().engineMutex);
        // The flag is shared, so this copy stays readable after the engine has moved on to the
        // next load.
        latest = host.sourceState ("s")->loadCancel;
    }

    ASSERT_NE (latest, nullptr);
    host.changeContent (*source);
    EXPECT_EQ (host.document().getSourceRevision ("s"), 4);
    EXPECT_TRUE (isRaised (latest));

    // With true the host says that something about the source changed but not its signal.
    host.changeContent (*source, true);
    EXPECT_EQ (host.document().getSourceRevision ("s"), 4) << "an unchanged signal is no new revision";

    ASSERT_TRUE (host.settle());
    const auto* state = host.sourceState ("s");
    ASSERT_NE (state->originalSource, nullptr);
    // The source was replaced twice while loads could be under way; what remains is the latest
    // revision with the new length of 47000.
    EXPECT_EQ (state->originalSource->revision, 4);
    EXPECT_EQ (state->originalSource->frameCount(), 47000);
    EXPECT_EQ (state->status, "Original source ready");
}

TEST_F (EngineTest, ItemsLeaveOutUnusableRegionsAndRegionsOutsideTracks)
{
    FakeHost host;
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 480, 48000.0, 440.0), 48000.0);
        auto& modification = host.addModification (source, "m");
        auto& track = host.addTrack ("");
        auto& other = host.addTrack ("Other");
        host.addRegion (modification, &other, 5.0, 1.0, 0.0, {}, "Later track");
        host.addRegion (modification, &track, 0.0, 1.0, 0.0, {}, "");
        // Left out for its length of 7200 s. The next three are left out for a start that is not a
        // number, an empty duration and a missing track, so two of the six regions remain.
        host.addRegion (modification, &track, 0.0, 7200.0);
        host.addRegion (modification, &track, 0.0, 1.0, std::numeric_limits<double>::quiet_NaN());
        host.addRegion (modification, &track, 0.0, 0.0);
        host.addRegion (modification, nullptr, 0.0, 1.0, 0.0, {}, "No track");
    });

    const auto items = host.engine().getView (0)->items;
    ASSERT_EQ (items.size(), 2u);
    // An empty name is replaced by a visible placeholder, for regions and tracks alike. The items
    // also don't come in the order in which the regions were added.
    EXPECT_EQ (items[0].regionName, "(unnamed)");
    EXPECT_EQ (items[0].trackName, "(unnamed)");
    EXPECT_EQ (items[1].regionName, "Later track");
    EXPECT_EQ (items[1].sampleRate, 48000.0);
    EXPECT_EQ (items[1].channelCount, 1);
}

TEST_F (EngineTest, OnlyTheFirstContextWithTempoEntriesCounts)
{
    using Content = Prototype::StoredMusicalContent;
    FakeHost host;
    host.edit ([&]
    {
        auto& doc = host.document();
        // A context without tempo doesn't end the search, and its 3/4 signature is still
        // collected. The next context supplies the tempo as well as the 6/8 signature, which makes
        // two signatures in all.
        doc.createMusicalContext ("no tempo", std::make_shared<Content> (std::nullopt, std::vector<BarSignature> { { 0.0, 3, 4 } }));
        doc.createMusicalContext ("tempo", std::make_shared<Content> (
            std::vector<TempoEntry> { { 0.0, 0.0 }, { std::numeric_limits<double>::quiet_NaN(), 1.0 }, { 2.0, 4.0 } },
            std::vector<BarSignature> { { 4.0, 6, 8 } }));
        doc.createMusicalContext ("ignored", std::make_shared<Content> (std::vector<TempoEntry> { { 0.0, 0.0 }, { 1.0, 1.0 } }, std::nullopt));

        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 480, 48000.0, 440.0), 48000.0);
        host.addRegion (host.addModification (source, "m"), &host.addTrack ("Track"), 0.0, 0.01);
    });

    const auto view = host.engine().getView (0);
    ASSERT_EQ (view->tempoEntries.size(), 2u);
    // The entry with the time that is not a number has been dropped, so the third entry moved up.
    // Four quarters in two seconds is 120 per minute; the ignored context would have given 60.
    EXPECT_EQ (view->tempoEntries[1].seconds, 2.0);
    EXPECT_EQ (view->tempoEntries[1].quarters, 4.0);
    ASSERT_EQ (view->barSignatures.size(), 2u);
    EXPECT_EQ (view->barSignatures[0].numerator, 3);
    EXPECT_EQ (view->barSignatures[1].denominator, 8);
}

TEST_F (EngineTest, CountersStartAtTheirFirstValues)
{
    FakeHost host;
    Prototype::PlaybackRegion* region = nullptr;
    host.edit ([&]
    {
        // Without sample access no load runs, so the settings change below is the first thing to
        // draw a record revision.
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 480, 48000.0, 440.0), 48000.0, {}, false);
        region = &host.addRegion (host.addModification (source, "m"), &host.addTrack ("Track"), 0.0, 0.01);
    });

    RegionSettings settings;
    settings[RegionRow::pitchStrength] = 10.0f;
    host.engine().setSettings (keyOf (*region), settings);
    EXPECT_EQ (host.engine().getView (keyOf (*region))->record.revision, 11u) << "record revisions start at 11";

    auto& body = host.body();
    const std::lock_guard lock (body.engineMutex);
    // The two calls show both the first value and the step of one. The revision continues at 12
    // because the settings change took 11.
    EXPECT_EQ (body.nextElement(), 1000000);
    EXPECT_EQ (body.nextElement(), 1000001);
    EXPECT_EQ (body.nextRevision(), 12u);
}

TEST_F (EngineTest, SettingsThatDoNotChangeAreNotStored)
{
    FakeHost host;
    Prototype::PlaybackRegion* region = nullptr;
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 480, 48000.0, 440.0), 48000.0, {}, false);
        region = &host.addRegion (host.addModification (source, "m"), &host.addTrack ("Track"), 0.0, 0.01);
    });

    RegionSettings almost;
    // A difference this small counts as no change, so rounding in a control doesn't create a new
    // revision. The record keeps 1, the revision of one that has not been edited.
    almost[RegionRow::pitchTransition] += 0.000005f;
    host.engine().setSettings (keyOf (*region), almost);
    EXPECT_EQ (host.engine().getView (keyOf (*region))->record.revision, 1u);

    // Drops the notices from building the arrangement, so the counts below belong to the one real
    // change.
    host.modificationNotices.clear();
    almost[RegionRow::pitchTransition] = 90.0f;
    host.engine().setSettings (keyOf (*region), almost);
    EXPECT_EQ (host.engine().getView (keyOf (*region))->record.settings[RegionRow::pitchTransition], 90.0f);
    ASSERT_EQ (host.modificationNotices.size(), 1u);
    EXPECT_EQ (host.modificationNotices[0].first, "m");
    EXPECT_EQ (host.modificationNotices[0].second, 30);
    EXPECT_EQ (host.regionNotices.size(), 1u);
}

//==============================================================================
TEST_F (EngineTest, QueuedRendersForOneRegionAndKindRunOnce)
{
    // These locals are used by the job bodies on the worker thread. They are declared before the
    // engine so that they are destroyed after it, when the worker can no longer touch them.
    Gate gate;
    std::mutex lock;
    std::vector<std::pair<uint64_t, bool>> rendered;   // serial, neutral

    JobBodies bodies;
    // The load body holds the worker at the gate, so the renders submitted meanwhile have to wait
    // in the queue, where one can replace another.
    bodies.load = [&] (const EngineJob&, EngineResult&) { gate.wait(); };
    bodies.render = [&] (const EngineJob& job, EngineResult& result)
    {
        // The body runs on the worker thread while the test owns the list, so both sides take this
        // lock.
        const std::lock_guard guard (lock);
        rendered.emplace_back (job.serial, job.neutral);
        auto render = std::make_shared<Render>();
        render->ready = true;
        result.render = render;
    };

    TestLink link;
    DocumentEngine engine (link, bodies);
    auto& body = engine.getImpl();

    const auto render = [] (uint64_t region, uint64_t serial, bool neutral)
    {
        EngineJob job;
        job.kind = EngineJob::render;
        job.region = region;
        job.serial = serial;
        job.neutral = neutral;
        return job;
    };

    // Jobs are submitted with engineMutex held. It stays held to the end of the test, so the
    // worker has to be able to finish its jobs without it.
    const std::lock_guard engineLock (body.engineMutex);
    EngineJob busy;
    body.submitJob (busy);
    // Without this wait the worker might still be idle when the first render arrives and run it
    // before it could be replaced.
    ASSERT_TRUE (gate.waitUntilEntered());

    auto first = render (7, 1, false);
    // The flag is copied before the job is moved away; it is shared, so the copy sees the engine
    // raise it.
    const auto firstCancel = first.cancel;
    body.submitJob (std::move (first));
    body.submitJob (render (7, 2, true));
    body.submitJob (render (8, 3, false));
    // Same region and kind as serial 1, so it takes that render's place. It runs after serials 2
    // and 3, which means it joined the end of the queue and did not inherit the old position.
    body.submitJob (render (7, 4, false));

    EXPECT_TRUE (isRaised (firstCancel)) << "the replaced render is cancelled";
    gate.release();
    ASSERT_TRUE (body.waitUntilWorkerIdle (10000));

    const std::lock_guard guard (lock);
    const std::vector<std::pair<uint64_t, bool>> expected { { 2, true }, { 3, false }, { 4, false } };
    EXPECT_EQ (rendered, expected) << "the neutral and the other region's renders stay, in order";
}

TEST_F (EngineTest, StoppingTheEngineLeavesQueuedJobsUnrun)
{
    std::atomic<int> analyses { 0 };
    Gate started;

    JobBodies bodies;
    bodies.load = [&] (const EngineJob& job, EngineResult&)
    {
        started.wait();   // opened at once; marks the job as running

        // The load ends only when its flag is raised, so an engine that failed to cancel it while
        // stopping would hang here.
        while (! isRaised (job.cancel))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    bodies.analyse = [&] (const EngineJob&, EngineResult&) { ++analyses; };
    started.release();

    TestLink link;
    // Held by pointer so that the engine can be destroyed in the middle of the test.
    auto engine = std::make_unique<DocumentEngine> (link, bodies);

    {
        // The running load's flag is the source's, which stopping the engine raises.
        auto& body = engine->getImpl();
        // The lock lives in this block only and has to be released before engine.reset() destroys
        // the state it guards.
        const std::lock_guard lock (body.engineMutex);
        EngineJob load;
        body.sources["s"].loadCancel = load.cancel;
        body.submitJob (load);
        EngineJob analyse;
        analyse.kind = EngineJob::analyse;
        body.submitJob (analyse);
    }

    // Once the load is known to be running, the analysis must still be waiting behind it, which is
    // the situation the test is about.
    ASSERT_TRUE (started.waitUntilEntered());
    engine.reset();
    EXPECT_EQ (analyses.load(), 0);
}

TEST_F (EngineTest, AThrowingJobBodyFailsItsKindOnceWithoutEndingTheProgram)
{
    struct Case { SampleAccess::Fault fault; const char* status; };
    const Case cases[] {
        { SampleAccess::Fault::throwOutOfMemory, "Out of memory" },
        { SampleAccess::Fault::throwOther, "Job failed" },
        { SampleAccess::Fault::fail, "Original source read failed" },
    };

    for (const auto& c : cases)
    {
        FakeHost host;
        Prototype::AudioSource* source = nullptr;
        // The cycle is opened by hand because the fault has to be in place before endEdit, which
        // is where the load is started.
        host.beginEdit();
        source = &host.addSource ("s", ChronotoneTest::sine (1, 30000, 48000.0, 440.0), 48000.0);
        host.accessOf (*source).fault = c.fault;
        host.addRegion (host.addModification (*source, "m"), &host.addTrack ("Track"), 0.0, 0.5);
        host.endEdit();

        ASSERT_TRUE (host.settle()) << c.status;
        // An exception becomes the source's status text, with running out of memory told apart
        // from other exceptions, while a read that merely reports failure has a text of its own.
        EXPECT_EQ (statusOf (host, "s"), c.status);
        EXPECT_TRUE (host.sourceState ("s")->loadFailed);
        EXPECT_EQ (host.sourceState ("s")->originalSource, nullptr);

        // The number of reads is compared across several more timer steps; another attempt at the
        // load would add to it.
        const auto reads = host.accessOf (*source).reads().size();
        host.pump (5);
        ASSERT_TRUE (host.waitForIdleWorker());
        EXPECT_EQ (host.accessOf (*source).reads().size(), reads) << "a failed load is not retried";
        EXPECT_EQ (host.engine().getView (0)->status, c.status);
    }
}

TEST_F (EngineTest, ThrowingBodiesOfEveryKindComeBackAsResults)
{
    JobBodies bodies;
    const auto thrower = [] (const EngineJob&, EngineResult&) { throw std::bad_alloc(); };
    // The five kinds from 0 to 4 get the throwing body. Kind 5, submitted in the loop below as
    // well, has none.
    bodies.load = bodies.convert = bodies.analyse = bodies.render = bodies.preview = thrower;

    TestLink link;
    DocumentEngine engine (link, bodies);
    auto& body = engine.getImpl();

    {
        const std::lock_guard lock (body.engineMutex);

        for (int kind = 0; kind <= 5; ++kind)
        {
            EngineJob job;
            job.kind = kind;
            body.submitJob (job);
        }
    }

    // No timer step runs in this test, so the results stay in the queue where they can be
    // inspected.
    ASSERT_TRUE (body.waitUntilWorkerIdle (10000));
    const std::lock_guard lock (body.jobMutex);
    ASSERT_EQ (body.resultQueue.size(), 6u);

    // One worker takes the jobs in the order they were submitted, so a result's position equals
    // its kind.
    for (int kind = 0; kind <= 4; ++kind)
        EXPECT_EQ (body.resultQueue[(size_t) kind].error, "Out of memory") << kind;

    EXPECT_EQ (body.resultQueue[5].error, "Job failed") << "a kind without a body";
    // This result carries the text in its preview too, so whoever reads only the preview learns of
    // the failure.
    EXPECT_EQ (body.resultQueue[4].preview.status, "Out of memory");
}

TEST_F (EngineTest, AFailedRenderIsKeptFromRetryingItsRecord)
{
    JobBodies bodies;
    bodies.render = [] (const EngineJob&, EngineResult&) { throw std::bad_alloc(); };

    TestLink link;
    DocumentEngine engine (link, bodies);
    auto& body = engine.getImpl();

    SourceSnapshot snapshot;
    snapshot.persistentID = "s";
    snapshot.revision = 2;
    // The model is handed to the engine directly, without a host, which leaves one item and one
    // source at revision 2.
    engine.applyModelSnapshot ({ itemOf (1, "m", "s") }, { snapshot }, {});

    {
        const std::lock_guard lock (body.engineMutex);
        // The job repeats the source revision, record revision and serial that the engine holds at
        // this moment, so its result belongs to the current state and not to an outdated one.
        EngineJob job;
        job.kind = EngineJob::render;
        job.region = itemOf (1, "m", "s").regionKey();
        job.sourceID = "s";
        job.sourceRevision = 2;
        job.modificationID = "m";
        job.recordRevision = body.modifications["m"].record.revision;
        // The serial is drawn once and stored in both the slot and the job; two separate calls
        // would give two different numbers.
        job.serial = body.renderSlots[job.region].renderSerial = body.nextSerial();
        body.renderSlots[job.region].renderPending = true;
        body.submitJob (job);
    }

    ASSERT_TRUE (body.waitUntilWorkerIdle (10000));
    // The worker only queues its result. This step installs it, so without it the slot would still
    // be pending.
    engine.runTimerStep();

    const std::lock_guard lock (body.engineMutex);
    const auto& slot = body.renderSlots.at (itemOf (1, "m", "s").regionKey());
    EXPECT_FALSE (slot.renderPending);
    // The failure is remembered with the record's revision. Any later edit gives the record a new
    // revision, which no longer matches the failed one.
    EXPECT_EQ (slot.failedRecordRevision, body.modifications["m"].record.revision);
    EXPECT_EQ (body.modifications["m"].status, "Out of memory");
}

TEST_F (EngineTest, AThrowingSyncSilencesTheDocumentAndSaysWhy)
{
    FakeHost host;
    Prototype::MusicalContext* context = nullptr;
    host.edit ([&]
    {
        context = &host.document().createMusicalContext ("Song", std::make_shared<Prototype::StoredMusicalContent>());
        // Without sample access the source stays pending, which gives the recovered sync at the
        // end a known status to return to.
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 480, 48000.0, 440.0), 48000.0, {}, false);
        host.addRegion (host.addModification (source, "m"), &host.addTrack ("Track", context), 0.0, 0.01);
    });
    EXPECT_EQ (host.document().counters.modelSyncs.load(), 1);

    host.edit ([&] { host.document().updateMusicalContextContent (*context, std::make_shared<FailingContent>()); });
    // The exception doesn't leave the edit cycle. It shows as an invalid state, a sync that isn't
    // counted and a text in the view.
    EXPECT_FALSE (host.document().stateValid.load());
    EXPECT_EQ (host.document().counters.modelSyncs.load(), 1);
    EXPECT_EQ (host.engine().getView (0)->status, "Host model sync failed; edit the arrangement to retry");

    // Content that can be read again is all the recovery needs: the next cycle syncs and the
    // failure text disappears.
    host.edit ([&] { host.document().updateMusicalContextContent (*context, std::make_shared<Prototype::StoredMusicalContent>()); });
    EXPECT_EQ (host.document().counters.modelSyncs.load(), 2);
    EXPECT_EQ (host.engine().getView (0)->status, "Original source pending");
}

//==============================================================================
TEST_F (EngineTest, SourceStatusesFromPendingToReady)
{
    FakeHost host;
    Prototype::AudioSource* source = nullptr;
    Prototype::AudioSource* locked = nullptr;
    host.beginEdit();
    source = &host.addSource ("a", ChronotoneTest::sine (2, 20000, 48000.0, 440.0), 48000.0);
    locked = &host.addSource ("b", ChronotoneTest::sine (2, 20000, 48000.0, 440.0), 48000.0, {}, false);
    host.addRegion (host.addModification (*source, "m"), &host.addTrack ("Track"), 0.0, 0.2);
    // The first read is held before the cycle ends, so the load can't finish before its loading
    // text has been checked.
    host.accessOf (*source).hold();
    host.endEdit();

    EXPECT_EQ (statusOf (host, "a"), "Loading original source");
    EXPECT_EQ (statusOf (host, "b"), "Original source pending") << "without samples access nothing loads";
    EXPECT_EQ (host.engine().getView (0)->status, "Loading original source");

    host.accessOf (*source).release();
    ASSERT_TRUE (host.settle());
    EXPECT_EQ (statusOf (host, "a"), "Original source ready");
    EXPECT_EQ (host.engine().getView (0)->status, "Original source ready");
    EXPECT_TRUE (host.engine().getView (0)->sourceLoaded);
    // Both pointers name the same object, so a source already at the host rate isn't stored twice.
    EXPECT_EQ (host.sourceState ("a")->convertedSource, host.sourceState ("a")->originalSource) << "already at the host rate";

    // Samples access granted later: the source loads then.
    host.setSamplesAccess (*locked, true);
    ASSERT_TRUE (host.settle());
    EXPECT_EQ (statusOf (host, "b"), "Original source ready");

    // A job that finds no sample access says so.
    EngineJob job;
    EngineResult result {};
    result.job = job;
    loadOriginalSource (job, result);
    EXPECT_EQ (result.error, "Host source sample access unavailable");
}

TEST_F (EngineTest, FormatLimitsOfALoad)
{
    struct Case { double rate; int64_t length; int channels; bool loads; };
    // The limits themselves are allowed: 900 s, which is 7200000 samples at 8 kHz, and 384 kHz.
    // One sample or 1 Hz more is refused, as are three channels and 7999 Hz.
    const Case cases[] {
        { 8000.0, 7200000, 1, true },     // exactly 900 s
        { 8000.0, 7200001, 1, false },    // one sample more
        { 48000.0, 4800, 3, false },
        { 7999.0, 4800, 1, false },
        { 384001.0, 4800, 1, false },
        { 384000.0, 4800, 2, true },
    };

    for (const auto& c : cases)
    {
        FakeHost host;

        {
            // The host runs at the source's rate: nothing is converted after the load.
            const std::lock_guard lock (host.body().engineMutex);
            host.body().hostSampleRate = c.rate;
        }

        host.edit ([&]
        {
            auto& source = host.addSilentSource ("s", c.rate, c.length, c.channels);
            host.addRegion (host.addModification (source, "m"), &host.addTrack ("Track"), 0.0, 0.1);
        });

        // Given a longer timeout because the largest case reads 7.2 million samples.
        ASSERT_TRUE (host.settle (30000));
        const auto* state = host.sourceState ("s");
        const auto what = juce::String (c.rate) + " Hz, " + juce::String (c.length) + " samples, " + juce::String (c.channels) + " channels";

        if (c.loads)
        {
            ASSERT_NE (state->originalSource, nullptr) << what;
            EXPECT_EQ (state->originalSource->frameCount(), c.length);
        }
        else
        {
            // Whichever limit is broken, the source ends up without audio, marked as failed and
            // with the same text.
            EXPECT_EQ (state->originalSource, nullptr) << what;
            EXPECT_TRUE (state->loadFailed) << what;
            EXPECT_EQ (state->status, "Source exceeds mono/stereo 15-minute / 512 MiB practical limit") << what;
        }
    }
}

TEST_F (EngineTest, TheMemoryBudgetIsCheckedBeforeALoadIsQueued)
{
    constexpr int64_t halfGiBStereo = int64_t (1) << 26;   // 2^26 stereo float samples: 512 MiB

    {
        FakeHost host;
        host.edit ([&]
        {
            auto& track = host.addTrack ("Track");
            host.addRegion (host.addModification (host.addSilentSource ("a", 48000.0, halfGiBStereo, 2), "ma"), &track, 0.0, 1.0);
            // One stereo sample more than source "a", which is 8 bytes above the limit for a
            // single source.
            host.addRegion (host.addModification (host.addSilentSource ("b", 48000.0, halfGiBStereo + 1, 2), "mb"), &track, 1.0, 1.0);
        });

        // The texts are read before settling: the refusal comes at the sync, while the accepted
        // source is still loading.
        EXPECT_EQ (statusOf (host, "a"), "Loading original source");
        EXPECT_EQ (statusOf (host, "b"), "Original source memory limit (512 MiB/source, 1 GiB/document)");
        ASSERT_TRUE (host.settle());
    }

    {
        FakeHost host;
        host.edit ([&]
        {
            auto& track = host.addTrack ("Track");
            host.addRegion (host.addModification (host.addSilentSource ("a", 48000.0, halfGiBStereo, 2), "ma"), &track, 0.0, 1.0);
            host.addRegion (host.addModification (host.addSilentSource ("b", 48000.0, halfGiBStereo, 2), "mb"), &track, 1.0, 1.0);
            // The first two sources use up the document's limit before either has loaded, so even
            // these 384000 bytes are refused. Planned loads count as well as finished ones.
            host.addRegion (host.addModification (host.addSilentSource ("c", 48000.0, 48000, 2), "mc"), &track, 2.0, 1.0);
        });

        EXPECT_EQ (statusOf (host, "a"), "Loading original source");
        EXPECT_EQ (statusOf (host, "b"), "Loading original source") << "exactly 1 GiB for the document";
        EXPECT_EQ (statusOf (host, "c"), "Original source memory limit (512 MiB/source, 1 GiB/document)");
        EXPECT_TRUE (host.sourceState ("c")->loadFailed);
        ASSERT_TRUE (host.settle());
    }

    {
        // A loaded source counts too, and stays loaded: 32 MiB loaded, 512 MiB loading and
        // 480 MiB and 8 bytes more is above 1 GiB.
        FakeHost host;
        host.edit ([&]
        {
            // 2^22 stereo float samples take 32 MiB. The source is settled first so that it counts
            // as loaded and not as loading.
            host.addRegion (host.addModification (host.addSilentSource ("a", 48000.0, (int64_t) 1 << 22, 2), "ma"), &host.addTrack ("Track"), 0.0, 1.0);
        });
        ASSERT_TRUE (host.settle (60000));
        ASSERT_EQ (statusOf (host, "a"), "Original source ready");

        host.edit ([&]
        {
            auto& track = host.addTrack ("Other");
            host.addRegion (host.addModification (host.addSilentSource ("b", 48000.0, halfGiBStereo, 2), "mb"), &track, 0.0, 1.0);
            // At 480 MiB and 8 bytes it is below the limit for one source, and with "b" alone it
            // would fit into the document. Only the 32 MiB of "a" push the sum over.
            host.addRegion (host.addModification (host.addSilentSource ("c", 48000.0, 60 * ((int64_t) 1 << 20) + 1, 2), "mc"), &track, 1.0, 1.0);
        });
        EXPECT_EQ (statusOf (host, "b"), "Loading original source");
        EXPECT_EQ (statusOf (host, "c"), "Original source memory limit (512 MiB/source, 1 GiB/document)");
        EXPECT_EQ (statusOf (host, "a"), "Original source ready");
        EXPECT_NE (host.sourceState ("a")->originalSource, nullptr);
        ASSERT_TRUE (host.settle());
    }
}

TEST_F (EngineTest, SourcesAreReadInBlocksOf8192Samples)
{
    FakeHost host;
    Prototype::AudioSource* source = nullptr;
    host.edit ([&]
    {
        source = &host.addSource ("s", ChronotoneTest::sine (2, 20000, 48000.0, 440.0), 48000.0);
        host.addRegion (host.addModification (*source, "m"), &host.addTrack ("Track"), 0.0, 0.4);
    });
    ASSERT_TRUE (host.settle());

    // 20000 samples make two full blocks and a last one of 20000 - 16384 = 3616; the read isn't
    // padded to a full block.
    const std::vector<std::pair<int64_t, int64_t>> expected { { 0, 8192 }, { 8192, 8192 }, { 16384, 3616 } };
    EXPECT_EQ (host.accessOf (*source).reads(), expected);

    const auto& loaded = host.sourceState ("s")->originalSource;
    ASSERT_NE (loaded, nullptr);
    const auto original = ChronotoneTest::sine (2, 20000, 48000.0, 440.0);

    // Steps of 997 reach samples in each of the three blocks, so a block written to the wrong
    // place would be noticed without comparing every sample.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 20000; i += 997)
            ASSERT_EQ (loaded->samples.getSample (c, i), original.getSample (c, i));

    EXPECT_EQ (loaded->overview.size(), 8192);
    const auto& overview = loaded->overview;
    EXPECT_NEAR (*std::max_element (overview.maximum[1].begin(), overview.maximum[1].end()), 0.5f, 0.001f);
    EXPECT_NEAR (*std::min_element (overview.minimum[0].begin(), overview.minimum[0].end()), -0.5f, 0.001f);
    // A point covers only two or three of the 20000 samples, so within a positive half wave of
    // about 54 samples the true minimum is above 0. Starting from 0 keeps it at 0 there.
    EXPECT_LE (*std::max_element (overview.minimum[0].begin(), overview.minimum[0].end()), 0.0f) << "a point's minimum starts at 0";
}

TEST_F (EngineTest, TheFingerprintOfKnownContent)
{
    Source source;
    source.sampleRate = 48000.0;
    source.samples.setSize (1, 1);
    source.samples.clear();
    EXPECT_EQ (sourceFingerprint (source), "66fa126965315231");

    source.sampleRate = 48000.9;
    // 48000.9 and 48000.0 give the same result because only the whole number of the rate goes in.
    EXPECT_EQ (sourceFingerprint (source), "66fa126965315231") << "the rate's fraction is not hashed";

    // Negative zero equals zero in a comparison but has a different sign bit, so the changed
    // result shows that bits are hashed and not values.
    source.samples.setSample (0, 0, -0.0f);
    EXPECT_NE (sourceFingerprint (source), "66fa126965315231") << "every bit of a sample counts";

    // Through a load: NaN samples arrive as zeros and hash like them.
    FakeHost host;
    juce::AudioBuffer<float> withNaN (1, 3);
    withNaN.clear();
    withNaN.setSample (0, 1, std::numeric_limits<float>::quiet_NaN());
    withNaN.setSample (0, 2, std::numeric_limits<float>::infinity());
    juce::AudioBuffer<float> zeros (1, 3);
    zeros.clear();
    host.edit ([&]
    {
        auto& track = host.addTrack ("Track");
        // The samples are copied because the local source is needed again below. They hold the
        // negative zero by now, so the load has to keep its sign bit for the fingerprints to
        // match.
        host.addRegion (host.addModification (host.addSource ("one", juce::AudioBuffer<float> (source.samples), 48000.0), "m1"), &track, 0.0, 0.00002);
        host.addRegion (host.addModification (host.addSource ("nan", withNaN, 48000.0), "m2"), &track, 1.0, 0.00005);
        host.addRegion (host.addModification (host.addSource ("zero", zeros, 48000.0), "m3"), &track, 2.0, 0.00005);
    });
    ASSERT_TRUE (host.settle());

    EXPECT_EQ (host.sourceState ("one")->originalSource->fingerprint, sourceFingerprint (source));
    const auto& loaded = host.sourceState ("nan")->originalSource;
    EXPECT_EQ (loaded->samples.getSample (0, 1), 0.0f);
    // Infinity is replaced by zero in the same way, which makes the whole buffer equal to the
    // silent one.
    EXPECT_EQ (loaded->samples.getSample (0, 2), 0.0f);
    EXPECT_EQ (loaded->fingerprint, host.sourceState ("zero")->originalSource->fingerprint);
}

TEST_F (EngineTest, ASourceFromAWavFileLoadsLikeItsSamples)
{
    const auto audio = ChronotoneTest::sine (2, 12000, 44100.0, 523.25, 0.25f);
    const auto file = juce::File::createTempFile (".wav");

    {
        // The block closes the writer before the file is used, so that its header and data are
        // complete on disk.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        ASSERT_NE (stream, nullptr);
        // With 32 bits JUCE writes floating-point samples, so nothing is rounded and the
        // fingerprints can be equal.
        const std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), 44100.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer has taken over the stream and will delete it. Letting go only after the null
        // check means that a failed creation doesn't leak it.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    FakeHost host;
    host.edit ([&]
    {
        auto& track = host.addTrack ("Track");
        host.addRegion (host.addModification (host.addSourceFromWav ("wav", file), "mw"), &track, 0.0, 0.2);
        host.addRegion (host.addModification (host.addSource ("buffer", audio, 44100.0), "mb"), &track, 1.0, 0.2);
    });
    ASSERT_TRUE (host.settle());
    // The file can go once the host has settled, as its samples are in memory by then.
    file.deleteFile();

    const auto* wav = host.sourceState ("wav");
    ASSERT_NE (wav->originalSource, nullptr);
    EXPECT_EQ (wav->sampleRate, 44100.0);
    EXPECT_EQ (wav->originalSource->frameCount(), 12000);
    EXPECT_EQ (wav->originalSource->fingerprint, host.sourceState ("buffer")->originalSource->fingerprint);
}

TEST_F (EngineTest, AChangedSourceSuspendsTheEditsMadeOnIt)
{
    FakeHost host;
    Prototype::AudioSource* source = nullptr;
    Prototype::PlaybackRegion* edited = nullptr;
    host.beginEdit();
    source = &host.addSource ("s", ChronotoneTest::sine (1, 4800, 48000.0, 330.0), 48000.0);
    auto& track = host.addTrack ("Track");
    edited = &host.addRegion (host.addModification (*source, "withNotes"), &track, 0.0, 0.05);
    host.addRegion (host.addModification (*source, "withSettings"), &track, 1.0, 0.05);
    host.addRegion (host.addModification (*source, "plain"), &track, 2.0, 0.05);
    host.addRegion (host.addModification (*source, "unstamped"), &track, 3.0, 0.05);
    // The load is held until the records have been filled in below, since the comparison of
    // fingerprints happens when it is installed.
    host.accessOf (*source).hold();
    host.endEdit();

    {
        // What an archive of another take of the source would have brought.
        auto& body = host.body();
        const std::lock_guard lock (body.engineMutex);
        // Gives a record a fingerprint that won't match the loaded source and returns it for
        // further changes. "plain" gets nothing more, and "unstamped" below gets notes but no
        // fingerprint.
        const auto stamp = [&] (const char* id) -> ModificationRecord& { auto& r = body.modifications[id].record; r.fingerprint = "0123abcd"; return r; };
        stamp ("withNotes").notes.push_back ({ 5, 5, 0.0, 0.01, 60.0, 0.0 });
        // A setting away from its default counts as work on the record, just as notes do.
        stamp ("withSettings").settings[RegionRow::alignPolarity] = 1.0f;
        stamp ("plain");
        body.modifications["unstamped"].record.notes.push_back ({ 6, 6, 0.0, 0.01, 60.0, 0.0 });
    }

    host.accessOf (*source).release();
    ASSERT_TRUE (host.settle());

    auto& body = host.body();
    const std::lock_guard lock (body.engineMutex);
    const auto fingerprint = body.sources.at ("s").originalSource->fingerprint;
    const auto& withNotes = body.modifications.at ("withNotes").record;
    EXPECT_TRUE (withNotes.conflict);
    EXPECT_TRUE (withNotes.notes[0].conflict);
    // Keeping the old value leaves it on record which material the edits were made for.
    EXPECT_EQ (withNotes.fingerprint, "0123abcd") << "the old fingerprint is kept";
    EXPECT_TRUE (body.modifications.at ("withSettings").record.conflict);

    const auto& plain = body.modifications.at ("plain").record;
    EXPECT_FALSE (plain.conflict) << "a record without work adopts the new source";
    EXPECT_EQ (plain.fingerprint, fingerprint);

    const auto& unstamped = body.modifications.at ("unstamped").record;
    EXPECT_FALSE (unstamped.conflict) << "a record without a fingerprint never conflicts";
    EXPECT_EQ (unstamped.fingerprint, fingerprint);
    EXPECT_TRUE (body.sources.at ("s").analysisRequested) << "records with notes want an analysis";

    // The inner getView is called here because the test is already holding engineMutex.
    EXPECT_EQ (body.getView (keyOf (*edited))->status, "Source changed: review/reset conflicting edits");
}

TEST_F (EngineTest, LoadsNotifyTheHostAndReadersAreReleasedOnTheMessageThread)
{
    FakeHost host;
    Prototype::AudioSource* source = nullptr;
    Prototype::PlaybackRegion* region = nullptr;
    host.edit ([&]
    {
        source = &host.addSource ("s", ChronotoneTest::sine (1, 4800, 48000.0, 330.0), 48000.0);
        region = &host.addRegion (host.addModification (*source, "m"), &host.addTrack ("Track"), 0.0, 0.05);
    });
    ASSERT_TRUE (host.settle());

    ASSERT_FALSE (host.modificationNotices.empty());
    EXPECT_EQ (host.modificationNotices.back(), std::make_pair (juce::String ("m"), 30));
    ASSERT_FALSE (host.regionNotices.empty());
    EXPECT_EQ (host.regionNotices.back(), region);

    // A weak pointer watches the reader without keeping it alive, so the test can tell when its
    // last owner lets go.
    std::weak_ptr<HostSourceReader> reader;
    {
        const std::lock_guard lock (host.body().engineMutex);
        reader = host.sourceState ("s")->reader;
        // The finished load has listed the reader once among the retired ones; the next sync must
        // neither replace the reader nor list it again.
        EXPECT_EQ (host.body().retiredReaders.size(), 1u);
    }

    // The sync hands the engine's own reader back while it is bound to the source.
    host.edit ([] {});
    {
        const std::lock_guard lock (host.body().engineMutex);
        EXPECT_EQ (host.sourceState ("s")->reader, reader.lock());
        EXPECT_EQ (host.body().retiredReaders.size(), 1u);
    }

    host.edit ([&] { host.document().destroyAudioSource (*source); });
    EXPECT_FALSE (reader.expired()) << "the last owner waits for the timer step";
    // Destroying the source drops one owner but the retired list still holds the reader. The pump
    // runs on the test's own thread, so the reader is destroyed there and not on the worker.
    host.pump();
    EXPECT_TRUE (reader.expired());
}

TEST_F (EngineTest, SnapshotsKeepUnchangedRegionsAndResetMovedOnes)
{
    FakeHost host;
    Prototype::PlaybackRegion* region = nullptr;
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 4800, 48000.0, 330.0), 48000.0, {}, false);
        region = &host.addRegion (host.addModification (source, "m"), &host.addTrack ("Track"), 0.0, 0.05);
    });

    const auto key = keyOf (*region);
    auto& body = host.body();
    const auto render = std::make_shared<Render>();
    CancelFlag cancel = makeCancelFlag();

    {
        const std::lock_guard lock (body.engineMutex);
        // A render and its cancel flag are planted by hand. As nothing can load, any change to
        // them comes from the syncs below.
        body.renderSlots.at (key).render = render;
        body.renderSlots.at (key).renderCancel = cancel;
        body.modifications.at ("m").record.notes.push_back ({ 1, 1, 0.0, 0.01, 60.0, 0.0 });
    }

    // An empty cycle sends the same arrangement again.
    host.edit ([] {});
    EXPECT_EQ (body.renderSlots.at (key).render, render) << "a repeated snapshot leaves renders alone";
    EXPECT_FALSE (isRaised (cancel));

    host.edit ([&]
    {
        auto properties = region->getProperties();
        properties.startInPlaybackTime = 1.0;
        host.document().updatePlaybackRegion (*region, properties);
    });
    EXPECT_EQ (body.renderSlots.at (key).render, nullptr) << "a moved region starts over";
    // Clearing the slot isn't enough: a render still under way for the old position has to be told
    // to stop as well.
    EXPECT_TRUE (isRaised (cancel));
    EXPECT_EQ (body.renderSlots.at (key).item.playbackStart, 1.0);

    host.edit ([&] { host.document().destroyPlaybackRegion (*region); });
    EXPECT_EQ (body.renderSlots.count (key), 0u);
    // The slot belongs to the region and goes with it, while the notes belong to the modification
    // and are still there if a region uses it again.
    ASSERT_EQ (body.modifications.count ("m"), 1u) << "a modification without regions keeps its record";
    EXPECT_EQ (body.modifications.at ("m").record.notes.size(), 1u);
}

TEST_F (EngineTest, ACancelledLoadInstallsNothing)
{
    FakeHost host;
    Prototype::AudioSource* source = nullptr;
    host.beginEdit();
    source = &host.addSource ("s", ChronotoneTest::sine (1, 30000, 48000.0, 330.0), 48000.0);
    host.addRegion (host.addModification (*source, "m"), &host.addTrack ("Track"), 0.0, 0.5);
    host.accessOf (*source).hold();
    host.endEdit();
    // Makes sure the worker is inside a read, so the cancellation arrives in the middle of the
    // load and not before it starts.
    ASSERT_TRUE (host.accessOf (*source).waitForHeldRead (10000));

    // The engine hears of changed samples while a block is being read (the document's
    // sync with the new revision follows after the read).
    host.engine().sourceContentChanged ("s");
    host.accessOf (*source).release();
    ASSERT_TRUE (host.waitForIdleWorker());
    host.pump();

    {
        const std::lock_guard lock (host.body().engineMutex);
        const auto* state = host.sourceState ("s");
        EXPECT_EQ (state->originalSource, nullptr) << "the cancelled load's result is dropped";
        // A full load of 30000 samples takes four reads, three of 8192 and one of 5424, so fewer
        // than four means it was cut short.
        EXPECT_LT (host.accessOf (*source).reads().size(), 4u) << "the load stopped at its next block";
    }

    // This time the change goes through the document, which raises the revision from 2 to 3 and
    // has the source loaded again.
    host.changeContent (*source);
    ASSERT_TRUE (host.settle());
    const auto* state = host.sourceState ("s");
    ASSERT_NE (state->originalSource, nullptr);
    EXPECT_EQ (state->originalSource->revision, 3);
    EXPECT_EQ (state->status, "Original source ready");
}

TEST_F (EngineTest, TheViewOfNothing)
{
    FakeHost host;
    // Even without any region the view is an object that can be read, so callers needn't check for
    // null. The other queries answer with 0, an empty list or null.
    const auto view = host.engine().getView (12345);
    EXPECT_TRUE (view->items.empty());
    EXPECT_EQ (view->status, "No host-bound audio regions");
    EXPECT_EQ (host.engine().findFirstItemOfTrack ("x"), 0u);
    EXPECT_TRUE (host.engine().getTrackItems (12345).empty());
    EXPECT_EQ (host.engine().getControl (12345), nullptr);
}

TEST_F (EngineTest, TrackQueriesFollowTheRegionSequences)
{
    FakeHost host;
    Prototype::PlaybackRegion *late = nullptr, *early = nullptr, *elsewhere = nullptr;
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 4800, 48000.0, 330.0), 48000.0, {}, false);
        auto& track = host.addTrack ("Vocals");
        auto& other = host.addTrack ("Guitar");
        auto& modification = host.addModification (source, "m");
        // The later region is added first, so the order of the result below can only come from the
        // start times.
        late = &host.addRegion (modification, &track, 5.0, 0.05);
        elsewhere = &host.addRegion (host.addModification (source, "g"), &other, 0.0, 0.05);
        early = &host.addRegion (host.addModification (source, "n"), &track, 1.0, 0.05);
    });

    const auto items = host.engine().getTrackItems (keyOf (*late));
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].region, early);
    EXPECT_EQ (items[1].region, late);
    EXPECT_EQ (host.engine().findFirstItemOfTrack ("Guitar"), keyOf (*elsewhere));
    // An unknown track name still yields a region. It is the one added first, although both others
    // start earlier, so the fallback doesn't go by start time.
    EXPECT_EQ (host.engine().findFirstItemOfTrack ("Drums"), keyOf (*late));
    // Asking twice gives the same control object, so it can be shared by those who use one region,
    // while different regions have separate ones.
    EXPECT_EQ (host.engine().getControl (keyOf (*late)), host.engine().getControl (keyOf (*late)));
    EXPECT_NE (host.engine().getControl (keyOf (*late)), host.engine().getControl (keyOf (*early)));

    const auto view = host.engine().getView (keyOf (*early));
    EXPECT_EQ (view->selectedItem.region, early);
    EXPECT_EQ (view->trackItems.size(), 2u);
}
