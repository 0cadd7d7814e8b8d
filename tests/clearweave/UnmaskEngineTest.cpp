/*
 * Plays test signals through a Rig that owns the engine, its settings and its bus, then measures
 * what comes out. The output is compared with the input 2048 samples earlier, either sample by
 * sample or as averaged spectra before and after. Gate state, meters and display frames are read
 * from the engine and the bus afterwards. A rig keeps its state from one run to the next, so
 * several tests depend on the order of their runs. Display frames are produced while editorOpen is
 * set, and the cuts behind a frame must be read before the next block replaces them.
 */
#include "EngineRig.h"
#include "InstrumentMaterial.h"
#include "tests/frame/dsp/Material.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace ClearweaveTest;
using namespace Clearweave;

namespace
{
/** The largest difference between out and in delayed by the latency, from sample `from` on. */
float delayedError (const Signal& out, const Signal& in, size_t from = latency)
{
    float worst = 0.0f;
    // Starting no earlier than the latency keeps i - latency from wrapping below zero, as both are
    // unsigned here. The first 2048 output samples are therefore left out and need a check of
    // their own.
    for (size_t i = std::max (from, (size_t) latency); i < out.size(); ++i)
        worst = std::max (worst, std::abs (out[i] - in[i - latency]));
    return worst;
}

/** A stereo mix at a rate: a drum loop with hats and a noise snare over a strummed chord. */
Stereo musicLike (double fs, double seconds)
{
    const auto drums = DspTest::drumLoop (fs, seconds, 4);
    const auto chord = TestMaterial::guitarChord (fs, seconds);
    Stereo mix { drums.left, drums.right };

    for (size_t i = 0; i < mix.size(); ++i)
    {
        // The chord is mono but enters at 0.5 on the left and 0.45 on the right, so a little of it
        // reaches Side as well as Mid.
        mix.left[i] = 0.6f * mix.left[i] + 0.5f * chord[i];
        mix.right[i] = 0.6f * mix.right[i] + 0.45f * chord[i];
    }

    return mix;
}

/** The frequency of a display point. */
double pointHz (int i) { return 20.0 * std::pow (1000.0, (double) i / 511.0); }

/** The display's spectrum row of a stretch of stereo audio: Hann-windowed 2048-point frames of
    both channels from `from` on, the power averaged over the channels (a full-scale sine's bin
    reads 0 dB), the largest of each display point's bins in dB. */
std::array<float, DisplayFrame::numPoints> spectrumRow (const Stereo& x, size_t from, double binHz)
{
    // The argument is the power of two, 2^11 = 2048 points. The transform works in place, so re
    // and im hold the spectrum after forward().
    const Frame::Fft fft (11);
    std::vector<float> re[2], im[2];

    for (int c = 0; c < 2; ++c)
    {
        const auto& channel = c == 0 ? x.left : x.right;
        re[c].resize (2048);
        im[c].assign (2048, 0.0f);

        // The caller must leave 2048 samples from `from` on, since nothing here checks the end of
        // the signal.
        for (size_t i = 0; i < 2048; ++i)
            re[c][i] = channel[from + i] * (float) (0.5 - 0.5 * std::cos (twoPi * (double) i / 2048.0));

        fft.forward (re[c].data(), im[c].data());
    }

    std::array<float, DisplayFrame::numPoints> row {};

    for (int i = 0; i < DisplayFrame::numPoints; ++i)
    {
        const auto [first, last] = UnmaskEngine::displayBins (i, binHz);
        double largest = 0.0;

        for (int b = first; b <= last; ++b)
        {
            // A full-scale sine under a Hann window peaks at 2048 / 4 = 512, and 512 squared is
            // 262144, which makes its bin 0 dB. Bins 0 and 1024 have no mirrored twin, so their
            // magnitude is doubled and their power takes a quarter of the scale. The 0.5 in the
            // next step averages the two channels.
            const auto scale = (b == 0 || b == 1024 ? 0.25 : 1.0) / 262144.0;
            const auto k = (size_t) b;
            largest = std::max (largest, 0.5 * scale * (re[0][k] * re[0][k] + im[0][k] * im[0][k] + re[1][k] * re[1][k] + im[1][k] * im[1][k]));
        }

        // The floor of 1e-12 keeps the logarithm finite and makes silence read -120 dB.
        row[(size_t) i] = (float) (10.0 * std::log10 (std::max (largest, 1e-12)));
    }

    return row;
}

/** Runs Main through the rig with the editor open, a hop per block, and hands every display
    frame to check (frame, engine) while the engine still holds the cuts the frame shows. */
template <typename Check>
void runShowingFrames (Rig& rig, std::vector<Signal*> main, std::vector<const Signal*> key, Check&& check)
{
    rig.bus->editorOpen = 1;
    // Draining after each block is what pairs a frame with its cuts: with one hop per block, the
    // engine has not yet moved on when check asks it for them.
    rig.afterEachBlock = [&] { rig.bus->display.drain ([&] (const DisplayFrame& frame) { check (frame, *rig.engine); }); };
    rig.run (std::move (main), std::move (key), UnmaskEngine::hopSize);
    // The callback refers to check and rig by reference, so it is removed before this call returns
    // and check goes out of scope.
    rig.afterEachBlock = nullptr;
}
} // namespace

