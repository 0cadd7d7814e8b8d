// Guide capture on the audio thread: the MIDI walk with its channel filter and limits, the pass
// counter, the FIFO and the processor's own MIDI guide, and the sidechain onset detector, with
// the timing of captured MIDI and of onsets in a drum loop measured against where they were.

#include "FakeHost.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using Prototype::InstanceBinding;

namespace
{
struct CaptureTest : ::testing::Test
{
    // GoogleTest builds a new fixture for each test, so JUCE starts before the test body and shuts
    // down after it. Rigs are locals of the body and are gone before this member is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
};

// Takes the value in the parameter's own units (3 for MIDI channel 3) and converts it, because
// setValueNotifyingHost expects 0 to 1. The id must name an existing parameter: the pointer is
// used unchecked.
void setParameter (Processor& processor, std::string_view id, float plain)
{
    // A string_view need not end in a null character, so its length goes along with the pointer.
    auto* parameter = processor.parameters.getParameter (juce::String (id.data(), id.size()));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

/** An unbound instance, playing from sample 0: its own MIDI guide shows what it captured. */
struct CaptureRig
{
    // Members are initialised in declaration order, not in the order written here: host has to
    // stay declared above processor, since the reference comes from a call on it.
    explicit CaptureRig (double rate = 48000.0) : sampleRate (rate), processor (host.addProcessor (0, rate, 4096)) {}

    /** One block at the play head's position, which then moves on by the block when playing. */
    void block (juce::MidiBuffer& midi, int length = 512)
    {
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        host.process (processor, buffer, midi);

        auto& info = host.playHeadOf (processor).info;

        // A stopped host stays where it is, and a play head without a sample time is left alone.
        // Tests that place the play head themselves call host.process directly, so this step
        // doesn't interfere.
        if (info.getIsPlaying())
            if (const auto samples = info.getTimeInSamples())
                info.setTimeInSamples (*samples + length);
    }

    void block (int length = 512)
    {
        juce::MidiBuffer none;
        block (none, length);
    }

    // The FIFO has to be emptied into the guide before the guide is read. The guide holds MIDI
    // events only, not the start marker or the block coverage that share the FIFO, and it keeps
    // growing over repeated drains.
    std::vector<CaptureEvent> drain()
    {
        processor.drainCaptureFifo();
        return processor.getMidiGuide();
    }

    double sampleRate;
    FakeHost host;
    Processor& processor;
};

// The cast picks the overload with a velocity of 0 to 127; JUCE has another that takes a float
// from 0 to 1, and a plain int would be ambiguous between them.
juce::MidiMessage noteOn (int channel, int note, int velocity) { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity); }

/** The pass the Details text reports. */
int reportedPass (Processor& processor)
{
    // getIntValue stops at the first character after the digits. A text without the label also
    // reads as 0, so it is the cases expecting 1 or 2 that show the label is found.
    return processor.getDiagnosticText().fromFirstOccurrenceOf ("seek-loop pass ", false, false).getIntValue();
}
} // namespace

