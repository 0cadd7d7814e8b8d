/*
 * Checks what the playback renderer puts into a block, from hand-made render states up to a whole
 * host with analysis and rendering. The first tests use a PlayerRig: it publishes a state whose
 * samples are constants, plays blocks at chosen timeline positions, and reads the result from the
 * buffer, the block status and the failure flag. Two tests call render on a state directly, to see
 * the blending and channel handling without the renderer's crossfade. The last ones go through a
 * processor of the FakeHost, which has to settle after each edit or preparation before its output
 * is compared.
 */
#include "FakeHost.h"
#include "TestSignals.h"

#include "chronotone/plugin/InstanceBinding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using Prototype::InstanceBinding;
using Prototype::PlaybackRendererCore;

namespace
{
constexpr double rate = 48000.0;

struct PlaybackTest : ::testing::Test
{
    // Lives as long as the test, so JUCE's message thread services exist before a host is made and
    // until it is gone.
    juce::ScopedJuceInitialiser_GUI juce;
};

// The engine's calls name a region by its address, so a key holds only while that region lives.
uint64_t keyOf (const Prototype::PlaybackRegion& region) { return (uint64_t) reinterpret_cast<uintptr_t> (&region); }

/** A render of its own samples: every one of them the value. */
std::shared_ptr<const Render> constantRender (double playbackStart, int length, float value, int channels = 1)
{
    auto render = std::make_shared<Render>();
    render->playbackStart = playbackStart;
    render->length = length;
    render->samples.setSize (channels, length);

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (render->samples.getWritePointer (c), value, length);

    // Marked ready only once all samples are filled in.
    render->ready = true;
    return render;
}

/** A prepared region at the host rate, ready to play. */
PreparedRegion prepared (const Prototype::PlaybackRegion* region, double start, double duration, std::shared_ptr<const Render> edited,
                         std::shared_ptr<const Render> neutral, std::shared_ptr<Control> control = nullptr)
{
    PreparedRegion p;
    p.region = region;
    p.playbackStart = start;
    // Equal durations: the region plays its material at its original speed.
    p.playbackDuration = p.modificationDuration = duration;
    p.hostSampleRate = rate;
    p.sourceReady = true;
    p.render = std::move (edited);
    p.neutralRender = std::move (neutral);
    p.control = std::move (control);
    return p;
}

juce::AudioPlayHead::PositionInfo playingAt (int64_t sample, bool playing = true)
{
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (playing);
    // Sample time is the only position given; a block cannot be placed without it.
    position.setTimeInSamples (sample);
    return position;
}

/** A document with regions on one track (no sample access: the engine prepares nothing) and a
    playback renderer of its own, prepared at 48 kHz, that the regions are assigned to. The
    tests publish their own render states. */
struct PlayerRig
{
    // Declared before the renderer, so it is destroyed after it. The host also owns the regions,
    // which the rig holds as plain pointers.
    FakeHost host;
    std::vector<Prototype::PlaybackRegion*> regions;
    std::unique_ptr<PlaybackRendererCore> renderer;
    // Raised before each use: the first published state is 1001, and no two states of a rig share
    // a number.
    int32_t generation = 1000;

    explicit PlayerRig (int count = 1)
    {
        host.edit ([&]
        {
            auto& source = host.addSource ("s", ChronotoneTest::sine (1, 480, rate, 440.0), rate, {}, false);
            auto& modification = host.addModification (source, "m");
            auto& track = host.addTrack ("Track");

            // Region i starts at i seconds in the host's model. The prepared entries bring their
            // own start times, so a test may still lay them all over each other.
            for (int i = 0; i < count; ++i)
                regions.push_back (&host.addRegion (modification, &track, i, 1.0));
        });

        renderer = host.document().createPlaybackRenderer();
        renderer->prepareToPlay (rate, 512, 2, juce::AudioProcessor::singlePrecision);

        for (auto* region : regions)
            renderer->addPlaybackRegion (*region);
    }

