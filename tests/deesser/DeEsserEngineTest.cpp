/*
 * Checks the De-Esser's engine without a plug-in around it: band limits, knee and ratio, exact
 * delay and bypass, the auditions, and how long switches take to settle. A test fills a snapshot,
 * and a Rig prepares an engine with it and runs the channels through in place. Engine state and
 * snapshot stay in the Rig between runs, so a test can warm the engine up, change rig.snapshot and
 * study the next run. The output comes latencySamples late, so comparisons use delayed() or shift
 * their windows by that amount. Where no formula gives the expected signal, a second Rig on the
 * same material is the reference.
 */
#include "effects/dynamics/deesser/DeEsserEngine.h"

#include "frame/dsp/Decibels.h"
#include "tests/frame/dsp/Material.h"
#include "Signals.h"
#include "EngineBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

using namespace DeEsser;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = DeEsserEngine::latencySamples;

ParameterSnapshot defaults() { return Frame::defaultSnapshot (parameterTable); }

ParameterSnapshot preset (int index)
{
    auto s = defaults();
    const auto& p = startingPresets.presets[(size_t) index];
    // The lists run in parallel, values[i] for ids[i]. Parameters missing from ids stay at their
    // defaults.
    for (size_t i = 0; i < startingPresets.ids.size(); ++i)
        s[(size_t) Frame::findParameterIndex (parameterTable, startingPresets.ids[i])] = p.values[i];
    return s;
}

std::vector<float> noise (size_t count, int seed, float level) { return TestSignals::randomNoise (count, seed, level); }

std::vector<float> sine (size_t count, double hz, float amplitude, double sampleRate = rate)
{
    return TestSignals::sine (count, hz, amplitude, sampleRate);
}

/** An engine with its bus, fed stereo or mono signals in blocks. */
struct Rig
{
    std::unique_ptr<DeEsserEngine> engine = std::make_unique<DeEsserEngine>();
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();
    // Tests change these two between runs; the next run hands them to the engine with its first
    // block, as a host's parameter change would arrive.
    ParameterSnapshot snapshot;
    bool hostBypassed = false;

    explicit Rig (ParameterSnapshot s = defaults(), double sampleRate = rate) : snapshot (s) { engine->prepare (sampleRate, snapshot); }

    // Overwrites the channels with the output. The engine is not prepared again, so delay line,
    // detector and fades continue where the last run stopped.
    void run (std::vector<std::vector<float>>& channels, int blockSize = 512)
    {
        TestSupport::inBlocks (channels, blockSize, [&] (float** pointers, int numChannels, int n) {
            engine->process (pointers, numChannels, n, snapshot, *bus, hostBypassed);
        });
    }
};

float delayed (const std::vector<float>& x, size_t i)
{
    // The first latency samples read 0, as a freshly prepared delay line holds silence.
    return i >= (size_t) latency ? x[i - (size_t) latency] : 0.0f;
}

/** RMS level in dB of x over [from, to). */
double levelDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    // An empty range divides by 1 instead of 0, and silence is floored at 1e-20, which reads -200
    // dB rather than minus infinity.
    return 10.0 * std::log10 (std::max (sum / (double) std::max<size_t> (1, to - from), 1e-20));
}

/** A voice-like tone with "s" bursts: 300 ms of a voiced tone (140 Hz pulses through formants),
    then 150 ms of noise confined to 6 .. 9 kHz (sixty sines at random phases) while the voice
    rests, repeated, each part faded in and out over 5 ms. */
struct SpokenPhrase
{
    std::vector<float> signal;
    std::vector<std::pair<size_t, size_t>> vowels, sibilants;
};

