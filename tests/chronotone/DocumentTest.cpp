/*
 * Tests a document through a FakeHost that stores and restores archives, edits the model, adds
 * processors with their instance roles and runs audio blocks. Results are read from the document's
 * atomic counters and flags, from published values such as renderStateSlot and regionList, and
 * from the notices the host records. Model objects are created inside host.edit and used through
 * pointers afterwards. A renderer gets its regions through its processor's binding, and later
 * assertions in a test build on the state that earlier calls left behind.
 */
#include "FakeHost.h"

#include <gtest/gtest.h>

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using Prototype::InstanceBinding;

namespace
{
struct DocumentTest : ::testing::Test
{
    // As a fixture member, JUCE's message thread support is set up before a test creates its
    // FakeHost and torn down after that host is gone.
    juce::ScopedJuceInitialiser_GUI juce;
};

juce::MemoryBlock archiveOf (std::initializer_list<int> bytes)
{
    juce::MemoryBlock block;

    // Takes the first byte in memory of the int, which holds its value for 0 to 255 on a
    // little-endian machine.
    for (auto b : bytes)
        block.append (&b, 1);

    return block;
}

// writeInt is little-endian, so version 2 starts the archive as 2, 0, 0, 0. The text has no length
// field: the zero byte is its one end mark, and leaving it out makes a cut archive.
juce::MemoryBlock versionedText (int version, const juce::String& text, bool terminated)
{
    juce::MemoryOutputStream stream;
    stream.writeInt (version);
    stream.write (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (terminated)
        stream.writeByte (0);

    return stream.getMemoryBlock();
}
} // namespace

TEST_F (DocumentTest, TheArchiveIsAVersionAndTheTreeAsXmlText)
{
    FakeHost host;
    bool stored = false;
    const auto archive = host.store (nullptr, &stored);
    ASSERT_TRUE (stored);
    // Four version bytes and the closing zero make 5, so a larger archive holds some text.
    ASSERT_GT (archive.getSize(), 5u);

    const auto* bytes = static_cast<const uint8_t*> (archive.getData());
    EXPECT_EQ (bytes[0], 2);
    EXPECT_EQ (bytes[1], 0);
    EXPECT_EQ (bytes[2], 0);
    EXPECT_EQ (bytes[3], 0);
    EXPECT_EQ (bytes[archive.getSize() - 1], 0) << "the text ends in one zero byte";

    const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (archive.getData()) + 4));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("CHRONOTONE_DOCUMENT"));
    // This is the tree's own version, separate from the archive version 2 in the first four bytes.
    EXPECT_EQ (xml->getIntAttribute ("version"), 1);
    EXPECT_EQ (host.document().counters.archivesStored.load(), 1);

    EXPECT_TRUE (host.restore (archive));
    EXPECT_EQ (host.document().counters.archivesRestored.load(), 1);
}

TEST_F (DocumentTest, RestoreAcceptsTheEmptyArchiveAndRefusesWhatItCannotRead)
{
    struct Case { const char* what; juce::MemoryBlock archive; bool restores; };
    const Case cases[] {
        { "version 1, nothing after it", archiveOf ({ 1, 0, 0, 0 }), true },
        { "version 3", archiveOf ({ 3, 0, 0, 0 }), false },
        { "version 0", archiveOf ({ 0, 0, 0, 0 }), false },
        { "a cut version", archiveOf ({ 2, 0 }), false },
        { "nothing", juce::MemoryBlock(), false },
        { "text without its end", versionedText (2, "<CHRONOTONE_DOCUMENT version=\"1\"/>", false), false },
        { "text that is no XML", versionedText (2, "not < xml", true), false },
        { "a whole archive", versionedText (2, "<?xml version=\"1.0\"?>\n<CHRONOTONE_DOCUMENT version=\"1\"/>", true), true },
    };

    for (const auto& c : cases)
    {
        FakeHost host;
        // Raised by hand so that the test can see a restore lower it, which refused archives must
        // do as well.
        host.document().stateValid = true;
        const auto published = host.document().renderStateSlot.acquire();
        EXPECT_EQ (host.restore (c.archive), c.restores) << c.what;

        // A restore always waits for a new render state: the one a restored tree publishes.
        const auto now = host.document().renderStateSlot.acquire();
        const auto republished = now && now.get() != published.get();
        // "version 3" publishes nothing and leaves the flag down; the whole archive publishes a
        // state and raises it; the four-byte archive restores, yet has no tree to publish, so the
        // flag stays down.
        EXPECT_EQ (host.document().stateValid.load(), republished) << c.what;
        EXPECT_EQ (republished, c.restores && c.archive.getSize() > 4) << c.what;
    }
}

