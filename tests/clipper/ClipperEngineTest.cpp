/*
 * Checks the clipping laws as plain functions first, then the whole ClipperEngine through the Rig
 * helper, which prepares an engine at given settings, or at the defaults, and feeds it signals in
 * blocks. Expected output is mostly built with delayed(), since the engine returns audio 61
 * samples late, and start-up samples are skipped where the filters have yet to settle. Preparing
 * or resetting at the settings under test avoids ramps; running at other settings than the
 * prepared ones is how the ramp and fade tests start a transition. The statistics read from a Rig
 * describe the latest processed block.
 */
#include "ClipperTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace Clipper;
using namespace ClipperTest;

TEST (ClipperLaws, SoftKneeSitsWhereTheSoftnessPutsIt)
{
    // The knee falls in a straight line from 0.99 at softness 0 to 0.10 at softness 1, so 0.5
    // gives 0.99 - 0.5 * 0.89 = 0.545. Softness outside 0 to 1 is clamped, which is why -1 and 7
    // return the two end values.
    const struct { float softness, knee; } cases[] = { { 0.0f, 0.99f }, { 0.5f, 0.545f }, { 1.0f, 0.10f }, { -1.0f, 0.99f }, { 7.0f, 0.10f } };

    for (const auto& c : cases)
        EXPECT_NEAR (softKnee (c.softness), c.knee, 1e-6f) << c.softness;
}

TEST (ClipperLaws, SoftLawAtTheCeilingGivesMinus1Point59dBAtHalfSoftness)
{
    // Three ceilings show that the law scales with the ceiling: the ratio of output to ceiling
    // depends on softness alone.
    for (const auto ceiling : { 1.0f, 0.5f, 0.0631f })
    {
        const auto out = softClip (ceiling, ceiling, 0.5f);
        // With the knee at 0.545, 0.8326 equals 0.545 + 0.455 * (1 - 1/e), and 20 * log10 (0.8326)
        // is -1.59 dB.
        EXPECT_NEAR (out / ceiling, 0.8326f, 0.0001f) << ceiling;
        EXPECT_NEAR (20.0 * std::log10 (out / ceiling), -1.59, 0.005) << ceiling;
        // Exact equality, not a tolerance: the curve has to be odd, so a negative sample gets the
        // same magnitude as its positive twin.
        EXPECT_EQ (softClip (-ceiling, ceiling, 0.5f), -out);
    }
}

TEST (ClipperLaws, SoftLawIsTheIdentityUpToTheKneeThenBendsSmoothlyTowardsTheCeiling)
{
    for (const auto softness : { 0.0f, 0.3f, 0.5f, 1.0f })
    {
        const auto k = softKnee (softness);
        // Below the knee the sample has to come back bit for bit, so this comparison has no
        // tolerance either.
        EXPECT_EQ (softClip (0.9f * k, 1.0f, softness), 0.9f * k);

        // Slope 1 on both sides of the knee, then flattening, never beyond the ceiling.
        const auto h = 1e-3f * (1.0f - k);
        // The step h shrinks with the room above the knee. At softness 0 it is only about 1e-5,
        // where float rounding near 1 already shifts the quotient by more than half a percent,
        // hence the 0.02 margin.
        EXPECT_NEAR ((softClip (k + h, 1.0f, softness) - softClip (k, 1.0f, softness)) / h, 1.0f, 0.02f) << softness;

        auto previous = 0.0f;
        // Sweeps x from 0.01 to 4.00, four times the ceiling. The curve must not fall, pass the
        // ceiling or lie above its own input at a step of the sweep.
        for (int i = 1; i <= 400; ++i)
        {
            const auto x = (float) i * 0.01f;
            const auto y = softClip (x, 1.0f, softness);
            ASSERT_GE (y, previous) << x;
            ASSERT_LE (y, 1.0f) << x;
            ASSERT_LE (y, x) << x;
            previous = y;
        }
    }
}