// A loud key is fed in as well, so the input coming through unchanged shows that the default
// settings ignore it. Blocks of 300 samples do not divide the 512-sample hop, which makes hops
// complete in the middle of blocks.
TEST (UnmaskEngine, DefaultsPassMainDelayedBy2048InBothModes)
{
    for (const float mode : { 0.0f, 1.0f })
    {
        auto s = defaults();
        s[processingModeIndex] = mode;
        Rig rig (s);
        const Stereo in { noise (24000, 1), noise (24000, 2) };
        const Stereo key { sine (24000, 1000.0, 1.0f), noise (24000, 3) };
        const auto out = rig.runStereo (in, &key, 300);

        // The latency must come out as exact zeros, not merely as something quiet, because
        // delayedError skips this stretch.
        for (size_t i = 0; i < (size_t) latency; ++i)
            ASSERT_EQ (out.left[i], 0.0f) << i;

        // The tolerance covers float rounding on the way through the engine; the bypass test below
        // asks for exact equality instead.
        EXPECT_LT (delayedError (out.left, in.left), 2e-6f) << "mode " << mode;
        EXPECT_LT (delayedError (out.right, in.right), 2e-6f) << "mode " << mode;
    }
}

// Runs 4096 samples with a hard cut, a 6 dB trim and the Removed audition, then turns bypass on in
// the same rig. The second run starts with the delay line full, so the samples it returns first
// were fed in before the switch.
TEST (UnmaskEngine, BypassReachesTheSanitisedDelayedInputExactlyWithin5Ms)
{
    auto s = hardCut();
    s[outputDbIndex] = 6.0f;
    s[auditionIndex] = auditionRemoved;
    Rig rig (s);
    Stereo in { noise (12000, 4), noise (12000, 5) };
    // These three samples enter before bypass is on and leave after it: sample 3000 comes out at
    // 3000 + 2048 = 5048, which is index 952 of the second run and well past the fade.
    in.left[3000] = 100.0f;
    in.right[3001] = std::numeric_limits<float>::quiet_NaN();
    in.left[3002] = -std::numeric_limits<float>::infinity();
    const Stereo key { sine (12000, 1000.0, 1.0f), sine (12000, 1000.0, 1.0f) };

    auto first = Stereo { Signal (in.left.begin(), in.left.begin() + 4096), Signal (in.right.begin(), in.right.begin() + 4096) };
    const Stereo firstKey { Signal (key.left.begin(), key.left.begin() + 4096), Signal (key.right.begin(), key.right.begin() + 4096) };
    rig.runStereo (first, &firstKey);

    rig.settings[bypassIndex] = 1.0f;
    Stereo rest { Signal (in.left.begin() + 4096, in.left.end()), Signal (in.right.begin() + 4096, in.right.end()) };
    const Stereo restKey { Signal (key.left.begin() + 4096, key.left.end()), Signal (key.right.begin() + 4096, key.right.end()) };
    const auto out = rig.runStereo (rest, &restKey);

    // An overload is limited to 32 but an infinity becomes 0, not 32: the 100 turns into 32, while
    // the NaN and the negative infinity both turn into 0.
    const auto sanitised = [] (float x) { return std::isfinite (x) ? std::clamp (x, -32.0f, 32.0f) : 0.0f; };

    // 240 samples are 5 ms at 48 kHz, the time allowed for the change to bypass. From there on the
    // output has to equal the delayed input bit for bit, without trim, cut or audition.
    for (size_t i = 240; i < out.size(); ++i)
    {
        ASSERT_EQ (out.left[i], sanitised (in.left[4096 + i - latency])) << i;
        ASSERT_EQ (out.right[i], sanitised (in.right[4096 + i - latency])) << i;
    }
}

