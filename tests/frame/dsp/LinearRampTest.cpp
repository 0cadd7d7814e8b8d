/*
 * Holds the linear ramp to JUCE's SmoothedValue bit for bit, then holds a bank of ramps to
 * separate linear ramps. Scripts of targets and block lengths are played through both
 * implementations, and the Frame ramp is read both sample by sample and as filled blocks. Exact
 * equality matters throughout: a different order of float operations would show as a mismatch even
 * if it sounded the same. Further tests fix what happens on retargeting, resetting, preparing
 * again and receiving values that are not finite.
 */
#include "frame/dsp/RampBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace
{
    using JuceRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** One block of a script: the target set at its start and how many samples it runs. */
    struct Block
    {
        float target;
        int samples;
    };

    /** Runs a script through a JUCE ramp and returns every value it gave. */
    std::vector<float> juceValues (int length, float start, const std::vector<Block>& script)
    {
        JuceRamp ramp;
        // In JUCE, reset sets the length and jumps to the current target; the call after it then
        // places value and target at start, so the script begins at rest.
        ramp.reset (length);
        ramp.setCurrentAndTargetValue (start);
        std::vector<float> values;

        for (const auto& b : script)
        {
            ramp.setTargetValue (b.target);
            for (int i = 0; i < b.samples; ++i)
                values.push_back (ramp.getNextValue());
        }

        return values;
    }

    /** The same script through a Frame ramp, sample by sample or a block at a time. */
    std::vector<float> frameValues (int length, float start, const std::vector<Block>& script, bool byBlock)
    {
        Frame::LinearRamp<float> ramp;
        ramp.setLength (length);
        ramp.reset (start);
        std::vector<float> values;

        for (const auto& b : script)
        {
            ramp.setTarget (b.target);
            const auto offset = values.size();
            // Growing the vector can move its storage, so the destination pointer is formed from
            // the offset after the resize, not before.
            values.resize (offset + (size_t) b.samples);

            if (byBlock)
                ramp.fill (values.data() + offset, b.samples);
            else
                for (int i = 0; i < b.samples; ++i)
                    values[offset + (size_t) i] = ramp.next();
        }

        return values;
    }

    std::vector<Block> randomScript (juce::Random& random)
    {
        std::vector<Block> script;
        // Kept across blocks, so a block can repeat the last target or nudge it slightly.
        auto target = 0.0f;

        // The end of a JUCE Range is exclusive, so a script has 1 to 11 blocks.
        for (int b = random.nextInt ({ 1, 12 }); b > 0; --b)
        {
            // Case 0 picks a new target from -24 up to 24. The factor in case 1 rounds to 1.0f, so
            // it repeats the target as the default does, and case 2 moves it to the next float up,
            // which probes the test for nearly equal targets.
            switch (random.nextInt (4))
            {
                case 0:  target = random.nextFloat() * 48.0f - 24.0f; break;
                case 1:  target = target * (1.0f + std::numeric_limits<float>::epsilon() * 0.5f); break; // "the same"
                case 2:  target = std::nextafter (target, 100.0f); break;
                default: break;
            }

            // A block may have zero samples, in which case its target is replaced before any value
            // is read.
            script.push_back ({ target, random.nextInt (80) });
        }

        return script;
    }
}

TEST (LinearRamp, MatchesJuceSmoothedValueBitForBit)
{
    const struct { int length; float start; std::vector<Block> script; } cases[] = {
        { 960, 1.0f, { { 3.981f, 480 }, { 3.981f, 700 } } },                // one ramp to its end
        { 960, 1.0f, { { 3.981f, 300 }, { 0.25f, 1200 } } },               // a new target restarts from the current value
        { 240, 0.0f, { { 1.0f, 100 }, { 0.0f, 50 }, { 1.0f, 400 } } },     // a bypass turned around twice
        { 0, 0.5f, { { 2.0f, 3 }, { -2.0f, 3 } } },                        // no length: jumps
        { 1, 0.5f, { { 2.0f, 3 }, { -2.0f, 1 } } },
        { 7, -1.0e-30f, { { 1.0e-30f, 9 }, { 3.0e30f, 9 } } },             // tiny and huge values
        { 960, 0.1f, { { 0.1f + 1.0e-9f, 20 }, { 0.2f, 20 } } },           // an all but equal target is ignored
    };

    for (size_t c = 0; c < std::size (cases); ++c)
    {
        const auto& k = cases[c];
        const auto expected = juceValues (k.length, k.start, k.script);
        EXPECT_EQ (frameValues (k.length, k.start, k.script, false), expected) << "case " << c;
        EXPECT_EQ (frameValues (k.length, k.start, k.script, true), expected) << "case " << c;
    }

    // The fixed seed makes a failing run number repeatable.
    juce::Random random (17);
    for (int run = 0; run < 500; ++run)
    {
        // Lengths from 0 to 49 against blocks of up to 79 samples give jumps, ramps cut short and
        // ramps that finish and rest.
        const auto length = random.nextInt (50);
        const auto script = randomScript (random);
        const auto expected = juceValues (length, 0.0f, script);
        ASSERT_EQ (frameValues (length, 0.0f, script, false), expected) << "run " << run;
        ASSERT_EQ (frameValues (length, 0.0f, script, true), expected) << "run " << run;
    }
}