TEST_F (DocumentTest, StoringAnArchiveEndsTheBoundInstancesRecording)
{
    FakeHost host;
    auto& editor = host.addProcessor (InstanceBinding::editorRendererRole);
    auto& player = host.addProcessor (InstanceBinding::playbackRendererRole);
    editor.parameters.getParameter ("capture.enabled")->setValueNotifyingHost (1.0f);
    player.parameters.getParameter ("capture.enabled")->setValueNotifyingHost (1.0f);

    host.store();
    EXPECT_EQ (editor.parameters.getRawParameterValue ("capture.enabled")->load(), 0.0f);
    EXPECT_EQ (player.parameters.getRawParameterValue ("capture.enabled")->load(), 1.0f) << "a playback renderer does not register";
}

TEST_F (DocumentTest, ListenersHearOfChangesUntilTheyLeave)
{
    FakeHost host;
    int changes = 0, stores = 0;
    // The address is the listener's identity, so removal must pass the same pointer; the value
    // stored there plays no part.
    const int key = 0;
    host.document().addListener (&key, [&] { ++stores; }, [&] { ++changes; });
    EXPECT_EQ (changes, 1) << "registering calls the change callback once";

    host.edit ([] {});
    EXPECT_EQ (changes, 2) << "every model sync";

    host.store();
    EXPECT_EQ (stores, 1);

    host.document().removeListener (&key);
    host.edit ([] {});
    host.store();
    EXPECT_EQ (changes, 2);
    EXPECT_EQ (stores, 1);
}

TEST_F (DocumentTest, RolesAreCountedAndTheEditorRendererDescribesItsAssignments)
{
    FakeHost host;
    Prototype::RegionSequence* track = nullptr;
    Prototype::PlaybackRegion* direct = nullptr;
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 480, 48000.0, 440.0), 48000.0, {}, false);
        auto& modification = host.addModification (source, "m");
        track = &host.addTrack ("Lead");
        host.addRegion (modification, track, 0.0, 0.005, 0.0, {}, "Verse");
        // An empty name must appear as "(unnamed)" in the assignment text.
        host.addRegion (modification, track, 1.0, 0.005, 0.0, {}, "");
        direct = &host.addRegion (modification, &host.addTrack ("Other"), 2.0, 0.005, 0.0, {}, "Chorus");
    });

    {
        // Roles are flags that combine: this one processor counts both as an editor renderer and
        // as an editor view.
        auto& editor = host.addProcessor (InstanceBinding::editorRendererRole | InstanceBinding::editorViewRole);
        auto& player = host.addProcessor (InstanceBinding::playbackRendererRole);
        auto& counters = host.document().counters;
        EXPECT_EQ (counters.editorRenderers.load(), 1);
        EXPECT_EQ (counters.editorViews.load(), 1);
        EXPECT_EQ (counters.playbackRenderers.load(), 1);

        auto* renderer = editor.getBinding().getEditorRenderer();
        // The two regions of the sequence appear in the text but do not raise
        // editorRegionsAssigned, which counts just the direct one.
        renderer->addRegionSequence (*track);
        renderer->addPlaybackRegion (*direct);
        EXPECT_EQ (*renderer->assignmentText.acquire(),
                   "Visible editor assignments: 1 direct regions / 1 sequences\n"
                   "  Sequence Lead (2 regions)\n"
                   "    Verse\n"
                   "    (unnamed)\n"
                   "  Direct region Chorus\n");
        EXPECT_EQ (counters.editorRegionsAssigned.load(), 1);
        EXPECT_EQ (counters.editorSequencesAssigned.load(), 1);

        player.getBinding().getPlaybackRenderer()->addPlaybackRegion (*direct);
        EXPECT_EQ (counters.playbackRegionsAssigned.load(), 1);
        EXPECT_EQ (player.getBinding().getPlaybackRenderer()->regionList.acquire()->count, 1);
    }
}