TEST (UnmaskEngine, LatencyIs2048InEveryModeAuditionAndBypass)
{
    // The sidechain case puts its impulse in the key, because that is the signal heard there. The
    // bypass case also selects Removed, which would give silence with nothing cut, so finding the
    // impulse shows that bypass takes precedence.
    const struct { const char* name; float mode, audition, bypass; bool keyImpulse; } cases[] = {
        { "stereo", 0, auditionOff, 0, false },   { "mid-side", 1, auditionOff, 0, false },
        { "sidechain audition", 1, auditionSidechain, 0, true }, { "bypass", 1, auditionRemoved, 1, false },
    };

    for (const auto& c : cases)
    {
        auto s = defaults();
        s[processingModeIndex] = c.mode;
        s[auditionIndex] = c.audition;
        s[bypassIndex] = c.bypass;
        Rig rig (s);
        Stereo main { Signal (8192, 0.0f), Signal (8192, 0.0f) };
        Stereo key = main;
        (c.keyImpulse ? key : main).left[1000] = 0.5f;
        const auto out = rig.runStereo (main, &key);
        // The comparison uses magnitudes so that a negative peak would be found too. The impulse
        // at 1000 must be the largest sample at 3048, at its own height of 0.5.
        const auto peak = std::max_element (out.left.begin(), out.left.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - out.left.begin(), 1000 + latency) << c.name;
        EXPECT_NEAR (*peak, 0.5f, 1e-5f) << c.name;
    }
}

TEST (UnmaskEngine, WithoutAKeyNothingIsCut)
{
    // Zero channels stands for no key connected at all, two for a connected key that is silent.
    // Both must leave the gates closed and Main untouched, even with settings that cut hard.
    for (const int keyChannels : { 0, 2 })
    {
        Rig rig (hardCut (50.0f));
        const Stereo in { noise (30000, 6), noise (30000, 7) };
        const Stereo silent { Signal (30000, 0.0f), Signal (30000, 0.0f) };
        const auto out = rig.runStereo (in, keyChannels == 0 ? nullptr : &silent);
        EXPECT_LT (delayedError (out.left, in.left), 2e-6f);
        EXPECT_LT (delayedError (out.right, in.right), 2e-6f);

        for (int lane = 0; lane < 3; ++lane)
            EXPECT_FALSE (rig.engine->isGateOpen (lane));

        EXPECT_EQ (rig.bus->reduction[0].load(), 0.0f);
    }
}

TEST (UnmaskEngine, AOneKilohertzKeyCutsMainNearOneKilohertzOnly)
{
    // Linked, the key cuts both channels; in Mid-Side a centred key cuts Mid alone.
    for (const float mode : { 0.0f, 1.0f })
    {
        const size_t n = 96000;
        auto s = hardCut();
        s[processingModeIndex] = mode;
        Rig rig (s);
        const Stereo in { noise (n, 8), noise (n, 9) };
        const Stereo key { sine (n, 1000.0, 1.0f), sine (n, 1000.0, 1.0f) };
        const auto out = rig.runStereo (in, &key);
        // A centred key lies wholly in Mid, so in Mid-Side mode the cut is measured there; the
        // left channel would blend it with the uncut Side.
        const auto& before = mode == 0.0f ? in.left : mid (in);
        const auto& after = mode == 0.0f ? out.left : mid (out);

        // Compare the output with the input it came from, after the masks have settled.
        const auto inSpectrum = averageSpectrum (before, 24000 - latency, 60000);
        const auto outSpectrum = averageSpectrum (after, 24000, 60000);
        const auto binHz = 48000.0 / 4096.0;
        double deepest = 0.0, lowEdge = 0.0, highEdge = 0.0;

        for (size_t k = 1; k < inSpectrum.size(); ++k)
        {
            const auto cut = 10.0 * std::log10 (inSpectrum[k] / outSpectrum[k]);
            deepest = std::max (deepest, cut);

            if (cut > 1.0)
            {
                // A lowEdge of 0 means that no bin has been cut by more than 1 dB yet, so the
                // first such bin sets it and the last one sets highEdge. If nothing were cut,
                // lowEdge would stay 0 and fail the check against 900 Hz.
                lowEdge = lowEdge == 0.0 ? (double) k * binHz : lowEdge;
                highEdge = (double) k * binHz;
            }
        }

        const auto cutAt1k = bandDb (inSpectrum, 985.0, 1015.0) - bandDb (outSpectrum, 985.0, 1015.0);
        const auto cutLow = bandDb (inSpectrum, 100.0, 700.0) - bandDb (outSpectrum, 100.0, 700.0);
        const auto cutHigh = bandDb (inSpectrum, 1500.0, 20000.0) - bandDb (outSpectrum, 1500.0, 20000.0);
        std::printf ("[ figures  ] 1 kHz key over noise, %s: cut 985-1015 Hz %.2f dB, deepest %.2f dB, bins cut by more than "
                     "1 dB from %.0f to %.0f Hz, 100-700 Hz %.3f dB, 1.5-20 kHz %.3f dB, lane A %.2f dB\n",
                     mode == 0.0f ? "linked (left)" : "Mid-Side (Mid)", cutAt1k, deepest, lowEdge, highEdge, cutLow, cutHigh,
                     rig.bus->reduction[0].load());

        EXPECT_GT (cutAt1k, 8.0) << mode;
        EXPECT_GT (deepest, 10.0) << mode;
        // The lane's meter must read about 12 dB, so a single bin should not go deeper; the extra
        // 0.3 dB allows for measuring on noise. The band around 1 kHz need reach just 8 dB, as it
        // averages over bins beside the centre of the cut.
        EXPECT_LT (deepest, 12.3) << mode;
        EXPECT_GT (lowEdge, 900.0) << mode;
        EXPECT_LT (highEdge, 1100.0) << mode;
        EXPECT_LT (std::abs (cutLow), 0.05) << mode;
        EXPECT_LT (std::abs (cutHigh), 0.05) << mode;
        EXPECT_NEAR (rig.bus->reduction[0].load(), 12.0f, 0.5f) << mode;
    }
}

