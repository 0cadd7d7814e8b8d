/*
 * Runs a synthetic mix through the engine and judges the result by its waveform and by the band
 * gains in the published frames. Each test makes its material, sets up a rig and hands both to the
 * collecting helper, which feeds blocks and empties the frame ring as it goes. Presets and band
 * edits are written before prepare, so a run starts with them in force. The tests check that the
 * default split is transparent, that every preset keeps its gains within range, and that Stabilize
 * evens out a drop in level. The printed tables are for reading and decide nothing.
 */
#include "EngineRig.h"
#include "../frame/dsp/Material.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace TierglideTest;

namespace
{
constexpr double fs = 48000.0;
// Must match the engine's latency at this rate, since both the waveform comparison and the frame
// index of the level jump are aligned with it.
constexpr size_t latency = 4352;

/** A mix bus: a drum loop, a 55 Hz bass line that follows the kick, and a voice-like tone. */
struct Mix
{
    std::vector<float> left, right;
};

Mix mixMaterial (double seconds, float level = 1.0f, int seed = 11)
{
    const auto loop = DspTest::drumLoop (fs, seconds, seed);
    const auto voice = DspTest::voiceTone (fs, seconds, 0.2f);
    Mix m { loop.left, loop.right };

    for (size_t i = 0; i < m.left.size(); ++i)
    {
        // Seconds since the last half-second beat. At sample 30000 this is 6000 / 48000 = 0.125 s,
        // where the bass envelope has fallen to exp(-0.375), about 0.69. The sine itself runs on
        // absolute time, so only its envelope restarts.
        const auto beat = std::fmod ((double) i, fs * 0.5) / fs;
        const auto bass = 0.25f * (float) (std::exp (-beat * 3.0) * std::sin (2.0 * 3.14159265358979 * 55.0 * (double) i / fs));
        m.left[i] = level * (0.8f * m.left[i] + bass + voice[i]);
        m.right[i] = level * (0.8f * m.right[i] + bass + 0.9f * voice[i]);
    }

    return m;
}

/** The presets' band settings applied to a rig. */
void applyPreset (EngineRig& rig, int preset)
{
    // The index is not checked, so it must be below numPresets. Every value except the bypass is
    // copied, mix and output included, and the caller has to prepare the rig afterwards.
    const auto& values = Detail::presetSnapshots[(size_t) preset];

    for (size_t i = 0; i < values.size(); ++i)
        if ((int) i != bypassIndex)
            rig.values[i] = values[i];
}

/** The band gains the engine published, per 256-sample frame. */
std::vector<std::array<float, 4>> drainGains (MonitorState& monitor)
{
    std::vector<std::array<float, 4>> gains;
    AnalysisFrame frame;

    while (popAnalysisFrame (monitor, frame))
        gains.push_back ({ frame.bandGainDb[0], frame.bandGainDb[1], frame.bandGainDb[2], frame.bandGainDb[3] });

    return gains;
}

/** Runs material through a rig in blocks, collecting every published frame's band gains. */
std::vector<std::array<float, 4>> runCollecting (EngineRig& rig, const Mix& m, std::vector<float>* outLeft = nullptr)
{
    std::vector<std::array<float, 4>> gains;
    std::vector<float> l (m.left), r (m.right);

    // A block of 480 samples completes at most two frames, so draining after each block keeps the
    // ring far from full. A ten-second mix makes 1875 frames, and a single drain at the end could
    // return only 127 of them.
    for (size_t start = 0; start < l.size(); start += 480)
    {
        const auto n = (int) std::min<size_t> (480, l.size() - start);
        float* channels[2] { l.data() + start, r.data() + start };
        rig.process (channels, 2, n);
        const auto more = drainGains (*rig.monitor);
        gains.insert (gains.end(), more.begin(), more.end());
    }

    if (outLeft != nullptr)
        *outLeft = l;

    return gains;
}
}

TEST (TierglideMaterial, TheSplitAtDefaultsGivesBackTheMixDelayed)
{
    EngineRig rig;
    const auto m = mixMaterial (4.0);
    std::vector<float> out;
    runCollecting (rig, m, &out);

    double error = 0.0, signal = 0.0, peakError = 0.0;

    // Output sample i belongs to input sample i - latency, so the samples before that have nothing
    // to be compared with.
    for (size_t i = latency; i < out.size(); ++i)
    {
        const auto e = (double) out[i] - m.left[i - latency];
        error += e * e;
        signal += (double) m.left[i - latency] * m.left[i - latency];
        peakError = std::max (peakError, std::abs (e));
    }

    const auto errorDb = 10.0 * std::log10 (error / signal);
    std::printf ("  defaults on a drum loop + bass + voice: output vs input delayed by %zu samples: error %.1f dB below the "
                 "signal, largest sample error %.2e\n", latency, -errorDb, peakError);
    // The error may hold at most 1e-12 of the signal's energy. The peak check adds a bound on
    // single samples, which an average over four seconds could hide.
    EXPECT_LT (errorDb, -120.0);
    EXPECT_LT (peakError, 1.0e-5);
}

