/*
 * Checks the Frame helpers against small tables of inputs and expected results, with layouts,
 * buffers and callables built in place. The EXPECT checks let later rows run after one fails.
 */
#include "frame/ProcessorPattern.h"
#include "frame/SampleRate.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

TEST (ProcessorPattern, OnlyMatchingMonoOrStereoMainLayoutsAreAccepted)
{
    using Set = juce::AudioChannelSet;
    const struct { Set in, out; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (Frame::isMainLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (ProcessorPattern, ProcessedChannelsAreAtMostTwoAndNeverMoreThanTheInputs)
{
    juce::AudioBuffer<float> four (4, 8), one (1, 8), none (0, 8);

    // The result is the smallest of two, the input count and the buffer's own channels: four
    // channels with 4 inputs give 2, one channel with 2 inputs gives 1.
    EXPECT_EQ (Frame::processedChannelCount (four, 2), 2);
    EXPECT_EQ (Frame::processedChannelCount (four, 4), 2);
    EXPECT_EQ (Frame::processedChannelCount (four, 1), 1);
    EXPECT_EQ (Frame::processedChannelCount (one, 2), 1);
    EXPECT_EQ (Frame::processedChannelCount (none, 2), 0);
}

TEST (ProcessorPattern, SampleRateGuardReplacesUnusableRatesBeforeTheEffectsClamp)
{
    // The guard acts before the limits: -96000 becomes 48000 rather than the lower limit 22050,
    // and infinity becomes 48000 rather than 384000. A rate of 8000 passes the guard and is then
    // raised to 22050.
    const struct { double in, guarded, clamped; } cases[] = {
        { 44100.0, 44100.0, 44100.0 },
        { 0.0, 48000.0, 48000.0 },
        { -96000.0, 48000.0, 48000.0 },
        { 7999.0, 48000.0, 48000.0 },
        { 8000.0, 8000.0, 22050.0 },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0, 48000.0 },
        { std::numeric_limits<double>::infinity(), 48000.0, 48000.0 },
        { 768000.0, 768000.0, 384000.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Frame::guardSampleRate (c.in), c.guarded) << c.in;
        EXPECT_EQ (Frame::guardSampleRate (c.in, 22050.0, 384000.0), c.clamped) << c.in;
    }
}

TEST (ProcessorPattern, PrepareSafelyTurnsAnAllocationFailureIntoFalse)
{
    EXPECT_TRUE (Frame::prepareSafely ([] {}));
    EXPECT_FALSE (Frame::prepareSafely ([] { throw std::bad_alloc(); }));
    // Reserving more than max_size throws std::length_error, not std::bad_alloc, so catching
    // bad_alloc alone would let this one escape.
    EXPECT_FALSE (Frame::prepareSafely ([] { std::vector<float> v; v.reserve (v.max_size() + 1); }));
}