TEST_F (DocumentTest, ThePlaybackRendererIsIdleWhenStoppedAndSilentWithNothingPrepared)
{
    FakeHost host;
    auto& player = host.addProcessor (InstanceBinding::playbackRendererRole);
    auto& counters = host.document().counters;
    auto& playHead = host.playHeadOf (player);

    // A tone in the buffer makes the silence check meaningful: the renderer has to overwrite or
    // clear it.
    auto buffer = ChronotoneTest::sine (2, 512, 48000.0, 440.0);
    playHead.info.setIsPlaying (false);
    host.process (player, buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (counters.lastBlockStatus.load(), 3);
    EXPECT_EQ (counters.idleBlocks.load(), 2);   // two chunks

    buffer = ChronotoneTest::sine (2, 256, 48000.0, 440.0);
    playHead.info.setIsPlaying (true);
    host.process (player, buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (counters.lastBlockStatus.load(), 2);
    EXPECT_FALSE (host.engine().offlineRenderFailed.load()) << "realtime fallback is no offline failure";

    // There is still nothing prepared. In real time that was a fallback to silence, but offline
    // the result would go into the rendered file, so it counts as a failure.
    player.setNonRealtime (true);
    host.process (player, buffer);
    EXPECT_TRUE (host.engine().offlineRenderFailed.load());
}

TEST_F (DocumentTest, MoreThan512AssignedRegionsOverflowTheRenderersList)
{
    FakeHost host;
    std::vector<Prototype::PlaybackRegion*> regions;
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 480, 48000.0, 440.0), 48000.0, {}, false);
        auto& modification = host.addModification (source, "m");
        auto& track = host.addTrack ("Track");

        // One region more than the renderer's list holds. The first 512 fit exactly and must not
        // raise the flag.
        for (int i = 0; i < 513; ++i)
            regions.push_back (&host.addRegion (modification, &track, i, 0.005));
    });

    auto& player = host.addProcessor (InstanceBinding::playbackRendererRole);
    auto* renderer = player.getBinding().getPlaybackRenderer();

    for (int i = 0; i < 512; ++i)
        renderer->addPlaybackRegion (*regions[(size_t) i]);

    EXPECT_FALSE (renderer->regionOverflow.load());
    renderer->addPlaybackRegion (*regions[512]);
    EXPECT_TRUE (renderer->regionOverflow.load());
    EXPECT_EQ (renderer->regionList.acquire()->count, 512);

    // The flag is not latched: with 512 regions left the list fits again.
    renderer->removePlaybackRegion (*regions[0]);
    EXPECT_FALSE (renderer->regionOverflow.load());
}

TEST_F (DocumentTest, HeadAndTailAreZeroWithoutAPreparedRegion)
{
    FakeHost host;
    Prototype::PlaybackRegion* region = nullptr;
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 480, 48000.0, 440.0), 48000.0, {}, false);
        region = &host.addRegion (host.addModification (source, "m"), &host.addTrack ("Track"), 0.0, 0.005);
    });

    // Starting at 7 shows that both outputs are written with 0 and not merely left alone.
    double head = 7.0, tail = 7.0;
    host.document().getPlaybackRegionHeadAndTailTime (*region, &head, &tail);
    EXPECT_EQ (head, 0.0);
    EXPECT_EQ (tail, 0.0);

    // A published entry for the region is what answers.
    PublishedRenderState state;
    state.regions.emplace_back();
    state.regions.back().region = region;
    state.regions.back().head = 0.25;
    state.regions.back().tail = 0.5;
    host.document().renderStateSlot.publish (state);
    host.document().getPlaybackRegionHeadAndTailTime (*region, &head, &tail);
    EXPECT_EQ (head, 0.25);
    EXPECT_EQ (tail, 0.5);
    // Callers may pass null for the times they do not want; here both are null.
    host.document().getPlaybackRegionHeadAndTailTime (*region, nullptr, nullptr);
}

TEST_F (DocumentTest, SamplesChangedNoticesReachEveryModificationWithTheIdAndItsRegions)
{
    FakeHost host;
    Prototype::PlaybackRegion *a = nullptr, *b = nullptr;
    host.edit ([&]
    {
        auto& source = host.addSource ("s", ChronotoneTest::sine (1, 480, 48000.0, 440.0), 48000.0, {}, false);
        auto& modification = host.addModification (source, "m");
        auto& track = host.addTrack ("Track");
        a = &host.addRegion (modification, &track, 0.0, 0.005);
        b = &host.addRegion (modification, &track, 1.0, 0.005);
        host.addRegion (host.addModification (source, "other"), &track, 2.0, 0.005);
    });

    host.document().notifyModificationSamplesChanged ("m");
    ASSERT_EQ (host.modificationNotices.size(), 1u);
    EXPECT_EQ (host.modificationNotices[0], std::make_pair (juce::String ("m"), 30));
    // The region of "other" shares the source but not the modification ID, so it gets no notice; a
    // and b come in the order they were added.
    EXPECT_EQ (host.regionNotices, (std::vector<const Prototype::PlaybackRegion*> { a, b }));
}