SpokenPhrase spokenPhrase (double seconds)
{
    const auto n = (size_t) (rate * seconds);
    const auto voice = DspTest::voiceTone (rate, seconds, 0.5f);
    std::vector<float> hiss (n, 0.0f);
    // The fixed seed gives the same frequencies and phases on every run, so the level limits in
    // the tests stay repeatable.
    juce::Random random (11);

    // Sixty sines of amplitude 0.03 with unrelated phases add up in power: the RMS is about 0.03 *
    // sqrt (60 / 2) = 0.16, or -15.7 dB. Fewer or weaker sines would lower what the detector sees
    // in the bursts.
    for (int k = 0; k < 60; ++k)
    {
        const auto hz = 6000.0 + 3000.0 * random.nextDouble();
        const auto phase = Frame::twoPi * random.nextDouble();
        for (size_t i = 0; i < n; ++i)
            hiss[i] += 0.03f * (float) std::sin (Frame::twoPi * hz * (double) i / rate + phase);
    }

    SpokenPhrase phrase { std::vector<float> (n, 0.0f), {}, {} };
    // At 48 kHz these are 14400, 7200 and 240 samples. One vowel with its sibilant takes 21600, so
    // 2.75 s holds six pairs, 1 s holds two and 0.6 s holds one. Tests that index vowels[1] or
    // sibilants[1] need at least two.
    const auto vowel = (size_t) (0.3 * rate), sibilant = (size_t) (0.15 * rate), fade = (size_t) (0.005 * rate);

    // The last part ends 50 ms before the signal, so every part is whole at the output.
    for (size_t start = 0; start + vowel + sibilant + (size_t) (0.05 * rate) <= n; start += vowel + sibilant)
    {
        phrase.vowels.push_back ({ start, start + vowel });
        phrase.sibilants.push_back ({ start + vowel, start + vowel + sibilant });
    }

    const auto envelope = [fade] (size_t i, std::pair<size_t, size_t> part) {
        if (i < part.first || i >= part.second)
            return 0.0f;
        // The distance to the nearer end sets the gain: 0 on a part's first and last sample, 0.5
        // after 120 samples, 1 from 240 on. Without the fades the hard edges would click and
        // spread energy over the whole spectrum, into the band as well.
        const auto edge = std::min (i - part.first, part.second - 1 - i);
        return std::min (1.0f, (float) edge / (float) fade);
    };

    for (size_t i = 0; i < n; ++i)
    {
        auto v = 0.0f, s = 0.0f;
        for (const auto& part : phrase.vowels)
            v = std::max (v, envelope (i, part));
        // Parts of one kind never overlap, so the maximum simply picks the envelope of the part
        // that holds sample i, or 0 between parts.
        for (const auto& part : phrase.sibilants)
            s = std::max (s, envelope (i, part));
        phrase.signal[i] = v * voice[i] + s * hiss[i];
    }

    return phrase;
}
} // namespace

TEST (DeEsserBand, IsOrderedAtLeastHalfAnOctaveWideAndInsideTheRate)
{
    struct Case
    {
        double rate;
        float a, b, low, high;
    };

    // Edges may come in either order. A pair closer than a factor of sqrt (2) is widened upwards,
    // 8000 to 11313.7, unless the top is in the way: 17000 and 18000 keep 18000 and move the low
    // edge to 18000 / sqrt (2) = 12727.9. At low rates the top is 0.45 times the rate, 7200 at 16
    // kHz, and the bottom is 1000. A rate that is not a number leaves a valid band alone.
    for (const auto& c : { Case { 48000.0, 12000.0f, 4000.0f, 4000.0f, 12000.0f }, Case { 48000.0, 9000.0f, 8000.0f, 8000.0f, 11313.7f },
                           Case { 48000.0, 6000.0f, 6100.0f, 6000.0f, 8485.3f }, Case { 48000.0, 17000.0f, 18000.0f, 12727.9f, 18000.0f },
                           Case { 16000.0, 12000.0f, 15000.0f, 5091.2f, 7200.0f }, Case { 8000.0, 1000.0f, 18000.0f, 1000.0f, 3600.0f },
                           Case { 48000.0, 500.0f, 600.0f, 1000.0f, 1414.2f },
                           Case { std::numeric_limits<double>::quiet_NaN(), 4000.0f, 10000.0f, 4000.0f, 10000.0f } })
    {
        const auto [low, high] = constrainDeEsserBand (c.a, c.b, c.rate);
        EXPECT_NEAR (low, c.low, 0.05f) << c.rate << " " << c.a << " " << c.b;
        EXPECT_NEAR (high, c.high, 0.05f) << c.rate << " " << c.a << " " << c.b;
    }
}