TEST (UnmaskEngine, InMidSideASideOnlyKeyCutsOnlySide)
{
    const size_t n = 72000;
    Rig rig (hardCut());
    const Stereo in { noise (n, 10), noise (n, 11) };
    auto keySide = sine (n, 1000.0, 0.5f);
    Signal keyRight (n);
    // Opposite signs cancel in Mid and leave the whole sine in Side.
    for (size_t i = 0; i < n; ++i)
        keyRight[i] = -keySide[i];
    const Stereo key { keySide, keyRight };
    const auto out = rig.runStereo (in, &key);

    const auto cutOf = [&] (const Signal& before, const Signal& after) {
        return bandDb (averageSpectrum (before, 24000 - latency, 45000), 985.0, 1015.0)
             - bandDb (averageSpectrum (after, 24000, 45000), 985.0, 1015.0);
    };
    const auto midCut = cutOf (mid (in), mid (out)), sideCut = cutOf (side (in), side (out));
    std::printf ("[ figures  ] Side-only key at 1 kHz: Side cut %.2f dB, Mid cut %.3f dB\n", sideCut, midCut);

    EXPECT_GT (sideCut, 8.0);
    // The bus and the engine number their lanes differently. On the bus, slot 0 is Mid (or the
    // linked lane) and slot 1 is Side; in the engine, lane 0 is linked, 1 is Mid and 2 is Side.
    EXPECT_NEAR (rig.bus->reduction[1].load(), 12.0f, 0.5f);
    EXPECT_EQ (rig.bus->reduction[0].load(), 0.0f);
    EXPECT_LT (std::abs (midCut), 0.05);
    EXPECT_TRUE (rig.engine->isGateOpen (2));
    EXPECT_FALSE (rig.engine->isGateOpen (1));
}

TEST (UnmaskEngine, TheGateOpensThreeDecibelsAboveItsThresholdAndClosesThreeBelow)
{
    // A bin-centred stereo key sine of amplitude A reads a key level of 20 log10 A; at sensitivity
    // 50 % the threshold is -48 dB.
    const auto binCentre = 43.0 * 48000.0 / 2048.0;
    // One rig serves all five runs, because the gate's answer depends on whether it was open
    // before. Reordering the calls below would change what they should return.
    Rig rig;
    const auto runKeyAt = [&] (double levelDb) {
        const auto amplitude = (float) std::pow (10.0, levelDb / 20.0);
        // The tone makes 43 cycles in 2048 samples, so 8192 samples hold exactly 172 and each run
        // joins the one before without a phase jump. The run is also four frames long, so its last
        // frames contain nothing of the previous level.
        const Stereo key { sine (8192, binCentre, amplitude), sine (8192, binCentre, amplitude) };
        rig.runStereo ({ Signal (8192, 0.0f), Signal (8192, 0.0f) }, &key);
        return rig.engine->isGateOpen (0);
    };

    // The gate opens at -45 dB and closes at -51 dB. So -46 leaves it closed, -44.99 opens it,
    // -50.5 keeps it open, -51.01 closes it, and -46 again leaves it closed: the same level as the
    // first run but approached from an open gate.
    EXPECT_FALSE (runKeyAt (-48.0 + 2.0));
    EXPECT_TRUE (runKeyAt (-48.0 + 3.01));
    EXPECT_TRUE (runKeyAt (-48.0 - 2.5));
    EXPECT_FALSE (runKeyAt (-48.0 - 3.01));
    EXPECT_FALSE (runKeyAt (-48.0 + 2.0));
}