TEST (ClipperLaws, HardLawLimitsAndBothLawsReadNonFiniteAsZeroAndTinyCeilingsAsTheFloor)
{
    EXPECT_EQ (hardClip (1.5f, 1.0f), 1.0f);
    EXPECT_EQ (hardClip (-0.7f, 0.5f), -0.5f);
    EXPECT_EQ (hardClip (0.3f, 0.5f), 0.3f);

    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() })
    {
        // Infinity is not limited to the ceiling but read as silence, like NaN, so a broken sample
        // does not become a full-scale click.
        EXPECT_EQ (hardClip (bad, 1.0f), 0.0f);
        EXPECT_EQ (softClip (bad, 1.0f, 0.5f), 0.0f);
    }

    // A ceiling of zero or below is raised to minimumCeiling before use, so a law that scales by
    // the ceiling has no division by zero.
    EXPECT_EQ (hardClip (1.0f, 0.0f), minimumCeiling);
    EXPECT_LE (softClip (1.0f, -3.0f, 0.5f), minimumCeiling);
    EXPECT_TRUE (std::isfinite (softClip (1.0f, 0.0f, 0.5f)));
}

TEST (ClipperEngine, ReportsALatencyOf61SamplesAndItsRampLengths)
{
    // The ramps last 15 ms for levels and 5 ms for switches, rounded down to whole samples: 44100
    // * 0.015 = 661.5 gives 661, and 44100 * 0.005 = 220.5 gives 220.
    const struct { double rate; int level, sw; } cases[] = { { 44100.0, 661, 220 }, { 48000.0, 720, 240 }, { 96000.0, 1440, 480 } };

    for (const auto& c : cases)
    {
        ClipperEngine engine;
        // Before prepare the engine passes audio straight through, so it reports no delay.
        EXPECT_EQ (engine.getLatency(), 0);
        engine.prepare (c.rate, defaults());
        EXPECT_EQ (engine.getLatency(), latency) << c.rate;
        EXPECT_EQ (engine.getRampLength (true), c.level) << c.rate;
        EXPECT_EQ (engine.getRampLength (false), c.sw) << c.rate;
    }
}

TEST (ClipperEngine, HardModeAtDefaultsLeavesASignalWithinFullScaleUnclippedAndOnlyDelayed)
{
    std::vector<float> input (9600);
    // The amplitudes add up to at most 0.9, which stays under the default ceiling of 1.0 even when
    // both peaks coincide.
    const auto a = sine (9600, 997.0, 0.6f), b = sine (9600, 5003.0, 0.3f);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = a[i] + b[i];

    Rig rig;
    const auto out = rig.runStereo (input, defaults());
    const auto deviation = maxDifference (out, delayed (input, latency), 200);
    std::printf ("Hard at defaults: 0.9 peak tones come out %.1f dB from the delayed input at worst\n", decibels (deviation));

    // The count and the reduction are exactly zero, while the audio may deviate slightly, because
    // the oversampling filters alter the signal even when no sample is clipped.
    EXPECT_EQ (rig.changedPercent(), 0.0f);
    EXPECT_EQ (rig.reductionDb(), 0.0f);
    EXPECT_LT (deviation, 1e-3f);
}

TEST (ClipperEngine, SoftModeBringsASampleAtTheCeilingDownBy1Point59dB)
{
    // A 50 Hz sine whose peaks touch the -6 dB ceiling.
    const auto ceiling = std::pow (10.0f, -6.0f / 20.0f);
    auto s = with (with (defaults(), modeIndex, (float) soft), ceilingDbIndex, -6.0f);
    Rig rig (s);
    const auto out = rig.runStereo (sine (9600, 50.0, ceiling), s, 4800);

    // Measured over the second half only, after the filters have filled and the first peaks have
    // passed.
    EXPECT_NEAR (peak (out, 4800) / ceiling, 0.8326f, 0.001f);
    EXPECT_NEAR (rig.reductionDb(), 1.59f, 0.01f);
    // A loose lower bound: the knee lies at 0.545 of the peak, and a sine is above that for about
    // 63 % of its cycle.
    EXPECT_GT (rig.changedPercent(), 10.0f);
}