    /** Publishes a state of the regions with a new generation. */
    void publish (std::vector<PreparedRegion> prepared)
    {
        PublishedRenderState state;
        state.regions = std::move (prepared);
        state.generation = ++generation;
        // A failed assertion leaves only this method, not the test that called it.
        ASSERT_TRUE (host.document().renderStateSlot.publish (state));
        // Set after the state is in place, as blocks stay silent while this is false. A test that
        // wants a mismatch has to clear it after publishing.
        host.document().stateValid.store (true);
    }

    /** The first region playing a constant edited value over its second. */
    void publishConstant (float value) { publish ({ prepared (regions[0], 0.0, 1.0, constantRender (0.0, 48000, value), constantRender (0.0, 48000, value)) }); }

    juce::AudioBuffer<float> play (int64_t at, int length = 256, int channels = 2, bool realtime = true, bool playing = true)
    {
        juce::AudioBuffer<float> buffer (channels, length);
        // The memory of a new buffer is undefined; cleared, a block the renderer leaves alone
        // reads as silence.
        buffer.clear();
        renderer->processBlock (buffer, realtime, playingAt (at, playing));
        return buffer;
    }

    // The outcome of the last block: 1 when it was rendered, 2 when it fell back to silence, 3
    // when it was idle.
    int status() { return host.document().counters.lastBlockStatus.load(); }
};
} // namespace

//==============================================================================
TEST_F (PlaybackTest, TheCrossfadeLastsFifteenMilliseconds)
{
    // 0.015 s times the rate: 48000 gives 720.
    EXPECT_EQ (PlaybackRendererCore::crossfadeLengthAt (48000.0), 720);
    EXPECT_EQ (PlaybackRendererCore::crossfadeLengthAt (44100.0), 662) << "661.5 rounds to even";
    EXPECT_EQ (PlaybackRendererCore::crossfadeLengthAt (88200.0), 1323);
    // Rates that give no usable length yield 1 and not 0, so the length can serve as a divisor.
    EXPECT_EQ (PlaybackRendererCore::crossfadeLengthAt (0.0), 1);
    EXPECT_EQ (PlaybackRendererCore::crossfadeLengthAt (std::numeric_limits<double>::quiet_NaN()), 1);

    FakeHost host;
    const auto renderer = host.document().createPlaybackRenderer();
    EXPECT_EQ (renderer->getCrossfadeLength(), 1) << "before its preparation";
    renderer->prepareToPlay (rate, 512, 2, juce::AudioProcessor::singlePrecision);
    EXPECT_EQ (renderer->getCrossfadeLength(), 720);
}

TEST_F (PlaybackTest, StoppedRealtimeIsIdleWhileOfflineStillRenders)
{
    PlayerRig rig;
    rig.publishConstant (0.25f);

    auto block = rig.play (1000, 256, 2, true, false);
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (rig.status(), 3);

    block = rig.play (1000, 256, 2, false, false);
    EXPECT_EQ (rig.status(), 1);
    EXPECT_EQ (block.getSample (0, 0), 0.25f);
    EXPECT_EQ (block.getSample (1, 255), 0.25f);
    // The idle block was not counted, only the offline one.
    EXPECT_EQ (rig.host.document().counters.renderedBlocks.load(), 1);
}

