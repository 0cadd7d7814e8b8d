/*
 * Plays sines and silence of known level and length into a loudness meter and compares the
 * published readings with known values. A test changes the rig's controls, mode or transport and
 * then plays audio, because such a change reaches the meter with the next processed chunk. NaN
 * stands for a reading that has no value yet, minus infinity for measured silence. The last test
 * swaps the meter's state type to reach the failure path of prepare.
 */
#include "MeterRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>

using LoudnessTest::MeterRig;
using namespace Loudness;

namespace
{
constexpr double rate = 48000.0;

/** Runs single frames up to the next block boundary so the readings are fresh. */
void playTransport (MeterRig& rig, bool playing, std::int64_t position = 0)
{
    // Only stores the state; MeterRig::run hands it over with the next chunk and moves the
    // position on while playing is true. The third flag says that a position is given: the test
    // that clears it gets positionUnavailable.
    rig.transport = { true, playing, true, position };
}
}

TEST (LoudnessMeter, DigitalSilenceReadsMinusInfinityAfterItsWindowsFill)
{
    MeterRig rig;
    // Half a second fills the 0.4 s momentary window but not the 3 s short-term one, so the first
    // reads minus infinity and the second is still NaN.
    rig.silence (0.5);
    EXPECT_TRUE (std::isinf (rig.momentary()) && rig.momentary() < 0);
    EXPECT_TRUE (std::isnan (rig.shortTerm()));

    rig.silence (3.0);
    EXPECT_TRUE (std::isinf (rig.shortTerm()) && rig.shortTerm() < 0);
    // Silence lies below the absolute gate of EBU R128, so no block counts and the gated readings
    // stay NaN however long it lasts.
    EXPECT_TRUE (std::isnan (rig.integrated()));
    EXPECT_TRUE (std::isnan (rig.range()));
    EXPECT_TRUE (std::isinf (rig.samplePeak()) && rig.samplePeak() < 0);
    EXPECT_TRUE (std::isinf (rig.truePeak()) && rig.truePeak() < 0);
}

TEST (LoudnessMeter, WindowsNeedTheirFullLengthAfterALoudnessReset)
{
    MeterRig rig;
    rig.sine (-20.0, 5.0);
    ASSERT_FALSE (std::isnan (rig.momentary()));
    const auto generation = rig.readings->resetGeneration.load();

    rig.controls.resetLoudnessRequests += 1;
    // 0.35 s stays short of the 0.4 s window. The next 0.1 s makes 0.45 s, and 2.6 s more make
    // 3.05 s, just past the short-term window.
    rig.sine (-20.0, 0.35);
    EXPECT_TRUE (std::isnan (rig.momentary()));
    EXPECT_EQ (rig.readings->resetGeneration.load(), generation + 1);

    rig.sine (-20.0, 0.1);
    // The reading equals the sine's peak level: its mean square lies 3 dB below the peak, and
    // summing two equal channels adds those 3 dB again.
    EXPECT_NEAR (rig.momentary(), -20.0f, 0.1);
    EXPECT_TRUE (std::isnan (rig.shortTerm()));
    rig.sine (-20.0, 2.6);
    EXPECT_NEAR (rig.shortTerm(), -20.0f, 0.1);
}

TEST (LoudnessMeter, ACounterThatMovedSeveralTimesActsOnce)
{
    MeterRig rig;
    rig.sine (-20.0, 0.2);
    const auto generation = rig.readings->resetGeneration.load();
    // Requests are counters, and a step of 5 between two chunks is a single change: the generation
    // rises by 1, not 5.
    rig.controls.resetLoudnessRequests += 5;
    rig.sine (-20.0, 0.2);
    EXPECT_EQ (rig.readings->resetGeneration.load(), generation + 1);
}