TEST (DeEsserEngine, RangeZeroWithAuditionOffIsTheInputDelayedTimesTheOutputGain)
{
    const auto left = noise (6000, 1, 0.9f), right = noise (6000, 2, 0.9f);

    for (const auto outputDb : { 0.0f, -7.5f, 12.0f })
    {
        auto s = defaults();
        s[rangeDbIndex] = 0.0f;
        // The threshold lies far below the noise, so the detector wants a large reduction; only
        // the range of 0 holds it at nothing.
        s[thresholdDbIndex] = -60.0f;
        s[outputDbIndex] = outputDb;
        Rig rig (s);
        std::vector<std::vector<float>> io { left, right };
        // 333 does not divide 6000: eighteen full blocks leave a last one of 6 samples, so uneven
        // block edges are covered too.
        rig.run (io, 333);
        const auto gain = Frame::dbToGain (outputDb);

        for (size_t i = 0; i < left.size(); ++i)
        {
            // Compared bit for bit from the first sample. The output gain therefore has to stand
            // at its value from preparation, without a ramp, and at +12 dB samples well above 1
            // have to pass unclipped.
            ASSERT_EQ (io[0][i], delayed (left, i) * gain) << outputDb << " at " << i;
            ASSERT_EQ (io[1][i], delayed (right, i) * gain) << outputDb << " at " << i;
        }
    }
}

TEST (DeEsserEngine, AFullScaleSineAtTheBandsGeometricCentrePassesTheFilterAt0Db)
{
    for (const auto& [rateHz, low, high] : { std::tuple { 48000.0, 4000.0f, 10000.0f }, std::tuple { 44100.0, 6000.0f, 14000.0f },
                                             std::tuple { 96000.0, 2000.0f, 3000.0f } })
    {
        auto s = defaults();
        s[bandLowHzIndex] = low;
        s[bandHighHzIndex] = high;
        s[rangeDbIndex] = 0.0f;
        // Listening puts the band filter's own output on the channel, so the peak below measures
        // the filter alone.
        s[auditionIndex] = auditionListen;
        Rig rig (s, rateHz);
        // The centre is taken from the constrained edges, as the engine designs its filter with
        // those and not with the raw parameters.
        const auto [l, h] = constrainDeEsserBand (low, high, rateHz);
        std::vector<std::vector<float>> io { sine (8192, std::sqrt ((double) l * h), 1.0f, rateHz) };
        rig.run (io);

        auto peak = 0.0f;
        // The first 4096 samples hold the delay and the filter's build-up, which could overshoot
        // or fall short; only the steady half counts.
        for (size_t i = 4096; i < 8192; ++i)
            peak = std::max (peak, std::abs (io[0][i]));

        EXPECT_NEAR (20.0 * std::log10 (peak), 0.0, 0.01) << rateHz;
    }
}

TEST (DeEsserEngine, TheSoftKneeSpansSixDecibels)
{
    // The values fit (x + 3)^2 / 12 within 3 dB of the threshold: 36 / 12 = 3 at the upper end, 9
    // / 12 = 0.75 in the middle and 0 at the lower end. Above the knee the excess passes
    // unchanged, so the curve joins without a step.
    EXPECT_EQ (DeEsserEngine::softKneeDb (3.0f), 3.0f);
    EXPECT_EQ (DeEsserEngine::softKneeDb (-3.0f), 0.0f);
    EXPECT_EQ (DeEsserEngine::softKneeDb (0.0f), 0.75f);
    EXPECT_EQ (DeEsserEngine::softKneeDb (10.0f), 10.0f);
    // 10 dB over the threshold at ratio 4 gives 10 * (1 - 1 / 4) = 7.5 dB. The range then caps it,
    // which is why 6 comes out in the next case.
    EXPECT_EQ (DeEsserEngine::targetReductionDb (-14.0f, -24.0f, 4.0f, 18.0f), 7.5f);
    EXPECT_EQ (DeEsserEngine::targetReductionDb (-14.0f, -24.0f, 4.0f, 6.0f), 6.0f) << "the range bounds it";
    EXPECT_EQ (DeEsserEngine::targetReductionDb (-14.0f, -24.0f, 1.0f, 18.0f), 0.0f) << "ratio 1 reduces nothing";

    // The engine's computer settles where the formula says: a tone in the band at 10 dB over, 1 dB
    // over (in the knee) and 4 dB under the threshold.
    for (const auto overDb : { 10.0f, 1.0f, -4.0f })
    {
        auto s = defaults();
        s[rangeDbIndex] = 18.0f;
        Rig rig (s);
        // The threshold of -24 dB and ratio of 4 in the expectation are the defaults, so changing
        // a default means changing this test. 200 ms of tone gives the attack time to settle.
        std::vector<std::vector<float>> io { sine (9600, std::sqrt (4000.0 * 10000.0), Frame::dbToGain (-24.0f + overDb)) };
        rig.run (io);
        // Expected are 7.5 dB at 10 dB over, 16 / 12 * 0.75 = 1 dB at 1 dB over, and 0 at 4 dB
        // under, which lies below the knee.
        EXPECT_NEAR (rig.engine->getGainReductionDb(), DeEsserEngine::targetReductionDb (-24.0f + overDb, -24.0f, 4.0f, 18.0f), 0.1f) << overDb;
    }
}