TEST_F (PlaybackTest, WhatCannotBePlayedFallsBackToSilence)
{
    // Each case sets up its own reason for silence and plays one block. A missing entry occurs
    // twice, as it counts as a failure only offline.
    struct Case
    {
        const char* what;
        std::function<juce::AudioBuffer<float> (PlayerRig&)> play;
        bool raisesOfflineFailure;
    };

    const Case cases[] {
        { "a region prepared at 44.1 kHz on a 48 kHz host",
          [] (PlayerRig& rig)
          {
              auto region = prepared (rig.regions[0], 0.0, 1.0, constantRender (0.0, 48000, 0.5f), constantRender (0.0, 48000, 0.5f));
              // Only the rate disagrees with the renderer's; the samples themselves could be
              // played.
              region.hostSampleRate = 44100.0;
              rig.publish ({ region });
              return rig.play (0);
          },
          false },
        { "a buffer of three channels",
          [] (PlayerRig& rig)
          {
              rig.publishConstant (0.5f);
              return rig.play (0, 256, 3);
          },
          false },
        { "a state that does not match the host model",
          [] (PlayerRig& rig)
          {
              rig.publishConstant (0.5f);
              // After publishConstant, which sets the flag to true.
              rig.host.document().stateValid.store (false);
              return rig.play (0);
          },
          false },
        { "a block without a position",
          [] (PlayerRig& rig)
          {
              rig.publishConstant (0.5f);
              juce::AudioBuffer<float> buffer (2, 256);
              buffer.clear();
              juce::AudioPlayHead::PositionInfo position;
              // Playing, but without a time in samples: there is no place in the timeline to
              // render.
              position.setIsPlaying (true);
              rig.renderer->processBlock (buffer, true, position);
              return buffer;
          },
          false },
        { "a region without a prepared entry",
          [] (PlayerRig& rig)
          {
              // The renderer still has its region assigned, but the state holds no entry for it.
              rig.publish ({});
              return rig.play (0);
          },
          false },
        { "the same offline",
          [] (PlayerRig& rig)
          {
              rig.publish ({});
              return rig.play (0, 256, 2, false);
          },
          true },
    };

    for (const auto& c : cases)
    {
        // A fresh rig for each case, as the failure flag and the status would carry over from the
        // one before.
        PlayerRig rig;
        const auto block = c.play (rig);
        EXPECT_EQ (block.getMagnitude (0, block.getNumSamples()), 0.0f) << c.what;
        EXPECT_EQ (rig.status(), 2) << c.what;
        EXPECT_EQ (rig.host.engine().offlineRenderFailed.load(), c.raisesOfflineFailure) << c.what;
    }

    // A matching state plays again.
    PlayerRig rig;
    rig.publishConstant (0.5f);
    EXPECT_EQ (rig.play (0).getSample (0, 10), 0.5f);
    EXPECT_EQ (rig.status(), 1);
}

TEST_F (PlaybackTest, The513thAssignedRegionSilencesEveryBlockAndFailsTheBounce)
{
    PlayerRig rig (513);
    // The overflow is noted when the region is assigned, before any block is played.
    ASSERT_TRUE (rig.renderer->regionOverflow.load());

    std::vector<PreparedRegion> all;

    // All of them start at 0 and overlap, so the level tells how many were summed: 512 times 0.001
    // is 0.512.
    for (auto* region : rig.regions)
        all.push_back (prepared (region, 0.0, 1.0, constantRender (0.0, 48000, 0.001f), constantRender (0.0, 48000, 0.001f)));

    rig.publish (all);
    const auto block = rig.play (0);
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (rig.status(), 2);
    EXPECT_TRUE (rig.host.engine().offlineRenderFailed.load()) << "even in real time";

    // Nothing is published again: the state keeps 513 entries, but only the assigned regions are
    // played, and now they fit.
    rig.renderer->removePlaybackRegion (*rig.regions.back());
    EXPECT_NEAR (rig.play (0).getSample (0, 0), 0.512f, 1.0e-4f) << "512 regions play";
}