TEST_F (CaptureTest, TheChannelFilterKeepsItsChannelAndEveryKindOfGuideMessageGetsItsType)
{
    struct Expected { int channel; int note; int velocity; int type; };
    // Same order as the messages added to the buffer below, without the two that are no guide
    // messages. For the channel-wide messages the note field holds the controller number, 120 or
    // 123.
    const std::vector<Expected> all {
        { 1, 60, 90, CaptureEvent::noteOn },
        { 3, 62, 80, CaptureEvent::noteOn },
        { 3, 62, 64, CaptureEvent::noteOff },
        { 3, 64, 0, CaptureEvent::noteOff },         // note on with velocity 0
        { 3, 120, 0, CaptureEvent::allNotesOff },    // all sound off
        { 3, 123, 0, CaptureEvent::allNotesOff },    // all notes off
        { 16, 40, 1, CaptureEvent::noteOn },
    };

    struct Case { float filter; std::vector<Expected> kept; };
    // Filter 0 lets all channels through. Filter 3 leaves entries 1 to 5, filter 16 only the last
    // one, and filter 5 matches no message at all.
    const Case cases[] {
        { 0.0f, all },
        { 3.0f, { all[1], all[2], all[3], all[4], all[5] } },
        { 16.0f, { all[6] } },
        { 5.0f, {} },
    };

    for (const auto& c : cases)
    {
        CaptureRig rig;
        setParameter (rig.processor, "midi.channel", c.filter);
        setParameter (rig.processor, "capture.enabled", 1.0f);

        juce::MidiBuffer midi;
        // One sample apart, so the captured order is fixed and can be compared index by index.
        int at = 0;
        midi.addEvent (noteOn (1, 60, 90), at++);
        midi.addEvent (noteOn (3, 62, 80), at++);
        midi.addEvent (juce::MidiMessage::noteOff (3, 62, (juce::uint8) 64), at++);
        midi.addEvent (noteOn (3, 64, 0), at++);
        midi.addEvent (juce::MidiMessage::allSoundOff (3), at++);
        midi.addEvent (juce::MidiMessage::allNotesOff (3), at++);
        midi.addEvent (juce::MidiMessage::controllerEvent (3, 7, 100), at++);    // not a guide message
        midi.addEvent (juce::MidiMessage::programChange (3, 5), at++);           // two bytes
        midi.addEvent (noteOn (16, 40, 1), at++);
        rig.block (midi);

        const auto guide = rig.drain();
        // Has to be an ASSERT: the loop below uses the guide's index on c.kept, which would be
        // read past its end if the guide were longer.
        ASSERT_EQ (guide.size(), c.kept.size()) << "filter " << c.filter;

        for (size_t i = 0; i < guide.size(); ++i)
        {
            EXPECT_EQ (guide[i].channel, c.kept[i].channel) << c.filter << " " << i;
            EXPECT_EQ (guide[i].note, c.kept[i].note) << c.filter << " " << i;
            EXPECT_EQ (guide[i].velocity, c.kept[i].velocity) << c.filter << " " << i;
            EXPECT_EQ (guide[i].type, c.kept[i].type) << c.filter << " " << i;
        }

        // Four note ons (one with velocity 0), one note off and the two channel-wide messages make
        // 7; controller 7 and the program change don't count. Filter 5 gives 7 as well with an
        // empty guide, so counting comes before filtering.
        EXPECT_EQ (rig.processor.midiReceived.load(), 7) << "note ons, offs and the two controllers, whatever the filter";
        EXPECT_EQ (rig.processor.captureDrops.load(), 0);
    }
}

TEST_F (CaptureTest, ABlockCapturesAtMost1024MidiEventsAndCountsOneDropForTheRest)
{
    CaptureRig rig;
    setParameter (rig.processor, "capture.enabled", 1.0f);

    juce::MidiBuffer midi;

    // The modulo keeps all 2000 offsets inside the 512-sample block, so no event is dropped for
    // its position and the single drop below comes from the limit alone.
    for (int i = 0; i < 2000; ++i)
        midi.addEvent (noteOn (1, 60, 100), i % 512);

    rig.block (midi);
    EXPECT_EQ (rig.drain().size(), 1024u);
    EXPECT_EQ (rig.processor.captureDrops.load(), 1);
    // The walk ends at the limit: the other 976 events are neither counted as received nor dropped
    // one by one.
    EXPECT_EQ (rig.processor.midiReceived.load(), 1024);
}

TEST_F (CaptureTest, AnEventOutsideItsBlockIsACountedDrop)
{
    CaptureRig rig;
    setParameter (rig.processor, "capture.enabled", 1.0f);

    juce::MidiBuffer midi;
    midi.addEvent (noteOn (1, 60, 100), 0);
    midi.addEvent (noteOn (1, 61, 100), 255);
    // Valid offsets in a block of 256 are 0 to 255, so this is the first one outside. Unlike
    // events past the per-block limit, each event outside the block is its own drop, and it still
    // counts as received.
    midi.addEvent (noteOn (1, 62, 100), 256);
    midi.addEvent (noteOn (1, 63, 100), 4000);
    rig.block (midi, 256);

    const auto guide = rig.drain();
    ASSERT_EQ (guide.size(), 2u);
    EXPECT_EQ (guide[1].note, 61);
    EXPECT_EQ (rig.processor.captureDrops.load(), 2);
    EXPECT_EQ (rig.processor.midiReceived.load(), 4);
}

