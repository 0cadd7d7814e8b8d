// What a user hears: the harmonics each section adds to a tone in its source band, by style and
// drive, and what the presets add to a drum loop and a voice-like tone. The figures are printed.

#include "GlintforgeTestSupport.h"

#include "effects/saturation/glintforge/Processor.h"
#include "tests/frame/dsp/Material.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace Glintforge;
using namespace GlintforgeTest;

namespace
{
constexpr int order = 15;
constexpr int size = 1 << order;

struct Harmonics
{
    double second, third, fourth; // dB against the fundamental
};

/** A steady tone on bin k through one section alone (the other at amount 0): the output's
    second to fourth harmonics against its fundamental. */
Harmonics harmonicsOf (int section, int k, float level, float driveDb, float style)
{
    auto s = neutral();
    auto& active = s.sections[(size_t) section];
    active.amount = 100.0f;
    active.drive = driveDb;
    active.style = style;

    Rig rig;
    const auto out = rig.runStereo (sine (3 * size, k * rate / size, level), s);
    const auto bins = binMagnitudes (out, 2 * size, order);
    const auto relative = [&] (int h) { return decibels (bins[(size_t) (h * k)] / bins[(size_t) k]); };
    return { relative (2), relative (3), relative (4) };
}

/** Stereo material through settings: the output's and each addition's level against the input. */
struct Added
{
    double bottomDb, airDb, outputChangeDb;
};

Added addedTo (const std::vector<float>& left, const std::vector<float>& right, const ExciterSettings& s)
{
    Rig rig;
    rig.bus->editorOpen = true;
    auto l = left, r = right;
    double bottomSum = 0.0, airSum = 0.0, outSum = 0.0, inSum = 0.0;
    const juce::ScopedNoDenormals noDenormals;

    for (size_t start = 0; start < l.size(); start += 512)
    {
        const auto n = (int) std::min ((size_t) 512, l.size() - start);
        float* channels[] = { l.data() + start, r.data() + start };
        rig.engine.process (channels, 2, n, s, *rig.bus);

        rig.bus->frames.drain ([&] (const ExciterBus::ExciterFrame& f)
        {
            inSum += (double) f[inputLeft] * f[inputLeft] + (double) f[inputRight] * f[inputRight];
            outSum += (double) f[outputLeft] * f[outputLeft] + (double) f[outputRight] * f[outputRight];
            bottomSum += (double) f[bottomAddedLeft] * f[bottomAddedLeft] + (double) f[bottomAddedRight] * f[bottomAddedRight];
            airSum += (double) f[airAddedLeft] * f[airAddedLeft] + (double) f[airAddedRight] * f[airAddedRight];
        });
    }

    const auto db = [] (double power, double reference) { return 10.0 * std::log10 (std::max (power, 1.0e-30) / reference); };
    return { db (bottomSum, inSum), db (airSum, inSum), db (outSum, inSum) };
}
}

TEST (ExciterMaterial, TheBottomSectionAddsEvenHarmonicsWhenWarmAndOddOnesWhenPunchy)
{
    // 55.66 Hz (bin 38), inside the default 40 .. 180 Hz source range, at -6 dBFS.
    constexpr int k = 38;
    std::printf ("bottom on a 55.66 Hz tone at -6 dBFS, amount 100 %%: harmonics against the fundamental\n");
    std::printf ("%8s %8s %10s %10s %10s\n", "style", "drive", "2nd dB", "3rd dB", "4th dB");

    const auto total = [] (const Harmonics& h)
    {
        return 10.0 * std::log10 (std::pow (10.0, h.second / 10.0) + std::pow (10.0, h.third / 10.0) + std::pow (10.0, h.fourth / 10.0));
    };
    auto previous = -300.0;

    for (const auto drive : { 6.0f, 12.0f, 24.0f })
    {
        const auto warm = harmonicsOf (bottom, k, 0.5f, drive, 0.0f);
        const auto punch = harmonicsOf (bottom, k, 0.5f, drive, 1.0f);
        std::printf ("%8s %8.0f %10.1f %10.1f %10.1f\n", "Warm", drive, warm.second, warm.third, warm.fourth);
        std::printf ("%8s %8.0f %10.1f %10.1f %10.1f\n", "Punch", drive, punch.second, punch.third, punch.fourth);

        // Warm's bias makes the curve asymmetric: a strong second harmonic. Punch is symmetric:
        // its even harmonics stay at the noise of the arithmetic.
        EXPECT_GT (warm.second, punch.second + 40.0) << drive;
        EXPECT_LT (punch.second, -80.0) << drive;
        EXPECT_GT (punch.third, -50.0) << drive;
        EXPECT_GT (total (warm), previous) << "more drive, more harmonics";
        previous = total (warm);
    }
}

