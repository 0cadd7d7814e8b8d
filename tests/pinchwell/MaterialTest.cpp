// What a user hears: the presets' ballistics measured on drum loops, a voice-like tone through
// the "VCA-Style" preset and the aliasing of the oversampled saturation. The figures are printed.

#include "EngineRig.h"

#include "tests/frame/dsp/Material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Pinchwell;
using PinchwellTest::EngineRig;

namespace
{
constexpr double rate = 48000.0;

/** A drum loop at 60 BPM of gated hits, 250 ms each: a kick (a 55 Hz body starting at its peak)
    on beats 1 and 3 and a snare (a stick click, then noise) on beats 2 and 4, with quiet closed
    hats on the eighths. The hits start and stop within a millisecond, as gated drums do, so
    every hit is one attack and one release of the compressor. */
std::vector<float> gatedDrumLoop (double seconds)
{
    std::vector<float> loop ((size_t) (rate * seconds));
    juce::Random random (5);
    const auto beat = (size_t) rate;

    for (size_t i = 0; i < loop.size(); ++i)
    {
        const auto inBeat = i % beat;
        const auto t = (double) inBeat / rate;
        const auto gate = t < 0.25 ? std::min (1.0, (0.25 - t) / 0.001) : 0.0;
        const auto kick = (i / beat) % 2 == 0;
        const auto noise = random.nextFloat() * 2.0 - 1.0;
        const auto hit = kick ? 0.7 * std::cos (juce::MathConstants<double>::twoPi * 55.0 * t)
                              : 0.5 * (inBeat == 0 ? 1.0 : noise);
        const auto sinceEighth = std::fmod ((double) i, (double) beat * 0.5) / rate;
        const auto hat = 0.02 * std::exp (-sinceEighth * 120.0) * (random.nextFloat() * 2.0 - 1.0);
        loop[i] = (float) (hit * gate + hat);
    }

    return loop;
}

/** Sets a built-in preset's values, as the editor's preset box does. */
void applyPreset (EngineRig& rig, int index)
{
    const auto& preset = presetTable.presets[(size_t) index];

    for (size_t i = 0; i < presetTable.ids.size(); ++i)
        rig.set (Frame::findParameterIndex (parameterTable, presetTable.ids[i]), preset.values[i]);
}

/** The 10-90% time of a movement along the shape curve, in units of the set time. */
double curveTenToNinety (float shape)
{
    return 1.0 - std::pow (1.0 / 9.0, 1.0 / shapeExponent (shape));
}

struct Hit
{
    bool kick = false;
    double attackMs = 0.0, releaseMs = 0.0;
    float peakDb = 0.0f;
};

/** Per hit of the gated loop: the 10-90% rise of the gain reduction from before the hit to its
    peak, and its 90-10% fall from where it stood when the gate closed to 0. */
std::vector<Hit> measureHits (const std::vector<float>& reduction, int firstBeat, int numBeats)
{
    std::vector<Hit> hits;
    const auto beat = (size_t) rate;
    const auto gateLength = beat / 4;
    const auto timeBetween = [] (const std::vector<float>& g, size_t from, size_t to, float low, float high, bool rising)
    {
        auto a = from, b = from;
        const auto pastLow = [&] (size_t i) { return rising ? g[i] >= low : g[i] <= high; };
        const auto pastHigh = [&] (size_t i) { return rising ? g[i] >= high : g[i] <= low; };

        while (a < to && ! pastLow (a))
            ++a;
        while (b < to && ! pastHigh (b))
            ++b;

        return (double) (b - a) * 1000.0 / rate;
    };

    for (int n = firstBeat; n < firstBeat + numBeats; ++n)
    {
        const auto start = (size_t) n * beat;
        auto peak = start;
        for (auto i = start; i < start + gateLength; ++i)
            if (reduction[i] > reduction[peak])
                peak = i;

        Hit hit;
        hit.kick = n % 2 == 0;
        hit.peakDb = reduction[peak];

        const auto before = reduction[start - 1];
        const auto rise = hit.peakDb - before;
        hit.attackMs = timeBetween (reduction, start - 1, peak + 1, before + 0.1f * rise, before + 0.9f * rise, true);

        const auto closed = start + gateLength;
        const auto fall = reduction[closed];
        hit.releaseMs = timeBetween (reduction, closed, start + beat, 0.1f * fall, 0.9f * fall, false);
        hits.push_back (hit);
    }

    return hits;
}
}