TEST (DeEsserEngine, SoftVocalTakesTheSibilantsDownAndLeavesTheVoice)
{
    const auto phrase = spokenPhrase (2.75);
    const auto report = [&] (const char* name, const ParameterSnapshot& s) {
        Rig rig (s);
        std::vector<std::vector<float>> io { phrase.signal, phrase.signal };
        rig.run (io);

        std::vector<float> reference (phrase.signal.size());
        // The reference is the input with the engine's delay, so both levels are taken over the
        // same samples of the phrase.
        for (size_t i = 0; i < reference.size(); ++i)
            reference[i] = delayed (phrase.signal, i);

        // The sibilants' change is a mean over the bursts. The vowels' changes are minima that
        // start at 0, so they keep the largest loss and a louder vowel would not show in them.
        double sibilantChange = 0.0, vowelChange = 0.0, settledVowelChange = 0.0;
        const auto shifted = [] (std::pair<size_t, size_t> p) { return std::pair { p.first + latency, p.second + latency }; };

        for (const auto& part : phrase.sibilants)
        {
            const auto [a, b] = shifted (part);
            sibilantChange += (levelDb (io[0], a, b) - levelDb (reference, a, b)) / (double) phrase.sibilants.size();
        }

        for (const auto& part : phrase.vowels)
        {
            const auto [a, b] = shifted (part);
            vowelChange = std::min (vowelChange, levelDb (io[0], a, b) - levelDb (reference, a, b));
            // From 150 ms into the vowel the 80 ms release has let go.
            const auto settled = a + (size_t) (0.15 * rate);
            settledVowelChange = std::min (settledVowelChange, levelDb (io[0], settled, b) - levelDb (reference, settled, b));
        }

        std::printf ("[ figures  ] De-Esser %-15s sibilant bursts %+6.2f dB, vowels %+6.2f dB (worst whole vowel), %+6.2f dB (worst vowel from 150 ms on)\n",
                     name, sibilantChange, vowelChange, settledVowelChange);
        return std::tuple { sibilantChange, vowelChange, settledVowelChange };
    };

    const auto [neutralSibilants, neutralVowels, neutralSettled] = report ("Neutral", preset (0));
    // Exactly 0 is possible because an output equal to the delayed input gives the same sums and
    // so the same logarithms.
    EXPECT_EQ (neutralSibilants, 0.0);
    EXPECT_EQ (neutralVowels, 0.0);

    const auto [softSibilants, softVowels, softSettled] = report ("Soft Vocal", preset (1));
    EXPECT_LT (softSibilants, -3.0) << "several dB off the bursts";
    EXPECT_GT (softSettled, -0.5) << "the voice keeps its level";

    const auto [firmSibilants, firmVowels, firmSettled] = report ("Firm Vocal", preset (2));
    // Compared with the softer preset's result instead of a fixed figure, so retuning either
    // preset has to keep them at least 2 dB apart.
    EXPECT_LT (firmSibilants, softSibilants - 2.0);
    EXPECT_GT (firmSettled, -0.5);

    auto wide = preset (1);
    wide[modeIndex] = wideband;
    const auto [wideSibilants, wideVowels, wideSettled] = report ("Soft, Wideband", wide);
    EXPECT_LT (wideSibilants, -3.0);
    juce::ignoreUnused (neutralSettled, softVowels, firmVowels, wideVowels, wideSettled);
}