TEST_F (PlaybackTest, ANewGenerationFadesInAndWaitsForARunningCrossfade)
{
    PlayerRig rig;
    rig.publishConstant (0.1f);
    // The first state a renderer takes is heard at its full value, with nothing to fade from.
    EXPECT_EQ (rig.play (0).getSample (0, 100), 0.1f);

    // The generation that follows fades in over 720 samples.
    const auto faded = [] (float from, float to, int k)
    {
        // The samples left of the fade: at k = 0 the old value plays alone, at k = 180 it has 540
        // / 720 of the weight, giving 0.1 * 0.75 + 0.2 * 0.25 = 0.125.
        const auto m = 720 - k;
        return from * (float) m / 720.0f + to * (1.0f - (float) m / 720.0f);
    };

    rig.publishConstant (0.2f);
    auto block = rig.play (256);

    for (int k = 0; k < 256; ++k)
        ASSERT_NEAR (block.getSample (0, k), faded (0.1f, 0.2f, k), 1.0e-6f) << k;

    // A third generation while the crossfade runs is taken only once it has ended.
    rig.publishConstant (0.3f);
    // Still the fade from 0.1 to 0.2, 256 samples in. Taking the third state here would make the
    // output jump.
    block = rig.play (512);

    for (int k = 0; k < 256; ++k)
        ASSERT_NEAR (block.getSample (1, k), faded (0.1f, 0.2f, 256 + k), 1.0e-6f) << k;

    // The fade ends inside this block, at index 208 (512 + 208 = 720). The rest of it stays at
    // 0.2, as a waiting state is taken at the start of a block.
    block = rig.play (768);

    for (int k = 0; k < 256; ++k)
        ASSERT_NEAR (block.getSample (0, k), 512 + k < 720 ? faded (0.1f, 0.2f, 512 + k) : 0.2f, 1.0e-6f) << k;

    block = rig.play (1024);
    EXPECT_NEAR (block.getSample (0, 0), faded (0.2f, 0.3f, 0), 1.0e-6f);
    EXPECT_NEAR (block.getSample (0, 255), faded (0.2f, 0.3f, 255), 1.0e-6f);

    // Preparing again drops the states it held: the next block starts without a crossfade.
    rig.renderer->prepareToPlay (rate, 512, 2, juce::AudioProcessor::singlePrecision);
    // The fade to 0.3 had 464 samples left; the full value in the first sample shows that it was
    // dropped and not resumed.
    EXPECT_EQ (rig.play (1280).getSample (0, 0), 0.3f);
}

TEST_F (PlaybackTest, RegionsRampBetweenEditedAndNeutralOverTenMilliseconds)
{
    PlayerRig rig;
    // Shared with the prepared region, so changes made here reach the state without publishing it
    // again.
    const auto control = std::make_shared<Control>();
    PublishedRenderState state;
    state.regions = { prepared (rig.regions[0], 0.0, 1.0, constantRender (0.0, 48000, 0.5f), constantRender (0.0, 48000, 0.1f), control) };
    PublishedRenderState::RegionList list;
    list.add (rig.regions[0]);

    const auto renderBlock = [&] (int64_t at, float* blends, bool hostBypass)
    {
        // Not cleared: render itself replaces what the buffer holds.
        juce::AudioBuffer<float> buffer (1, 256);
        EXPECT_TRUE (state.render (list, buffer, rate, at, blends, hostBypass));
        return buffer;
    };

    // One value for each region, 1 for edited and 0 for neutral. Render moves it towards the
    // target and the caller keeps it between blocks, which lets a ramp run on across them.
    float blend[1] = { 1.0f };
    EXPECT_EQ (renderBlock (0, blend, false).getSample (0, 0), 0.5f);

    storeBypassWordIfLarger (control->bypassWord, makeBypassWord (true));
    auto first = renderBlock (256, blend, false);
    auto second = renderBlock (512, blend, false);

    for (int k = 0; k < 512; ++k)
    {
        // The first sample has already moved one step of 1 / 480, so sample 479 is the first that
        // is fully neutral. Halfway, at k = 239, w is 0.5 and the output 0.1 + 0.4 * 0.5 = 0.3.
        const auto w = std::max (0.0f, 1.0f - (float) (k + 1) / 480.0f);
        const auto out = k < 256 ? first.getSample (0, k) : second.getSample (0, k - 256);
        ASSERT_NEAR (out, 0.1f + 0.4f * w, 1.0e-5f) << k;
    }

    // Exactly 0, with no rounding left over: the ramp stops at its target.
    EXPECT_EQ (blend[0], 0.0f);

    // Without blend values (offline) the region plays its target at once.
    control->bypassWord.store (0);
    // The bypass word is back at 0, so the target is the edited render again.
    EXPECT_EQ (renderBlock (0, nullptr, false).getSample (0, 0), 0.5f);
    control->compareOriginal.store (true);
    EXPECT_EQ (renderBlock (0, nullptr, false).getSample (0, 0), 0.1f);
    control->compareOriginal.store (false);
    EXPECT_EQ (renderBlock (0, nullptr, true).getSample (0, 0), 0.1f) << "the host's bypass plays every region neutral";

    // A block that misses the region moves the blend by the whole block at once.
    blend[0] = 1.0f;
    // The region ends at sample 48000, so at 96000 nothing of it sounds. The blend still moves by
    // 256 of 480 steps, to about 0.467, so a ramp goes on while the region is silent.
    renderBlock (96000, blend, true);
    EXPECT_NEAR (blend[0], 1.0f - 256.0f / 480.0f, 1.0e-6f);
}