TEST_F (CaptureTest, SwitchedOffNothingIsCapturedButMidiIsStillCounted)
{
    // capture.enabled is left untouched here, so the test also relies on its default being off.
    CaptureRig rig;
    juce::MidiBuffer midi;
    midi.addEvent (noteOn (1, 60, 100), 10);
    rig.block (midi);

    EXPECT_TRUE (rig.drain().empty());
    EXPECT_EQ (rig.processor.midiReceived.load(), 1);
}

TEST_F (CaptureTest, WithTheHostStoppedOrWithoutAPositionNoMidiIsCaptured)
{
    for (const auto* what : { "stopped", "no position", "seconds that are not a number" })
    {
        CaptureRig rig;
        auto& info = rig.host.playHeadOf (rig.processor).info;
        const juce::String kind (what);

        if (kind == "stopped")
            info.setIsPlaying (false);
        else if (kind == "no position")
            rig.host.playHeadOf (rig.processor).present = false;
        else
        {
            // With the sample time cleared, the seconds are the only position left, and those are
            // not a number.
            info.setTimeInSamples ({});
            info.setTimeInSeconds (std::numeric_limits<double>::quiet_NaN());
        }

        setParameter (rig.processor, "capture.enabled", 1.0f);
        juce::MidiBuffer midi;
        midi.addEvent (noteOn (1, 60, 100), 10);
        rig.block (midi);
        // The same buffer goes through again with capture off. Both blocks count as received, and
        // switching off must not add anything to the guide either.
        setParameter (rig.processor, "capture.enabled", 0.0f);
        rig.block (midi);

        EXPECT_TRUE (rig.drain().empty()) << what;
        EXPECT_EQ (rig.processor.midiReceived.load(), 2) << what;
    }
}

TEST_F (CaptureTest, APassIsAJumpOfMoreThanTwoSamples)
{
    // A case fills either samples or seconds and leaves the other empty; passes is the count
    // expected after the last block.
    struct Case { const char* what; std::vector<int64_t> samples; std::vector<double> seconds; bool playing; int passes; };
    // The position expected next is the last one plus 512 when playing, or the last one itself
    // when stopped. After 512 that is 1024: 1026 is 2 off and continues, 1027 is 3 off and starts
    // a pass. At the 64-bit limit the expectation wraps, so INT64_MAX - 511 plus 512 gives
    // INT64_MIN and play continues. From INT64_MAX it wraps to INT64_MIN + 511, which is 511 away
    // from INT64_MIN and so a pass.
    const Case cases[] {
        { "continuous play", { 0, 512, 1024, 1536 }, {}, true, 0 },
        { "a forward jump of exactly 2 samples", { 0, 512, 1026 }, {}, true, 0 },
        { "a forward jump of 3 samples", { 0, 512, 1027 }, {}, true, 1 },
        { "a jump back of 1 sample", { 0, 512, 1023 }, {}, true, 0 },
        { "a loop back to the start, twice", { 0, 512, 0, 512, 0 }, {}, true, 2 },
        { "stopped at one place", { 5000, 5000, 5000 }, {}, false, 0 },
        { "stopped, then moved", { 5000, 5000, 9000 }, {}, false, 1 },
        { "playing on across the 64-bit limit", { INT64_MAX - 1023, INT64_MAX - 511, INT64_MIN }, {}, true, 0 },
        { "from the lowest position to the highest", { INT64_MIN, INT64_MAX, INT64_MIN }, {}, true, 2 },
        { "seconds: 1.5 samples off", {}, { 0.0, 512.0 / 48000.0, 1025.5 / 48000.0 }, true, 0 },
        { "seconds: 2.5 samples off", {}, { 0.0, 512.0 / 48000.0, 1026.5 / 48000.0 }, true, 1 },
    };

    for (const auto& c : cases)
    {
        CaptureRig rig;
        auto& playHead = rig.host.playHeadOf (rig.processor);
        playHead.info.setIsPlaying (c.playing);
        // One of the two lists is empty, so the larger size is the number of blocks.
        const auto blocks = std::max (c.samples.size(), c.seconds.size());

        for (size_t i = 0; i < blocks; ++i)
        {
            if (! c.samples.empty())
                playHead.info.setTimeInSamples (c.samples[i]);
            else
            {
                // The play head starts out with a sample time, which has to go for the seconds to
                // be what is tested.
                playHead.info.setTimeInSamples ({});
                playHead.info.setTimeInSeconds (c.seconds[i]);
            }

            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            rig.host.process (rig.processor, buffer);
        }

        EXPECT_EQ (reportedPass (rig.processor), c.passes) << c.what;
    }

    // A block without any position forgets the expectation: the next position starts no pass.
    CaptureRig rig;
    auto& playHead = rig.host.playHeadOf (rig.processor);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    rig.host.process (rig.processor, buffer);
    playHead.present = false;
    rig.host.process (rig.processor, buffer);
    playHead.present = true;
    // Far from both 512 and 1024, so an expectation kept from the first block, moved on or not,
    // would count a pass here.
    playHead.info.setTimeInSamples (100000);
    rig.host.process (rig.processor, buffer);
    EXPECT_EQ (reportedPass (rig.processor), 0);
}