TEST (ClipperEngine, StatisticsCountTheChangedShareAndTheLargestReduction)
{
    // A full-scale 100 Hz sine at a -6 dB hard ceiling: the sine lies above 0.501 for two thirds
    // of its cycle, and its peak comes down by 6 dB.
    auto s = with (defaults(), ceilingDbIndex, -6.0f);
    Rig rig (s);
    rig.runStereo (sine (4800, 100.0, 1.0f), s, 4800);

    // A sine of amplitude 1 stays below c for 2/pi * asin (c) of its cycle. With c = 0.5012 that
    // is 33.4 %, so 66.6 % of the samples are changed.
    const auto expectedShare = 100.0 * (1.0 - 2.0 / juce::MathConstants<double>::pi * std::asin (std::pow (10.0, -6.0 / 20.0)));
    std::printf ("Hard at -6 dB: %.2f %% changed (a sine: %.2f %%), %.2f dB peak reduction\n", rig.changedPercent(), expectedShare,
                 rig.reductionDb());
    EXPECT_NEAR (rig.changedPercent(), expectedShare, 0.5);
    EXPECT_NEAR (rig.reductionDb(), 6.0f, 0.02f);

    // The first silent stretch drains the delayed audio and the filter tails; the second then
    // holds nothing but silence, so its statistics have to be exactly zero.
    rig.runStereo (std::vector<float> (1000, 0.0f), s);
    rig.runStereo (std::vector<float> (512, 0.0f), s);
    EXPECT_EQ (rig.changedPercent(), 0.0f);
    EXPECT_EQ (rig.reductionDb(), 0.0f);
}

TEST (ClipperEngine, SwitchingTheModeFadesBetweenTheLawsWithA5msTimeConstant)
{
    Rig rig;
    const auto softened = with (defaults(), modeIndex, (float) soft);
    const auto input = sine (240, 50.0, 0.5f);

    rig.runStereo (input, softened, 240); // 5 ms: 960 high-rate steps
    // After one time constant the mix has covered 1 - 1/e, about 0.632, of the way from hard (0)
    // to soft (1).
    EXPECT_NEAR (rig.engine.getModeMix(), 1.0f - std::exp (-1.0f), 0.002f);

    rig.runStereo (sine (48000, 50.0, 0.5f), softened);
    // One second is 200 time constants, and the mix has to arrive at exactly 1 rather than stay
    // just below it.
    EXPECT_EQ (rig.engine.getModeMix(), 1.0f);

    // A reset jumps straight to the mode it is given, in both directions, with no fade.
    rig.engine.reset (defaults());
    EXPECT_EQ (rig.engine.getModeMix(), 0.0f);
    rig.engine.reset (softened);
    EXPECT_EQ (rig.engine.getModeMix(), 1.0f);
}

TEST (ClipperEngine, BypassSettlesOnTheInputDelayedBy61Within5msOfItsAlignedStartWhateverTheOutputGain)
{
    const auto input = noise (4800, 1.5f);
    const auto expected = delayed (input, latency);
    // Drive, output gain and mix are all off their defaults, so a trace of any of them left in the
    // bypassed signal would break the exact match.
    auto loud = with (with (with (defaults(), driveDbIndex, 12.0f), outputDbIndex, -12.0f), mixIndex, 60.0f);

    for (const bool host : { false, true })
    {
        Rig rig (loud);
        // The bypass is asked for either through the parameter or through the host flag of the
        // run, and both have to give the same result.
        const auto s = host ? loud : with (loud, bypassIndex, 1.0f);
        const auto out = rig.runStereo (input, s, 480, host);
        // The fade travels with the aligned records: it reaches the output 61 samples late.
        EXPECT_EQ (maxDifference (out, expected, 240 + latency), 0.0f) << host;
        EXPECT_GT (maxDifference (out, expected, 0), 0.01f) << "the fade starts from the clipped signal";
    }
}

