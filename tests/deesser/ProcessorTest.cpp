/*
 * Tests the De-Esser as a host and a user meet it, through its processor and editor: latency and
 * tail, saved state, mono layout, host bypass, presets, layout, dragging and the displays. The
 * fixture prepares the processor and feeds it a tone with bursts, counted on by one sample
 * position so that the material runs on between calls. Results are read from the returned audio,
 * the parameter snapshot, the analysis bus and the editor. The preset name, history and reduction
 * reading follow on a tick, so tests call timerCallback() after the audio or change they want
 * shown.
 */
#include "effects/dynamics/deesser/DeEsserEditor.h"
#include "effects/dynamics/deesser/Processor.h"

#include "EditorSnapshot.h"
#include "frame/dsp/Decibels.h"
#include "ProcessorRig.h"
#include "EditorRig.h"
#include "GestureLog.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace DeEsser;

namespace
{
using TestSupport::mouseAt;

using Gestures = TestSupport::GestureLog;

struct DeEsserProcessor : ::testing::Test, TestSupport::PreparedRig<Processor>
{
    // Samples played so far. It is the time given to material(), so a test that feeds blocks
    // without play() has to advance it itself to keep the signal continuous.
    int played = 0;

    /** Blocks of a 200 Hz tone with a 7 kHz tone every other 4800 samples ("s" bursts). */
    static float material (int channel, int n)
    {
        // Bursts fill the odd stretches: 4800 to 9599, 14400 to 19199 and so on. 4800 samples hold
        // exactly 700 periods of 7 kHz, so each burst starts and ends at a zero crossing and does
        // not click.
        const auto burst = (n / 4800) % 2 == 1 ? 0.3 * std::sin (Frame::twoPi * 7000.0 * n / 48000.0) : 0.0;
        // The channels have different levels, so swapped or copied channels show up in a
        // comparison.
        return (float) ((channel == 0 ? 0.3 : 0.2) * std::sin (Frame::twoPi * 200.0 * n / 48000.0) + burst);
    }

    juce::AudioBuffer<float> play (int blocks, int channels = 2)
    {
        // The generator reads played while the input is made, so the count may only move on
        // afterwards.
        const auto input = TestSignals::generated (channels, blocks * 512, [this] (int c, int n) { return material (c, played + n); });
        played += blocks * 512;
        return run (input);
    }
};
} // namespace

TEST_F (DeEsserProcessor, Reports512SamplesOfLatencyAtEveryRateAndItsTail)
{
    // 48 kHz comes last because the tail check after the loop relies on it: 512 / 48000 = 0.0107
    // s.
    for (const auto rate : { 44100.0, 96000.0, 48000.0 })
    {
        prepare (rate);
        EXPECT_EQ (processor->getLatencySamples(), 512) << rate;
        EXPECT_NEAR (processor->getTailLengthSeconds(), 512.0 / rate, 1e-12) << rate;
    }

    EXPECT_NEAR (processor->getTailLengthSeconds(), 0.0107, 0.0001);
    // A rate below the supported ones is treated in three ways: the tail counts it as 8000 Hz,
    // giving 0.064 s, the bus keeps 4000 and the engine works at 48000.
    prepare (4000.0);
    EXPECT_EQ (processor->getLatencySamples(), 512);
    EXPECT_NEAR (processor->getTailLengthSeconds(), 512.0 / 8000.0, 1e-12);
    EXPECT_EQ (processor->core.analysisBus.sampleRate.load(), 4000.0f) << "the bus shows the rate as given";
    EXPECT_EQ (processor->getEngine().getSampleRate(), 48000.0) << "the engine guards it";
}

