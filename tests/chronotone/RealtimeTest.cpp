// Playback through the fake host under the host tool's real-time interposers: the processor and
// its playback renderer allocate, free, lock, sleep and touch files nowhere on the audio thread,
// through new generations and their crossfades, bypass and compare ramps, host bypass and
// offline blocks. This program replaces malloc and friends (from the host tool) and free (here).

#include "FakeHost.h"
#include "TestSignals.h"

#include "RealtimeMonitor.h"

#include "chronotone/plugin/InstanceBinding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

extern "C" void __libc_free (void*);

namespace
{
thread_local bool countingFrees = false;
std::atomic<int> audioThreadFrees { 0 };
}

extern "C" __attribute__ ((visibility ("default"), used)) void free (void* pointer) noexcept
{
    if (countingFrees && pointer != nullptr)
        audioThreadFrees.fetch_add (1);

    __libc_free (pointer);
}

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using Prototype::InstanceBinding;

namespace
{
/** One block on the "audio thread": the monitor counts what the processor does inside it. */
void processOnAudioThread (FakeHost& host, Processor& processor, juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    const RealtimeMonitor::ScopedAudioThread audioThread;
    const RealtimeMonitor::ScopedModuleCall moduleCall;
    countingFrees = true;
    host.process (processor, buffer, hostBypassed);
    countingFrees = false;
}
} // namespace

TEST (ChronotoneRealtime, PlaybackNeitherAllocatesNorFreesNorLocks)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 48000.0;
    FakeHost host;
    const auto audio = ChronotoneTest::melody (rate, { 57.0, 60.0, 64.0 }, 0.4, 0.1);
    Prototype::PlaybackRegion* region = nullptr;

    host.edit ([&]
    {
        auto& source = host.addSource ("melody", audio, rate);
        region = &host.addRegion (host.addModification (source, "m"), &host.addTrack ("Lead"), 0.0, audio.getNumSamples() / rate);
    });

    auto& player = host.addProcessor (InstanceBinding::playbackRendererRole | InstanceBinding::editorRendererRole);
    player.getBinding().getPlaybackRenderer()->addPlaybackRegion (*region);
    player.getBinding().getEditorRenderer()->addPlaybackRegion (*region);
    ASSERT_TRUE (host.settle());

    const auto key = (uint64_t) reinterpret_cast<uintptr_t> (region);
    auto& engine = host.engine();
    engine.analyseItem (key, false);
    ASSERT_TRUE (host.settle());
    const auto notes = engine.getView (key)->record.notes;
    ASSERT_FALSE (notes.empty());

    // Everything the blocks meet is prepared first; between blocks the message thread edits,
    // publishes and switches while the renderer holds what it plays.
    const std::function<void()> betweenBlocks[] {
        [&] { ASSERT_TRUE (engine.setNoteOffset (key, notes.front().id, 100.0, true)); ASSERT_TRUE (host.settle()); },
        [&] { engine.setBypass (key, true); },
        [&] { engine.setBypass (key, false); },
        [&] { engine.setCompareOriginal (key, true); },
        [&] { engine.setCompareOriginal (key, false); host.pump(); },
        [&] { ASSERT_TRUE (engine.setNoteOffset (key, notes.back().id, -50.0, true)); },
        [&] { ASSERT_TRUE (host.settle()); },
        [&] { player.setNonRealtime (true); },
        [&] { player.setNonRealtime (false); host.playHeadOf (player).info.setIsPlaying (false); },
    };

    const auto input = ChronotoneTest::sine (2, 512, rate, 440.0);
    juce::AudioBuffer<float> buffer (2, 512);
    auto& playHead = host.playHeadOf (player);
    int64_t position = 0;
    int blocks = 0;

    RealtimeMonitor::prepare();
    RealtimeMonitor::arm();

    for (const auto& step : betweenBlocks)
    {
        step();

        for (int i = 0; i < 6; ++i, ++blocks)
        {
            buffer.makeCopyOf (input, true);
            playHead.info.setTimeInSamples (position);
            processOnAudioThread (host, player, buffer, i == 5);
            position = (position + 512) % audio.getNumSamples();
        }
    }

    const auto report = RealtimeMonitor::disarm();

    for (int kind = 0; kind < RealtimeMonitor::numKinds; ++kind)
    {
        const auto& offence = report.firstOffences[(size_t) kind];

        if (offence.present)
        {
            std::cout << RealtimeMonitor::getKindName ((RealtimeMonitor::Kind) kind) << " on the audio thread, first in "
                      << offence.function << ":\n";
            RealtimeMonitor::printStack (offence, stdout);
        }
    }

    std::cout << blocks << " blocks, " << report.sectionsOpened << " real-time sections, " << report.total() << " offences, "
              << audioThreadFrees.load() << " frees\n";
    EXPECT_EQ (report.total(), 0u);
    EXPECT_EQ (audioThreadFrees.load(), 0);
    EXPECT_EQ (report.moduleCalls, (uint64_t) blocks) << "the monitor saw every block";
    EXPECT_EQ (report.sectionsOpened, (uint64_t) blocks);
    EXPECT_GT (host.document().counters.renderedBlocks.load(), 0);
}
