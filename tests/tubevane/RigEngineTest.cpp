/*
 * Drives the reamping engine with generated sines, noise, chords and DC levels and compares the
 * output with a delayed input, an exact convolution or a second engine in a known state. A rig is
 * prepared with a snapshot, then fed in place chunk by chunk, with the snapshot, cabinet and
 * bypass flag passed anew for each chunk. Engine and cabinet keep their memories between runs, so
 * a switch is provoked by changing the values between two runs of the same rig. The printed
 * figures are for reading; the expectations decide.
 */
#include "IrFixtures.h"
#include "TubevaneTestSupport.h"

#include "effects/reamp/tubevane/FactoryCabinets.h"
#include "effects/reamp/tubevane/RigEngine.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Tubevane;

namespace
{
constexpr double rate = 48000.0;

/** An engine prepared at 48 kHz with its values, an optional cabinet, and stereo material run
    through it in chunks the way the processor hands them over. */
struct EngineRig
{
    std::unique_ptr<RigEngine> engine = std::make_unique<RigEngine>();
    RigSnapshot values = defaultRigSnapshot();
    // The rig owns the convolver and lends the engine a raw pointer with each chunk. Left null,
    // the engine gets no cabinet at all, which is how the silent and raw-amp cases are set up.
    std::unique_ptr<CabinetConvolver> cabinet;
    std::array<std::atomic<float>, 4> meters {};
    bool forceBypass = false;

    // The engine is prepared with the same values that the first chunk will carry, so a rig starts
    // in the state it asks for. Only later edits of `values` act as a switch.
    explicit EngineRig (const RigSnapshot& v = defaultRigSnapshot(), bool withCabinet = true) : values (v)
    {
        engine->prepare (rate, values);

        if (withCabinet)
            cabinet = std::make_unique<CabinetConvolver> (*factoryCabinet(), rate);
    }

    // The file is decoded once and shared by the rigs as read-only data. Each rig still builds its
    // own convolver from it, because a convolver carries the tail of what it has played.
    static std::shared_ptr<const TV::IR> factoryCabinet()
    {
        static const auto ir = [] {
            juce::String error;
            return std::shared_ptr<const TV::IR> (TV::decodeIr (FactoryCabinets::wavFile (4), "Petrol singing lead.wav", error));
        }();
        return ir;
    }

    // Overwrites both vectors with the output, so callers that need the input keep a copy. The
    // right vector must be at least as long as the left, whose size sets the length, even when one
    // channel is processed. The last chunk takes what is left: 6000 samples in chunks of 32 make
    // 187 full chunks and one of 16.
    void run (std::vector<float>& left, std::vector<float>& right, int chunk = 32, int channels = 2)
    {
        const juce::ScopedNoDenormals noDenormals;

        for (size_t offset = 0; offset < left.size(); offset += (size_t) chunk)
        {
            float* pointers[2] { left.data() + offset, right.data() + offset };
            ChunkContext context;
            context.channels = pointers;
            context.numChannels = channels;
            context.numSamples = (int) std::min ((size_t) chunk, left.size() - offset);
            // The engine reads the rig's live values through this pointer, so a change made
            // between two runs arrives with the next chunk.
            context.snapshot = &values;
            context.newConvolver = cabinet.get();
            context.forceBypass = forceBypass;
            context.meters = meters.data();
            engine->processChunk (context);
        }
    }

    // Takes its input by value, so the caller's vector stays intact for comparison. The second
    // channel exists only to give `run` a valid pointer; the engine is told there is one channel.
    std::vector<float> runMono (std::vector<float> x)
    {
        std::vector<float> right (x.size());
        run (x, right, 32, 1);
        return x;
    }
};

// Applies the changes in order to a copy of the base snapshot, so a row named twice ends with its
// later value and the base can be used again for the next case.
RigSnapshot with (std::initializer_list<std::pair<size_t, float>> changes, RigSnapshot values = defaultRigSnapshot())
{
    for (const auto& [row, value] : changes)
        values[row] = value;

    return values;
}

std::vector<float> noise (size_t n, unsigned seed, float amplitude = 0.5f) { return TestSignals::uniformNoise (n, amplitude, seed); }
} // namespace