TEST (UnmaskEngine, FocusRangeKeepsHalfAnOctaveBelowTheTop)
{
    // Half an octave is a factor of 1.41421. In the first case low rises to 20 and high to 20 *
    // 1.41421 = 28.28. In the second, high stops at 20000 and low gives way to 20000 / 1.41421 =
    // 14142. A high below low is lifted to 1414.21 over a low of 1000. In the fourth, high is held
    // to 3600 and low follows to 2545.58. NaN limits end in the lowest range.
    const struct { double low, high, rate, lo, hi; } cases[] = {
        { 10, 25, 48000, 20, 28.28427 },
        { 18000, 19000, 48000, 14142.136, 20000 },
        { 1000, 500, 8000, 1000, 1414.2135 },
        { 3000, 20000, 4000, 2545.58, 3600 },
        { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), 48000, 20, 28.28427 },
    };

    for (const auto& c : cases)
    {
        const auto [lo, hi] = UnmaskEngine::focusRange (c.low, c.high, c.rate);
        EXPECT_NEAR (lo, c.lo, 0.01) << c.low << " " << c.high << " " << c.rate;
        EXPECT_NEAR (hi, c.hi, 0.01) << c.low << " " << c.high << " " << c.rate;
    }
}

TEST (UnmaskEngine, AttackAndReleaseAreOnePolesPerHop)
{
    Rig rig;
    // Two hops of silence are enough for the engine to have worked out its coefficients from the
    // settings.
    rig.runStereo ({ Signal (1024, 0.0f), Signal (1024, 0.0f) });
    const auto [attack, release] = rig.engine->getCoefficients();
    // A coefficient is the share of the distance still left after one hop of 512 samples. The
    // default attack of 480 samples (10 ms at 48 kHz) leaves exp (-1.067) = 0.344, and the release
    // of 7200 samples (150 ms) leaves about 0.931.
    EXPECT_NEAR (attack, std::exp (-512.0 / 480.0), 1e-6);
    EXPECT_NEAR (attack, 0.344, 0.001);
    EXPECT_NEAR (release, std::exp (-512.0 / 7200.0), 1e-6);
}

TEST (UnmaskEngine, AuditionsHearTheRemovedPartAndTheAlignedKey)
{
    const size_t n = 12000;
    const Stereo in { noise (n, 12), noise (n, 13) };
    const Signal monoKey = sine (n, 440.0, 0.3f);

    // "Sidechain" with a mono key: both outputs carry it, 2048 samples late, with the output trim.
    {
        auto s = defaults();
        s[auditionIndex] = auditionSidechain;
        s[outputDbIndex] = -6.0f;
        Rig rig (s);
        Stereo main = in;
        // The rig processes in place, so main holds the output afterwards. The noise it held
        // before must be gone, as just the key may be heard.
        rig.run ({ &main.left, &main.right }, { &monoKey });
        const auto gain = std::pow (10.0f, -6.0f / 20.0f);
        for (size_t i = latency; i < n; ++i)
        {
            ASSERT_NEAR (main.left[i], gain * monoKey[i - latency], 1e-6f) << i;
            ASSERT_NEAR (main.right[i], gain * monoKey[i - latency], 1e-6f) << i;
        }
    }

    // "Sidechain" without a key and "Removed" at mix 0 are silent.
    for (const auto& [audition, mix, withKey] : { std::tuple { auditionSidechain, 100.0f, false }, std::tuple { auditionRemoved, 0.0f, true } })
    {
        auto s = hardCut();
        s[auditionIndex] = audition;
        s[mixIndex] = mix;
        Rig rig (s);
        Stereo main = in;
        const Stereo key { sine (n, 1000.0, 1.0f), sine (n, 1000.0, 1.0f) };
        // The first case has nothing to play because no key is connected. In the second the key
        // does trigger, but at mix 0 nothing is taken out of Main, so there is no removed part.
        const auto out = rig.runStereo (main, withKey ? &key : nullptr);
        EXPECT_LT (juce::FloatVectorOperations::findMaximum (out.left.data(), (int) n), 1e-6f) << audition;
    }
}