TEST_F (PlaybackTest, AMonoBufferGetsTheMeanOfAStereoSource)
{
    PlayerRig rig;
    juce::AudioBuffer<float> stereo (2, 4800);
    juce::FloatVectorOperations::fill (stereo.getWritePointer (0), 0.2f, 4800);
    juce::FloatVectorOperations::fill (stereo.getWritePointer (1), 0.6f, 4800);
    // One bad sample in the right channel only; the left one stays at 0.2 there.
    stereo.setSample (1, 100, std::numeric_limits<float>::quiet_NaN());

    PublishedRenderState state;
    // With neither render given, the region plays its source.
    state.regions = { prepared (rig.regions[0], 0.0, 0.1, nullptr, nullptr) };
    state.regions[0].source = ChronotoneTest::sourceOf (stereo, rate);
    PublishedRenderState::RegionList list;
    list.add (rig.regions[0]);

    juce::AudioBuffer<float> mono (1, 256);
    ASSERT_TRUE (state.render (list, mono, rate, 0, nullptr, false));
    // (0.2 + 0.6) / 2 = 0.4. At sample 100 the right channel counts as 0 but the divisor stays 2:
    // 0.2 / 2 = 0.1.
    EXPECT_NEAR (mono.getSample (0, 0), 0.4f, 1.0e-7f);
    EXPECT_NEAR (mono.getSample (0, 100), 0.1f, 1.0e-7f) << "a sample that is not a number adds nothing";

    juce::AudioBuffer<float> both (2, 256);
    ASSERT_TRUE (state.render (list, both, rate, 0, nullptr, false));
    EXPECT_EQ (both.getSample (0, 0), 0.2f);
    EXPECT_EQ (both.getSample (1, 0), 0.6f);

    // The region ends at 0.1 s (sample 4800): nothing of it beyond.
    ASSERT_TRUE (state.render (list, both, rate, 4700, nullptr, false));
    // 4700 + 99 is sample 4799, the last of the region. The buffer still holds 0.2 from the call
    // before, so the zero after it also shows that render clears what it does not fill.
    EXPECT_EQ (both.getSample (0, 99), 0.2f);
    EXPECT_EQ (both.getSample (0, 100), 0.0f);
}