TEST (TubevaneRigEngine, EveryInstanceIsPaddedToTheSlowestLatency)
{
    EngineRig rig;
    const auto latency = rig.engine->maxLatency();
    std::printf ("[ figures ] latency %d samples; instances' own:", latency);

    for (int i = 0; i < RigEngine::numInstances; ++i)
    {
        // No instance may need more than the common latency, or it could not be delayed to line up
        // with the others.
        EXPECT_LE (rig.engine->getInstance (i).getOwnLatency(), latency);
        std::printf (" %d", rig.engine->getInstance (i).getOwnLatency());
    }

    std::printf ("\n");
    // Instance 0 has no latency of its own, so its whole delay is padding.
    EXPECT_EQ (rig.engine->getInstance (0).getOwnLatency(), 0);
    EXPECT_LT (latency, 256);
    EXPECT_GT (latency, 0);

    // The same at other rates: the oversamplers' latency is counted in host samples.
    for (const auto r : { 44100.0, 96000.0, 192000.0 })
    {
        // A fresh engine for each rate, prepared once. The sample count must not change with the
        // rate, so the delay in milliseconds does.
        RigEngine other;
        other.prepare (r, defaultRigSnapshot());
        EXPECT_EQ (other.maxLatency(), latency) << r;
    }
}

TEST (TubevaneRigEngine, GlobalBypassGivesTheInputDelayedByExactlyTheLatency)
{
    for (const auto hostBypass : { false, true })
    {
        // Just one of the two bypasses is on in each round: the parameter in the first, the host's
        // flag in the second. A fault in one therefore cannot hide behind the other.
        EngineRig rig (with ({ { Row::bypass, hostBypass ? 0.0f : 1.0f } }));
        rig.forceBypass = hostBypass;

        // The host's forced bypass fades in over 10 ms from the processed signal.
        const auto settle = hostBypass ? 4800 : 0;
        auto left = noise (6000, 1), right = noise (6000, 2);
        const auto inLeft = left, inRight = right;
        rig.run (left, right);
        const auto latency = (size_t) rig.engine->maxLatency();

        // In the host's case the comparison starts at sample 4800, which is 100 ms at 48 kHz and
        // ten times the 480 samples of the fade. The parameter bypass is set from preparation on,
        // so it is checked from the first sample.
        for (size_t i = (size_t) settle; i < left.size(); ++i)
        {
            // Until the delay has filled, the output must be silence; from then on sample i is the
            // input at i - latency.
            const auto expectedLeft = i >= latency ? inLeft[i - latency] : 0.0f;
            const auto expectedRight = i >= latency ? inRight[i - latency] : 0.0f;
            ASSERT_NEAR (left[i], expectedLeft, hostBypass ? 1.0e-4f : 1.0e-6f) << i;
            ASSERT_NEAR (right[i], expectedRight, hostBypass ? 1.0e-4f : 1.0e-6f) << i;
        }
    }

    // Loud input passes the bypass as loud as the engine's sample limit allows.
    EngineRig loud (with ({ { Row::bypass, 1.0f } }));
    // 512 samples outlast the latency, which an earlier test holds below 256, so the last output
    // sample stems from the constant input. 30 must come through unchanged, while -100 lies beyond
    // the limit and comes out as exactly its negative.
    std::vector<float> left (512, 30.0f), right (512, -100.0f);
    loud.run (left, right);
    EXPECT_EQ (left.back(), 30.0f);
    EXPECT_EQ (right.back(), -RigEngine::sampleLimit);
}

