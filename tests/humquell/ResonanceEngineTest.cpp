/*
 * Feeds synthetic noise, sines and clicks through the engine in place, then checks the delayed
 * output, the per-bin cut in dB and what is published on the bus. A rig owns one prepared engine
 * with its bus and settings, and a run overwrites the signals handed to it, so tests copy an input
 * they still need for comparison. Output is compared with input 4096 samples earlier, since the
 * engine delays what it plays by that much. State carries over between runs of the same rig, which
 * lets a test feed one hop at a time or switch bypass on midway.
 */
#include "effects/equalisation/humquell/ResonanceEngine.h"
#include "EngineBlocks.h"

#include "frame/dsp/Fft.h"
#include "Spectra.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Humquell;

namespace
{
constexpr int latency = ResonanceEngine::latencySamples;
constexpr double twoPi = juce::MathConstants<double>::twoPi;
using Signal = std::vector<float>;

ParameterSnapshot defaults() { return Frame::defaultSnapshot (parameterTable); }

// The fixed seed makes a signal repeatable, and different seeds give left and right different
// content, so swapped channels would show. Samples lie between -amplitude and +amplitude.
Signal noise (size_t n, int seed, float amplitude)
{
    juce::Random random (seed);
    Signal x (n);
    for (auto& v : x)
        v = amplitude * (random.nextFloat() * 2.0f - 1.0f);
    return x;
}

// The phase starts at zero on each call, so joining two calls is seamless only if the first holds
// whole cycles. The rate is fixed at 48000, the one Rig prepares the engine for.
Signal sine (size_t n, double hz, float amplitude)
{
    Signal x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float) std::sin (twoPi * hz * (double) i / 48000.0);
    return x;
}

// One engine with its bus and settings. The constructor prepares the engine, so run can follow at
// once, and a fresh Rig is how a test gets an engine without earlier history.
struct Rig
{
    std::unique_ptr<ResonanceEngine> engine = std::make_unique<ResonanceEngine>();
    std::unique_ptr<ResonanceBus> bus = std::make_unique<ResonanceBus>();
    ParameterSnapshot settings;

    explicit Rig (ParameterSnapshot s = defaults()) : settings (s) { engine->prepare (48000.0, settings); }

    void run (std::vector<Signal*> channels, int blockSize = 512, bool hostBypassed = false)
    {
        // A single entry in channels becomes a null second channel, which makes the run mono.
        TestSupport::inBlocks (*channels[0], channels.size() > 1 ? channels[1] : nullptr, blockSize, [&] (float** pointers, int numChannels, int n) {
            engine->process (pointers, numChannels, n, settings, *bus, hostBypassed);
        });
    }
};

/** The average power of a signal per bin over a stretch, 8192-point Hann frames. */
std::vector<double> averageSpectrum (const Signal& x, size_t from, size_t count) { return TestSignals::averageSpectrum (x, from, count, 13); }

// Sums power from lowHz up to but not including highHz. A spectrum of 4097 bins gives 48000 / 8192
// = 5.86 Hz a bin, so 1570 to 1630 Hz covers bins 268 to 278. The tiny starting sum keeps an empty
// band at -300 dB instead of the logarithm of zero.
double bandDb (const std::vector<double>& spectrum, double lowHz, double highHz)
{
    const auto binHz = 48000.0 / (double) ((spectrum.size() - 1) * 2);
    double sum = 1e-30;
    for (size_t k = 0; k < spectrum.size(); ++k)
        if ((double) k * binHz >= lowHz && (double) k * binHz < highHz)
            sum += spectrum[k];
    return 10.0 * std::log10 (sum);
}
} // namespace

TEST (ResonanceEngine, DepthZeroIsTheInputDelayedBy4096AndAResetStartsSilent)
{
    for (const int channels : { 1, 2 })
    {
        Rig rig;
        Signal left = noise (20000, 1, 0.5f), right = noise (20000, 2, 0.5f);
        // Far above the noise, so the comparison below must clamp the input to +/-32 to match:
        // this sample is expected back as 32, 4096 samples later.
        left[9000] = 100.0f;
        const auto inLeft = left, inRight = right;

        // Blocks of 333 share no factor with the 1024-sample hop, so hops end at changing places
        // inside blocks.
        if (channels == 2)
            rig.run ({ &left, &right }, 333);
        else
            rig.run ({ &left }, 333);

        for (size_t i = 0; i < (size_t) latency; ++i)
            ASSERT_EQ (left[i], 0.0f) << i;

        float worst = 0.0f;
        for (size_t i = latency; i < left.size(); ++i)
            worst = std::max (worst, std::abs (left[i] - std::clamp (inLeft[i - latency], -32.0f, 32.0f)));

        EXPECT_LT (worst, 1e-5f) << channels;

        // The right channel carries no spike, so it needs no clamp and is held to a tighter
        // tolerance; the left one's spike must not leak into it.
        if (channels == 2)
            for (size_t i = latency; i < right.size(); ++i)
                ASSERT_NEAR (right[i], inRight[i - latency], 2e-6f) << i;
    }
}