TEST_F (DeEsserProcessor, StateClampsItsIntegersAndIgnoresOtherRecords)
{
    // All three values lie outside their ranges, so each must come back at its nearest limit: 12
    // as 7, 500 as 720 and 5000 as 2400.
    const auto loaded = editedState ([] (juce::XmlElement& xml) {
        xml.setAttribute ("selectedTarget", 12);
        xml.setAttribute ("editorHeight", 500);
        xml.setAttribute ("editorWidth", 5000);
    });
    processor->setStateInformation (loaded.getData(), (int) loaded.getSize());
    EXPECT_EQ (processor->core.extra ("selectedTarget").load(), 7);
    EXPECT_EQ (processor->core.editorHeight.load(), 720);
    EXPECT_EQ (processor->core.editorWidth.load(), 2400);

    set ("rangeDb", 9.0f);
    // Without this block the pending reset would raise the generation during the loop and look
    // like the effect of a rejected state.
    play (1); // consumes the reset of the accepted load
    const auto generation = processor->core.analysisBus.generation.load();

    // One state has a foreign tag, the other a schema number that is not accepted; either alone
    // has to be enough to refuse the whole record.
    for (const auto& change : std::vector<std::function<void (juce::XmlElement&)>> {
             [] (juce::XmlElement& xml) { xml.setTagName ("OtherState"); },
             [] (juce::XmlElement& xml) { xml.setAttribute ("schema", 2); } })
    {
        const auto foreign = editedState ([&] (juce::XmlElement& xml) {
            change (xml);
            for (auto* child : xml.getChildIterator())
                if (child->getStringAttribute ("id") == "rangeDb")
                    child->setAttribute ("value", 2.0);
        });
        processor->setStateInformation (foreign.getData(), (int) foreign.getSize());
        play (1);
        EXPECT_NEAR (processor->core.snapshot()[rangeDbIndex], 9.0f, 1e-5f);
        EXPECT_EQ (processor->core.analysisBus.generation.load(), generation) << "no reset either";
    }
}

TEST_F (DeEsserProcessor, AMonoLayoutProcessesOneChannelAndRecordsItTwice)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor->setBusesLayout (layout));
    // Prepared again after the layout change, so that the engine and the bus take up the single
    // channel.
    prepare (48000.0);
    // Raised before the first block, because a record is expected for every one of the 4 * 512
    // samples.
    processor->core.analysisBus.editorOpen = 1;
    play (4, 1);

    auto& bus = processor->core.analysisBus;
    EXPECT_EQ (bus.channels.load(), 1);
    EXPECT_EQ (bus.peaks[1].load(), 0.0f);
    EXPECT_EQ (bus.peaks[3].load(), 0.0f);
    int records = 0, late = 0;
    bus.scope.drain ([&] (const Frame::AnalysisBus::ScopeRecord& r) {
        EXPECT_EQ (r[0], r[1]);
        EXPECT_EQ (r[2], r[3]);
        // The dry value is the input 512 samples back.
        if (records >= 512)
            late += r[2] == material (0, records - 512) ? 1 : 0;
        ++records;
    });
    EXPECT_EQ (records, 4 * 512);
    // 2048 records less the first 512 leave 1536, and all of them have to match exactly.
    EXPECT_EQ (late, 3 * 512);
}

TEST_F (DeEsserProcessor, HostBypassPassesTheInputDelayedBy512AfterA5MsFade)
{
    // A large range and 6 dB of output gain make the processed signal clearly different from the
    // dry one that bypass must deliver.
    set ("rangeDb", 18.0f);
    set ("outputDb", 6.0f);
    // 10240 samples fill the delay line with known material. The first bypassed block already
    // compares with input from before it.
    play (20);
    juce::AudioBuffer<float> buffer (2, 512);

    for (int b = 0; b < 4; ++b)
    {
        // The buffer is processed in place, so it is filled afresh for each block with material
        // that carries on from the last.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, material (c, played + i));

        processor->processBlockBypassed (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = b == 0 ? 240 : 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (c, i), material (c, played + i - 512)) << b << " " << c << " " << i;

        played += 512;
    }
}