TEST (TubevaneRigEngine, TheOutputIsLimitedOnlyAtTheSampleLimit)
{
    // A bare path: no oversampling, and gate, equaliser, pedal, amplifier and cuts out of the way.
    const auto bare = with ({ { Row::live, 0.0f }, { Row::output, 0.0f }, { Row::ampEnable, 0.0f }, { Row::pedalBypass, 1.0f },
                              { Row::eqBypass, 1.0f }, { Row::gateBypass, 1.0f }, { Row::lowCutOn, 0.0f }, { Row::highCutOn, 0.0f },
                              { Row::normalize, 0.0f } });

    // A pure gain: +24 dB on a -6 dBFS sine through the raw amp path.
    {
        // The IR bypass is needed because a rig without a cabinet is otherwise silent. -6 dBFS
        // plus 24 dB gives +18 dBFS, an amplitude of about 7.94, well above full scale and above
        // 4.
        EngineRig rig (with ({ { Row::input, 24.0f }, { Row::irBypass, 1.0f } }, bare), false);
        const auto out = rig.runMono (TestSignals::sine (9600, 1000.0, (float) std::pow (10.0, -6.0 / 20.0), rate));
        const auto peak = TestSignals::peak (out);
        std::printf ("[ figures ] +24 dB on a -6 dBFS sine: peak %.4f (%+.2f dBFS)\n", peak, TubevaneTest::db (peak));
        EXPECT_NEAR (peak, std::pow (10.0, 18.0 / 20.0), 1.0e-3); // 7.94
    }

    // A 2 s cabinet on -20 dBFS noise is the exact convolution, however loud it gets.
    {
        const auto frames = (int) (2.0 * rate);
        const auto shape = TubevaneTest::decayingNoise (5, (double) frames);
        const auto ir = TubevaneTest::makeIr (1, rate, frames, [&shape] (int c, int i) { return shape (c, i); });
        // A copy of the impulse response's samples, so that the reference sum works on the
        // coefficients themselves and not on anything the convolver has prepared.
        std::vector<float> h (ir->channelSamples[0]);
        EngineRig rig (bare, false);
        rig.cabinet = std::make_unique<CabinetConvolver> (*ir, rate);
        const auto latency = (size_t) rig.engine->maxLatency();

        // The burst has 24000 samples and the response 96000, so the result is over after about
        // 120000. The input is padded to 2.6 s, or 124800 samples, which leaves room for the whole
        // tail and the latency.
        const auto burst = (size_t) (0.5 * rate);
        // Uniform noise of amplitude a has an rms of a / sqrt(3); an amplitude of 0.1 * sqrt(3)
        // therefore gives 0.1, which is -20 dBFS.
        auto input = TestSignals::uniformNoise (burst, 0.1f * std::sqrt (3.0f), 21); // -20 dBFS rms
        input.resize ((size_t) (2.6 * rate), 0.0f);
        const auto out = rig.runMono (input);

        // The exact convolution in double, at every fourth sample (h reversed, so both run forwards).
        std::vector<double> reversed (h.rbegin(), h.rend());
        double error = 0.0, energy = 0.0;
        size_t beyondOldCeiling = 0, compared = 0;

        for (size_t n = latency; n < out.size(); n += 4)
        {
            const auto t = n - latency;
            // The first input sample that the response still reaches. With 96000 coefficients and
            // t = 100000 it is 4001, which meets the last coefficient, 95999. Testing the size
            // first keeps the unsigned subtraction from wrapping. Past the end of the tail `first`
            // exceeds the burst's last sample, the loop does not run and the exact value is 0.
            const auto first = t + 1 > h.size() ? t + 1 - h.size() : 0;
            double exact = 0.0;

            for (auto j = first; j <= std::min (t, burst - 1); ++j)
                exact += (double) input[j] * reversed[j + h.size() - 1 - t];

            error += (out[n] - exact) * (out[n] - exact);
            energy += exact * exact;
            beyondOldCeiling += std::abs (exact) > 4.0 ? 1 : 0;
            ++compared;
        }

        // The error's energy relative to the signal's, so the loudness of the cabinet does not
        // matter. The small floor keeps the logarithm finite if the two agree exactly.
        const auto errorDb = 10.0 * std::log10 (std::max (error, 1.0e-300) / energy);
        std::printf ("[ figures ] 2 s cabinet on -20 dBFS noise: peak %.2f, %.1f %% of samples beyond +-4, error against the exact "
                     "convolution %.1f dB\n",
                     TestSignals::peak (out), 100.0 * (double) beyondOldCeiling / (double) compared, errorDb);
        // More than 5 % of the samples must exceed 4, otherwise a ceiling there would hardly show
        // in the error and the comparison would prove little.
        EXPECT_GT (beyondOldCeiling, compared / 20);
        EXPECT_LT (errorDb, -120.0);
    }

    // What a player hears: the "50s Bass" model without cabinet at the default output, on a
    // guitar DI peaking at -12 dBFS, keeps its peaks.
    {
        EngineRig rig (with ({ { Row::irBypass, 1.0f } }, ampModelDefaults (0)), false);
        const auto out = rig.runMono (TubevaneTest::strum (rate, 2.0, 0.25f));
        // Samples clipped at 4 would sit on exactly that value, so exact equality counts them,
        // while an ordinary peak passing through the region is very unlikely to land on it.
        const auto flat = std::count_if (out.begin(), out.end(), [] (float x) { return std::abs (x) == 4.0f; });
        std::printf ("[ figures ] \"50s Bass\" without cabinet on a -12 dBFS chord: peak %.2f (%+.1f dBFS), %d samples at +-4\n",
                     TestSignals::peak (out), TubevaneTest::db (TestSignals::peak (out)), (int) flat);
        EXPECT_EQ (flat, 0);
    }
}