TEST (ClipperEngine, AnImpulseComesOut61SamplesLateBypassedExactlyAndProcessedShapedOnlyByTheFilters)
{
    std::vector<float> impulse (400, 0.0f);
    impulse[100] = 0.5f;

    const auto bypassed = with (defaults(), bypassIndex, 1.0f);
    Rig a (bypassed), b;
    // Bypass skips the filters, so the impulse keeps its single-sample shape and lands at index
    // 161.
    EXPECT_EQ (a.runStereo (impulse, bypassed), delayed (impulse, latency));

    const auto out = b.runStereo (impulse, defaults());
    // Compares magnitudes, so a negative filter lobe would be found too if it were the largest
    // sample.
    const auto at = std::max_element (out.begin(), out.end(), [] (float x, float y) { return std::abs (x) < std::abs (y); }) - out.begin();
    EXPECT_EQ (at, 100 + latency);
    EXPECT_NEAR (out[(size_t) at], 0.5f, 0.05f);
}

TEST (ClipperEngine, DeltaIsTheAlignedDrivenInputMinusTheClippedSignalWhateverTheMix)
{
    const auto input = noise (4800, 0.8f, 3);
    auto clipped = with (with (defaults(), driveDbIndex, 9.0f), ceilingDbIndex, -3.0f);
    auto delta = with (clipped, deltaIndex, 1.0f);

    Rig normal (clipped), audition (delta), auditionHalfMix (with (delta, mixIndex, 30.0f));
    const auto out = normal.runStereo (input, clipped);
    const auto diff = audition.runStereo (input, delta);
    // The half-mix run has to match exactly: while delta is on, the mix does not enter the output.
    EXPECT_EQ (auditionHalfMix.runStereo (input, with (delta, mixIndex, 30.0f)), diff);

    const auto drive = std::pow (10.0f, 9.0f / 20.0f);
    const auto driven = delayed (input, latency);
    float worst = 0.0f;
    // Delta is driven minus clipped, so adding the clipped output back has to restore the driven
    // input, here the delayed noise times 2.818. This holds only because the mix of the normal run
    // stays at 100 %.
    for (size_t i = 0; i < out.size(); ++i)
        worst = std::max (worst, std::abs (out[i] + diff[i] - driven[i] * drive));

    EXPECT_LT (worst, 2e-6f);
    // Rules out a trivial pass in which delta is silent and nothing was clipped.
    EXPECT_GT (rms (diff), 0.05);
}

TEST (ClipperEngine, DeltaWithoutClippingIsNearSilence)
{
    std::vector<float> input (9600);
    const auto a = sine (9600, 211.0, 0.5f), b = sine (9600, 3307.0, 0.2f);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = a[i] + b[i];

    const auto s = with (defaults(), deltaIndex, 1.0f);
    Rig rig (s);
    // With peaks of at most 0.7 nothing reaches the ceiling, so what is left is the difference
    // between the aligned input and the same input after the filters.
    const auto out = rig.runStereo (input, s);
    const auto level = decibels (rms (out, 200) / rms (input));
    std::printf ("Delta without clipping: %.1f dB below the input (the oversampling filters' deviation)\n", -level);
    EXPECT_LT (level, -70.0);
}

