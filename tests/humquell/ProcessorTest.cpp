/*
 * Checks a resonance-reducing processor together with its editor, from reported latency to the
 * text on screen. Audio goes in through the rig, the processor publishes its readings on an
 * analysis bus, and the editor picks them up when its timer callback runs. The tests call that
 * callback by hand, so preset names, display frames and the legend change at known moments. A
 * generation counter on the bus marks each restart of the analysis, and the editor drops its old
 * frame when it changes.
 */
#include "effects/equalisation/humquell/Processor.h"
#include "effects/equalisation/humquell/ResonanceEditor.h"

#include "EditorSnapshot.h"
#include "BusChecks.h"
#include "ProcessorRig.h"
#include "EditorRig.h"
#include "GestureLog.h"
#include "FakePlayHead.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Humquell;

namespace
{
using TestSupport::mouseAt;

using TestSupport::FakePlayHead;

using Gestures = TestSupport::GestureLog;

struct Humquell : ::testing::Test, TestSupport::PreparedRig<Processor>
{
    /** Blocks of a resonant tone (a 1172 Hz sine over noise). */
    void play (int blocks, int channels = 2)
    {
        // A fixed seed makes each run repeat the same noise, so the level thresholds in the tests
        // see the same signal every time.
        juce::Random random (2);
        // 1171.875 Hz completes exactly 100 cycles in 4096 samples at 48 kHz. At 0.4 it stands far
        // above noise that stays within 0.025 of zero.
        feed (blocks * 512, [&] (int, int n) {
            return 0.05f * (random.nextFloat() - 0.5f) + 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * 1171.875 * n / 48000.0);
        }, { .channels = channels });
    }
};
} // namespace

TEST_F (Humquell, Reports4096SamplesOfLatencyAtEveryRateAndItsTail)
{
    // 48 kHz has to come last, because the tail checks after the loop use the rate left behind by
    // the final preparation.
    for (const auto rate : { 44100.0, 96000.0, 48000.0 })
    {
        prepare (rate);
        EXPECT_EQ (processor->getLatencySamples(), 4096) << rate;
    }

    // 8192 / 48000 is about 0.1707 s, and the added 0.05 s gives the 0.2207 in the next check.
    EXPECT_NEAR (processor->getTailLengthSeconds(), 8192.0 / 48000.0 + 0.05, 1e-9);
    EXPECT_NEAR (processor->getTailLengthSeconds(), 0.2207, 0.0001);
}

TEST_F (Humquell, AJumpOfThreeSamplesResetsTwoDoesNotAndAStoppedTransportNever)
{
    FakePlayHead head;
    head.samples = 0;
    processor->setPlayHead (&head);
    auto& generation = processor->core.analysisBus.generation;
    juce::AudioBuffer<float> buffer (2, 256);
    // extra is the jump: it is added before the block, while the normal advance of 256 follows
    // afterwards and only if the transport plays. With extra at 0 the position is just where the
    // previous block ended.
    const auto block = [&] (juce::int64 extra) {
        buffer.clear();
        *head.samples += extra;
        processor->processBlock (buffer, midi);
        if (head.playing)
            *head.samples += 256;
    };

    // The first block gives the processor a position to measure from, so the count is read after
    // it.
    block (0);
    const auto before = generation.load();
    block (2);
    EXPECT_EQ (generation.load(), before);
    block (3);
    EXPECT_EQ (generation.load(), before + 1);

    head.playing = false;
    block (0);
    // Read after the first stopped block, so that anything caused by the stop itself is not
    // counted. From here the position stands still, which must not be taken for a jump backwards.
    const auto stopped = generation.load();
    for (int i = 0; i < 5; ++i)
        block (0);
    EXPECT_EQ (generation.load(), stopped);
    // The play head is local to this test while the processor belongs to the fixture, so the
    // pointer must be cleared before it dangles.
    processor->setPlayHead (nullptr);
}

TEST_F (Humquell, AMonoLayoutRunsOneChannelAndLeavesTheSecondPeaksAtZero)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    // The layout must be in place before preparing, and the audio that follows then has one
    // channel to match.
    ASSERT_TRUE (processor->setBusesLayout (layout));
    prepare (48000.0);
    play (20, 1);
    TestSupport::expectMonoPeaks (processor->core.analysisBus);
}