TEST (LinearRamp, PrepareAndResetJumpToTheTargetAndANewTargetRampsFromWhereTheValueIs)
{
    Frame::LinearRamp<float> ramp;
    ramp.prepare (48000.0, 0.02);
    EXPECT_EQ (ramp.getLength(), 960);

    // The ramp starts at 0, so 480 of its 960 steps towards 2 bring it to about 1.
    ramp.setTarget (2.0f);
    for (int i = 0; i < 480; ++i)
        ramp.next();
    const auto halfway = ramp.getCurrent();
    EXPECT_NEAR (halfway, 1.0f, 1e-5f);

    // Halfway, a new target starts a full-length ramp from where the value is.
    ramp.setTarget (0.0f);
    // The count restarts at the full 960 rather than continuing with the 480 steps that were left,
    // and the step size is taken anew from the current value.
    EXPECT_EQ (ramp.getRemaining(), 960);
    EXPECT_EQ (ramp.next(), halfway + (0.0f - halfway) / 960.0f);

    // Without an argument, reset jumps to the target last set, here 0.
    ramp.reset();
    EXPECT_EQ (ramp.getCurrent(), 0.0f);
    EXPECT_FALSE (ramp.isRamping());

    ramp.setTarget (1.0f);
    // Preparing in mid-ramp drops the rest of the ramp, and the new length is 0.02 x 96000 = 1920
    // steps.
    ramp.prepare (96000.0, 0.02);
    EXPECT_EQ (ramp.getCurrent(), 1.0f) << "prepare lands on the target";
    EXPECT_EQ (ramp.getLength(), 1920);
}

TEST (LinearRamp, NonFiniteTargetsAreIgnoredAndBadRatesGiveNoRamp)
{
    Frame::LinearRamp<float> ramp;
    ramp.prepare (48000.0, 0.005);
    ramp.reset (0.5f);

    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() })
    {
        // A target that is not finite must leave both value and target alone; once taken in, a NaN
        // would persist in the running sum.
        ramp.setTarget (bad);
        EXPECT_EQ (ramp.next(), 0.5f);
        ramp.reset (bad);
        EXPECT_EQ (ramp.getCurrent(), 0.5f);
    }

    // Steps are truncated, not rounded: 0.005 x 44100 = 220.5 gives 220. An infinite rate
    // saturates at the largest int, since converting an out-of-range double is undefined.
    const struct { double rate, seconds; int steps; } cases[] = {
        { 48000.0, 0.02, 960 },
        { 44100.0, 0.005, 220 },
        { 0.0, 0.02, 0 },
        { -48000.0, 0.02, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0.02, 0 },
        { std::numeric_limits<double>::infinity(), 0.02, std::numeric_limits<int>::max() },
        { 48000.0, 0.0, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Frame::rampSteps (c.seconds, c.rate), c.steps) << c.rate << " Hz, " << c.seconds << " s";
}

TEST (RampBank, EachRampMovesAsItsOwnLinearRampWhetherTakenPerSampleOrPerChunk)
{
    enum { gain, mix, bypass, count };
    Frame::RampBank<count> perSample, perChunk;
    std::array<Frame::LinearRamp<float>, count> single;

    for (auto* bank : { &perSample, &perChunk })
    {
        bank->prepare (48000.0, 0.02);
        // The call for one ramp has to follow the call for the whole bank, which would otherwise
        // set bypass back to 960 steps instead of its 240.
        bank->prepare (bypass, 48000.0, 0.005);
        bank->reset ({ 1.0f, 0.5f, 0.0f });
    }

    for (size_t k = 0; k < count; ++k)
    {
        single[k].prepare (48000.0, k == bypass ? 0.005 : 0.02);
        single[k].reset (perSample[k].getTarget());
    }

    EXPECT_EQ (perSample[bypass].getLength(), 240);
    EXPECT_FALSE (perSample.isRamping());

    juce::Random random (5);
    std::array<std::vector<float>, count> chunk;

    for (int block = 0; block < 40; ++block)
    {
        // Braced initialisers are evaluated left to right, so the random draws reach the same
        // ramps on each run.
        const std::array<float, count> targets { random.nextFloat() * 4.0f, random.nextFloat(), (float) random.nextInt (2) };
        // At most 699 samples pass per block, fewer than the 960 steps of gain and mix, so those
        // are usually retargeted in mid-ramp while bypass can arrive and rest.
        const auto samples = random.nextInt (700);
        perSample.setTargets (targets);
        perChunk.setTargets (targets);

        for (size_t k = 0; k < count; ++k)
        {
            single[k].setTarget (targets[k]);
            chunk[k].resize ((size_t) samples);
            // fill advances one ramp by the whole block and leaves the others where they are,
            // whereas next below advances all three by one sample.
            perChunk.fill (k, chunk[k].data(), samples);
        }

        for (int i = 0; i < samples; ++i)
        {
            std::array<float, count> values {};
            perSample.next (values);

            for (size_t k = 0; k < count; ++k)
            {
                const auto expected = single[k].next();
                ASSERT_EQ (values[k], expected) << "block " << block << " ramp " << k;
                ASSERT_EQ (chunk[k][(size_t) i], expected) << "block " << block << " ramp " << k;
            }
        }
    }
}
