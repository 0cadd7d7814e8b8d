// What a user hears: a drum loop through the presets (peak reduction, loudness kept, share of
// samples touched), a bass and a voice-like tone (added harmonics), and the aliasing that the
// oversampling keeps away from a bright tone driven hard. The figures are printed.

#include "ClipperTestSupport.h"

#include "tests/frame/dsp/Material.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace Clipper;
using namespace ClipperTest;

namespace
{
struct Result
{
    double inputPeakDb, outputPeakDb, rmsChangeDb;
    float changedPercent;
};

/** Runs a stereo signal through settings in 512-sample blocks and compares its output with the
    input over the same (latency-aligned) stretch. */
Result measure (std::vector<float> left, std::vector<float> right, const ParameterSnapshot& s)
{
    Rig rig (s);
    const auto inLeft = left, inRight = right;
    double changed = 0.0;
    const juce::ScopedNoDenormals noDenormals;

    for (size_t start = 0; start < left.size(); start += 512)
    {
        const auto n = (int) std::min ((size_t) 512, left.size() - start);
        float* channels[] = { left.data() + start, right.data() + start };
        rig.engine.process (channels, 2, n, s, *rig.bus, false);
        changed += rig.changedPercent() * n;
    }

    // The output from 100 ms on against the input it came from.
    const auto settle = (size_t) 4800;
    const auto aligned = [] (const std::vector<float>& x) { return std::vector<float> (x.begin(), x.end() - latency); };
    const auto inPeak = std::max (peak (inLeft), peak (inRight));
    const auto outPeak = std::max (peak (left, settle), peak (right, settle));
    const auto rmsIn = rms (aligned (inLeft), settle - latency) + rms (aligned (inRight), settle - latency);
    const auto rmsOut = rms (left, settle) + rms (right, settle);
    return { decibels (inPeak), decibels (outPeak), decibels (rmsOut / rmsIn), (float) (changed / (double) left.size()) };
}

/** A plucked bass note: a 55 Hz tone with its second and third partials, decaying slowly. */
std::vector<float> bassNote (int n, float level)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const auto t = (double) i / rate;
        const auto w = juce::MathConstants<double>::twoPi * 55.0 * t;
        v[(size_t) i] = (float) (level * std::exp (-t * 0.8) * (std::sin (w) + 0.3 * std::sin (2.0 * w) + 0.12 * std::sin (3.0 * w)) / 1.2);
    }
    return v;
}
}

TEST (ClipperMaterial, DrumLoopPeaksComeDownWhileItsLoudnessStays)
{
    const auto loop = DspTest::drumLoop (rate, 4.0);
    std::printf ("%-14s %10s %10s %12s %10s\n", "drum loop", "in dBFS", "out dBFS", "RMS change", "changed %");

    for (int index = 0; index < (int) presetTable.presets.size(); ++index)
    {
        const auto r = measure (loop.left, loop.right, preset (index));
        std::printf ("%-14s %10.2f %10.2f %12.2f %10.2f\n", presetTable.presets[(size_t) index].name.data(), r.inputPeakDb,
                     r.outputPeakDb, r.rmsChangeDb, r.changedPercent);

        if (index == 0)
        {
            // "Neutral Hard" leaves a loop below full scale as it is, but for the filters.
            EXPECT_NEAR (r.outputPeakDb, r.inputPeakDb, 0.15);
            EXPECT_NEAR (r.rmsChangeDb, 0.0, 0.05);
            EXPECT_LT (r.changedPercent, 0.001f); // a few inter-sample peaks of the snare
        }
        else
        {
            // Driven into a -1 dB ceiling: louder, the peaks held below full scale (the ceiling
            // is a sample ceiling at the high rate: the base-rate peaks may pass it a little).
            EXPECT_LT (r.outputPeakDb, 0.0);
            EXPECT_GT (r.rmsChangeDb, 1.5);
            EXPECT_GT (r.changedPercent, 0.0f);
        }
    }

    // Drum Peaks against the drive alone: how far the kick and snare peaks were shaved.
    const auto drive = 4.0;
    const auto r = measure (loop.left, loop.right, preset (2));
    const auto shaved = r.inputPeakDb + drive - r.outputPeakDb;
    std::printf ("Drum Peaks: driven peaks shaved by %.2f dB\n", shaved);
    EXPECT_GT (shaved, 3.0);
}