TEST (LoudnessMeter, PauseFreezesTheMeasurementWhileLiveReadingsGoOn)
{
    MeterRig rig;
    rig.sine (-20.0, 5.0);
    const auto integrated = rig.integrated();
    const auto seconds = rig.readings->measuredSeconds.load();
    EXPECT_NEAR (seconds, 5.0f, 0.01);

    rig.controls.running = false;
    rig.sine (-30.0, 5.0);
    EXPECT_EQ (rig.status(), paused);
    EXPECT_FLOAT_EQ (rig.integrated(), integrated);
    EXPECT_FLOAT_EQ (rig.readings->measuredSeconds.load(), seconds);
    EXPECT_NEAR (rig.momentary(), -30.0f, 0.1);

    rig.controls.running = true;
    // In manual mode a start request keeps what was measured: 5 s before the pause plus 2 s now
    // give 7 s, with the paused 5 s left out.
    rig.controls.startRequests += 1;
    rig.sine (-20.0, 2.0);
    EXPECT_EQ (rig.status(), running);
    EXPECT_NEAR (rig.integrated(), -20.0f, 0.1);
    EXPECT_NEAR (rig.readings->measuredSeconds.load(), 7.0f, 0.01);
}

TEST (LoudnessMeter, FilterResetKeepsTheMeasurementAndRefillsTheWindows)
{
    MeterRig rig;
    rig.sine (-20.0, 10.0);
    const auto range = rig.range();
    rig.meter.resetFilters();
    // Too short to refill the emptied 0.4 s window, yet it still counts as measured time: 10 + 0.3
    // = 10.3 s.
    rig.sine (-20.0, 0.3);

    EXPECT_TRUE (std::isnan (rig.momentary()));
    EXPECT_NEAR (rig.integrated(), -20.0f, 0.1);
    EXPECT_FLOAT_EQ (rig.range(), range);
    EXPECT_NEAR (rig.readings->measuredSeconds.load(), 10.3f, 0.01);
}

TEST (LoudnessMeter, ResetAllClearsTheMeasurementAndPeaks)
{
    MeterRig rig;
    rig.sine (-6.0, 5.0);
    rig.meter.resetAll (*rig.readings);

    EXPECT_TRUE (std::isnan (rig.integrated()));
    EXPECT_TRUE (std::isnan (rig.truePeak()));
    EXPECT_TRUE (std::isnan (rig.readings->correlation.load()));
    rig.sine (-20.0, 0.5);
    // The rig holds peaks by default, so reading -20 here shows that the held -6 was dropped too.
    EXPECT_NEAR (rig.samplePeak(), -20.0f, 0.05);
}

TEST (LoudnessMeter, PeakHoldKeepsTheHighestPeakUntilAPeakReset)
{
    for (const bool hold : { false, true })
    {
        SCOPED_TRACE (hold);
        MeterRig rig;
        rig.holdPeaks = hold;
        rig.sine (-6.0, 1.0);
        rig.sine (-20.0, 1.0);
        EXPECT_NEAR (rig.samplePeak(), hold ? -6.0f : -20.0f, 0.05);

        rig.controls.resetPeakRequests += 1;
        // 0.01 s is 480 frames, a tenth of a 4800-frame block: the reset is carried out, but no
        // new peak is published yet.
        rig.sine (-20.0, 0.01);
        EXPECT_TRUE (std::isnan (rig.samplePeak()));
        EXPECT_TRUE (std::isnan (rig.truePeak()));
        rig.sine (-20.0, 0.2);
        EXPECT_NEAR (rig.samplePeak(), -20.0f, 0.05);
        EXPECT_FALSE (std::isnan (rig.integrated())) << "a peak reset leaves loudness alone";
    }
}