TEST (DeEsserEngine, ListenPlaysTheBandAndDeltaWhatTheReductionRemoves)
{
    const auto phrase = spokenPhrase (1.0);
    // Builds a fresh engine for every call. Runs that differ only in the audition therefore go
    // through the same detector history and the same reduction at each sample, which lets them be
    // added sample by sample below.
    const auto run = [&] (int auditionChoice, int modeChoice) {
        auto s = preset (2);
        s[auditionIndex] = (float) auditionChoice;
        s[modeIndex] = (float) modeChoice;
        s[outputDbIndex] = -3.0f;
        Rig rig (s);
        std::vector<std::vector<float>> io { phrase.signal };
        rig.run (io);
        return io[0];
    };

    for (const auto modeChoice : { split, wideband })
    {
        const auto off = run (auditionOff, modeChoice), delta = run (auditionDelta, modeChoice);
        const auto gain = Frame::dbToGain (-3.0f);

        // The output gain applies to the result and to the removed part alike, so their sum is the
        // delayed input at -3 dB, during attack and release too.
        for (size_t i = 0; i < off.size(); ++i)
            ASSERT_NEAR (off[i] + delta[i], delayed (phrase.signal, i) * gain, 1e-6f) << "result plus removed is the input, at " << i;

        // Once the release has let go, the voice is nearly all result and hardly any removal.
        const auto [va, vb] = phrase.vowels[1];
        // 200 ms into the second vowel, which follows a burst; the last 100 ms of the vowel are
        // measured.
        const auto settled = va + latency + (size_t) (0.2 * rate);
        EXPECT_LT (levelDb (delta, settled, vb + latency), levelDb (off, settled, vb + latency) - 20.0);
        const auto [sa, sb] = phrase.sibilants[1];
        // In a burst the removed part has to be strong, no more than 6 dB below what is left. A
        // reduction that hardly worked would fail here although the sum above still came out
        // right.
        EXPECT_GT (levelDb (delta, sa + latency, sb + latency), levelDb (off, sa + latency, sb + latency) - 6.0);
    }

    // Listen: the band, not reduced: the 6 .. 9 kHz bursts pass, the voice below 2.6 kHz hardly.
    auto s = preset (2);
    s[auditionIndex] = auditionListen;
    Rig rig (s);
    std::vector<std::vector<float>> io { phrase.signal };
    rig.run (io);
    const auto [a, b] = phrase.sibilants[0];
    // The first 480 samples are left out on both sides of the comparison: they hold the burst's
    // fade-in and the filter's response to it.
    EXPECT_NEAR (levelDb (io[0], a + latency + 480, b + latency), levelDb (phrase.signal, a + 480, b), 0.3);
    const auto [va, vb] = phrase.vowels[1];
    // Cut by 10 ms at both ends, so that neither the tail of one burst nor the start of the next
    // counts as voice.
    EXPECT_LT (levelDb (io[0], va + latency + 480, vb + latency - 480), levelDb (phrase.signal, va + 480, vb - 480) - 20.0);
}

