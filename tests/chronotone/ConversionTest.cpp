/*
 * Tests convertOriginalSource, which turns a source at one rate into a new source at another, or
 * gives null. The tests build audio in memory, wrap it with sourceOf at its own rate, convert it
 * and then compare the result with an ideal sine, an RMS level, the input's bytes or a frame
 * count. The last argument is an optional cancel flag. The sine and level measurements skip
 * samples at both ends, where the filter reaches past the input and sees zeros.
 */
#include "TestSignals.h"

#include "chronotone/engine/SampleRateConversion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace Chronotone;
using ChronotoneTest::sourceOf;

namespace
{
// The phase comes from the sample index instead of a running sum, so no rounding error builds up,
// and the channels all start at phase 0.
juce::AudioBuffer<float> sineBuffer (int channels, int length, double rate, double frequency, float level)
{
    juce::AudioBuffer<float> audio (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

    return audio;
}

/** The RMS of x[from, to) against a sine of the given frequency and level. */
double errorAgainstSine (const float* x, int from, int to, double rate, double frequency, float level)
{
    auto sum = 0.0;

    for (int i = from; i < to; ++i)
    {
        // The reference also starts at phase 0, so a delay counts as error as well as a wrong
        // level: half a sample at 1 kHz and 48 kHz is 0.065 rad, about 6.5 % of the level.
        const auto wanted = level * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate);
        sum += (x[i] - wanted) * (x[i] - wanted);
    }

    return std::sqrt (sum / (to - from));
}

double rmsOf (const float* x, int from, int to)
{
    auto sum = 0.0;

    for (int i = from; i < to; ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / (to - from));
}
} // namespace

TEST (SampleRateConversion, OneSecondAt44100BecomesExactly48000SamplesOfTheSameSine)
{
    const auto source = sourceOf (sineBuffer (2, 44100, 44100.0, 1000.0, 0.5f), 44100.0);
    const auto converted = convertOriginalSource (source, 48000.0, nullptr);

    ASSERT_NE (converted, nullptr);
    EXPECT_EQ (converted->frameCount(), 48000);
    EXPECT_EQ (converted->channelCount(), 2);
    EXPECT_EQ (converted->sampleRate, 48000.0);
    EXPECT_EQ (converted->persistentID, source->persistentID);
    EXPECT_EQ (converted->fingerprint, source->fingerprint);
    EXPECT_EQ (converted->revision, source->revision);
    EXPECT_EQ (converted->overview.size(), 8192);

    // Measuring channel 1 catches a conversion that fills just the first channel.
    const auto error = errorAgainstSine (converted->samples.getReadPointer (1), 100, 47900, 48000.0, 1000.0, 0.5f);
    std::cout << "44.1k -> 48k, 1 kHz at -6 dBFS: error " << juce::Decibels::gainToDecibels (error / 0.5) << " dB below the tone\n";
    EXPECT_LT (error, 0.5 * 1.0e-3);
}

TEST (SampleRateConversion, DownsamplingKeepsThePassbandAndRemovesWhatWouldAlias)
{
    struct Case { double frequency; bool passes; };

    // The new Nyquist frequency is 22050 Hz: 19 kHz fits below it, while 23 kHz would fold back to
    // 44100 - 23000 = 21100 Hz if the filter let it through.
    for (const auto c : { Case { 5000.0, true }, Case { 19000.0, true }, Case { 23000.0, false } })
    {
        const auto source = sourceOf (sineBuffer (1, 48000, 48000.0, c.frequency, 0.5f), 48000.0);
        const auto converted = convertOriginalSource (source, 44100.0, nullptr);
        ASSERT_NE (converted, nullptr);
        EXPECT_EQ (converted->frameCount(), 44100);

        // A sine of level 0.5 has an RMS of 0.5 / sqrt (2), so this quotient is the gain: 1 for an
        // unchanged tone.
        const auto level = rmsOf (converted->samples.getReadPointer (0), 200, 43900) / (0.5 / std::sqrt (2.0));
        std::cout << "48k -> 44.1k, " << c.frequency << " Hz: " << juce::Decibels::gainToDecibels (level) << " dB\n";

        if (c.passes)
            EXPECT_NEAR (level, 1.0, 0.01) << c.frequency;
        else
            EXPECT_LT (level, 0.01) << c.frequency;
    }
}