TEST_F (PlaybackTest, AMissingOfflineRenderFailsTheBounceAndSaysSo)
{
    PlayerRig rig;
    auto stale = prepared (rig.regions[0], 0.0, 1.0, constantRender (0.0, 48000, 0.5f), constantRender (0.0, 48000, 0.1f));
    // The samples are there but no longer match the edit: good enough to listen to, not for a
    // bounce.
    stale.stale = true;
    rig.publish ({ stale });

    EXPECT_EQ (rig.play (0).getSample (0, 0), 0.5f) << "real time plays what there is";
    EXPECT_FALSE (rig.host.engine().offlineRenderFailed.load());

    const auto block = rig.play (0, 256, 2, false);
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (rig.status(), 2);
    EXPECT_TRUE (rig.host.engine().offlineRenderFailed.load());

    // The renderer only raises the flag; the view shows it after the engine has had its turn.
    rig.host.pump();
    const auto view = rig.host.engine().getView (0);
    EXPECT_TRUE (view->offlineRenderFailed);
    EXPECT_EQ (view->status, "OFFLINE RENDER FAILED: prepared edit unavailable; wait for Ready and render again");
    EXPECT_EQ (DocumentEngine::Impl::offlineRenderAlert().getTitle(), "Chronotone render unavailable");

    // Without a neutral render the bounce fails too.
    auto withoutNeutral = prepared (rig.regions[0], 0.0, 1.0, constantRender (0.0, 48000, 0.5f), nullptr);
    // The failure flag is still set from the first bounce, so only the status tells about this
    // one.
    rig.publish ({ withoutNeutral });
    rig.play (0, 256, 2, false);
    EXPECT_EQ (rig.status(), 2);
}

//==============================================================================
TEST_F (PlaybackTest, ARegionPlaysAtItsPlaceInTheTimeline)
{
    FakeHost host;
    const auto audio = ChronotoneTest::melody (rate, { 57.0, 64.0 }, 0.3, 0.1);
    Prototype::PlaybackRegion* region = nullptr;
    host.edit ([&]
    {
        auto& source = host.addSource ("melody", audio, rate);
        // Played from 1 s on, from 0.25 s into the source, for half a second.
        region = &host.addRegion (host.addModification (source, "m"), &host.addTrack ("Lead"), 1.0, 0.5, 0.25);
    });

    auto& player = host.addProcessor (InstanceBinding::playbackRendererRole);
    // Assigned before the host settles, so the region can be prepared by the time the first block
    // plays.
    player.getBinding().getPlaybackRenderer()->addPlaybackRegion (*region);
    ASSERT_TRUE (host.settle());

    auto& playHead = host.playHeadOf (player);
    int64_t mismatches = 0;
    auto sounding = 0.0;

    // Starts 4000 samples early, which is not a multiple of 512, so the region begins and ends
    // inside blocks: at index 416 and at index 352.
    for (int64_t at = 44000; at < 48000 + 24000 + 4000; at += 512)
    {
        playHead.info.setTimeInSamples (at);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        host.process (player, buffer);
        ASSERT_EQ (host.document().counters.lastBlockStatus.load(), 1);

        for (int k = 0; k < 512; ++k)
        {
            const auto G = at + k;
            // Timeline sample 48000 plays source sample 12000 (0.25 s), and 72000 is the first one
            // past the end.
            const auto expected = G >= 48000 && G < 72000 ? audio.getSample (0, (int) (G - 48000 + 12000)) : 0.0f;
            // The comparison is exact, and the one source channel has to arrive in both outputs.
            mismatches += buffer.getSample (0, k) != expected || buffer.getSample (1, k) != expected;
            sounding += std::abs (expected);
        }
    }

    EXPECT_EQ (mismatches, 0);
    // Guards against comparing silence with silence.
    EXPECT_GT (sounding, 100.0);
}

