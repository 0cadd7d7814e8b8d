// Playback and guide capture through the fake host under the host tool's real-time interposers:
// the processor and its playback renderer allocate, free, lock, sleep and touch files nowhere on
// the audio thread, through new generations and their crossfades, bypass and compare ramps, host
// bypass and offline blocks, and while they capture MIDI and onsets of the "Timing guide" input
// into a FIFO that fills up. This program replaces malloc and friends (from the host tool) and
// free (here).

#include "FakeHost.h"
#include "TestSignals.h"

#include "RealtimeMonitor.h"

#include "chronotone/plugin/InstanceBinding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <limits>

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
void processOnAudioThread (FakeHost& host, Processor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed)
{
    const RealtimeMonitor::ScopedAudioThread audioThread;
    const RealtimeMonitor::ScopedModuleCall moduleCall;
    countingFrees = true;
    host.process (processor, buffer, midi, hostBypassed);
    countingFrees = false;
}

void processOnAudioThread (FakeHost& host, Processor& processor, juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    juce::MidiBuffer none;
    processOnAudioThread (host, processor, buffer, none, hostBypassed);
}

/** Prints the first offence of each kind with its stack. */
void printOffences (const RealtimeMonitor::Report& report)
{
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
    printOffences (report);

    std::cout << blocks << " blocks, " << report.sectionsOpened << " real-time sections, " << report.total() << " offences, "
              << audioThreadFrees.load() << " frees\n";
    EXPECT_EQ (report.total(), 0u);
    EXPECT_EQ (audioThreadFrees.load(), 0);
    EXPECT_EQ (report.moduleCalls, (uint64_t) blocks) << "the monitor saw every block";
    EXPECT_EQ (report.sectionsOpened, (uint64_t) blocks);
    EXPECT_GT (host.document().counters.renderedBlocks.load(), 0);
}

TEST (ChronotoneRealtime, GuideCaptureNeitherAllocatesNorFreesNorLocks)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 48000.0;
    FakeHost host;
    Prototype::PlaybackRegion* region = nullptr;

    host.edit ([&]
    {
        auto& source = host.addSilentSource ("silence", rate, (int64_t) rate * 20, 1);
        region = &host.addRegion (host.addModification (source, "m"), &host.addTrack ("Lead"), 0.0, 20.0);
    });

    auto& recorder = host.addProcessor (InstanceBinding::playbackRendererRole | InstanceBinding::editorRendererRole);
    recorder.getBinding().getPlaybackRenderer()->addPlaybackRegion (*region);
    recorder.getBinding().getEditorRenderer()->addPlaybackRegion (*region);
    host.setGuideInput (recorder, true);
    recorder.timerCallback();
    ASSERT_TRUE (host.settle());

    // The host's MIDI for every block, made before the blocks run: notes, all-notes-off, more
    // than a block takes and events outside their block.
    std::vector<juce::MidiBuffer> midiBlocks (4);

    for (int i = 0; i < 1100; ++i)
        midiBlocks[0].addEvent (juce::MidiMessage::noteOn (1 + i % 16, i % 128, (juce::uint8) (i % 128)), i % 512);

    midiBlocks[1].addEvent (juce::MidiMessage::allNotesOff (2), 0);
    midiBlocks[1].addEvent (juce::MidiMessage::noteOff (3, 60), 511);
    midiBlocks[1].addEvent (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 80), 900);
    midiBlocks[2].addEvent (juce::MidiMessage::controllerEvent (1, 120, 0), 7);

    // Clicks on the guide input every 4096 samples, and a NaN now and then.
    juce::AudioBuffer<float> guide (2, 48000);
    guide.clear();

    for (int i = 0; i < guide.getNumSamples(); i += 4096)
        for (int k = 0; k < 200; ++k)
            guide.setSample (k % 2, i + k, (float) std::exp (-k / 40.0));

    guide.setSample (1, 777, std::numeric_limits<float>::quiet_NaN());

    auto* reference = recorder.parameters.getParameter ("align.reference");
    auto* capture = recorder.parameters.getParameter ("capture.enabled");
    auto& playHead = host.playHeadOf (recorder);

    // Between blocks the message thread switches modes and drains (or leaves the FIFO to fill).
    const std::function<void()> betweenBlocks[] {
        [&] { recorder.setGuideRecording (true); },
        [&] { recorder.drainCaptureFifo(); },
        [&] { playHead.info.setTimeInSamples (0); },   // a loop: a new pass
        [&] { recorder.setGuideRecording (false); reference->setValueNotifyingHost (reference->convertTo0to1 (3.0f)); },
        [&] { recorder.setGuideRecording (true); },
        [&] { recorder.drainCaptureFifo(); playHead.info.setIsPlaying (false); },
        [&] { playHead.info.setIsPlaying (true); capture->setValueNotifyingHost (0.0f); },
        [&] { capture->setValueNotifyingHost (1.0f); reference->setValueNotifyingHost (reference->convertTo0to1 (1.0f)); },
        [&] { }, [&] { }, [&] { }, [&] { }, [&] { },   // no drain: the FIFO fills and drops
        [&] { recorder.drainCaptureFifo(); recorder.setNonRealtime (true); },
        [&] { recorder.setNonRealtime (false); recorder.setGuideRecording (false); },
    };

    juce::AudioBuffer<float> buffer (4, 512);
    int64_t position = 0;
    int blocks = 0;

    RealtimeMonitor::prepare();
    RealtimeMonitor::arm();

    for (const auto& step : betweenBlocks)
    {
        step();

        for (int i = 0; i < 8; ++i, ++blocks)
        {
            buffer.clear();
            buffer.copyFrom (2, 0, guide, 0, (blocks * 512) % (guide.getNumSamples() - 512), 512);
            buffer.copyFrom (3, 0, guide, 1, (blocks * 512) % (guide.getNumSamples() - 512), 512);

            if (i == 0)
                position = playHead.info.getTimeInSamples().orFallback (position);

            playHead.info.setTimeInSamples (position);
            processOnAudioThread (host, recorder, buffer, midiBlocks[(size_t) (blocks % 4)], i == 7);
            position += 512;
        }
    }

    const auto report = RealtimeMonitor::disarm();
    printOffences (report);
    recorder.drainCaptureFifo();

    const auto view = host.engine().getView (0);
    std::cout << blocks << " capture blocks, " << report.sectionsOpened << " real-time sections, " << report.total() << " offences, "
              << audioThreadFrees.load() << " frees; " << recorder.midiReceived.load() << " MIDI events received, "
              << recorder.captureDrops.load() << " drops, document guides of " << view->midiGuide.messages.size() << " MIDI and "
              << view->sidechainGuide.messages.size() << " sidechain messages\n";
    EXPECT_EQ (report.total(), 0u);
    EXPECT_EQ (audioThreadFrees.load(), 0);
    EXPECT_EQ (report.moduleCalls, (uint64_t) blocks) << "the monitor saw every block";
    EXPECT_GT (recorder.captureDrops.load(), 0) << "the full FIFO, the 1025th event and events outside their block";
    EXPECT_GT (view->midiGuide.messages.size(), 0u);
    EXPECT_GT (view->sidechainGuide.messages.size(), 0u);
}