TEST (ExciterMaterial, TheAirSectionAddsBrightHarmonicsSilkEvenEdgeOdd)
{
    // 4.5 kHz (bin 3072), inside the default 4 .. 12 kHz source range, at -12 dBFS.
    constexpr int k = 3072;
    std::printf ("air on a 4.5 kHz tone at -12 dBFS, amount 100 %%, drive 12 dB: harmonics against the fundamental\n");

    const auto silk = harmonicsOf (air, k, 0.25f, 12.0f, 0.0f);
    const auto edge = harmonicsOf (air, k, 0.25f, 12.0f, 1.0f);
    std::printf ("%8s %10.1f %10.1f\n%8s %10.1f %10.1f\n", "Silk", silk.second, silk.third, "Edge", edge.second, edge.third);

    EXPECT_GT (silk.second, -60.0);
    EXPECT_LT (edge.second, -80.0);
    EXPECT_GT (edge.third, silk.third);
}

TEST (ExciterMaterial, PresetsAddWeightAndAirToADrumLoopAndAVoice)
{
    const auto loop = DspTest::drumLoop (rate, 4.0);
    const auto voice = DspTest::voiceTone (rate, 3.0, 0.5f);

    std::printf ("%-20s %-12s %14s %14s %14s\n", "preset", "material", "bottom added", "air added", "output change");

    for (int preset = 0; preset < (int) presetTable.presets.size(); ++preset)
    {
        const auto s = ExciterProcessor::presetValues (preset);
        const auto drums = addedTo (loop.left, loop.right, s);
        const auto sung = addedTo (voice, voice, s);
        const auto* name = presetTable.presets[(size_t) preset].name.data();

        std::printf ("%-20s %-12s %11.1f dB %11.1f dB %11.2f dB\n", name, "drum loop", drums.bottomDb, drums.airDb, drums.outputChangeDb);
        std::printf ("%-20s %-12s %11.1f dB %11.1f dB %11.2f dB\n", name, "voice", sung.bottomDb, sung.airDb, sung.outputChangeDb);

        if (preset == 0)
        {
            EXPECT_LT (drums.bottomDb, -200.0);
            EXPECT_LT (sung.airDb, -200.0);
            EXPECT_NEAR (drums.outputChangeDb, 0.0, 1e-6);
            continue;
        }

        const auto& settings = s.sections;

        // Each section with an amount adds something well below the material, but not nothing;
        // a section at amount 0 adds exactly nothing. The loop's air band is quiet, and the
        // curves' residual grows with the cube of the level, so its air additions are small.
        for (const auto section : { bottom, air })
        {
            const auto addedDb = section == bottom ? drums.bottomDb : drums.airDb;

            if (settings[(size_t) section].amount > 0.0f)
            {
                EXPECT_GT (addedDb, section == bottom ? -60.0 : -110.0) << name;
                EXPECT_LT (addedDb, -20.0) << name;
            }
            else
            {
                EXPECT_LT (addedDb, -200.0) << name;
            }
        }

        EXPECT_LT (std::abs (drums.outputChangeDb), 1.0) << name;
    }
}