TEST (LoudnessMeter, BlocksArePublishedEvery100msWhateverTheCallSizes)
{
    MeterRig even, odd;
    even.pushHistory = odd.pushHistory = true;
    even.sine (-20.0, 1.0);

    // One frame at a time, then ragged calls.
    const auto amplitude = LoudnessTest::amplitudeOf (-20.0);
    int done = 0;
    // The sizes climb by 7 from 1 to 253; then 260 is cut to the 256-frame chunk, and 260 % 256 +
    // 7 = 11 starts the next climb. Calls therefore end at varying places within the 100 ms
    // blocks, and the last one is cut to stop at 48000 exactly.
    for (int size = 1; done < 48000; size = size % MeterRig::chunk + 7)
    {
        const auto n = std::min ({ size, MeterRig::chunk, 48000 - done });
        for (int i = 0; i < n; ++i)
        {
            const auto v = amplitude * (float) std::sin (odd.phase);
            odd.phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate;
            odd.buffer[(size_t) (2 * i)] = odd.buffer[(size_t) (2 * i + 1)] = v;
        }
        odd.run (n);
        done += n;
    }

    EXPECT_EQ (even.readings->historyFifo.getNumReady(), 10);
    EXPECT_EQ (odd.readings->historyFifo.getNumReady(), 10);
    EXPECT_NEAR (odd.momentary(), even.momentary(), 1.0e-3);
}

TEST (LoudnessMeter, HistoryIsWrittenOnlyWhenAskedAndDropsWhenFull)
{
    MeterRig rig;
    rig.sine (-20.0, 1.0);
    EXPECT_EQ (rig.readings->historyFifo.getNumReady(), 0);

    rig.pushHistory = true;
    // 110 s offer 1100 records, more than fit; juce::AbstractFifo keeps one slot free to tell full
    // from empty, hence capacity minus one.
    rig.sine (-20.0, 110.0);
    EXPECT_EQ (rig.readings->historyFifo.getNumReady(), LoudnessReadings::historyCapacity - 1);
    EXPECT_NEAR (rig.integrated(), -20.0f, 0.1);

    int count = 0;
    HistoryRecord first {};
    // The oldest record is the one examined. It was written at 1.1 s, when momentary has a value
    // and short-term has none; had new records replaced old ones, both would be set.
    rig.readings->drainHistory ([&] (const HistoryRecord& r) { if (count++ == 0) first = r; });
    EXPECT_EQ (count, LoudnessReadings::historyCapacity - 1);
    EXPECT_NEAR (first[0], -20.0f, 0.1);
    EXPECT_TRUE (std::isnan (first[1])) << "the first record comes before 3 s of audio";
}

TEST (LoudnessMeter, ChangingTheModeResetsLoudness)
{
    MeterRig rig;
    rig.sine (-20.0, 2.0);
    const auto generation = rig.readings->resetGeneration.load();
    rig.mode = followTransport;
    rig.sine (-20.0, 0.1);
    EXPECT_EQ (rig.readings->resetGeneration.load(), generation + 1);
    EXPECT_TRUE (std::isnan (rig.integrated()));
    EXPECT_TRUE (std::isnan (rig.momentary()));
}

TEST (LoudnessMeter, FollowTransportMeasuresOnlyWhileThePlayheadRuns)
{
    MeterRig rig;
    rig.mode = followTransport;
    rig.sine (-20.0, 1.0);
    EXPECT_EQ (rig.status(), positionUnavailable);
    EXPECT_TRUE (std::isnan (rig.integrated()));

    playTransport (rig, false);
    rig.sine (-20.0, 1.0);
    EXPECT_EQ (rig.status(), paused);

    playTransport (rig, true);
    rig.sine (-20.0, 2.0);
    EXPECT_EQ (rig.status(), running);
    // Only the 2 s of playing count; the second without a transport and the stopped one add
    // nothing.
    EXPECT_NEAR (rig.readings->measuredSeconds.load(), 2.0f, 0.01);
    EXPECT_NEAR (rig.integrated(), -20.0f, 0.1);
}