TEST_F (CaptureTest, CapturedMidiCarriesItsSampleExactTimeTheQuarterPositionAndThePass)
{
    // Blocks of changing length, the host moving on in samples with its quarter position at
    // 120 bpm, and a loop back after the fourth block: every event keeps the time of its sample.
    constexpr double rate = 44100.0;
    CaptureRig rig (rate);
    setParameter (rig.processor, "capture.enabled", 1.0f);
    auto& info = rig.host.playHeadOf (rig.processor).info;
    info.setBpm (120.0);

    const int lengths[] { 512, 333, 1024, 97, 512, 2048 };
    int64_t position = 22050;
    // A fixed seed, so each run places the events at the same samples.
    juce::Random random (7);
    std::vector<std::pair<double, int>> expected;   // seconds, pass

    for (size_t b = 0; b < std::size (lengths); ++b)
    {
        // The first four blocks end at 22050 + 1966 = 24016, so this is a jump back of 1966
        // samples and starts pass 1. The sixth block follows on from the fifth and stays in that
        // pass.
        if (b == 4)
            position = 22050;   // the loop

        info.setTimeInSamples (position);
        // 120 bpm is two quarters a second: sample 22050 is 0.5 s and quarter 1.0. An event 441
        // samples into that block belongs at 0.51 s and quarter 1.02.
        info.setPpqPosition (position / rate * 2.0);

        juce::MidiBuffer midi;

        for (int e = 0; e < 6; ++e)
        {
            const auto at = random.nextInt (lengths[b]);
            midi.addEvent (noteOn (1, 40 + e, 100), at);
        }

        // Read back from the buffer, not noted while adding: the offsets are random, and
        // MidiBuffer sorts by sample position, which is the order the capture sees.
        for (const auto metadata : midi)
            expected.emplace_back ((double) (position + metadata.samplePosition) / rate, b >= 4 ? 1 : 0);

        juce::AudioBuffer<float> buffer (2, lengths[b]);
        buffer.clear();
        rig.host.process (rig.processor, buffer, midi);
        position += lengths[b];
    }

    const auto guide = rig.drain();
    ASSERT_EQ (guide.size(), expected.size());
    auto worstTime = 0.0, worstQuarters = 0.0;

    for (size_t i = 0; i < guide.size(); ++i)
    {
        worstTime = std::max (worstTime, std::abs (guide[i].seconds - expected[i].first));
        worstQuarters = std::max (worstQuarters, std::abs (guide[i].ppq - expected[i].first * 2.0));
        EXPECT_TRUE (guide[i].ppqKnown);
        EXPECT_EQ (guide[i].bpm, 120.0);
        EXPECT_EQ (guide[i].pass, expected[i].second) << i;
    }

    std::cout << "MIDI capture of " << guide.size() << " events in blocks of 97 to 2048 samples at 44.1 kHz: largest time error "
              << worstTime * 1.0e6 << " us (" << worstTime * rate << " samples), largest quarter error " << worstQuarters << std::endl;
    // A nanosecond is about 0.00004 samples at 44.1 kHz, which leaves room for floating-point
    // rounding but not for an event placed one sample off.
    EXPECT_LT (worstTime, 1.0e-9);
    EXPECT_LT (worstQuarters, 1.0e-9);

    // Without a tempo the quarter position is unknown (and so with a tempo that is not a number).
    CaptureRig unknown;
    setParameter (unknown.processor, "capture.enabled", 1.0f);
    // The host does report a quarter position, so it is the unusable tempo that makes it unknown.
    // Both fields must then read 0, so that no NaN gets into the guide.
    unknown.host.playHeadOf (unknown.processor).info.setPpqPosition (4.0);
    unknown.host.playHeadOf (unknown.processor).info.setBpm (std::numeric_limits<double>::quiet_NaN());
    juce::MidiBuffer midi;
    midi.addEvent (noteOn (1, 60, 100), 3);
    unknown.block (midi);
    const auto plain = unknown.drain();
    ASSERT_EQ (plain.size(), 1u);
    EXPECT_FALSE (plain[0].ppqKnown);
    EXPECT_EQ (plain[0].ppq, 0.0);
    EXPECT_EQ (plain[0].bpm, 0.0);
}