TEST (ClipperEngine, MixAndOutputApplyToTheClippedSignal)
{
    const auto input = sine (4800, 100.0, 1.0f);
    auto base = with (defaults(), ceilingDbIndex, -6.0f);
    Rig full (base), dry (with (base, mixIndex, 0.0f)), quieter (with (base, outputDbIndex, -6.0f));

    const auto clipped = full.runStereo (input, base);
    // At 0 % mix the clipped path contributes nothing and the drive is 0 dB, so the output is the
    // delayed input exactly.
    EXPECT_EQ (dry.runStereo (input, with (base, mixIndex, 0.0f)), delayed (input, latency));

    const auto attenuated = quieter.runStereo (input, with (base, outputDbIndex, -6.0f));
    const auto gain = std::pow (10.0f, -6.0f / 20.0f);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (attenuated[i], clipped[i] * gain, 1e-6f) << i;
}

TEST (ClipperEngine, ParameterChangesRampOver15msAndSwitchesOver5ms)
{
    // A held 0.25 signal through a mix change from 100 to 0 % against a ceiling that halves it:
    // the output moves from the clipped to the dry level linearly over 720 samples.
    std::vector<float> held (1500, 0.25f);
    // 20 * log10 (8) is 18.06 dB, so the ceiling is 1/8 = 0.125, half of the held 0.25.
    auto s = with (defaults(), ceilingDbIndex, -20.0f * std::log10 (8.0f));
    Rig rig (s);
    // Lets the output settle at 0.125 before the mix changes, so that the ramp is the only
    // movement in the next run.
    rig.runStereo (held, s);

    const auto out = rig.runStereo (held, with (s, mixIndex, 0.0f), 1500);
    const auto at = [&] (int i) { return out[(size_t) (latency + i)]; };
    // The first sample already carries one step of the ramp, 1/720 of the way. Index 359 is
    // therefore step 360, exactly half, and index 719 is the last.
    EXPECT_NEAR (at (0), 0.125f + 0.125f / 720.0f, 1e-4f);
    EXPECT_NEAR (at (359), 0.1875f, 1e-4f);
    EXPECT_NEAR (at (719), 0.25f, 1e-6f);
    EXPECT_EQ (at (900), 0.25f);
}