TEST_F (Humquell, GuitarHarshnessWritesItsValuesInOwnGesturesKeepsBypassAndTurnsDeltaOff)
{
    ResonanceEditor editor (*processor);
    // Both are switched on before the listener is attached, so they add no gestures to the count.
    // They also give the preset something to keep and something to turn off.
    Frame::setParameterFromUi (processor->core.parameters, "bypass", 1.0f);
    Frame::setParameterFromUi (processor->core.parameters, "delta", 1.0f);
    Gestures gestures;
    processor->addListener (&gestures);
    // Box ids are one above the stored selection, so id 4 is stored as 3, and id 1 is Custom. The
    // synchronous notification makes the change take effect before the next line.
    editor.presetBox.setSelectedId (4, juce::sendNotificationSync);
    processor->removeListener (&gestures);

    EXPECT_EQ (gestures.begun.size(), 10u);
    EXPECT_EQ (gestures.ended, gestures.begun);
    auto s = processor->core.snapshot();
    EXPECT_NEAR (s[focusLowHzIndex], 2000.0f, 0.01f);
    EXPECT_NEAR (s[focusHighHzIndex], 6000.0f, 0.01f);
    EXPECT_NEAR (s[depthDbIndex], 4.0f, 1e-4f);
    EXPECT_EQ (s[deltaIndex], 0.0f);
    EXPECT_EQ (s[bypassIndex], 1.0f);
    EXPECT_EQ (processor->core.extra ("selectedTarget").load(), 3);

    // The box text is brought up to date by the timer, so a tick is needed here and again after
    // the edit below.
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Guitar Harshness");
    // A change from 4.0 to 4.1 is enough to mark the preset as edited with a star.
    Frame::setParameterFromUi (processor->core.parameters, "depthDb", 4.1f);
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Guitar Harshness *");

    editor.presetBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_NEAR (processor->core.snapshot()[depthDbIndex], 4.1f, 1e-4f) << "Custom changes nothing";
}

TEST_F (Humquell, ALoadedSelectionShowsItsPresetOrCustom)
{
    for (const auto& [stored, text] : { std::pair { 3, "Guitar Harshness" }, std::pair { 0, "Custom" }, std::pair { 6, "Custom" } })
    {
        // Stored before the editor is built, because the text is checked straight after
        // construction without a timer tick. A number such as 6, which leads to no preset, shows
        // as Custom.
        processor->core.extra ("selectedTarget").store (stored);
        ResonanceEditor editor (*processor);
        EXPECT_EQ (editor.presetBox.getText(), juce::String (text)) << stored;
    }
}

TEST_F (Humquell, TheEditorLaysOutDragsItsFocusEdgesAndEndsAnOpenDrag)
{
    Gestures gestures;
    processor->addListener (&gestures);
    auto editor = std::make_unique<ResonanceEditor> (*processor);
    editor->setSize (1080, 760);
    const auto graph = editor->getGraphArea();
    EXPECT_EQ (graph, juce::Rectangle<int> (92, 126, 864, 242));

    // The nearer edge is dragged; a press that is not strictly nearer the lower edge takes the upper one.
    const auto xOf = [&] (double hz) { return graph.getX() + graph.getWidth() * std::log (hz / 20.0) / std::log (1000.0); };
    Frame::setParameterFromUi (processor->core.parameters, "focusLowHz", 200.0f);
    Frame::setParameterFromUi (processor->core.parameters, "focusHighHz", 20000.0f);
    const auto halfway = (xOf (200.0) + xOf (20000.0)) / 2.0;
    // Halfway between the edges in pixels is 2000 Hz. Rounding up keeps the press from falling
    // nearer the lower edge, so the upper one must be taken.
    editor->mouseDown (mouseAt (*editor, (int) std::ceil (halfway), graph.getCentreY()));
    EXPECT_EQ (editor->getDragIndex(), focusHighHzIndex);
    // Beyond the left side of the graph the frequency is held at 20 Hz, below the other edge at
    // 200 Hz.
    editor->mouseDrag (mouseAt (*editor, graph.getX() - 50, graph.getCentreY()));
    EXPECT_NEAR (processor->core.snapshot()[focusHighHzIndex], 20.0f, 0.01f) << "edges may cross; the engine sorts them";
    editor->mouseDrag (mouseAt (*editor, graph.getRight() + 50, graph.getCentreY()));
    EXPECT_NEAR (processor->core.snapshot()[focusHighHzIndex], 20000.0f, 0.01f);
    editor->mouseUp (mouseAt (*editor, 0, 0));

    // Forgets the first drag, so that the lists describe only the one left open below.
    gestures.begun.clear();
    gestures.ended.clear();
    editor->mouseDown (mouseAt (*editor, (int) xOf (200.0) + 2, graph.getCentreY()));
    EXPECT_EQ (editor->getDragIndex(), focusLowHzIndex);
    // Destroying the editor with the button still down must end the gesture, or the host would be
    // left with one that never closes.
    editor.reset();
    EXPECT_EQ (gestures.ended, (std::vector<int> { focusLowHzIndex }));
    processor->removeListener (&gestures);
}