TEST_F (CaptureTest, AFullFifoDropsTheNewEventsAndCountsThem)
{
    CaptureRig rig;
    setParameter (rig.processor, "capture.enabled", 1.0f);

    // Each block: its coverage and 1024 notes; the first also the start marker. The FIFO holds
    // 8191 events: of 1 + 8 x 1025 = 8201 pushed without a drain, 10 are lost.
    for (int b = 0; b < 8; ++b)
    {
        juce::MidiBuffer midi;

        // Two notes per sample fill offsets 0 to 511, and 1024 is exactly the per-block limit, so
        // the only drops are those of the full FIFO.
        for (int i = 0; i < 1024; ++i)
            midi.addEvent (noteOn (1, 60, 100), i / 2);

        rig.block (midi);
    }

    EXPECT_EQ (rig.processor.captureDrops.load(), 10);
    // This count also fixes the order of pushing. Seven blocks and the marker take 7176 places,
    // leaving 1015 for the eighth: its coverage first, then 1014 notes. Were the coverage pushed
    // after the notes, it would be lost and the guide would hold one note more.
    EXPECT_EQ (rig.drain().size(), 8191u - 1u - 8u);
}

TEST_F (CaptureTest, TheProcessorsOwnGuideKeepsAtMost65536EventsAndCountsTheRest)
{
    CaptureRig rig;
    setParameter (rig.processor, "capture.enabled", 1.0f);

    for (int b = 0; b < 65; ++b)
    {
        juce::MidiBuffer midi;

        for (int i = 0; i < 1024; ++i)
            midi.addEvent (noteOn (1, 60, 100), i / 2);

        rig.block (midi);

        // Seven blocks push at most 1 + 7 x 1025 = 7176 events, which fit the FIFO's 8191; an
        // eighth would overflow it. Draining this often makes the guide's own capacity the only
        // cause of drops.
        if (b % 7 == 6)
            rig.processor.drainCaptureFifo();
    }

    EXPECT_EQ (rig.drain().size(), 65536u);
    // 66560 notes against 65536 places leave 1024 drops. They are counted as the FIFO is drained,
    // so this check and the text below have to come after the last drain.
    EXPECT_EQ (rig.processor.captureDrops.load(), 65 * 1024 - 65536);
    EXPECT_TRUE (rig.processor.getDiagnosticText().contains ("MIDI received 66560 / recorded 65536 / queue or capacity drops 1024\n"));
}