TEST (ClipperEngine, NonFiniteInputCountsAsSilenceAndOutputStaysFinite)
{
    auto input = noise (2000, 0.9f);
    auto zeroed = input;
    for (size_t i = 3; i < input.size(); i += 97)
    {
        // The stride of 97 is odd, so indices alternate between odd and even and both kinds of bad
        // sample occur.
        input[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        zeroed[i] = 0.0f;
    }

    auto s = with (with (defaults(), driveDbIndex, 18.0f), modeIndex, (float) soft);
    Rig a (s), b (s);
    const auto out = a.runStereo (input, s, 100);
    // Exact equality shows that a bad sample leaves no trace in the filters or the statistics path
    // that a plain zero would not leave.
    EXPECT_EQ (out, b.runStereo (zeroed, s, 100));

    // 3.0e38 is finite, but 18 dB of drive multiplies it by about 7.9, past the float limit of
    // 3.4e38, so the overflow arises inside the engine rather than in the input.
    std::vector<float> huge (600, 3.0e38f);
    for (auto v : a.runStereo (huge, s))
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_TRUE (std::isfinite (a.reductionDb()));
}

TEST (ClipperEngine, BlockSizeDoesNotChangeTheResult)
{
    // Prepared at the defaults and run at a preset, so the ramps and the mode fade run too.
    const auto s = with (preset (1), softnessIndex, 80.0f);
    const auto input = noise (3000, 0.9f);
    Rig reference;
    const auto expected = reference.runStereo (input, s, 3000);

    // Single samples, sizes that do not divide 3000 and a pair around 256 are compared with one
    // 3000-sample block; any state advanced per block instead of per sample would show up.
    for (const int block : { 1, 7, 256, 257, 1000 })
    {
        Rig rig;
        EXPECT_EQ (maxDifference (rig.runStereo (input, s, block), expected), 0.0f) << block;
    }
}

TEST (ClipperEngine, BeforePrepareAudioPassesUnchanged)
{
    ClipperEngine engine;
    auto bus = std::make_unique<Frame::AnalysisBus>();
    auto left = noise (100, 0.5f);
    const auto copy = left;
    float* channels[] = { left.data() };
    engine.process (channels, 1, 100, defaults(), *bus, false);
    // The engine has no buffers yet, so it leaves both the samples and the published peaks alone.
    EXPECT_EQ (left, copy);
    EXPECT_EQ (bus->peaks[0].load(), 0.0f);
}

TEST (ClipperEngine, ResetClearsTheAlignmentAndJumpsToTheSettings)
{
    Rig rig;
    rig.runStereo (noise (1000, 0.5f), defaults());

    // Bypassed from the reset on: silence for the latency, then the input exactly.
    const auto bypassed = with (defaults(), bypassIndex, 1.0f);
    // The noise above has filled the delay. Without clearing it, the first 61 output samples would
    // be old noise instead of silence.
    rig.engine.reset (bypassed);
    const auto input = noise (300, 0.7f, 5);
    EXPECT_EQ (rig.runStereo (input, bypassed), delayed (input, latency));

    const auto quieter = with (defaults(), outputDbIndex, -6.0f);
    rig.engine.reset (quieter);
    const auto out = rig.runStereo (std::vector<float> (300, 0.5f), quieter);
    // Stops 20 samples short of the latency because the filters respond a little before the main
    // step arrives.
    EXPECT_LT (peak (std::vector<float> (out.begin(), out.begin() + latency - 20)), 1e-3f);
    // A level ramp lasts 720 samples, so the full -6 dB at index 250 proves that the reset jumped
    // instead of ramping.
    EXPECT_NEAR (out[250], 0.5f * std::pow (10.0f, -6.0f / 20.0f), 1e-4f);
}

TEST (ClipperEngine, PublishesPeaksAndPushesScopeRecordsOnlyWhileAnEditorIsOpen)
{
    auto s = with (defaults(), ceilingDbIndex, -6.0f);
    Rig rig (s);
    auto left = sine (600, 100.0, 0.9f), right = sine (600, 100.0, -0.3f);
    rig.run (left, &right, s);
    // No records are queued while the editor is closed, yet the peaks below are still published.
    EXPECT_EQ (rig.bus->scope.numReady(), 0);
    EXPECT_NEAR (rig.bus->peaks[0].load(), 0.9f, 0.01f);  // aligned dry
    EXPECT_NEAR (rig.bus->peaks[1].load(), 0.3f, 0.01f);
    EXPECT_NEAR (rig.bus->peaks[2].load(), 0.5012f, 0.01f); // clipped output
    EXPECT_NEAR (rig.bus->peaks[3].load(), 0.3f, 0.01f);

    rig.bus->editorOpen = 1;
    auto l2 = sine (300, 100.0, 0.9f), r2 = sine (300, 100.0, -0.3f);
    rig.run (l2, &r2, s);
    // One record is queued per sample.
    EXPECT_EQ (rig.bus->scope.numReady(), 300);

    auto mono = sine (300, 100.0, 0.9f);
    rig.run (mono, nullptr, s);
    int count = 0;
    rig.bus->scope.drain ([&] (const auto& r)
    {
        if (count++ < 300)
        {
            EXPECT_LE (std::abs (r[0]), 0.6f);  // clipped, with the downsampler's overshoot
            // Both channels carry the same sine with opposite sign, so the left one stays larger
            // in magnitude even when it is clipped at 0.501.
            EXPECT_GE (std::abs (r[0]) + 1e-3f, std::abs (r[1])); // the quieter right channel
            return;
        }

        // The last 300 records come from the mono run, where the one channel is repeated in the
        // right-hand slots.
        EXPECT_EQ (r[0], r[1]);
        EXPECT_EQ (r[2], r[3]);
    });
    EXPECT_EQ (count, 600);
}