// Twenty hops are played with the editor closed and twenty more with it open. The first leave no
// frames; the second offer more frames than the ring can take.
TEST (UnmaskEngine, DisplayFramesComeOnlyWhileTheEditorIsOpenAndAFullRingDropsNewOnes)
{
    Rig rig;
    const Stereo in { noise (20 * 512, 14), noise (20 * 512, 15) };
    rig.runStereo (in);
    EXPECT_EQ (rig.bus->display.numReady(), 0);

    rig.bus->editorOpen = 1;
    rig.runStereo (in);
    // Seven frames fit. The later ones of this run are dropped rather than overwriting those that
    // wait.
    EXPECT_EQ (rig.bus->display.numReady(), 7);

    std::int64_t firstPosition = 0;
    rig.bus->display.drain ([&] (const DisplayFrame& f) { firstPosition = firstPosition == 0 ? f.samplePosition : firstPosition; }, 1);
    // Positions count on from the first run and mark the end of a hop, so the first frame of the
    // second run stands at 20 * 512 + 512.
    EXPECT_EQ (firstPosition, 21 * 512) << "the first frame after the ring emptied is kept";

    // A mono Main shows the linked lane twice.
    Rig mono;
    mono.bus->editorOpen = 1;
    Signal monoIn = noise (4096, 16);
    const Signal key = sine (4096, 1000.0, 1.0f);
    // With a single channel there is no Side, so the frame must report midSide as false although
    // it still fills both rows of each pair.
    mono.run ({ &monoIn }, { &key });
    mono.bus->display.drain ([] (const DisplayFrame& f) {
        EXPECT_FALSE (f.midSide);
        for (int i = 0; i < DisplayFrame::numPoints; ++i)
        {
            ASSERT_EQ (f.rows[2][i], f.rows[3][i]);
            ASSERT_EQ (f.rows[4][i], f.rows[5][i]);
        }
    });
}

TEST (UnmaskEngine, DisplayPointsCoverTheirBins)
{
    const auto binHz = 48000.0 / 2048.0;
    // At 23.44 Hz per bin, 20 Hz lies at bin 0.85 and the next point at 0.86, so both take the two
    // bins around them. In the bass, neighbouring points share bins.
    EXPECT_EQ (UnmaskEngine::displayBins (0, binHz), std::make_pair (0, 1));
    EXPECT_EQ (UnmaskEngine::displayBins (1, binHz), std::make_pair (0, 1));
    // 20 kHz lies at bin 853.3. Half a point's step to either side, a factor of about 1.0068,
    // reaches from 847.6 to 859.1, and rounding outwards gives 847 and 860.
    EXPECT_EQ (UnmaskEngine::displayBins (511, binHz), std::make_pair (847, 860));
}

TEST (UnmaskEngine, AVoiceKeyMakesRoomInAMusicBedAtItsHarmonics)
{
    // "Vocal Space" with a voice-like key over a bed of noise and chords: what a user hears.
    const size_t n = 144000;
    auto s = defaults();
    s[amountIndex] = 60.0f;
    s[maxReductionDbIndex] = 4.0f;
    s[focusLowHzIndex] = 300.0f;
    s[focusHighHzIndex] = 8000.0f;
    s[releaseMsIndex] = 180.0f;
    Rig rig (s);

    // The noise puts some energy into every measured band, so the cuts outside the focus range
    // compare real levels and not two near-silences.
    Stereo bed { noise (n, 17, 0.08f), noise (n, 18, 0.08f) };
    for (const auto hz : { 220.0, 277.2, 329.6, 440.0, 554.4, 659.3 })
    {
        const auto tone = sine (n, hz, 0.08f);
        for (size_t i = 0; i < n; ++i)
        {
            bed.left[i] += tone[i];
            bed.right[i] += tone[i];
        }
    }

    const auto voice = voiceLike (n);
    const Stereo key { voice, voice };
    const auto out = rig.runStereo (bed, &key);
    const auto before = averageSpectrum (mid (bed), 48000 - latency, 90000);
    const auto after = averageSpectrum (mid (out), 48000, 90000);

    const auto cut = [&] (double lo, double hi) { return bandDb (before, lo, hi) - bandDb (after, lo, hi); };
    // The first band is centred on 720 Hz, the 4th harmonic of a 180 Hz voice, and the second on
    // 810 Hz, midway to the 5th. The other two lie outside the focus range of 300 to 8000 Hz.
    const auto harmonic = cut (705.0, 735.0), between = cut (790.0, 830.0), below = cut (40.0, 250.0), above = cut (10000.0, 20000.0);
    std::printf ("[ figures  ] voice key over a music bed (Vocal Space): 4th harmonic band %.2f dB, between harmonics %.2f dB, "
                 "below focus %.3f dB, above focus %.3f dB, lanes %.2f / %.2f dB\n",
                 harmonic, between, below, above, rig.bus->reduction[0].load(), rig.bus->reduction[1].load());

    EXPECT_GT (harmonic, 1.0);
    // Max reduction is 4 dB, so a deeper cut than that, beyond a little measuring error, would
    // break the setting's promise.
    EXPECT_LT (harmonic, 4.1);
    EXPECT_LT (std::abs (below), 0.05);
    EXPECT_LT (std::abs (above), 0.05);
}