TEST (TierglideMaterial, EveryPresetWorksEachBandWithinItsRange)
{
    const auto m = mixMaterial (6.0);
    const char* names[] { "Neutral", "Gentle Master", "Gentle Stabilize", "Restore Movement" };
    std::printf ("  band gains on a drum loop + bass + voice over the last 4 s (dB: mean / most cut / most boost):\n");
    std::printf ("  %-18s %-22s %-22s %-22s %-22s %s\n", "preset", "low", "low mid", "high mid", "high", "out RMS");

    for (int preset = 0; preset < numPresets; ++preset)
    {
        EngineRig rig (fs, false);
        applyPreset (rig, preset);
        rig.prepare();
        std::vector<float> out;
        const auto gains = runCollecting (rig, m, &out);
        // The first third, two of the six seconds, is left out so that the warm-up and the first
        // gain movements do not count.
        const auto from = gains.size() / 3;

        std::printf ("  %-18s", names[preset]);

        for (int b = 0; b < numBands; ++b)
        {
            double sum = 0.0;
            // Both start at 0, so lowest is never above 0 and highest never below it. This is why
            // a highest of exactly 0 means the band was never boosted.
            float lowest = 0.0f, highest = 0.0f;

            for (size_t i = from; i < gains.size(); ++i)
            {
                sum += gains[i][(size_t) b];
                lowest = std::min (lowest, gains[i][(size_t) b]);
                highest = std::max (highest, gains[i][(size_t) b]);
            }

            std::printf (" %6.2f / %6.2f / %5.2f ", sum / (double) (gains.size() - from), lowest, highest);

            const auto range = rig.values[(size_t) bandIndex (b, rangeRow)];
            EXPECT_GE (lowest, -range - 1.0e-4f) << names[preset] << " band " << b;
            EXPECT_LE (highest, range + 1.0e-4f) << names[preset] << " band " << b;

            const auto mode = (int) rig.values[(size_t) bandIndex (b, modeRow)];

            // Equal extremes can only mean that both are 0, so the neutral preset must leave every
            // band alone. Compress may only cut and Expand may only boost. Stabilize does both and
            // is held to its range alone.
            if (preset == 0)
                EXPECT_EQ (lowest, highest) << "band " << b;
            else if (mode == compress)
                EXPECT_EQ (highest, 0.0f) << names[preset] << " band " << b;
            else if (mode == expand)
                EXPECT_EQ (lowest, 0.0f) << names[preset] << " band " << b;
        }

        const auto outRms = db (rms (out, out.size() / 3, out.size()));
        std::printf (" %6.2f dBFS\n", outRms);
    }

    // The bass and kick are loud: Gentle Master's low band is at work.
    EngineRig master (fs, false);
    applyPreset (master, 1);
    master.prepare();
    const auto gains = runCollecting (master, m);
    EXPECT_LT (gains.back()[0], -0.5f);
}

TEST (TierglideMaterial, StabilizeNarrowsALevelJumpInEachBand)
{
    // The same mix at -6 dB for four seconds, then 12 dB quieter.
    auto m = mixMaterial (10.0, 0.5f, 13);

    // A factor of 0.25 is a drop of 12 dB. The loop material carries on unchanged underneath, so
    // only the level differs between the two sections.
    for (size_t i = (size_t) (4.0 * fs); i < m.left.size(); ++i)
    {
        m.left[i] *= 0.25f;
        m.right[i] *= 0.25f;
    }

    EngineRig rig (fs, false);
    applyPreset (rig, 2);

    // Replaces the preset's range, ratio and times in all bands, giving the gains more room to
    // move and letting them settle well within the six quiet seconds.
    for (int b = 0; b < numBands; ++b)
    {
        rig.band (b, rangeRow) = 6.0f;
        rig.band (b, ratioRow) = 2.0f;
        rig.band (b, attackRow) = 100.0f;
        rig.band (b, releaseRow) = 300.0f;
    }

    rig.prepare();
    const auto gains = runCollecting (rig, m);

    // Gains at the end of each section, in 256-sample frames (the split adds its latency).
    const auto loudEnd = (size_t) ((4.0 * fs + (double) latency) / 256.0) - 2;
    const auto quietEnd = gains.size() - 1;
    std::printf ("  Stabilize (target -24 dB, window 3, ratio 2, range 6) on a mix that drops by 12 dB:\n");
    std::printf ("  %-10s %12s %12s %14s\n", "band", "gain loud", "gain quiet", "jump narrowed");

    for (int b = 0; b < numBands; ++b)
    {
        const auto loud = gains[loudEnd][(size_t) b], quiet = gains[quietEnd][(size_t) b];
        std::printf ("  %-10s %9.2f dB %9.2f dB %11.2f dB\n", std::string (bandNames[(size_t) b]).c_str(), loud, quiet, quiet - loud);
        // The gain must not fall when the level does, or the band would end up with a larger jump
        // than the mix had.
        EXPECT_GE (quiet - loud, 0.0f) << b;  // never widens the jump
    }

    // The bands carrying most of the mix move toward the target from both sides.
    EXPECT_GT (gains[quietEnd][0] - gains[loudEnd][0], 2.0f);
}