TEST (TubevaneRigEngine, ASettledSwitchPassesItsPathBitForBit)
{
    // The switches in front of the amplifier are compared on a bare path (no oversampling, the
    // raw amp output, everything else out of the way), so that nothing downstream keeps a
    // memory of the time before the switch.
    const auto bare = with ({ { Row::live, 0.0f }, { Row::ampEnable, 0.0f }, { Row::pedalBypass, 1.0f }, { Row::eqBypass, 1.0f },
                              { Row::gateBypass, 1.0f }, { Row::irBypass, 1.0f }, { Row::eq31 + 5, 6.0f }, { Row::gateThreshold, -30.0f } });

    // One switch to try: the values before and after it, and what the settled output is compared
    // with. For the host's bypass both snapshots are equal, since only the flag changes.
    struct Case
    {
        const char* what;
        RigSnapshot from, to;
        bool hostBypass = false; // the host's bypass comes on at the switch instead
        bool dry = false;        // expected: the input delayed by the latency
    };

    const auto rig = defaultRigSnapshot();
    const Case cases[] = {
        { "global bypass on", rig, with ({ { Row::bypass, 1.0f } }), false, true },
        { "host bypass on", rig, rig, true, true },
        { "global bypass off", with ({ { Row::bypass, 1.0f } }), rig },
        { "IR bypass on", rig, with ({ { Row::irBypass, 1.0f } }) },
        { "IR bypass off", with ({ { Row::irBypass, 1.0f } }), rig },
        { "low cut on", rig, with ({ { Row::lowCutOn, 1.0f } }) },
        { "high cut on", with ({ { Row::highCut, 3000.0f } }), with ({ { Row::highCutOn, 1.0f }, { Row::highCut, 3000.0f } }) },
        { "equaliser on", bare, with ({ { Row::eqBypass, 0.0f } }, bare) },
        { "pedal on", bare, with ({ { Row::pedalBypass, 0.0f } }, bare) },
        { "amplifier on", bare, with ({ { Row::ampEnable, 1.0f } }, bare) },
        { "gate on", bare, with ({ { Row::gateBypass, 0.0f } }, bare) },
        { "gate off", with ({ { Row::gateBypass, 0.0f } }, bare), bare },
    };

    // A strum with silence between the chords, so that the gate has something to do.
    auto input = TubevaneTest::strum (rate, 1.6, 0.5f);

    // Blocks of 9600 samples, 200 ms each, alternate between full level and 60 dB below it. The
    // quiet ones fall under the gate threshold of -30 dB, so a gate that is on has to close and
    // open again.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] *= (i / 9600) % 2 == 0 ? 1.0f : 0.001f;

    // The switch comes at sample 14400, a multiple of 32, so both rigs see the same chunk
    // boundaries. Checking starts at 62400, in the middle of a loud block, and runs on through the
    // quiet one after it.
    const auto switchAt = (size_t) (0.3 * rate), checkFrom = switchAt + (size_t) rate;

    for (const auto& c : cases)
    {
        // One rig switches after 0.3 s, the other starts in the switched state.
        EngineRig switched (c.from), reference (c.to);
        // The reference has the host's bypass on from its first chunk, so a fade at its start is
        // long over when the comparison begins.
        reference.forceBypass = c.hostBypass;
        auto left = input, right = input;
        std::vector<float> firstLeft (left.begin(), left.begin() + (long) switchAt), firstRight = firstLeft;
        std::vector<float> restLeft (left.begin() + (long) switchAt, left.end()), restRight = restLeft;
        switched.run (firstLeft, firstRight);
        switched.values = c.to;
        switched.forceBypass = c.hostBypass;
        switched.run (restLeft, restRight);
        reference.run (left, right);

        // For a dry case the expectation comes from the input alone; the reference rig could share
        // the same mistake as the switched one.
        const auto expected = c.dry ? TestSignals::delayed (input, switched.engine->maxLatency()) : left;
        double worst = 0.0;

        for (size_t i = checkFrom; i < input.size(); ++i)
            worst = std::max (worst, (double) std::abs (restLeft[i - switchAt] - expected[i]));

        std::printf ("[ figures ] %-18s 1 s after the switch: worst difference %s\n", c.what,
                     worst == 0.0 ? "none" : juce::String (TubevaneTest::db (worst), 1).toRawUTF8());

        // This count decides, and not `worst`: a NaN differs from everything and is counted here,
        // whereas `std::max` would have dropped it. The right channel must also match the left, as
        // both were fed the same material.
        size_t mismatches = 0;

        for (size_t i = checkFrom; i < input.size(); ++i)
            mismatches += restLeft[i - switchAt] != expected[i] || restRight[i - switchAt] != restLeft[i - switchAt] ? 1 : 0;

        EXPECT_EQ (mismatches, 0u) << c.what;
    }
}

