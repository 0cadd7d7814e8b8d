/*
 * Plays a drum loop through a Punchcraft transient shaper and checks its latency, state handling,
 * analysis records and the editor that displays them. The fixture owns a prepared processor and a
 * play position that moves on with each call, so successive blocks form one continuous signal.
 * Audio blocks publish to analysisBus, and the editor picks that up when timerCallback runs; the
 * tests call it by hand after changing or playing something. A generation count on the bus tells
 * the editor when its history is out of date.
 */
#include "effects/dynamics/punchcraft/Processor.h"
#include "effects/dynamics/punchcraft/TransientEditor.h"

#include "EditorSnapshot.h"
#include "tests/frame/dsp/Material.h"
#include "ProcessorRig.h"
#include "GestureLog.h"
#include "NumberTexts.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Punchcraft;

namespace
{
using Gestures = TestSupport::GestureLog;

struct PunchcraftProcessor : ::testing::Test, TestSupport::PreparedRig<Processor>
{
    // Made at 48 kHz, and not made again when a test prepares another rate. The tests at other
    // rates use it just as a signal with peaks and tails.
    DspTest::DrumLoop loop = DspTest::drumLoop (48000.0, 4.0);
    int played = 0;

    // Wraps at the end of the loop, so any position from 0 upwards is valid. Channels other than 0
    // read the right side.
    float material (int channel, int n) const
    {
        const auto& source = channel == 0 ? loop.left : loop.right;
        return source[(size_t) n % source.size()];
    }

    void play (int blocks, int channels = 2, bool hostBypassed = false)
    {
        // The callback's n is added to played, which stays fixed during the call and is advanced
        // afterwards. Without that step a second call would start the loop over and put a jump in
        // the signal.
        feed (blocks * 512, [this] (int c, int n) { return material (c, played + n); }, { .channels = channels, .hostBypassed = hostBypassed });
        played += blocks * 512;
    }
};
} // namespace

TEST_F (PunchcraftProcessor, Reports512SamplesOfLatencyAtEveryRateAndItsTail)
{
    // 48000 comes last because the check after the loop relies on it: 512 / 48000 is 0.01067 s,
    // within 0.0001 of 0.0107. The latency is a fixed number of samples, so the tail in seconds
    // shrinks as the rate rises.
    for (const auto rate : { 44100.0, 96000.0, 32000.0, 48000.0 })
    {
        prepare (rate);
        EXPECT_EQ (processor->getLatencySamples(), 512) << rate;
        EXPECT_NEAR (processor->getTailLengthSeconds(), 512.0 / rate, 1e-12) << rate;
    }

    EXPECT_NEAR (processor->getTailLengthSeconds(), 0.0107, 0.0001);
    prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (processor->getDsp().getSampleRate(), 48000.0) << "the engine guards the rate";
    EXPECT_EQ (processor->getLatencySamples(), 512);
}

TEST_F (PunchcraftProcessor, StateClampsItsIntegersAndIgnoresOtherRecords)
{
    // One attribute above its range, one below and one absent: 9 becomes 7, 900 becomes 1080, and
    // the absent height becomes 1000.
    const auto loaded = editedState ([] (juce::XmlElement& xml) {
        xml.setAttribute ("selectedTarget", 9);
        xml.setAttribute ("editorWidth", 900);
        xml.removeAttribute ("editorHeight");
    });
    processor->setStateInformation (loaded.getData(), (int) loaded.getSize());
    EXPECT_EQ (processor->core.extra ("selectedTarget").load(), 7);
    EXPECT_EQ (processor->core.editorWidth.load(), 1080);
    EXPECT_EQ (processor->core.editorHeight.load(), 1000);

    {
        TransientEditor editor (*processor);
        EXPECT_EQ (editor.presetBox.getText(), "Custom") << "7 names no preset";
    }

    // The block plays before the generation is read, so that a reset still pending from the load
    // above is already counted and cannot be mistaken for one caused by a refused record.
    set ("rangeDb", 9.0f);
    play (1);
    const auto generation = processor->core.analysisBus.generation.load();

    // A foreign tag and a different schema number are each enough to refuse the record. This
    // processor does check the schema.
    for (const auto& change : std::vector<std::function<void (juce::XmlElement&)>> {
             [] (juce::XmlElement& xml) { xml.setTagName ("OtherState"); },
             [] (juce::XmlElement& xml) { xml.setAttribute ("schema", 2); } })
    {
        const auto foreign = editedState ([&] (juce::XmlElement& xml) {
            change (xml);
            // Puts 2 in place of the 9 in the record, so a wrongly accepted load would show in the
            // snapshot. The block played after it would also reveal a reset through the
            // generation.
            for (auto* child : xml.getChildIterator())
                if (child->getStringAttribute ("id") == "rangeDb")
                    child->setAttribute ("value", 2.0);
        });
        processor->setStateInformation (foreign.getData(), (int) foreign.getSize());
        play (1);
        EXPECT_NEAR (processor->core.snapshot()[rangeDbIndex], 9.0f, 1e-5f);
        EXPECT_EQ (processor->core.analysisBus.generation.load(), generation);
    }
}