TEST (DeEsserEngine, BypassFadesToTheDelayedInputIn5MsAndAuditionsIn5Ms)
{
    const auto x = noise (4800, 3, 0.5f);

    for (const auto hostBypass : { false, true })
    {
        auto s = preset (2);
        // The 6 dB of output gain and the low threshold keep the processed signal far from the dry
        // one, so the exact match below can only come from a completed bypass.
        s[outputDbIndex] = 6.0f;
        s[thresholdDbIndex] = -60.0f;
        Rig rig (s);
        const auto warm0 = noise (2400, 4, 0.5f);
        std::vector<std::vector<float>> warm { warm0 };
        // Bypass is switched on a running engine. Set before preparation, it could have started
        // out bypassed with no fade to measure.
        rig.run (warm);

        if (hostBypass)
            rig.hostBypassed = true;
        else
            rig.snapshot[bypassIndex] = 1.0f;

        std::vector<std::vector<float>> io { x };
        rig.run (io, 480);

        // The input as the line saw it: the warm-up, then x.
        auto whole = warm0;
        whole.insert (whole.end(), x.begin(), x.end());

        // At i = 240 the expected sample is whole[2400 + 240 - 512], still from the warm-up; x
        // itself arrives at i = 512. Exact equality means the processed signal has no share left
        // once the fade is over.
        for (size_t i = 240; i < x.size(); ++i)
            ASSERT_EQ (io[0][i], whole[warm0.size() + i - (size_t) latency]) << "bypassed at " << i;
    }

    // An audition change reaches its new signal after 240 samples, not before.
    auto s = preset (2);
    // Both engines get the same warm-up and differ only in the audition from then on, so the first
    // one's output tells what the second has to have removed.
    Rig off (s), delta (s);
    const auto warm = noise (2400, 4, 0.5f);
    std::vector<std::vector<float>> warmOff { warm }, warmDelta { warm };
    off.run (warmOff);
    delta.run (warmDelta);
    delta.snapshot[auditionIndex] = auditionDelta;
    std::vector<std::vector<float>> a { x }, b { x };
    off.run (a, 480);
    delta.run (b, 480);

    auto whole = warm;
    whole.insert (whole.end(), x.begin(), x.end());
    // Delayed input minus result. There is no gain factor here, so this holds only while preset 2
    // leaves the output at 0 dB.
    const auto removed = [&] (size_t i) { return whole[warm.size() + i - (size_t) latency] - a[0][i]; };

    for (size_t i = 240; i < x.size(); ++i)
        ASSERT_NEAR (b[0][i], removed (i), 1e-6f) << i;

    // Guards against a switch without a fade, which would pass the loop above as well.
    EXPECT_GT (std::abs (b[0][100] - removed (100)), 1e-4f) << "still fading at 100";
}

TEST (DeEsserEngine, ANonFiniteSampleLeavesAsZero512SamplesLaterAndSparesTheDetector)
{
    auto x = sine (4096, 7000.0, 0.5f);
    auto silenced = x;
    x[1000] = std::numeric_limits<float>::quiet_NaN();
    x[1500] = std::numeric_limits<float>::infinity();
    // The second signal has plain zeros where the first has the bad samples, so it is what the
    // engine should have made of them.
    silenced[1000] = silenced[1500] = 0.0f;

    Rig withNan (preset (2)), withZero (preset (2));
    std::vector<std::vector<float>> a { x, x }, b { silenced, silenced };
    withNan.run (a);
    withZero.run (b);

    // Whole vectors are compared, and a NaN equals nothing, not even itself, so a single one in
    // the output would fail this. Samples 1000 and 1500 leave at 1512 and 2012.
    EXPECT_EQ (a[0], b[0]);
    EXPECT_EQ (a[1], b[1]);
    EXPECT_EQ (withNan.engine->getGainReductionDb(), withZero.engine->getGainReductionDb());
    // Shows that the detector still works afterwards; two engines stuck at 0 dB would also agree
    // on the line before.
    EXPECT_GT (withNan.engine->getGainReductionDb(), 1.0f);
}

TEST (DeEsserEngine, ABandEdgeMoveRedesignsAtTheNextCheckAndFadesOver10Ms)
{
    Rig rig (defaults());
    std::vector<std::vector<float>> io { noise (100, 5, 0.1f) };
    // The lengths of the runs matter, as the engine counts samples across them: 100 here, 164
    // after the next run and 192 after the third.
    rig.run (io);
    rig.snapshot[bandLowHzIndex] = 4000.4f;
    std::vector<std::vector<float>> more { noise (64, 6, 0.1f) };
    rig.run (more);
    EXPECT_EQ (rig.engine->getDesignedLow(), 4000.0f) << "0.4 Hz designs nothing";

    rig.snapshot[bandLowHzIndex] = 5000.0f;
    std::vector<std::vector<float>> next { noise (28, 7, 0.1f) };
    // This run ends with sample 191. The check due at sample 192 happens when that sample is
    // processed, so the new edge has to wait for the single sample that follows.
    rig.run (next);
    EXPECT_EQ (rig.engine->getDesignedLow(), 4000.0f) << "no check inside the run";
    std::vector<std::vector<float>> onward { noise (1, 8, 0.1f) };
    rig.run (onward);
    EXPECT_EQ (rig.engine->getDesignedLow(), 5000.0f) << "the check at 192 samples";
    EXPECT_TRUE (rig.engine->isFilterFading());
    // The sample before was the first of the fade, and 1 + 479 = 480 samples make 10 ms. One
    // sample fewer here would leave the fade running.
    std::vector<std::vector<float>> fade { noise (479, 9, 0.1f) };
    rig.run (fade);
    EXPECT_FALSE (rig.engine->isFilterFading());
}