TEST (Material, PresetBallisticsOnAGatedDrumLoopMatchTheirSettings)
{
    const auto loop = gatedDrumLoop (8.0);

    for (const auto preset : { 0, 1 })
    {
        for (const auto detector : { feedback, feedforward })
        {
            EngineRig rig;
            applyPreset (rig, preset);
            rig.set (detectorSourceIndex, (float) detector);
            const auto reduction = rig.gainReductionTrace (loop);
            const auto hits = measureHits (reduction, 2, 6);

            const auto& p = rig.parameters;
            const auto expectedAttack = p[attackIndex] * curveTenToNinety (p[attackShapeIndex]);
            const auto expectedRelease = p[releaseIndex] * curveTenToNinety (p[releaseShapeIndex]);
            const auto name = presetTable.presets[(size_t) preset].name;

            std::printf ("%.*s, %s detector: attack 10-90%% set %.3f ms, release 10-90%% set %.1f ms\n", (int) name.size(), name.data(),
                         detector == feedback ? "feedback" : "feedforward", expectedAttack, expectedRelease);

            std::vector<double> snareAttacks;

            for (const auto& hit : hits)
            {
                std::printf ("  %s: peak GR %5.2f dB, attack %7.3f ms (%+4.0f%%), release %6.1f ms (%+4.0f%%)\n", hit.kick ? "kick " : "snare",
                             hit.peakDb, hit.attackMs, 100.0 * (hit.attackMs / expectedAttack - 1.0), hit.releaseMs,
                             100.0 * (hit.releaseMs / expectedRelease - 1.0));

                EXPECT_NEAR (hit.releaseMs, expectedRelease, 0.2 * expectedRelease) << name << " " << detector;

                if (! hit.kick)
                    snareAttacks.push_back (hit.attackMs);
            }

            // The snare's click steps the detector at once: a clean attack. In the feedback loop the
            // target at the onset is the reduction that the unreduced level would need, larger than
            // the one it settles on, so the loop gets there sooner than set.
            std::sort (snareAttacks.begin(), snareAttacks.end());
            const auto medianAttack = snareAttacks[snareAttacks.size() / 2];

            if (detector == feedforward)
                EXPECT_NEAR (medianAttack, expectedAttack, 0.2 * expectedAttack) << name;
            else
                EXPECT_LT (medianAttack, expectedAttack * 1.2) << name;
        }
    }
}

TEST (Material, FeedbackDetectionDoesNotOvershootOnTransients)
{
    // "FET-Style" (feedback, 0.2 ms attack, ratio 8) on the loop's hits: the reduction stays near
    // what the static curve asks for the hit's level, never a dip of tens of dB.
    const auto loop = gatedDrumLoop (6.0);
    EngineRig rig;
    applyPreset (rig, 0);
    const auto reduction = rig.gainReductionTrace (loop);

    for (const auto& hit : measureHits (reduction, 2, 4))
    {
        const auto level = hit.kick ? 20.0f * std::log10 (0.72f) : 20.0f * std::log10 (0.52f);
        const auto statically = computeStaticGainReduction (level, -18.0f, 8.0f);
        std::printf ("FET-Style %s: peak GR %.2f dB, the static curve %.2f dB\n", hit.kick ? "kick " : "snare", hit.peakDb, statically);
        EXPECT_LT (hit.peakDb, 1.5f * statically);
    }
}