//==============================================================================
TEST_F (CaptureTest, TheOnsetDetectorFiresAboveItsThresholdAndThreeTimesTheSlowEnvelope)
{
    // Feeds a newly prepared detector one peak value per sample and returns the samples at which
    // it fired. No envelope or hold-off carries over from one call to the next.
    const auto onsets = [] (const std::function<float (int)>& peakAt, int length)
    {
        OnsetDetector detector;
        detector.prepare (48000.0);
        std::vector<int> found;

        for (int i = 0; i < length; ++i)
            if (detector.step (peakAt (i)))
                found.push_back (i);

        return found;
    };

    using Found = std::vector<int>;
    EXPECT_EQ (onsets ([] (int) { return 0.0019f; }, 4800), Found {}) << "below 0.002 nothing fires";
    // From silence the slow envelope is too low to matter, so the fixed threshold decides at the
    // very first sample. The level then stays up for 4800 samples, well past the hold-off, without
    // firing again.
    EXPECT_EQ (onsets ([] (int) { return 0.0021f; }, 4800), Found { 0 });
    EXPECT_EQ (onsets ([] (int i) { return i < 100 ? 0.0f : 0.5f; }, 4800), Found { 100 });

    // A steady level, then a step up: 2.5 times the settled level is no onset, 3.5 times is.
    const auto stepUp = [] (float factor) { return [factor] (int i) { return i < 24000 ? 0.0f : i < 48000 ? 0.01f : 0.01f * factor; }; };
    // The level has half a second to settle at 0.01, so three times the slow envelope is about
    // 0.03. A step to 0.025 stays below it, one to 0.035 gets over it; both are far above 0.002.
    // The onset at 24000 is the rise from silence.
    EXPECT_EQ (onsets (stepUp (2.5f), 60000), Found { 24000 });
    // The extra parentheses are needed because braces don't stop the macro from splitting its
    // arguments at the comma.
    EXPECT_EQ (onsets (stepUp (3.5f), 60000), (Found { 24000, 48000 }));
}

TEST_F (CaptureTest, AfterAnOnsetTheDetectorWaitsOutItsHoldOffAndReArms)
{
    // Two clicks: the second fires only once 1920 samples (40 ms at 48 kHz) have passed.
    for (const auto& [distance, fires] : { std::pair { 1920, false }, std::pair { 1921, true }, std::pair { 2400, true } })
    {
        OnsetDetector detector;
        detector.prepare (48000.0);
        EXPECT_TRUE (detector.step (1.0f));
        auto second = false;

        // Silence up to the last sample, then the second click. The step is on the left of the ||
        // so that it runs for each sample even once something has fired; otherwise the detector's
        // state would stop moving on.
        for (int i = 1; i <= distance; ++i)
            second = detector.step (i == distance ? 1.0f : 0.0f) || second;

        EXPECT_EQ (second, fires) << distance;
    }

    // Re-arming: below 0.001 or below 1.2 times the slow envelope (as updated by the sample).
    struct Case { float hold; float slow; bool armed; };
    // For a slow envelope of 0.05 the limit is 1.2 x 0.05 = 0.06, and 0.1 stays disarmed; for 0.09
    // it is 0.108, and 0.1 re-arms. In the last case 0.0011 is above both 0.001 and 0.00024.
    const Case cases[] {
        { 0.1f, 0.05f, false },
        { 0.1f, 0.09f, true },
        { 0.00099f, 0.0009f, true },
        { 0.0011f, 0.0002f, false },
    };

    for (const auto& c : cases)
    {
        OnsetDetector detector;
        detector.prepare (48000.0);
        // The state is set directly, skipping the long decay. Dividing by the coefficient cancels
        // the one multiplication in step, so the comparison sees c.hold itself.
        detector.holdEnvelope = c.hold / detector.holdCoefficient;   // the next sample decays it to c.hold
        detector.slowEnvelope = c.slow;
        detector.armed = false;
        // A zero peak can't fire, so this step only moves the envelopes and decides on re-arming.
        EXPECT_FALSE (detector.step (0.0f));
        EXPECT_EQ (detector.armed, c.armed) << c.hold << " " << c.slow;
    }
}