TEST (LoudnessMeter, SinglePassEndsOnAJumpBeyondFiveMilliseconds)
{
    struct Case { std::int64_t jump; int expectedStatus; };
    // Five milliseconds at 48 kHz are 240 frames: a jump of 240 is still tolerated, 241 ends the
    // pass.
    for (const auto& c : { Case { 241, completed }, Case { 240, running } })
    {
        SCOPED_TRACE (c.jump);
        MeterRig rig;
        rig.mode = singlePass;
        playTransport (rig, false, 1000);
        rig.sine (-20.0, 0.2);
        EXPECT_TRUE (std::isnan (rig.integrated()));

        playTransport (rig, true, 1000);
        rig.sine (-20.0, 2.0);
        ASSERT_EQ (rig.status(), running);

        // run() has already moved the position to where the next chunk is due, so the meter sees a
        // deviation of exactly the jump. An ended pass keeps its 2.0 s; otherwise the last 0.5 s
        // make 2.5 s.
        rig.transport.position += c.jump;
        rig.sine (-20.0, 0.5);
        EXPECT_EQ (rig.status(), c.expectedStatus);
        EXPECT_NEAR (rig.readings->measuredSeconds.load(), c.expectedStatus == completed ? 2.0f : 2.5f, 0.01);
    }
}

TEST (LoudnessMeter, SinglePassStartRequestArmsANewPass)
{
    MeterRig rig;
    rig.mode = singlePass;
    playTransport (rig, true, 0);
    rig.sine (-20.0, 2.0);
    playTransport (rig, false, rig.transport.position);
    rig.sine (-20.0, 0.2);
    ASSERT_EQ (rig.status(), completed);

    playTransport (rig, true, 5);
    rig.sine (-20.0, 0.2);
    EXPECT_EQ (rig.status(), completed) << "only a start request leaves a completed pass";

    // The new pass counts from zero: 1 s, not 2 + 1.
    rig.controls.startRequests += 1;
    rig.sine (-20.0, 1.0);
    EXPECT_EQ (rig.status(), running);
    EXPECT_NEAR (rig.readings->measuredSeconds.load(), 1.0f, 0.01);
}

TEST (LoudnessMeter, SinglePassWithoutAPositionReportsItUnavailable)
{
    MeterRig rig;
    rig.mode = singlePass;
    rig.transport = { true, true, false, 0 };
    rig.sine (-20.0, 0.5);
    EXPECT_EQ (rig.status(), positionUnavailable);
    EXPECT_TRUE (std::isnan (rig.integrated()));
}

TEST (LoudnessMeter, JumpsOnlyRestartBlockAssemblyOutsideSinglePass)
{
    MeterRig rig;
    rig.mode = followTransport;
    playTransport (rig, true, 0);
    rig.sine (-20.0, 3.0);
    // The jump comes after 3.0 s, on a block boundary, so no partly filled block is at stake and
    // the measured time is 3 + 1 s.
    rig.transport.position += 48000 * 10;
    rig.sine (-20.0, 1.0);
    EXPECT_EQ (rig.status(), running);
    EXPECT_NEAR (rig.readings->measuredSeconds.load(), 4.0f, 0.01);
    EXPECT_NEAR (rig.integrated(), -20.0f, 0.1);
}

namespace
{
/** A loudness state whose creation always fails, as when memory runs out. */
struct FailingState : Loudness::Ebur128State
{
    // Calls made through FailingState find this create instead of the base's, so prepare meets the
    // failure without any real shortage of memory.
    bool create (unsigned int, unsigned long, int) noexcept { return false; }
};
}

TEST (LoudnessMeter, AFailedPrepareThrowsAndLeavesTheMeterInactive)
{
    Loudness::LoudnessReadings readings;
    // A stale value, to show that prepare clears the readings even when it throws.
    readings.integrated = -10.0f;
    BasicLoudnessMeter<FailingState> meter;

    EXPECT_THROW (meter.prepare (rate, 2, readings), std::bad_alloc);
    EXPECT_FALSE (meter.isActive());
    EXPECT_TRUE (std::isnan (readings.integrated.load()));

    // 4800 stereo frames are a whole 100 ms block, enough for an active meter to publish peaks and
    // a history record.
    std::vector<float> frames (9600, 0.5f);
    meter.process (frames.data(), 4800, manual, {}, {}, true, readings, true);
    meter.resetFilters();
    meter.resetAll (readings);
    EXPECT_TRUE (std::isnan (readings.momentary.load()));
    EXPECT_TRUE (std::isnan (readings.samplePeakDb.load()));
    EXPECT_EQ (readings.historyFifo.getNumReady(), 0);
}