TEST (UnmaskEngine, WithNothingCutTheInputAndOutputSpectraAgreeAtEveryPoint)
{
    // Both rows show one stretch of audio: with no key the output is the input, point for point.
    const struct { const char* name; float mode; int channels; double rate; } cases[] = {
        { "Mid-Side 48 kHz", 1.0f, 2, 48000.0 },
        { "Stereo 48 kHz", 0.0f, 2, 48000.0 },
        { "mono 48 kHz", 1.0f, 1, 48000.0 },
        { "Mid-Side 44.1 kHz", 1.0f, 2, 44100.0 },
        { "Stereo 96 kHz", 0.0f, 2, 96000.0 },
    };

    for (const auto& c : cases)
    {
        auto s = hardCut();
        s[processingModeIndex] = c.mode;
        Rig rig (s, c.rate);
        auto music = musicLike (c.rate, 2.0);
        std::vector<Signal*> main { &music.left, &music.right };
        // For the mono case this drops the right channel, and the rig then runs on the left alone.
        main.resize ((size_t) c.channels);

        double worst = 0.0, worstRunning = 0.0, highSum = 0.0, highAbsSum = 0.0;
        int frames = 0, highPoints = 0;

        // The key list is empty, so the hard-cut settings have nothing to react to. Row 0 is the
        // input and row 1 the output.
        runShowingFrames (rig, main, {}, [&] (const DisplayFrame& frame, const UnmaskEngine&) {
            ++frames;

            for (int i = 0; i < DisplayFrame::numPoints; ++i)
            {
                const auto difference = (double) frame.rows[1][i] - (double) frame.rows[0][i];
                worst = std::max (worst, std::abs (difference));

                // The same figures once the rings hold audio.
                if (frames > 8)
                {
                    worstRunning = std::max (worstRunning, std::abs (difference));

                    // Above 3 kHz the signed mean shows a tilt between the rows and the absolute
                    // mean their scatter. Both are printed for information and not checked.
                    if (pointHz (i) > 3000.0)
                    {
                        highSum += difference;
                        highAbsSum += std::abs (difference);
                        ++highPoints;
                    }
                }
            }
        });

        std::printf ("[ figures  ] no key, music-like, %s: %d frames, largest |output - input| %.4f dB (%.4f dB after "
                     "the first 8 frames), above 3 kHz output - input %.3f dB on average, %.3f dB apart on average\n",
                     c.name, frames, worst, worstRunning, highSum / std::max (highPoints, 1), highAbsSum / std::max (highPoints, 1));

        // Two seconds make about 172 hops at 44.1 kHz, the shortest case, so more than 150 frames
        // proves that the comparison ran throughout.
        EXPECT_GT (frames, 150) << c.name;
        EXPECT_LT (worst, 0.1) << c.name;
    }
}