TEST (DeEsserEngine, ModeChangesRampOver10MsAndTheGainReductionPublishes)
{
    const auto phrase = spokenPhrase (0.6);
    auto s = preset (2);
    Rig rig (s);
    std::vector<std::vector<float>> io { phrase.signal };
    rig.run (io);
    EXPECT_EQ (rig.bus->values[1].load(), rig.engine->getGainReductionDb());
    // The phrase's one pair ends at sample 21600 of 28800, so the last blocks are silent. A peak
    // above 0.1 at the end has to be held from earlier blocks.
    EXPECT_GT (rig.bus->peaks[0].load(), 0.1f);
    EXPECT_GT (rig.bus->peaks[2].load(), 0.1f);
    EXPECT_EQ (rig.bus->peaks[1].load(), 0.0f) << "one channel";

    // From Split to Wideband: the output moves over 480 samples and no longer after. Two tones,
    // one in the band and one below it, so the modes differ.
    std::vector<float> tones (6000);
    for (size_t i = 0; i < tones.size(); ++i)
        tones[i] = 0.4f * (float) std::sin (Frame::twoPi * 7500.0 * (double) i / rate) + 0.3f * (float) std::sin (Frame::twoPi * 200.0 * (double) i / rate);

    auto wide = s;
    wide[modeIndex] = wideband;
    Rig a (s), b (wide);
    std::vector<std::vector<float>> x { tones }, y { tones };
    // One engine warms up in Split, the other in Wideband. They can only meet later if the
    // detector's state does not depend on the mode.
    a.run (x);
    b.run (y);
    a.snapshot[modeIndex] = wideband;
    std::vector<std::vector<float>> switching { tones }, steady { tones };
    a.run (switching);
    b.run (steady);
    // Proves that the modes really differ on this signal and that the ramp is still under way at
    // sample 100; otherwise the loop below would show nothing.
    EXPECT_GT (std::abs (switching[0][100] - steady[0][100]), 1e-3f);
    for (size_t i = 480; i < tones.size(); ++i)
        ASSERT_NEAR (switching[0][i], steady[0][i], 1e-6f) << i;
}

TEST (DeEsserEngine, ANonFiniteRatioAtPreparationKeepsTheOutputAlive)
{
    auto s = preset (2);
    // The reduction scales with 1 - 1 / ratio, which a ratio of 0 would turn into minus infinity.
    // The value is there before prepare, so it meets the starting state and not just a later
    // change.
    s[ratioIndex] = 0.0f; // what a snapshot makes of a non-finite value
    Rig rig (s);
    std::vector<std::vector<float>> io { sine (4800, 7000.0, 0.5f) };
    rig.run (io);
    EXPECT_TRUE (std::isfinite (rig.engine->getGainReductionDb()));
    // The sine has an RMS of about -9 dB, so this allows for a strong reduction but not for a
    // silent output.
    EXPECT_GT (levelDb (io[0], 2400, 4800), -20.0);
}

TEST (DeEsserEngine, ThePlainFilterAndTheVectorOneSoundTheSame)
{
    const auto phrase = spokenPhrase (1.0);
    Rig plain (preset (1)), vector (preset (1));
    // The kernel is chosen after preparation and before any audio; the other engine keeps the one
    // it picked itself.
    plain.engine->useKernel (Frame::Simd::Level::plain);
    std::vector<std::vector<float>> a { phrase.signal, phrase.signal }, b { phrase.signal, phrase.signal };
    plain.run (a);
    vector.run (b);

    auto worst = 0.0f;
    // Only the left channel is compared, as both channels carry the same phrase.
    for (size_t i = 0; i < a[0].size(); ++i)
        worst = std::max (worst, std::abs (a[0][i] - b[0][i]));

    std::printf ("[ figures  ] De-Esser plain and vector filters differ by at most %.2e (%.1f dBFS)\n", worst,
                 20.0 * std::log10 (std::max (worst, 1e-12f)));
    // The two kernels may round differently, so they are held to 1e-5, or -100 dBFS, and not to
    // equal bits.
    EXPECT_LT (worst, 1e-5f);
}