TEST (ResonanceEngine, ASteadySineInFocusIsCutFromTheSecondFrameWithinDepthAndSpread)
{
    auto s = defaults();
    s[depthDbIndex] = 6.0f;
    Rig rig (s);
    const auto bin = 100; // 1171.875 Hz, on a bin centre
    // 1024 samples hold exactly 25 cycles of this tone (100 x 1024 / 4096), so the restarted sines
    // in the loop below join without a jump and the engine sees one steady tone. Another bin
    // number not divisible by 4 would break this.
    Signal x = sine (1024, bin * 48000.0 / 4096.0, 0.5f);
    rig.run ({ &x });
    EXPECT_EQ (rig.engine->getTargetDb (bin), 0.0f) << "a peak found once is not yet cut";

    for (int frame = 1; frame < 40; ++frame)
    {
        Signal more = sine (1024, bin * 48000.0 / 4096.0, 0.5f);
        rig.run ({ &more });

        if (frame == 1)
            EXPECT_GT (rig.engine->getTargetDb (bin), 0.0f) << "found again one hop later: cut";
    }

    float largest = 0.0f;
    for (int k = 0; k < ResonanceEngine::numBins; ++k)
    {
        // Bins more than 7 away from the peak, below 93 or above 107, must stay at exactly zero,
        // while the deepest cut comes close to the 6 dB depth without passing it.
        largest = std::max (largest, rig.engine->getReductionDb (k));
        if (std::abs (k - bin) > 3 + 3 + 1)
            ASSERT_EQ (rig.engine->getReductionDb (k), 0.0f) << k;
    }

    EXPECT_GT (largest, 5.0f);
    EXPECT_LE (largest, 6.0f);
    EXPECT_NEAR (rig.bus->values[1].load(), largest, 1e-6f);
}

TEST (ResonanceEngine, PeaksOutsideTheFocusAndTransientsAreNotCut)
{
    auto s = defaults();
    s[depthDbIndex] = 12.0f;
    Rig rig (s);
    Signal x = sine (48000, 100.0, 0.5f); // below the 200 Hz focus edge
    // Clicks 4800 samples apart never share a 4096-sample frame, so they cannot add up to a
    // regular comb of peaks. Their energy spreads across the focus range, where a wrong cut would
    // show.
    for (size_t i = 0; i < x.size(); i += 4800)
        x[i] += 0.9f; // clicks

    rig.run ({ &x });

    for (int k = 0; k < ResonanceEngine::numBins; ++k)
        ASSERT_EQ (rig.engine->getReductionDb (k), 0.0f) << k;
}

TEST (ResonanceEngine, FocusEdgesAreSortedAtLeastAnOctaveApartAndBelowTheTop)
{
    // An edge pair too close together is widened upwards if there is room: 1000 and 1200 become
    // 1000 and 2000. At a rate of 8000 the upper edge stops at 3600, so 3000 and 3500 are widened
    // downwards to 1800 and 3600.
    const struct { double low, high, rate, lower, upper; } cases[] = {
        { 6000, 2000, 48000, 2000, 6000 }, { 1000, 1200, 48000, 1000, 2000 }, { 200, 12000, 8000, 200, 3600 },
        { 3000, 3500, 8000, 1800, 3600 },  { 5, 30000, 48000, 20, 20000 },
    };

    for (const auto& c : cases)
    {
        const auto [lower, upper] = ResonanceEngine::focusRange (c.low, c.high, c.rate);
        EXPECT_NEAR (lower, c.lower, 1e-9) << c.low << " " << c.high;
        EXPECT_NEAR (upper, c.upper, 1e-9) << c.low << " " << c.high;
    }
}