TEST_F (PlaybackTest, ANoteRaisedASemitoneSoundsHigherAndFadesIn)
{
    FakeHost host;
    const std::vector<double> pitches { 57.0, 60.0, 64.0 };
    const auto noteLength = 0.5, gap = 0.1;
    const auto audio = ChronotoneTest::melody (rate, pitches, noteLength, gap);
    const auto duration = audio.getNumSamples() / rate;
    Prototype::PlaybackRegion* region = nullptr;

    host.edit ([&]
    {
        auto& source = host.addSource ("melody", audio, rate);
        region = &host.addRegion (host.addModification (source, "m"), &host.addTrack ("Lead"), 0.0, duration);
    });

    auto& player = host.addProcessor (InstanceBinding::playbackRendererRole);
    player.getBinding().getPlaybackRenderer()->addPlaybackRegion (*region);
    ASSERT_TRUE (host.settle());

    const auto key = keyOf (*region);
    auto& engine = host.engine();
    // Notes exist only once the analysis has run, hence the second wait.
    engine.analyseItem (key, false);
    ASSERT_TRUE (host.settle());

    const auto notes = engine.getView (key)->record.notes;
    ASSERT_EQ (notes.size(), pitches.size());
    int64_t raised = 0;

    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_NEAR (notes[i].centre, pitches[i], 0.1) << i;

        // The note to raise is found by its measured centre and kept by its id, which the edit
        // below needs.
        if (std::abs (notes[i].centre - 60.0) < 0.5)
            raised = notes[i].id;
    }

    // Playing before the edit: the renderer holds the unedited generation.
    auto& playHead = host.playHeadOf (player);
    const auto play = [&] (int64_t at, int length)
    {
        playHead.info.setTimeInSamples (at);
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        host.process (player, buffer);
        EXPECT_EQ (host.document().counters.lastBlockStatus.load(), 1);
        return buffer;
    };

    // (0.1 + 0.5 + 0.1) * 48000 = 33600: the melody opens with a gap, and another lies between the
    // notes.
    const auto secondNote = (int64_t) std::round ((gap + noteLength + gap) * rate);
    // Makes the renderer hold the unedited state. Without this block, the first one after the edit
    // would play the new render at once and there would be no fade to measure.
    play (secondNote, 512);

    ASSERT_TRUE (engine.setNoteOffset (key, raised, 100.0, true));

    // One wait may not be enough for the new render, so the count bounds the loop should it never
    // come.
    for (int i = 0; i < 200 && engine.getView (key)->renderOutdated; ++i)
        ASSERT_TRUE (host.settle());

    ASSERT_FALSE (engine.getView (key)->renderOutdated);

    // The new render fades in over 720 samples from where the old one played.
    const auto state = host.document().renderStateSlot.acquire();
    ASSERT_TRUE (state);
    const auto& render = *state->regions[0].render;
    ASSERT_TRUE (render.holdsSamples());
    // 9000 samples into the note, and the 1024 that follow stay within its 24000: both old and new
    // sound here.
    const auto at = secondNote + 9000;
    const auto fade = play (at, 1024);
    // The render counts its samples from its own start, so timeline positions are taken relative
    // to it.
    const auto renderStart = (int64_t) std::llround (render.playbackStart * rate);
    auto worst = 0.0f;

    for (int k = 0; k < 1024; ++k)
    {
        // 0 from sample 720 on, where only the new render is left.
        const auto m = std::max (0, 720 - k);
        const auto original = audio.getSample (0, (int) (at + k));
        const auto edited = render.sampleAt (0, at + k - renderStart);
        const auto expected = original * (float) m / 720.0f + edited * (1.0f - (float) m / 720.0f);
        worst = std::max (worst, std::abs (fade.getSample (0, k) - expected));
    }

    EXPECT_LT (worst, 1.0e-6f);
    std::cout << "crossfade to the new render: largest difference from the 720-sample fade " << worst << "\n";

    // The whole region afterwards: the raised note a semitone up, the others where they were.
    juce::AudioBuffer<float> output (1, audio.getNumSamples());

    // The fade ended within the 1024 samples above, so this pass from the start hears the new
    // render alone.
    for (int64_t position = 0; position < audio.getNumSamples(); position += 512)
    {
        const auto length = (int) std::min<int64_t> (512, audio.getNumSamples() - position);
        const auto block = play (position, length);
        output.copyFrom (0, (int) position, block, 0, 0, length);
    }

    for (size_t i = 0; i < pitches.size(); ++i)
    {
        // Measured from 0.1 s into the note for 0.3 s, which keeps 0.1 s clear of either edge.
        const auto from = (int) std::round ((gap + (double) i * (noteLength + gap) + 0.1) * rate);
        const auto expected = ChronotoneTest::frequencyOfNote (pitches[i]) * (i == 1 ? std::pow (2.0, 1.0 / 12.0) : 1.0);
        // The search reaches 5 percent either side, less than a semitone: a note that was not
        // raised cannot be found at its old pitch, which lies outside.
        const auto measured = ChronotoneTest::estimateFrequency (output.getReadPointer (0) + from, (int) (0.3 * rate), rate,
                                                                 expected * 0.95, expected * 1.05);
        // Taken against the original pitch and not the expected one, so the raised note should
        // read 100 and the others 0.
        const auto cents = ChronotoneTest::centsBetween (ChronotoneTest::frequencyOfNote (pitches[i]), measured);
        std::cout << "note " << i + 1 << " (MIDI " << pitches[i] << "): " << cents << " cents from its original pitch\n";
        EXPECT_NEAR (cents, i == 1 ? 100.0 : 0.0, 5.0) << i;
    }
}