TEST (UnmaskEngine, TheShownDifferenceOfInputAndOutputIsTheAppliedCut)
{
    // A voice key over a music bed, cutting hard. A point's output lies below its input by the
    // cut applied to its bins: no less than the smallest of them, no more than the largest.
    const size_t n = 96000;
    const auto voice = voiceLike (n);
    const Stereo key { voice, voice };

    for (const float mode : { 0.0f, 1.0f })
    {
        auto s = hardCut (30.0f);
        s[processingModeIndex] = mode;
        Rig rig (s);
        auto music = musicLike (48000.0, (double) n / 48000.0);
        // The rig overwrites music with its output, so the dry input is kept here for the
        // comparison at the end.
        const auto input = music;
        const auto binHz = 48000.0 / UnmaskEngine::frameSize;

        double worstOutside = 0.0, deepestShown = 0.0;
        int frames = 0, pointsCut = 0;
        std::vector<std::pair<std::int64_t, std::array<float, DisplayFrame::numPoints>>> shownOutput;

        runShowingFrames (rig, { &music.left, &music.right }, { &key.left, &key.right },
                          [&] (const DisplayFrame& frame, const UnmaskEngine& engine) {
            ++frames;
            // Linked mode applies lane 0 to both channels, so that lane is simply visited twice.
            // In Mid-Side, the power of left plus right is twice that of Mid plus Side, so the
            // drop seen lies between the cuts of the two lanes and both must be asked.
            const auto lanes = frame.midSide ? std::pair { 1, 2 } : std::pair { 0, 0 };
            shownOutput.push_back ({ frame.samplePosition, {} });
            std::copy (std::begin (frame.rows[1]), std::end (frame.rows[1]), shownOutput.back().second.begin());

            for (int i = 0; i < DisplayFrame::numPoints; ++i)
            {
                // Where the cut output lies at the display's floor (-120 dB), it shows no difference.
                if (frame.rows[1][i] <= -119.9f)
                    continue;

                const auto [first, last] = UnmaskEngine::displayBins (i, binHz);
                // These start at opposite extremes so that the first bin sets both. If each bin
                // falls by something between least and most, the largest bin, which is what a
                // point shows, does too.
                auto least = std::numeric_limits<double>::max(), most = 0.0;

                for (int b = first; b <= last; ++b)
                    for (const auto lane : { lanes.first, lanes.second })
                    {
                        least = std::min (least, (double) engine.getAppliedCutDb (lane, b));
                        most = std::max (most, (double) engine.getAppliedCutDb (lane, b));
                    }

                const auto shown = (double) frame.rows[0][i] - (double) frame.rows[1][i];
                // Either difference is positive when the shown cut leaves the allowed span, and
                // the starting value of 0 stands for staying inside. With cuts from 2 to 5 dB, a
                // shown 5.5 counts as 0.5.
                worstOutside = std::max ({ worstOutside, least - shown, shown - most });
                deepestShown = std::max (deepestShown, shown);
                pointsCut += most > 1.0 ? 1 : 0;
            }
        });

        // What comes out 2048 samples later, analysed as the display analyses: the shown output
        // against what is heard, and the shown input against it for scale.
        double heardSum = 0.0, inputSum = 0.0;
        int heardPoints = 0;

        for (const auto& [position, shown] : shownOutput)
        {
            // Leaves out the first hops, while the engine's buffers are still filling, and frames
            // whose output would run past the end. It also keeps position - latency from going
            // below zero.
            if (position < 8 * UnmaskEngine::hopSize || position + latency > (std::int64_t) n)
                continue;

            // A frame at position P covers the input from P - 2048 to P, and the latency brings
            // that stretch out from P to P + 2048. The dry row therefore starts one latency
            // earlier than the heard one.
            const auto heard = spectrumRow (music, (size_t) position, binHz);
            const auto dry = spectrumRow (input, (size_t) (position - latency), binHz);

            for (size_t i = 0; i < heard.size(); ++i)
                if (pointHz ((int) i) > 300.0 && pointHz ((int) i) < 8000.0 && heard[i] > -100.0f)
                {
                    heardSum += std::abs (heard[i] - shown[i]);
                    inputSum += std::abs (heard[i] - dry[i]);
                    ++heardPoints;
                }
        }

        std::printf ("[ figures  ] voice key over music, %s: %d frames, %d points cut by more than 1 dB, deepest shown "
                     "cut %.2f dB, largest distance of a shown cut outside its bins' applied cuts %.4f dB; 300 Hz-8 kHz, "
                     "heard output against shown output %.3f dB apart on average (against the input %.3f dB)\n",
                     mode == 0.0f ? "Stereo" : "Mid-Side", frames, pointsCut, deepestShown, worstOutside,
                     heardSum / std::max (heardPoints, 1), inputSum / std::max (heardPoints, 1));

        // These two lower limits keep the test from passing on frames in which hardly anything was
        // cut.
        EXPECT_GT (pointsCut, 1000) << mode;
        EXPECT_GT (deepestShown, 6.0) << mode;
        EXPECT_LT (worstOutside, 0.05) << mode;
        // The match is looser here than above: frames are 2048 samples long but 512 apart, so the
        // cuts move on within the stretch that is heard.
        EXPECT_LT (heardSum / std::max (heardPoints, 1), 1.0) << mode;
    }
}