TEST (Material, EveryPresetOnARealDrumLoopAndAVoice)
{
    const auto drums = DspTest::drumLoop (rate, 8.0);
    const auto voice = DspTest::voiceTone (rate, 4.0, 0.5f);

    const auto rms = [] (const std::vector<float>& v, size_t from)
    {
        double sum = 0.0;
        for (auto i = from; i < v.size(); ++i)
            sum += (double) v[i] * v[i];
        return 10.0 * std::log10 (sum / (double) (v.size() - from) + 1.0e-20);
    };

    const auto peak = [] (const std::vector<float>& v, size_t from)
    {
        float p = 0.0f;
        for (auto i = from; i < v.size(); ++i)
            p = std::max (p, std::abs (v[i]));
        return 20.0 * std::log10 (p + 1.0e-20);
    };

    for (int preset = 0; preset < (int) presetTable.presets.size(); ++preset)
    {
        for (const auto* material : { "drum loop", "voice" })
        {
            const auto voiceMaterial = material[0] == 'v';
            EngineRig rig;
            applyPreset (rig, preset);
            auto left = voiceMaterial ? voice : drums.left;
            auto right = voiceMaterial ? voice : drums.right;
            const auto input = left;
            rig.run (left, &right);

            const auto from = (size_t) rate;  // past the first second
            std::vector<float> delayed (input.begin(), input.end() - rig.engine->getLatency());
            delayed.insert (delayed.begin(), (size_t) rig.engine->getLatency(), 0.0f);

            const auto crestIn = peak (delayed, from) - rms (delayed, from);
            const auto crestOut = peak (left, from) - rms (left, from);
            const auto name = presetTable.presets[(size_t) preset].name;
            std::printf ("%-14.*s %-9s: level %6.2f -> %6.2f dB RMS, crest factor %5.2f -> %5.2f dB, latest GR %5.2f dB\n",
                         (int) name.size(), name.data(), material, rms (delayed, from), rms (left, from), crestIn, crestOut,
                         rig.engine->getGainReductionDb());

            for (const auto s : left)
                ASSERT_TRUE (std::isfinite (s));

            EXPECT_LT (rms (left, from), rms (delayed, from) + 0.1) << name << " " << material;
        }
    }
}

namespace
{
/** The energy of a tone's aliases against the tone itself, in dB: everything in the spectrum up
    to 15 kHz more than a few bins away from the tone's harmonics. (Harmonics just above 24 kHz
    fold back into the top octave through the down filter's transition band.) */
double aliasLevel (const std::vector<float>& signal, double hz)
{
    constexpr int order = 15;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);

    for (int i = 0; i < size; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * i / size;
        const auto window = 0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2 * phase) - 0.01168 * std::cos (3 * phase);
        data[(size_t) i] = (float) (window * signal[signal.size() - size + (size_t) i]);
    }

    fft.performFrequencyOnlyForwardTransform (data.data());

    double tone = 0.0, rest = 0.0;
    const auto binHz = rate / size;

    for (int bin = 1; bin * binHz < 15000.0; ++bin)
    {
        const auto power = (double) data[(size_t) bin] * data[(size_t) bin];
        const auto f = bin * binHz;
        const auto nearest = std::round (f / hz);
        const auto onHarmonic = nearest >= 1.0 && std::abs (f - nearest * hz) < 6.0 * binHz;

        if (onHarmonic && nearest == 1.0)
            tone += power;
        else if (! onHarmonic)
            rest += power;
    }

    return 10.0 * std::log10 (rest / tone);
}
}

TEST (Material, OversampledSaturationKeepsAliasesFarBelowTheTone)
{
    // A 5 kHz tone at -6 dBFS through each style at full amount, against the same transformer
    // curve applied at the base rate.
    constexpr double hz = 4987.0;
    auto naive = PinchwellTest::sine (rate, hz, 1.0, 0.5f);
    for (auto& x : naive)
        x = x / std::sqrt (36.0f * x * x + 1.0f);

    const auto withoutOversampling = aliasLevel (naive, hz);
    std::printf ("Transformer curve at the base rate: aliases %.1f dB below the tone\n", -withoutOversampling);

    for (const auto style : { tape, tube, transformer })
    {
        EngineRig rig;
        rig.set (saturationModeIndex, saturationFixed);
        rig.set (saturationStyleIndex, style);
        rig.set (amountIndex, 100.0f);
        rig.set (ratioIndex, 1.0f);

        auto tone = PinchwellTest::sine (rate, hz, 1.0, 0.5f);
        rig.run (tone);
        const auto aliases = aliasLevel (tone, hz);
        std::printf ("%s at full amount: aliases %.1f dB below the tone\n", saturationStyleNames[(size_t) style].data(), -aliases);

        EXPECT_LT (aliases, -70.0) << style;

        if (style == transformer)
            EXPECT_LT (aliases, withoutOversampling - 40.0);
    }
}