TEST (SampleRateConversion, EqualRatesCopyTheSamplesBitForBit)
{
    juce::AudioBuffer<float> audio (2, 1000);
    juce::Random random (5);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            audio.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    const auto source = sourceOf (audio, 48000.0);

    // The second target is off by 2.4e-8 Hz and must count as the same rate, so that no filter
    // touches the samples.
    for (const auto target : { 48000.0, 48000.0 * (1.0 + 5.0e-13) })
    {
        const auto converted = convertOriginalSource (source, target, nullptr);
        ASSERT_NE (converted, nullptr);
        ASSERT_EQ (converted->frameCount(), 1000);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (converted->samples.getReadPointer (c), audio.getReadPointer (c), 1000 * sizeof (float)), 0);
    }
}

TEST (SampleRateConversion, RefusedInputGivesNothing)
{
    const auto stereo = sourceOf (sineBuffer (2, 100, 48000.0, 100.0, 0.1f), 48000.0);
    const auto threeChannels = sourceOf (sineBuffer (3, 100, 48000.0, 100.0, 0.1f), 48000.0);
    const auto tooSlow = sourceOf (sineBuffer (1, 100, 7999.0, 100.0, 0.1f), 7999.0);

    EXPECT_EQ (convertOriginalSource (threeChannels, 44100.0, nullptr), nullptr);
    EXPECT_EQ (convertOriginalSource (tooSlow, 44100.0, nullptr), nullptr);
    EXPECT_EQ (convertOriginalSource (stereo, 400000.0, nullptr), nullptr);
    EXPECT_EQ (convertOriginalSource (stereo, 7999.0, nullptr), nullptr);
    // NaN compares false with both limits, so a plain test for too low or too high would let it
    // pass.
    EXPECT_EQ (convertOriginalSource (stereo, std::numeric_limits<double>::quiet_NaN(), nullptr), nullptr);
    EXPECT_EQ (convertOriginalSource (nullptr, 44100.0, nullptr), nullptr);
    EXPECT_NE (convertOriginalSource (stereo, 384000.0, nullptr), nullptr);
    EXPECT_NE (convertOriginalSource (stereo, 8000.0, nullptr), nullptr);

    const std::atomic<bool> raised { true };
    EXPECT_EQ (convertOriginalSource (stereo, 44100.0, &raised), nullptr);
}

TEST (SampleRateConversion, LengthsRoundHalfAwayFromZeroAndTheEdgesSeeZeros)
{
    juce::AudioBuffer<float> ones (1, 3);

    for (int i = 0; i < 3; ++i)
        ones.setSample (0, i, 1.0f);

    // 3 * 24000 / 16000 = 4.5 frames; truncation or rounding half to even would give 4.
    EXPECT_EQ (convertOriginalSource (sourceOf (ones, 16000.0), 24000.0, nullptr)->frameCount(), 5) << "4.5 rounds up";

    juce::AudioBuffer<float> constant (1, 4800);

    for (int i = 0; i < 4800; ++i)
        constant.setSample (0, i, 1.0f);

    const auto converted = convertOriginalSource (sourceOf (constant, 48000.0), 32000.0, nullptr);
    ASSERT_NE (converted, nullptr);
    const auto* out = converted->samples.getReadPointer (0);
    EXPECT_LT (out[0], 0.9f) << "half the taps of the first sample lie before the input";
    // Sample 1600 of 3200 lies far from both ends, so its taps all see ones and the result is
    // their sum, the gain at 0 Hz.
    EXPECT_NEAR (out[1600], 1.0f, 1.0e-4f);
    EXPECT_GT (std::abs (out[converted->frameCount() - 1] - 1.0f), 0.01f) << "the last sample's taps reach past the input too";
}

TEST (SampleRateConversion, ACancelFlagRaisedWhileConvertingEndsItEmpty)
{
    // The conversion must outlast the 20 ms before the flag goes up, hence 2,880,000 frames per
    // channel; a shorter source could finish first and give a result.
    const auto source = sourceOf (sineBuffer (2, 48000 * 60, 48000.0, 440.0, 0.5f), 48000.0);
    std::atomic<bool> cancel { false };
    std::thread raiser ([&cancel]
                        {
                            std::this_thread::sleep_for (std::chrono::milliseconds (20));
                            cancel.store (true);
                        });

    const auto started = std::chrono::steady_clock::now();
    const auto converted = convertOriginalSource (source, 44100.0, &cancel);
    const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    raiser.join();

    EXPECT_EQ (converted, nullptr);
    std::cout << "a minute of stereo: cancelled after " << took * 1000.0 << " ms\n";
}