TEST_F (PunchcraftProcessor, AMonoLayoutRecordsTheLeftValuesTwice)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor->setBusesLayout (layout));
    prepare (48000.0);
    set ("attackAmount", 50.0f);
    // Set by hand, since this test creates no editor.
    processor->core.analysisBus.editorOpen = 1;
    play (3, 1);

    auto& bus = processor->core.analysisBus;
    EXPECT_EQ (bus.channels.load(), 1);
    // The meter of the missing channel stays at 0, although the scope records below repeat the
    // left values in both places.
    EXPECT_EQ (bus.peaks[1].load(), 0.0f);
    int records = 0, aligned = 0;
    // Elements 0 and 1 are the output pair, 2 and 3 the input pair. The input is stored delayed by
    // the 512 samples of latency: record 512 holds input 0 and record 1535 holds input 1023. Of
    // 1536 records the first 512 have no such partner, which leaves 1024 to match.
    bus.scope.drain ([&] (const ShaperBus::ScopeRecord& r) {
        EXPECT_EQ (r[0], r[1]);
        EXPECT_EQ (r[2], r[3]);
        if (records >= 512)
            aligned += r[2] == material (0, records - 512) ? 1 : 0;
        ++records;
    });
    EXPECT_EQ (records, 3 * 512);
    EXPECT_EQ (aligned, 2 * 512) << "the input in a record is the one the output belongs to";
    EXPECT_EQ (bus.values[1].load(), processor->getDsp().getSmoothedGainDb());
}

TEST_F (PunchcraftProcessor, AHostResetConfiguresAtTheNextBlockWithTheLastRate)
{
    // A rate other than the 48000 fallback, so the check after the reset can tell a remembered
    // rate from a default one.
    prepare (44100.0);
    set ("sustainAmount", -100.0f);
    play (20);
    ASSERT_NE (processor->getDsp().getSmoothedGainDb(), 0.0f);
    const auto generation = processor->core.analysisBus.generation.load();

    processor->reset();
    EXPECT_NE (processor->getDsp().getSmoothedGainDb(), 0.0f) << "nothing happens before the block";
    // Silent input gives no gain of its own, so an exact 0 after the block means the smoothed gain
    // was cleared. The 64 samples also show that a block shorter than the prepared 512 triggers
    // the reset.
    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    processor->processBlock (silence, midi);
    EXPECT_EQ (processor->getDsp().getSmoothedGainDb(), 0.0f);
    EXPECT_EQ (processor->getDsp().getSampleRate(), 44100.0);
    EXPECT_EQ (processor->core.analysisBus.generation.load(), generation + 1);
}