TEST (ResonanceEngine, DeltaPlaysWhatIsRemovedAndBypassReachesTheDryPathIn5Ms)
{
    const size_t n = 48000;
    const Signal tone = [&] {
        auto x = noise (n, 3, 0.05f);
        const auto s = sine (n, 100 * 48000.0 / 4096.0, 0.5f);
        for (size_t i = 0; i < n; ++i)
            x[i] += s[i];
        return x;
    }();

    // The same settings are changed step by step for four rigs: normal, delta, delta with no mix,
    // and normal again for the bypass. Each rig starts from silence, so their outputs line up
    // sample by sample.
    auto s = defaults();
    s[depthDbIndex] = 12.0f;
    Rig normal (s);
    Signal wet = tone;
    normal.run ({ &wet });

    s[deltaIndex] = 1.0f;
    Rig delta (s);
    Signal removed = tone;
    delta.run ({ &removed });

    double removedEnergy = 0.0;
    for (size_t i = latency; i < n; ++i)
    {
        // Wet and removed must add up to the delayed input. The energy check after the loop rules
        // out the trivial case where nothing was cut.
        ASSERT_NEAR (removed[i], tone[i - latency] - wet[i], 1e-5f) << i;
        removedEnergy += (double) removed[i] * removed[i];
    }
    EXPECT_GT (removedEnergy, 1.0);

    s[mixIndex] = 0.0f;
    Rig silent (s);
    Signal none = tone;
    silent.run ({ &none });
    // Maximum and minimum are both needed: a signal that is nowhere positive could pass the first
    // check alone.
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (none.data(), (int) n), 0.0f);
    EXPECT_EQ (juce::FloatVectorOperations::findMinimum (none.data(), (int) n), 0.0f);

    // Host bypass from the middle on: 240 samples later the output is the delayed input exactly.
    s[mixIndex] = 100.0f;
    s[deltaIndex] = 0.0f;
    Rig bypassed (s);
    // The second part continues the first on the same engine, so its early output still comes from
    // the first part: second[240] is tone[20144].
    Signal first (tone.begin(), tone.begin() + 24000), second (tone.begin() + 24000, tone.end());
    bypassed.run ({ &first });
    bypassed.run ({ &second }, 512, true);
    for (size_t i = 240; i < second.size(); ++i)
        ASSERT_EQ (second[i], tone[24000 + i - latency]) << i;
}

TEST (ResonanceEngine, DisplayFramesAreBuiltOnlyWhileTheEditorIsOpen)
{
    Rig rig;
    Signal x = noise (8192, 4, 0.3f);
    rig.run ({ &x });
    EXPECT_EQ (rig.bus->display.numReady(), 0);

    // The first run left nothing queued, so the frames counted next come from the second run
    // alone.
    rig.bus->editorOpen = 1;
    Signal y = noise (8192, 5, 0.3f);
    rig.run ({ &y });
    EXPECT_EQ (rig.bus->display.numReady(), 7);
    rig.bus->display.drain ([] (const DisplayFrame& f) { EXPECT_GT (f.rows[0][300], -120.0f); });
}

TEST (ResonanceEngine, AResonantHarmonicOfAVoiceLikeToneComesDownAndItsNeighboursStay)
{
    // Harmonics of 200 Hz falling at 6 dB per octave, the 8th (1600 Hz) boosted by 12 dB, over a faint noise floor.
    const size_t n = 144000;
    Signal x = noise (n, 6, 0.002f);
    for (int h = 1; h <= 20; ++h)
    {
        // A gain of 3.981 is 12 dB, which lifts the 8th harmonic from 0.0375 to about 0.149.
        const auto level = 0.3f / (float) h * (h == 8 ? 3.981f : 1.0f);
        const auto s = sine (n, 200.0 * h, level);
        for (size_t i = 0; i < n; ++i)
            x[i] += s[i];
    }

    auto s = defaults();
    s[depthDbIndex] = 12.0f;
    Rig rig (s);
    Signal y = x;
    rig.run ({ &y });

    // The input window starts 4096 samples earlier than the output window, so both measure the
    // same stretch of sound. Starting the output at one second leaves the cut time to settle.
    const auto before = averageSpectrum (x, 48000 - latency, 90000);
    const auto after = averageSpectrum (y, 48000, 90000);
    // Positive values mean a cut. The 60 Hz band holds one harmonic, as the next lies 200 Hz away.
    const auto change = [&] (int h) { return bandDb (before, 200.0 * h - 30.0, 200.0 * h + 30.0) - bandDb (after, 200.0 * h - 30.0, 200.0 * h + 30.0); };
    std::printf ("[ figures  ] resonant 8th harmonic at 1600 Hz (+12 dB), depth 12 dB: cut %.2f dB; 7th %.2f dB, 9th %.2f dB, "
                 "6th %.2f dB, 10th %.2f dB, 2nd %.2f dB\n",
                 change (8), change (7), change (9), change (6), change (10), change (2));

    EXPECT_GT (change (8), 1.5);
    EXPECT_LE (change (8), 12.05);

    // The absolute value makes a harmonic that grew louder fail as well as one that was cut.
    for (const int h : { 2, 3, 5, 6, 7, 9, 10, 12 })
        EXPECT_LT (std::abs (change (h)), 1.0) << "harmonic " << h;
}