TEST (ClipperMaterial, BassAndVoiceTonesGainHarmonicsAsTheyAreDriven)
{
    // A steady 55.66 Hz tone on bin 38 of a 32768-point transform: THD of the clipped tone.
    constexpr int order = 15, k = 38;
    const auto hz = k * rate / (1 << order);
    std::printf ("%-14s %12s %12s %12s\n", "tone", "settings", "THD dB", "peak dBFS");

    const struct { const char* name; ParameterSnapshot s; } settings[] = {
        { "Gentle Soft", preset (1) },
        { "Drum Peaks", preset (2) },
        { "Hard +12 dB", with (defaults(), driveDbIndex, 12.0f) },
        { "Soft +12 dB", with (with (defaults(), driveDbIndex, 12.0f), modeIndex, (float) soft) },
    };

    double previous = -300.0;

    for (const auto& setting : settings)
    {
        Rig rig (setting.s);
        const auto out = rig.runStereo (sine (1 << 16, hz, 0.7f), setting.s);
        const auto thd = thdDb (binMagnitudes (out, 1 << 15, order), k);
        std::printf ("%-14s %12s %12.1f %12.2f\n", "55.66 Hz 0.7", setting.name, thd, decibels (peak (out, 1 << 15)));

        EXPECT_GT (thd, previous - 20.0);
        previous = thd;
        EXPECT_GT (thd, -60.0) << setting.name;
    }

    // Gentle Soft adds less than the hard clipper driven further.
    Rig gentle (preset (1)), hard (settings[2].s);
    const auto gentleThd = thdDb (binMagnitudes (gentle.runStereo (sine (1 << 16, hz, 0.7f), preset (1)), 1 << 15, order), k);
    const auto hardThd = thdDb (binMagnitudes (hard.runStereo (sine (1 << 16, hz, 0.7f), settings[2].s), 1 << 15, order), k);
    EXPECT_LT (gentleThd, hardThd - 6.0);

    for (const auto& [name, signal] : { std::pair { "bass note", bassNote (96000, 0.9f) },
                                        std::pair { "voice tone", DspTest::voiceTone (rate, 2.0, 0.9f) } })
    {
        const auto r = measure (signal, signal, preset (1));
        std::printf ("%-14s Gentle Soft: peak %.2f -> %.2f dBFS, RMS %+.2f dB, %.2f %% of high-rate samples changed\n", name,
                     r.inputPeakDb, r.outputPeakDb, r.rmsChangeDb, r.changedPercent);
        EXPECT_LT (r.outputPeakDb, -0.5) << name;
    }
}

TEST (ClipperMaterial, A7kHzToneDrivenHardKeepsItsAliasesFarBelowWhatBaseRateClippingLeaves)
{
    // Bin 2389 of 16384 (6998.5 Hz): every harmonic and every alias of one lands on a bin, so a
    // plain transform separates them. Hard mode, +12 dB of drive into 0 dBFS, at rising levels.
    // What remains are harmonics of the clipped tone beyond the high rate's Nyquist limit (the
    // 25th, 27th and 29th fold to 17.0, 3.0 and 11.0 kHz), which no filter after the clip stage
    // can take away.
    constexpr int order = 14, k = 2389, n = 1 << order;
    const auto hz = k * rate / n;
    const auto s = with (defaults(), driveDbIndex, 12.0f);
    const auto gain = std::pow (10.0f, 12.0f / 20.0f);

    const auto worstNonHarmonic = [&] (const std::vector<float>& bins)
    {
        auto worst = 0.0f;
        for (int b = 1; b < (int) bins.size(); ++b)
            if (b % k != 0)
                worst = std::max (worst, bins[(size_t) b]);
        return decibels (worst / bins[(size_t) k]);
    };

    std::printf ("7 kHz sine, hard, +12 dB drive: worst non-harmonic component against the tone\n");
    std::printf ("%10s %12s %14s %14s\n", "input dBFS", "over ceiling", "4x oversampled", "base rate");

    const struct { float level; double bound; } cases[] = {
        { 0.25f, -120.0 }, // driven exactly to the ceiling: nothing clipped
        { 0.30f, -59.0 },  // 1.5 dB over
        { 0.50f, -50.0 },  // 6 dB over
        { 1.00f, -45.0 },  // 12 dB over
    };

    for (const auto& c : cases)
    {
        const auto input = sine (3 * n, hz, c.level);
        Rig rig (s);
        const auto oversampled = worstNonHarmonic (binMagnitudes (rig.runStereo (input, s), 2 * n, order));

        auto naive = input;
        for (auto& x : naive)
            x = std::clamp (x * gain, -1.0f, 1.0f);
        const auto baseRate = worstNonHarmonic (binMagnitudes (naive, 2 * n, order));

        std::printf ("%10.1f %9.1f dB %11.1f dB %11.1f dB\n", decibels (c.level), decibels (c.level * gain), oversampled, baseRate);
        EXPECT_LT (oversampled, c.bound) << c.level;

        if (c.level > 0.25f)
            EXPECT_LT (oversampled, baseRate - 20.0) << c.level;
    }
}