TEST_F (PlaybackTest, APlayerPreparedAgainAtAnotherRatePlaysLikeAFreshOne)
{
    const auto audio = ChronotoneTest::melody (rate, { 57.0, 64.0 }, 0.3, 0.1);
    const auto duration = audio.getNumSamples() / rate;

    /** A host playing one region of the melody through a player prepared at the rate `to`,
        first at `from` (and played there) when that differs. */
    const auto play = [&] (double from, double to)
    {
        FakeHost host;
        Prototype::PlaybackRegion* region = nullptr;
        host.edit ([&]
        {
            auto& source = host.addSource ("melody", audio, rate);
            region = &host.addRegion (host.addModification (source, "m"), &host.addTrack ("Lead"), 0.0, duration);
        });

        auto& player = host.addProcessor (InstanceBinding::playbackRendererRole, from);
        player.getBinding().getPlaybackRenderer()->addPlaybackRegion (*region);
        EXPECT_TRUE (host.settle());
        auto& playHead = host.playHeadOf (player);

        const auto run = [&] (double fs)
        {
            // The same stretch of time at either rate, so the number of samples follows the rate.
            const auto length = (int) (duration * fs);
            juce::AudioBuffer<float> out (2, length);

            for (int at = 0; at < length; at += 512)
            {
                const auto n = std::min (512, length - at);
                // A view into the output: the player writes straight into its place there.
                juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, at, n);
                block.clear();
                playHead.info.setTimeInSamples (at);
                host.process (player, block);
            }

            return out;
        };

        if (from != to)
        {
            // The output is dropped. This run is there to leave the player with the state of its
            // old rate, which the preparation has to clear.
            run (from);
            player.releaseResources();
            player.setRateAndBufferSizeDetails (to, 512);
            player.prepareToPlay (to, 512);
            // The regions have to be prepared for the new rate before they can play: one prepared
            // at another rate is silent.
            EXPECT_TRUE (host.settle());
        }

        return run (to);
    };

    // Once to a higher rate and once to a lower one; the source stays at 48 kHz.
    for (const auto& [from, to] : { std::pair { 44100.0, 96000.0 }, std::pair { 96000.0, 48000.0 } })
    {
        // With equal rates the first run is left out, which makes the fresh player.
        const auto again = play (from, to), fresh = play (to, to);
        int differing = 0;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < fresh.getNumSamples(); ++i)
                differing += again.getSample (c, i) != fresh.getSample (c, i);

        std::cout << "  " << from / 1000.0 << " -> " << to / 1000.0 << " kHz: output peak " << fresh.getMagnitude (0, fresh.getNumSamples())
                  << ", " << differing << " samples differ from a fresh player's" << std::endl;
        // Two silent outputs would be equal too.
        EXPECT_GT (fresh.getMagnitude (0, fresh.getNumSamples()), 0.1f);
        EXPECT_EQ (differing, 0) << from << " -> " << to;
    }
}