TEST_F (Humquell, TheDisplayShowsTheResonanceAndClearsOnANewGeneration)
{
    ResonanceEditor editor (*processor);
    Frame::setParameterFromUi (processor->core.parameters, "depthDb", 3.0f);
    // 60 blocks of 512 are 30720 samples, well past the 4096 of latency.
    play (60);
    editor.timerCallback();
    ASSERT_TRUE (editor.hasDisplayFrame());
    // The bus holds the largest reduction as a positive number of decibels, and the legend shows
    // it negated with one decimal.
    const auto shown = processor->core.analysisBus.values[1].load();
    EXPECT_GT (shown, 1.0f);
    EXPECT_TRUE (editor.legendText().endsWith (juce::String (-shown, 1) + " dB maximum")) << editor.legendText();

    for (const auto& [w, h] : { std::pair { 1600, 1000 }, std::pair { 1080, 760 } })
    {
        editor.setSize (w, h);
        TestSupport::writeSnapshot (editor, "Humquell-" + juce::String (w) + "x" + juce::String (h));
    }

    // Preparing again restarts the analysis. The editor notices on its next tick, drops the frame
    // and leaves its rows at zero.
    processor->prepareToPlay (48000.0, 512);
    editor.timerCallback();
    EXPECT_FALSE (editor.hasDisplayFrame());
    EXPECT_EQ (editor.getLatestFrame().rows[2][100], 0.0f);

    // The status follows the parameters at once, without a tick. Delta is still on in the last
    // check, so bypass takes precedence over it.
    EXPECT_EQ (editor.statusText(), "ACTIVE / Stereo link 100%");
    Frame::setParameterFromUi (processor->core.parameters, "delta", 1.0f);
    EXPECT_EQ (editor.statusText(), "DELTA ACTIVE / Removed audio");
    Frame::setParameterFromUi (processor->core.parameters, "bypass", 1.0f);
    EXPECT_EQ (editor.statusText(), "BYPASSED");
}

TEST_F (Humquell, AReductionDecayingBelowATwentiethOfADecibelReadsZeroWithoutASign)
{
    // A resonance cut, then plain noise: the largest reduction releases towards 0 dB.
    ResonanceEditor editor (*processor);
    // The reading before any audio sets the wording that a decayed reduction must return to.
    EXPECT_TRUE (editor.legendText().endsWith ("(magenta): 0.0 dB maximum")) << editor.legendText();
    Frame::setParameterFromUi (processor->core.parameters, "depthDb", 3.0f);
    play (60);
    editor.timerCallback();
    ASSERT_GT (processor->core.analysisBus.values[1].load(), 1.0f);

    juce::Random random (3);
    int small = 0, wrong = 0;
    juce::String seen;

    // Plain noise without the tone lets the reduction release, and the editor is ticked after each
    // block so that no stage of the decay is passed over.
    feed (400 * 512, [&] (int, int) { return 0.05f * (random.nextFloat() - 0.5f); },
          { .afterBlock = [&] {
              editor.timerCallback();
              const auto shown = processor->core.analysisBus.values[1].load();

              // In this range one decimal rounds to zero, and simply negating the value would give
              // "-0.0".
              if (shown > 0.0f && shown < 0.05f)
              {
                  ++small;
                  wrong += editor.legendText().endsWith ("(magenta): 0.0 dB maximum") ? 0 : 1;
                  seen = editor.legendText();
              }
          } });

    std::printf ("[ figures  ] releasing reduction: %d ticks between 0 and 0.05 dB, %d of them not reading 0.0 (last: \"%s\")\n",
                 small, wrong, seen.toRawUTF8());
    // Requires that the decay really passed through the small range; without such ticks, a count
    // of no wrong readings would say nothing.
    EXPECT_GT (small, 5);
    EXPECT_EQ (wrong, 0);
}