TEST_F (PunchcraftProcessor, DrumPunchWritesElevenGesturesKeepsBypassAndTurnsDeltaOff)
{
    TransientEditor editor (*processor);
    // These three start away from what the preset should leave: delta and focus must go to 0,
    // while bypass must still be 1.
    set ("bypass", 1.0f);
    set ("delta", 1.0f);
    set ("focus", 3.0f);
    Gestures gestures;
    processor->addListener (&gestures);
    // The synchronous notification runs the box's handler before this call returns, so the
    // gestures are logged while the listener is attached. Box ids are one above the stored target:
    // id 3 is stored as 2.
    editor.presetBox.setSelectedId (3, juce::sendNotificationSync);
    processor->removeListener (&gestures);

    EXPECT_EQ (gestures.begun, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
    EXPECT_EQ (gestures.ended, gestures.begun);
    const auto s = processor->core.snapshot();
    EXPECT_NEAR (s[attackAmountIndex], 25.0f, 1e-4f);
    EXPECT_NEAR (s[sustainAmountIndex], -15.0f, 1e-4f);
    EXPECT_EQ (s[focusIndex], 0.0f);
    EXPECT_EQ (s[deltaIndex], 0.0f);
    EXPECT_EQ (s[bypassIndex], 1.0f);
    EXPECT_EQ (processor->core.extra ("selectedTarget").load(), 2);

    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Drum Punch");
}

TEST_F (PunchcraftProcessor, RoomControlIsMarkedWhenItsValuesMoveAndCustomChangesNothing)
{
    TransientEditor editor (*processor);
    editor.presetBox.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_NEAR (processor->core.snapshot()[sustainAmountIndex], -25.0f, 1e-4f);
    EXPECT_EQ (processor->core.extra ("selectedTarget").load(), 4);
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Room Control");

    // 7 dB counts as moved and 6.04 dB does not, so the comparison with the preset allows a small
    // tolerance. The mark is worked out afresh at each timer call and goes away when the value
    // returns.
    set ("rangeDb", 7.0f);
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Room Control *");
    set ("rangeDb", 6.04f);
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Room Control");

    set ("bypass", 1.0f);
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Room Control") << "bypass is no preset value";

    // Id 1 is the Custom entry. Choosing it writes no value, so the range keeps its 6.04 instead
    // of snapping to the preset, and the next timer call puts the current preset's name back.
    editor.presetBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_NEAR (processor->core.snapshot()[rangeDbIndex], 6.04f, 1e-4f);
    editor.timerCallback();
    EXPECT_EQ (editor.presetBox.getText(), "Room Control");
}

TEST_F (PunchcraftProcessor, TheFocusEdgesAreEnabledOnlyWhereTheFocusUsesThem)
{
    TransientEditor editor (*processor);

    // Each row gives the focus choice, then whether the low and the high edge can be edited.
    // Choice 0 uses neither, 3 uses both.
    for (const auto& [choice, low, high] : { std::tuple { 0.0f, false, false }, std::tuple { 1.0f, true, false },
                                             std::tuple { 2.0f, false, true }, std::tuple { 3.0f, true, true } })
    {
        set ("focus", choice);
        editor.timerCallback();
        EXPECT_EQ (editor.focusLow.isEnabled(), low) << choice;
        EXPECT_EQ (editor.focusHigh.isEnabled(), high) << choice;
    }

    // The edges are crossed on purpose, low at 5000 and high at 150. With both in use the region
    // is sorted; with one in use, the other end is 20 or 20000 Hz. The region follows the
    // parameters without a timer call.
    set ("focusLowHz", 5000.0f);
    set ("focusHighHz", 150.0f);
    EXPECT_EQ (editor.focusRegion(), (std::pair { 150.0, 5000.0 })) << "Band shows its region in either order";
    set ("focus", 1.0f);
    EXPECT_EQ (editor.focusRegion(), (std::pair { 20.0, 5000.0 }));
    set ("focus", 2.0f);
    EXPECT_EQ (editor.focusRegion(), (std::pair { 150.0, 20000.0 }));
    set ("focus", 0.0f);
    EXPECT_EQ (editor.focusRegion(), (std::pair { 20.0, 20000.0 }));
}

TEST_F (PunchcraftProcessor, TheEditorLaysOutItsColumnsAndAreasAtTheMinimumSize)
{
    TransientEditor editor (*processor);
    editor.setSize (1080, 760);
    // Columns repeat every 258 pixels: 230 of control and a gap of 28. The delta button in the
    // fourth column therefore starts at 38 + 3 * 258 = 812.
    EXPECT_EQ (editor.sustainAmount.getX() - editor.attackAmount.getX(), 258);
    EXPECT_EQ (editor.attackAmount.getWidth(), 230);
    EXPECT_EQ (editor.attackAmount.getBounds(), juce::Rectangle<int> (38, 448, 230, 72));
    EXPECT_EQ (editor.delta.getBounds(), juce::Rectangle<int> (38 + 3 * 258, 436 + 232, 230, 34));
    EXPECT_EQ (editor.presetBox.getBounds(), juce::Rectangle<int> (582, 16, 270, 30));
    EXPECT_EQ (editor.bypass.getBounds(), juce::Rectangle<int> (872, 16, 145, 30));
    EXPECT_EQ (editor.getSpectrumArea(), juce::Rectangle<int> (30 + 1032 - 344, 82, 332, 334));
    // The gain strip ends at 416, level with the bottom of the spectrum. The two waves above it
    // take 86 to 198 and 206 to 319, so nothing overlaps.
    EXPECT_EQ (editor.getGainArea(), juce::Rectangle<int> (24, 82 + 334 - 83, 678, 83));
    EXPECT_EQ (editor.getInputWaveArea(), juce::Rectangle<int> (24, 86, 678, 112));
    EXPECT_EQ (editor.getOutputWaveArea(), juce::Rectangle<int> (24, 86 + 120, 678, 113));
    // Resizing the editor also stores the size in the processor, where saved state takes it from.
    EXPECT_EQ (processor->core.editorWidth.load(), 1080);
    EXPECT_EQ (editor.mix.slider.getTextValueSuffix(), " %");
    EXPECT_EQ (editor.focus.label.getText(), "Focus");
    EXPECT_EQ (editor.presetBox.getTooltip(), "Starting presets retain Bypass and clear Delta");

    EXPECT_EQ (editor.statusText(), "ACTIVE  /  Linked stereo  /  512-sample latency");
    set ("delta", 1.0f);
    EXPECT_EQ (editor.statusText(), "DELTA ACTIVE");
    // Delta is still on here, so the text shows that bypass takes precedence over it.
    set ("bypass", 1.0f);
    EXPECT_EQ (editor.statusText(), "BYPASSED");
}

TEST_F (PunchcraftProcessor, TheHistoryGathersRecordsPerPointShowsOnsetsAndEmptiesOnANewGeneration)
{
    // A point covers a two-hundredth of a second, rounded down to whole records: 44100 / 200 =
    // 220.5 becomes 220. The list ends at 48000, the rate at which the rest of the test runs.
    for (const auto& [rate, perPoint] : { std::pair { 44100.0, 220 }, std::pair { 96000.0, 480 }, std::pair { 48000.0, 240 } })
    {
        prepare (rate);
        TransientEditor editor (*processor);
        EXPECT_EQ (editor.recordsPerPoint(), perPoint) << rate;
    }

    set ("attackAmount", 100.0f);
    set ("sustainAmount", -50.0f);
    set ("rangeDb", 12.0f);
    TransientEditor editor (*processor);
    editor.timerCallback();

    // Each tick plays 1536 samples, or 32 ms, and 60 ticks make 1.92 s. The editor is called after
    // every tick so that it drains the records as they arrive.
    for (int tick = 0; tick < 60; ++tick)
    {
        play (3);
        editor.timerCallback();
    }

    int onsets = 0, tails = 0;
    auto largestGain = -100.0f, smallestGain = 100.0f;
    for (int i = 0; i < TransientEditor::historyLength; ++i)
    {
        const auto& point = editor.historyPoint (i);
        EXPECT_LE (point.inputMin, 0.0f);
        EXPECT_GE (point.inputMax, 0.0f);
        onsets += point.transient > 0.5f ? 1 : 0;
        // The level condition keeps points with no sound, such as ones not filled yet, from being
        // counted as tails.
        tails += point.transient <= 0.5f && point.inputMax > 0.0001f ? 1 : 0;
        largestGain = std::max (largestGain, point.gainDb);
        smallestGain = std::min (smallestGain, point.gainDb);
    }

    EXPECT_GT (onsets, 4) << "the kicks and snares show as onsets";
    EXPECT_GT (tails, onsets);
    EXPECT_GT (largestGain, 6.0f);
    EXPECT_LT (smallestGain, -3.0f);
    EXPECT_TRUE (editor.spectrum().hasAnalysed());
    EXPECT_TRUE (editor.gainCaption().startsWith ("Applied region gain  ")) << editor.gainCaption();
    EXPECT_TRUE (editor.gainCaption().endsWith (" dB  /  2 seconds"));

    set ("focus", 3.0f);
    for (const auto& [w, h] : { std::pair { 1600, 1000 }, std::pair { 1080, 760 } })
    {
        editor.setSize (w, h);
        TestSupport::writeSnapshot (editor, "Punchcraft-" + juce::String (w) + "x" + juce::String (h));
    }

    // Preparing starts a new generation. No block is played before the timer call, so the cleared
    // history and spectrum come from that change alone.
    processor->prepareToPlay (48000.0, 512);
    editor.timerCallback();
    EXPECT_FALSE (editor.spectrum().hasAnalysed());
    for (int i = 0; i < TransientEditor::historyLength; ++i)
        ASSERT_EQ (editor.historyPoint (i).inputMax, 0.0f) << i;
}

TEST_F (PunchcraftProcessor, TheAppliedGainCaptionNeverReadsASignedZeroAsTheTailsFade)
{
    // Bars of the drum loop with digital silence between them, sustain pulled down: in the
    // tails the applied gain is a cut, and when the sound stops it returns to 0 dB through the
    // twentieth of a decibel that raw number text signs.
    set ("attackAmount", 40.0f);
    set ("sustainAmount", -60.0f);
    set ("rangeDb", 12.0f);
    TransientEditor editor (*processor);
    int redraws = 0, rawSignedZero = 0, shownSignedZero = 0, wrongSign = 0;

    for (int bar = 0; bar < 6; ++bar)
    {
        // Sound lasts 60, 77 or 94 blocks and silence 70 or 93, so the fades fall at varying
        // places relative to the redraws. The six bars make 951 blocks, about 10 seconds.
        const auto soundBlocks = 60 + 17 * (bar % 3), silentBlocks = 70 + 23 * (bar % 2);

        for (int b = 0; b < soundBlocks + silentBlocks; ++b)
        {
            const auto silent = b >= soundBlocks;
            feed (512, [this, silent] (int c, int n) { return silent ? 0.0f : material (c, played + n); });
            // feed is called directly here, so the position has to be advanced by hand as play
            // would do. It moves on through silence too, and the next bar starts further along the
            // loop.
            played += 512;

            // Redraws at every third block of a bar, starting with its first, which comes to 319
            // over the whole run.
            if (b % 3 != 0)
                continue;

            editor.timerCallback();
            // Read with no block in between, so this is the same gain that the caption was made
            // from. At -0.04, for example, one decimal of raw text gives "-0.0".
            const auto gain = processor->core.analysisBus.values[1].load();
            const auto caption = editor.gainCaption();
            ++redraws;
            rawSignedZero += TestSupport::signsAZero (juce::String (gain, 1)) ? 1 : 0;
            shownSignedZero += TestSupport::signedZeroCount (caption);

            // Below 0.05 the value rounds to zero at one decimal and should carry no sign. From
            // there on, the caption must start with a minus exactly when the gain is negative.
            if (std::abs (gain) >= 0.05f)
                wrongSign += caption.fromFirstOccurrenceOf ("gain  ", false, false).startsWithChar ('-') == (gain < 0.0f) ? 0 : 1;
        }
    }

    std::printf ("[ figures  ] drum bars with silence between them: %d redraws; \"Applied region gain  -0.0 dB\" in %d of them with "
                 "the raw number text, %d as shown; %d away from zero with the wrong sign\n", redraws, rawSignedZero, shownSignedZero, wrongSign);
    // Proves that the material really passes through the critical values; without it, the zero
    // count below could hold simply because the case did not occur.
    EXPECT_GT (rawSignedZero, 5);
    EXPECT_EQ (shownSignedZero, 0);
    EXPECT_EQ (wrongSign, 0);
}