TEST_F (DeEsserProcessor, SoftVocalWritesTenGesturesKeepsBypassAndClearsTheAudition)
{
    DeEsserEditor editor (*processor);
    // Both are set before the listener is added, so the log holds the preset's gestures alone.
    set ("bypass", 1.0f);
    set ("audition", 2.0f);
    Gestures gestures;
    processor->addListener (&gestures);
    // The box's ids are one above the stored target, as id 1 is "Custom" with target 0. Id 3 is
    // therefore target 2, "Soft Vocal". The synchronous notification applies the preset before the
    // next line runs.
    editor.presetBox.setSelectedId (3, juce::sendNotificationSync);
    processor->removeListener (&gestures);

    EXPECT_EQ (gestures.begun, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    // Every gesture that begins also ends, in the same order; one left open would keep a host's
    // automation in its touched state.
    EXPECT_EQ (gestures.ended, gestures.begun);
    const auto s = processor->core.snapshot();
    EXPECT_NEAR (s[rangeDbIndex], 4.0f, 1e-5f);
    EXPECT_EQ (s[auditionIndex], 0.0f);
    EXPECT_EQ (s[bypassIndex], 1.0f);
    EXPECT_EQ (processor->core.extra ("selectedTarget").load(), 2);

    // The asterisk is worked out on a tick by comparing the parameters with the preset, so it also
    // goes away when the value is set back to 4 dB.
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Soft Vocal");
    set ("rangeDb", 5.0f);
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Soft Vocal *");
    set ("rangeDb", 4.0f);
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Soft Vocal");
    set ("bypass", 0.0f);
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Soft Vocal") << "bypass never marks a preset";

    // "Custom" chosen by hand does nothing and does not stick.
    editor.presetBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_NEAR (processor->core.snapshot()[rangeDbIndex], 4.0f, 1e-5f);
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Soft Vocal");

    // The parameters are not changed to match, and the new editor has had no tick, so its text can
    // only come from the stored number. Target 7 is within the range that a saved state may hold
    // but names no preset, so it reads "Custom".
    for (const auto& [stored, text] : { std::pair { 4, "Cymbal Control" }, std::pair { 0, "Custom" }, std::pair { 7, "Custom" } })
    {
        processor->core.extra ("selectedTarget").store (stored);
        DeEsserEditor other (*processor);
        EXPECT_EQ (other.presetBox.getText(), juce::String (text)) << stored;
    }
}

TEST_F (DeEsserProcessor, TheEditorLaysOutItsAreasAndTheControlsAtEverySize)
{
    DeEsserEditor editor (*processor);
    editor.setSize (1600, 1000);
    EXPECT_EQ (editor.getPlotArea(), juce::Rectangle<int> (72, 104, 1296, 414));
    EXPECT_EQ (editor.getHistoryArea(), juce::Rectangle<int> (24, 576, 1552, 100));
    EXPECT_EQ (editor.bandLow.getBounds(), juce::Rectangle<int> (40, 708, 485, 68));
    EXPECT_EQ (editor.attack.getBounds(), juce::Rectangle<int> (1074, 708, 238, 68));
    // The release knob follows the attack knob after its width of 238 and a gap of 8.
    EXPECT_EQ (editor.release.getBounds(), juce::Rectangle<int> (1074 + 246, 708, 238, 68));
    EXPECT_EQ (editor.presetBox.getBounds(), juce::Rectangle<int> (1140, 16, 270, 30));
    EXPECT_EQ (editor.bypass.getBounds(), juce::Rectangle<int> (1430, 16, 145, 30));
    // Resizing the editor stores its size in the processor's core, where it outlives the editor.
    EXPECT_EQ (processor->core.editorWidth.load(), 1600);

    // The height is the lower limit that a saved state is clamped to, so this is the tightest case
    // for the plot.
    editor.setSize (1000, 720);
    EXPECT_EQ (processor->core.editorHeight.load(), 720);
    EXPECT_GT (editor.getPlotArea().getHeight(), 100);
    EXPECT_GT (editor.getPlotArea().getWidth(), 600);
    EXPECT_EQ (editor.output.label.getText(), "Output");
    EXPECT_EQ (editor.ratio.slider.getTextValueSuffix(), ":1");
    EXPECT_EQ (editor.threshold.slider.getTextValueSuffix(), " dBFS");

    EXPECT_EQ (editor.statusText(), "ACTIVE");
    set ("audition", 1.0f);
    EXPECT_EQ (editor.statusText(), "AUDITION ACTIVE");
    // The audition is still on here, so this also checks that bypass takes precedence in the
    // status.
    set ("bypass", 1.0f);
    EXPECT_EQ (editor.statusText(), "BYPASSED");
}

TEST_F (DeEsserProcessor, ThePlotsShowBinsFrom20HzTo20KHzAndNeverBinZero)
{
    // At 44.1 kHz a bin of a 1024-point transform is 43.07 Hz wide: 20 Hz would fall into bin 0,
    // so the first is raised to 1, and 20 kHz lies at 464.4, so the last is 464.
    EXPECT_EQ (DeEsserEditor::shownBins (44100.0, 1024), (std::pair { 1, 464 }));
    EXPECT_EQ (DeEsserEditor::shownBins (44100.0, 2048), (std::pair { 1, 928 }));
    EXPECT_EQ (DeEsserEditor::shownBins (48000.0, 1024), (std::pair { 1, 426 }));
    // Bins are 7.8125 Hz wide here. 20 Hz lies at 2.56, which rounds up to 3, and 20 kHz is above
    // half the rate, so the last bin is 1023, one below the Nyquist bin.
    EXPECT_EQ (DeEsserEditor::shownBins (16000.0, 2048), (std::pair { 3, 1023 }));
}

TEST_F (DeEsserProcessor, DraggingTheBandTakesTheHighEdgeExactlyBetweenAndEndsWithTheEditor)
{
    Gestures gestures;
    processor->addListener (&gestures);
    auto editor = std::make_unique<DeEsserEditor> (*processor);
    editor->setSize (1600, 1000);
    const auto plot = editor->getPlotArea();

    // With both edges at 5000 Hz every press lies exactly between them: the high edge moves.
    set ("bandLowHz", 5000.0f);
    set ("bandHighHz", 5000.0f);
    const auto between = (int) editor->xOf (5000.0) + 100;
    // Setting the parameters may have left entries in the log, so it is emptied right before the
    // press.
    gestures.begun.clear();
    gestures.ended.clear();
    editor->mouseDown (mouseAt (*editor, between, plot.getCentreY()));
    // Target 0 is the low edge, 1 the high edge and -1 no drag.
    EXPECT_EQ (editor->getDragTarget(), 1);
    EXPECT_EQ (gestures.begun, (std::vector<int> { bandHighHzIndex }));
    EXPECT_NEAR (processor->core.snapshot()[bandHighHzIndex], (float) editor->frequencyAt (between), 1.0f);
    EXPECT_EQ (processor->core.snapshot()[bandLowHzIndex], 5000.0f);
    editor->mouseDrag (mouseAt (*editor, plot.getX() + 1, plot.getCentreY()));
    // The high edge may go below the low one, which still stands at 5000. The parameters need not
    // be in order, as constrainDeEsserBand sorts them for the engine.
    EXPECT_EQ (processor->core.snapshot()[bandHighHzIndex], 1000.0f) << "clamped to the parameter's range";
    // A drag goes on outside the plot; only the press has to start inside.
    editor->mouseDrag (mouseAt (*editor, plot.getRight() + 100, plot.getCentreY()));
    EXPECT_EQ (processor->core.snapshot()[bandHighHzIndex], 18000.0f);
    editor->mouseUp (mouseAt (*editor, 0, 0));
    EXPECT_EQ (gestures.ended, (std::vector<int> { bandHighHzIndex }));
    EXPECT_EQ (editor->getDragTarget(), -1);

    // Outside the plot nothing happens; a drag open when the editor closes ends its gesture.
    editor->mouseDown (mouseAt (*editor, plot.getRight(), plot.getCentreY()));
    EXPECT_EQ (editor->getDragTarget(), -1);
    set ("bandLowHz", 2000.0f);
    set ("bandHighHz", 8000.0f);
    // 3900 Hz is nearer to 2000 than to 8000 whichever way it is measured: their midpoint is 5000
    // on a linear axis and 4000 on a logarithmic one.
    editor->mouseDown (mouseAt (*editor, (int) editor->xOf (3900.0), plot.getY()));
    EXPECT_EQ (editor->getDragTarget(), 0);
    gestures.ended.clear();
    // Destroys the editor with the mouse still down. The listener belongs to the processor and
    // stays, so it can see the gesture being closed.
    editor.reset();
    EXPECT_EQ (gestures.ended, (std::vector<int> { bandLowHzIndex }));
    processor->removeListener (&gestures);
}

TEST_F (DeEsserProcessor, TheEditorShowsSpectraResponseAndHistoryAndClearsThemOnANewGeneration)
{
    DeEsserEditor editor (*processor);
    set ("rangeDb", 12.0f);
    // Otherwise the first tick of the loop would still find a new generation and clear the
    // displays after audio had been played.
    editor.timerCallback(); // takes the generation of the preparation

    for (int tick = 0; tick < 20; ++tick)
    {
        // Twenty times three blocks make 30720 samples. The last burst ends at 28800, 40 ms
        // earlier, so the reduction shown after the loop is still on its way back to 0.
        play (3);
        editor.timerCallback();
    }

    EXPECT_TRUE (editor.spectra().hasAnalysed());
    EXPECT_NEAR (editor.getShownReductionDb(), processor->core.analysisBus.values[1].load(), 1e-6f);
    auto largest = 0.0f;
    for (int k = 0; k < DeEsserEditor::historyLength; ++k)
        largest = std::max (largest, editor.historyValue (k));
    EXPECT_GT (largest, 3.0f) << "the bursts show in the history";
    // Values enter at the right, and twenty ticks do not reach the oldest place.
    EXPECT_EQ (editor.historyValue (0), 0.0f) << "unfilled history reads 0 at the left";

    // The response: 0 dB at the band's centre, far down an octave below its low edge.
    const auto bin = [] (double hz) { return (int) std::lround (hz * 2048.0 / 48000.0); };
    EXPECT_NEAR (editor.responseAt (bin (std::sqrt (4000.0 * 10000.0))), 1.0f, 0.01f);
    EXPECT_LT (editor.responseAt (bin (1000.0)), 0.01f);

    // Split: the band's centre comes down by the reduction, the lows stay; Wideband: all of it.
    ASSERT_GT (editor.getShownReductionDb(), 1.0f);
    const auto reduced = Frame::dbToGain (-editor.getShownReductionDb());
    EXPECT_NEAR (editor.settledGain (bin (std::sqrt (4000.0 * 10000.0))), reduced, 0.01f);
    EXPECT_NEAR (editor.settledGain (bin (500.0)), 1.0f, 1e-3f);

    for (const auto& [w, h] : { std::pair { 1600, 1000 }, std::pair { 1000, 720 } })
    {
        editor.setSize (w, h);
        TestSupport::writeSnapshot (editor, "De-Esser-" + juce::String (w) + "x" + juce::String (h));
    }

    set ("mode", 1.0f);
    // Exact, since Wideband applies the same gain to every bin without the filter's response. No
    // tick comes between, so the mode is read straight from the parameter.
    EXPECT_EQ (editor.settledGain (bin (500.0)), reduced);

    processor->reset();
    // The reset takes effect with the next block, which raises the generation; the tick after it
    // sees the change and clears. One block is too short to complete a new spectrum.
    play (1);
    editor.timerCallback();
    EXPECT_FALSE (editor.spectra().hasAnalysed());

    // Without reduction the settled response is flat at 0 dB in both modes.
    for (const auto modeValue : { 0.0f, 1.0f })
    {
        set ("mode", modeValue);
        // Written straight to the bus in place of the engine's figure, so that the tick takes over
        // exactly 0 and the gains have to be exactly 1.
        processor->core.analysisBus.values[1] = 0.0f;
        editor.timerCallback();
        for (int k = 1; k < 1024; ++k)
            ASSERT_EQ (editor.settledGain (k), 1.0f) << k;
    }
    // Fails if any of the reductions from the twenty ticks before the reset are still in the
    // history.
    for (int k = 0; k < DeEsserEditor::historyLength - 1; ++k)
        ASSERT_EQ (editor.historyValue (k), 0.0f) << k;
}

TEST_F (DeEsserProcessor, TheMeterReadsZeroWithoutASignWhileASmallReductionDecays)
{
    // Sibilant bursts, then the plain tone: the reduction releases towards 0 dB, one tick per block.
    DeEsserEditor editor (*processor);
    set ("rangeDb", 12.0f);
    EXPECT_EQ (editor.reductionText(), "0.0 dB");

    // 10240 samples contain the first burst, from 4800 to 9599, so the loop that follows starts
    // with a reduction that has begun to release.
    for (int tick = 0; tick < 20; ++tick)
    {
        play (1);
        editor.timerCallback();
    }

    int small = 0, wrong = 0, readable = 0, wrongReadable = 0;
    juce::String seen;

    for (int block = 0; block < 200; ++block)
    {
        const auto start = block * 512;
        // Goes through run() and not play(), because material() would bring further bursts and the
        // reduction would never fade out. 200 blocks are about 2.1 s.
        run (TestSignals::generated (2, 512, [start] (int, int n) { return 0.3f * (float) std::sin (Frame::twoPi * 200.0 * (start + n) / 48000.0); }));
        editor.timerCallback();
        const auto shown = editor.getShownReductionDb();

        // With one decimal, a value below 0.05 rounds to 0.0, and its negative would be written as
        // "-0.0". That sign is what must not appear; from 0.05 on the minus belongs there.
        if (shown > 0.0f && shown < 0.05f)
        {
            ++small;
            wrong += editor.reductionText() == "0.0 dB" ? 0 : 1;
            seen = editor.reductionText();
        }
        else if (shown >= 0.05f)
        {
            ++readable;
            wrongReadable += editor.reductionText() == Frame::decibelText (-shown) + " dB" && editor.reductionText().startsWith ("-") ? 0 : 1;
        }
    }

    std::printf ("[ figures  ] releasing reduction: %d ticks at 0.05 dB or more, %d ticks between 0 and 0.05 dB, %d of them not "
                 "reading 0.0 dB (last: \"%s\")\n", readable, small, wrong, seen.toRawUTF8());
    // Both counts have to be reached, or the two checks for wrong texts would pass without having
    // tested a single reading.
    EXPECT_GT (readable, 0);
    EXPECT_EQ (wrongReadable, 0);
    EXPECT_GT (small, 5);
    EXPECT_EQ (wrong, 0);
}