TEST (TubevaneRigEngine, ANonFiniteInputSampleIsZeroThereAndNowhereElse)
{
    // With the bypass on, the output is the delayed input, so a replaced sample can be told apart
    // from its neighbours one by one.
    EngineRig rig (with ({ { Row::bypass, 1.0f } }));
    auto left = noise (2048, 3), right = noise (2048, 4);
    // The bad samples sit at different places in the two channels, which also shows that a bad
    // sample on one side leaves the other side's sample alone.
    left[700] = std::numeric_limits<float>::quiet_NaN();
    right[900] = std::numeric_limits<float>::infinity();
    const auto inLeft = left, inRight = right;
    rig.run (left, right);
    const auto latency = (size_t) rig.engine->maxLatency();

    EXPECT_EQ (left[700 + latency], 0.0f);
    EXPECT_EQ (right[900 + latency], 0.0f);

    for (size_t i = latency; i < left.size(); ++i)
    {
        if (i != 700 + latency)
        {
            ASSERT_NEAR (left[i], inLeft[i - latency], 1.0e-6f) << i;
        }

        if (i != 900 + latency)
        {
            ASSERT_NEAR (right[i], inRight[i - latency], 1.0e-6f) << i;
        }
    }

    // Through the processed path too, non-finite input leaves finite output.
    EngineRig processed;
    auto bad = noise (4096, 5);

    // 97 is odd, so the index alternates between even and odd and the bad values between NaN and
    // negative infinity. One such value kept in a filter's or a convolver's memory would spoil the
    // samples after it.
    for (size_t i = 0; i < bad.size(); i += 97)
        bad[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();

    auto other = bad;
    processed.run (bad, other);

    for (size_t i = 0; i < bad.size(); ++i)
        ASSERT_TRUE (std::isfinite (bad[i]) && std::isfinite (other[i])) << i;
}

TEST (TubevaneRigEngine, WithoutACabinetTheRigIsSilentAndIrBypassGivesTheRawAmpWithoutCuts)
{
    const auto input = TubevaneTest::strum (rate, 1.0, 0.5f);

    EngineRig muted (defaultRigSnapshot(), false);
    const auto silent = muted.runMono (input);
    // Exactly zero, not merely quiet: without a cabinet nothing of the amplifier may leak through.
    EXPECT_EQ (TubevaneTest::rms (silent), 0.0);

    // IR bypass: the amplifier is heard, and the cuts do not touch it.
    std::vector<float> outputs[2];

    for (int cuts = 0; cuts < 2; ++cuts)
    {
        // The second rig differs in two ways, the cuts switched on and a cabinet present. Equal
        // outputs therefore show that the IR bypass takes both out of the path.
        EngineRig raw (with ({ { Row::irBypass, 1.0f }, { Row::lowCutOn, (float) cuts }, { Row::highCutOn, (float) cuts },
                               { Row::lowCut, 400.0f }, { Row::highCut, 2000.0f } }),
                       cuts == 1);
        outputs[cuts] = raw.runMono (input);
    }

    // Guards the equality below, which two silent outputs would also satisfy.
    EXPECT_GT (TubevaneTest::rms (outputs[0]), 0.01);
    EXPECT_EQ (outputs[0], outputs[1]);

    // With the cabinet, the cuts do shape the sound.
    EngineRig open (with ({ { Row::lowCutOn, 0.0f } }));
    EngineRig cut (with ({ { Row::lowCutOn, 1.0f }, { Row::lowCut, 400.0f } }));
    const auto openBands = TubevaneTest::octaveBandsDb (open.runMono (input), rate);
    const auto cutBands = TubevaneTest::octaveBandsDb (cut.runMono (input), rate);
    // The pair of checks separates a filter from a plain drop in level: the low octave must lose
    // at least 12 dB while the octave at 4 kHz stays within 1 dB.
    EXPECT_LT (cutBands[1], openBands[1] - 12.0); // 125 Hz octave, well below 400 Hz
    EXPECT_NEAR (cutBands[6], openBands[6], 1.0);  // 4 kHz octave
}

TEST (TubevaneRigEngine, ChangingTheOversamplingHolds30msThenFades25msAtAConstantLatency)
{
    const auto input = TubevaneTest::strum (rate, 0.4, 0.5f);
    // Two identical rigs, so any later difference between them can only come from the switch asked
    // of the second.
    EngineRig steady (with ({ { Row::live, 0.0f } }));
    EngineRig switching (with ({ { Row::live, 0.0f } }));
    const auto latency = switching.engine->maxLatency();

    // Both run "Off" for 0.1 s, then one is asked for "8x".
    const auto before = (size_t) (0.1 * rate);
    std::vector<float> a (input.begin(), input.begin() + (long) before), b = a;
    auto a2 = a, b2 = b;
    steady.run (a, a2);
    switching.run (b, b2);
    // Both must agree bit for bit before the switch, or the comparisons after it would mean
    // nothing.
    ASSERT_EQ (a, b);

    switching.values[Row::live] = 3.0f;
    std::vector<float> restA (input.begin() + (long) before, input.end()), restB = restA;
    auto restA2 = restA, restB2 = restB;
    // In samples at 48 kHz: 1440 for the hold and 1200 for the fade, so the new instance is heard
    // alone from sample 2640 after the request.
    const auto delay = (size_t) (rate * 0.03), fade = (size_t) (rate * 0.025);

    // Chunk by chunk, so that the switch's state can be watched.
    std::vector<bool> switchingAt;

    for (size_t offset = 0; offset < restA.size(); offset += 32)
    {
        const auto n = std::min<size_t> (32, restA.size() - offset);
        std::vector<float> ca (restA.begin() + (long) offset, restA.begin() + (long) (offset + n)), cb = ca;
        auto ca2 = ca, cb2 = cb;
        steady.run (ca, ca2);
        switching.run (cb, cb2);
        std::copy (ca.begin(), ca.end(), restA.begin() + (long) offset);
        std::copy (cb.begin(), cb.end(), restB.begin() + (long) offset);
        // Records the state after each chunk, so entry k tells whether the switch was still under
        // way once sample 32 * k + 31 had been processed.
        switchingAt.push_back (switching.engine->isSwitching());
    }

    // 30 ms: unchanged.
    for (size_t i = 0; i < delay; ++i)
        ASSERT_EQ (restB[i], restA[i]) << i;

    // Then it departs within the fade, and the fade is over after 25 ms more.
    double difference = 0.0;

    for (size_t i = delay; i < delay + fade; ++i)
        difference = std::max (difference, (double) std::abs (restB[i] - restA[i]));

    // Without an audible departure, a switch that never happened would pass the check on the held
    // part.
    EXPECT_GT (difference, 1.0e-4);
    // Sample 2600 falls in chunk 81, which ends at 2623, before the fade is over at 2640. Sample
    // 2680 falls in chunk 83, which starts at 2656, after it. The margin of 40 samples keeps both
    // checks clear of the chunk in which the fade ends.
    EXPECT_TRUE (switchingAt[(delay + fade - 40) / 32]);
    EXPECT_FALSE (switchingAt[(delay + fade + 40) / 32]);
    EXPECT_EQ (switching.engine->currentInstance(), 3);
    EXPECT_EQ (switching.engine->maxLatency(), latency);

    // The fade is linear and even: no step much larger than the signal's own movement.
    double largestStep = 0.0, largestSignalStep = 0.0;

    // The largest step of the fading output is held against that of the steady rig over the same
    // stretch. A hard jump between the two instances would stand out; the small constant allows
    // for quiet material.
    for (size_t i = delay + 1; i < delay + fade; ++i)
    {
        largestStep = std::max (largestStep, (double) std::abs (restB[i] - restB[i - 1]));
        largestSignalStep = std::max (largestSignalStep, (double) std::abs (restA[i] - restA[i - 1]));
    }

    EXPECT_LT (largestStep, 2.0 * largestSignalStep + 1.0e-3);
}

TEST (TubevaneRigEngine, TheGateHoldsItsBandAnd20msBeforeItReleases)
{
    // Gate on at -40 dBFS; DC levels make the detector's level plain.
    EngineRig rig (with ({ { Row::gateBypass, 0.0f }, { Row::gateThreshold, -40.0f }, { Row::gateRelease, 100.0f } }), false);
    const auto level = [] (double db) { return (float) std::pow (10.0, db / 20.0); };

    // Feeds a constant level to both channels for the given time. The gate keeps its state from
    // call to call, so the calls below form one sequence and their order matters.
    const auto hold = [&] (double db, double seconds) {
        std::vector<float> left ((size_t) (seconds * rate), level (db)), right = left;
        rig.run (left, right);
    };

    // Inside the band (-46 dB) while closed: stays closed.
    hold (-43.0, 0.05);
    EXPECT_LT (rig.engine->getGateGain(), 1.0e-6f);

    // Above the threshold: open within about a millisecond.
    hold (-30.0, 0.003);
    EXPECT_GT (rig.engine->getGateGain(), 0.9f);

    // Back inside the band: an open gate stays open.
    hold (-43.0, 0.3);
    // The same -43 dB that left the closed gate shut now keeps it open: inside the band, the state
    // depends on where the level came from.
    EXPECT_GT (rig.engine->getGateGain(), 0.999f);

    // Below the band: 20 ms of hold at full gain, then the release (100 ms time constant).
    hold (-60.0, 0.0195);
    // 19.5 ms have passed, half a millisecond short of the hold, so the gain must not have begun
    // to fall.
    EXPECT_GT (rig.engine->getGateGain(), 0.999f);
    hold (-60.0, 0.0005 + 0.1);
    // The call above used up the last 0.5 ms of hold and then one time constant of 100 ms, so the
    // gain should be exp(-1), about 0.368.
    EXPECT_NEAR (rig.engine->getGateGain(), std::exp (-1.0f), 0.02f);
}

TEST (TubevaneRigEngine, ChunkSizesDoNotChangeTheResult)
{
    const auto input = TubevaneTest::strum (rate, 0.2, 0.6f);
    std::vector<float> reference;

    for (const auto chunk : { 32, 1, 7, 16, 31 })
    {
        EngineRig rig;
        auto left = input, right = input;

        // A slowly moving gain makes the right channel differ from the left, so the engine cannot
        // treat the pair as one mono source.
        for (size_t i = 0; i < right.size(); ++i)
            right[i] *= 0.5f + 0.5f * (float) std::sin (0.001 * (double) i);

        rig.run (left, right, chunk);

        // The first round, in chunks of 32, supplies the reference; the other sizes must match it
        // bit for bit. State that advanced once per chunk instead of once per sample would show up
        // here.
        if (reference.empty())
            reference = left;
        else
            EXPECT_EQ (left, reference) << chunk;
    }
}

TEST (TubevaneRigEngine, AMonoSourceIsWorkedOnceUntilTheChannelsDiffer)
{
    EngineRig rig;
    auto input = TubevaneTest::strum (rate, 0.1, 0.5f);
    auto left = input, right = input;
    rig.run (left, right);
    EXPECT_EQ (left, right);
    // Equal outputs alone would not prove the shortcut, as two channels worked separately would
    // also agree; the instance has to report it.
    EXPECT_TRUE (rig.engine->getInstance (rig.engine->currentInstance()).isMono());

    // A mono bus feeds both channels too.
    EngineRig monoBus;
    const auto monoOut = monoBus.runMono (input);
    EXPECT_EQ (monoOut, left);

    // The first difference ends the shortcut; the channels then go their own ways.
    auto l2 = noise (2048, 6), r2 = noise (2048, 7);
    // The same rig goes on from its mono state, so this covers the change from one channel's work
    // to two, not a fresh stereo start.
    rig.run (l2, r2);
    EXPECT_FALSE (rig.engine->getInstance (rig.engine->currentInstance()).isMono());
    EXPECT_NE (l2, r2);
}

TEST (TubevaneRigEngine, AChangeOfTheCircuitsChoicesCrossfadesBetweenSlots)
{
    EngineRig rig (with ({ { Row::live, 2.0f } }));
    // A reference, not a copy, so the slot states read below are those after the latest run.
    const auto& instance = rig.engine->getInstance (2);
    auto left = noise (256, 8), right = noise (256, 9);
    rig.run (left, right);
    EXPECT_EQ (instance.getActiveSlot(), 0);

    rig.values[Row::topology] = 1.0f;
    // One chunk is enough for the change to be noticed and far too short for the crossfade to end,
    // so it is caught under way, with the new choices in slot 1.
    left = noise (32, 10);
    right = left;
    rig.run (left, right);
    EXPECT_TRUE (instance.isCrossfading());
    EXPECT_EQ (CircuitConfig::decode (instance.getSlotConfig (1)).topology, 1);

    // 25 ms at the oversampled rate later the other slot is the one heard.
    left = noise ((size_t) (rate * 0.025) + 64, 11);
    right = left;
    rig.run (left, right);
    EXPECT_FALSE (instance.isCrossfading());
    EXPECT_EQ (instance.getActiveSlot(), 1);

    // The new slot starts in the middle of playing, so its output is checked for values that blew
    // up during the crossfade.
    for (const auto x : left)
        ASSERT_TRUE (std::isfinite (x));

    // The packed choices round-trip.
    for (const auto index : { 0, 1, 6, 7, 20, 21, 83, 84, 251, 252, 755, 756, 3023 })
        EXPECT_EQ (CircuitConfig::indexOf (with ({ { Row::topology, (float) CircuitConfig::decode (index).topology },
                                                   { Row::position, (float) CircuitConfig::decode (index).position },
                                                   { Row::preStyle, (float) CircuitConfig::decode (index).preStyle },
                                                   { Row::powerStyle, (float) CircuitConfig::decode (index).powerStyle },
                                                   { Row::txStyle, (float) CircuitConfig::decode (index).txStyle },
                                                   { Row::pedalStyle, (float) CircuitConfig::decode (index).pedalStyle } })),
                   index);
}

TEST (TubevaneRigEngine, AResetStartsFromSilence)
{
    // Full-scale noise, different in each channel, fills the memories on both sides before the
    // reset.
    EngineRig rig;
    auto left = noise (4096, 12, 1.0f), right = noise (4096, 13, 1.0f);
    rig.run (left, right);
    rig.engine->reset();
    // The cabinet is lent to the engine chunk by chunk and keeps its own tail, so the test resets
    // it separately. Otherwise the noise could ring on into the zeros.
    rig.cabinet->reset();

    std::vector<float> zeros (4096, 0.0f), zeros2 = zeros;
    rig.run (zeros, zeros2);
    EXPECT_EQ (TubevaneTest::rms (zeros), 0.0);
    EXPECT_EQ (TubevaneTest::rms (zeros2), 0.0);
}

TEST (TubevaneRigEngine, FactoryRigsOnPluckedAndStrummedMaterial)
{
    // What a user hears: each factory rig with its cabinet on a strummed chord and a plucked
    // low string, measured for level and tone.
    for (int r = 0; r < (int) factoryRigs.size(); ++r)
    {
        const auto& factory = factoryRigs[(size_t) r];
        // Built without the shared default cabinet, because each factory rig brings its own, found
        // under the same index as its values.
        EngineRig rig (factoryRigValues (r), false);
        juce::String error;
        const auto ir = TV::decodeIr (FactoryCabinets::wavFile (r), factory.irFile.data(), error);
        // Stops here if decoding fails; the next line dereferences the pointer.
        ASSERT_NE (ir, nullptr) << error;
        rig.cabinet = std::make_unique<CabinetConvolver> (*ir, rate);

        // This amplifier model gets a single plucked string at 41.2 Hz, the low E of a bass, in
        // place of the guitar chord.
        const auto bass = factory.ampModel == 6;
        const auto input = bass ? TubevaneTest::pluck (41.2, rate, 1.0, 0.5f) : TubevaneTest::strum (rate, 1.0, 0.5f);
        const auto out = rig.runMono (input);
        auto peak = 0.0f;

        for (const auto x : out)
        {
            ASSERT_TRUE (std::isfinite (x));
            peak = std::max (peak, std::abs (x));
        }

        const auto bands = TubevaneTest::octaveBandsDb (out, rate, 4800);
        std::printf ("[ figures ] %-26s %s: rms %6.1f dBFS, peak %6.1f dBFS, tilt %5.1f dB/octave\n", factory.name.data(),
                     bass ? "plucked E1" : "strummed E ", TubevaneTest::db (TubevaneTest::rms (out)), TubevaneTest::db (peak),
                     TubevaneTest::tiltDbPerOctave (bands));
        EXPECT_GT (TubevaneTest::rms (out), 1.0e-3) << factory.name;
        EXPECT_LE (peak, RigEngine::sampleLimit);
    }
}

TEST (TubevaneRigEngine, ANewCabinetFadesInOverTheRampAndAnOldOneOut)
{
    const auto input = TubevaneTest::strum (rate, 0.1, 0.5f);
    // 2400 samples are 50 ms, half of the 0.1 s of material, so the second half checks the new
    // cabinet on its own after the ramp.
    const auto fade = 2400;

    // The reference hears the new cabinet alone at once.
    EngineRig reference;
    auto expected = input, expectedRight = input;
    reference.run (expected, expectedRight);

    for (const auto withOld : { false, true })
    {
        EngineRig rig;
        EngineRig oldOnly (with ({ { Row::output, -6.0f } }), false);
        // Two separate convolvers from the same single-sample response of 0.5: one plays in the
        // fade, the other in the reference. Sharing one would mix their states.
        auto oldCabinet = std::make_unique<CabinetConvolver> (*TubevaneTest::makeIr (1, rate, 1, [] (int, int) { return 0.5f; }), rate);
        auto oldReference = std::make_unique<CabinetConvolver> (*TubevaneTest::makeIr (1, rate, 1, [] (int, int) { return 0.5f; }), rate);
        oldOnly.cabinet = std::move (oldReference);
        auto oldExpected = input, oldRight = input;
        oldOnly.run (oldExpected, oldRight);

        auto left = input, right = input;
        const juce::ScopedNoDenormals noDenormals;

        for (size_t offset = 0; offset < left.size(); offset += 32)
        {
            // The chunks are built by hand here because `run` passes neither an old cabinet nor a
            // ramp.
            float* pointers[2] { left.data() + offset, right.data() + offset };
            ChunkContext context;
            context.channels = pointers;
            context.numChannels = 2;
            context.numSamples = (int) std::min<size_t> (32, left.size() - offset);
            context.snapshot = &rig.values;
            context.newConvolver = rig.cabinet.get();
            context.oldConvolver = withOld ? oldCabinet.get() : nullptr;
            // The ramp's value at the chunk's first sample; the engine advances it by the step for
            // each sample. At offset 600 * 32 / 32 = 600 it would be 0.25. As 2400 is 75 chunks of
            // 32, the ramp ends on a chunk boundary and later chunks stay at 1 with no step.
            context.rampStart = std::min (1.0f, (float) offset / (float) fade);
            context.rampStep = offset < (size_t) fade ? 1.0f / (float) fade : 0.0f;
            rig.engine->processChunk (context);
        }

        for (size_t i = 0; i < left.size(); ++i)
        {
            // The expected mix, worked out sample by sample: at i = 600, r is 0.25, so a quarter
            // of the new cabinet and three quarters of the old one, or of silence, are heard.
            const auto r = std::min (1.0f, (float) i / (float) fade);
            const auto old = withOld ? oldExpected[i] : 0.0f;
            ASSERT_NEAR (left[i], old + (expected[i] - old) * r, 1.0e-5f) << (withOld ? "with old " : "from silence ") << i;
        }
    }
}
