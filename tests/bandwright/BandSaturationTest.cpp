/*
 * Tests the saturation on two levels. The first two tests call the shaper functions directly,
 * comparing the integrals with the curves and then feeding samples through a state that carries
 * over between calls. The other two play tones through one bell slot of an engine: settings go in
 * before a run, the run overwrites its buffer with the output, and the test then measures
 * harmonics or reads the slot's type weights.
 */
#include "EngineRig.h"

#include "effects/equalisation/bandwright/BandSaturation.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace BandwrightTest;

namespace
{
// The index is unchecked, so type must be 0, 1 or 2; type 1 gives { 0, 1, 0 }.
constexpr std::array<double, 3> only (int type)
{
    std::array<double, 3> w {};
    w[(size_t) type] = 1.0;
    return w;
}

// One-pole decay per sample for a 10 Hz corner, about 0.99869 at 48 kHz.
double dcCoefficient (double fs) { return std::exp (-2.0 * juce::MathConstants<double>::pi * 10.0 / fs); }

/** The level of the harmonics 2..9 of a tone relative to its fundamental, in percent. */
double thdPercent (const std::vector<float>& x, double hz, double fs)
{
    const auto fundamental = std::abs (transformAt (x, hz, fs));
    double harmonics = 0.0;

    // Harmonics at or above half the sample rate would be aliases, so the sum stops there.
    // std::norm is already squared, hence the root below.
    for (int h = 2; h <= 9 && h * hz < 0.5 * fs; ++h)
        harmonics += std::norm (transformAt (x, h * hz, fs));

    return 100.0 * std::sqrt (harmonics) / fundamental;
}
}

TEST (BandSaturation, IntegralsAreContinuousAntiderivativesOfTheShapers)
{
    for (int type = 0; type < 3; ++type)
    {
        EXPECT_EQ (saturateIntegral (0.0, type), 0.0) << type;

        // The step is exact in binary, so the grid hits -1 and 1 but steps over -0.6 and 0.6. A
        // jump at those two would go unseen here, which is why the edges get their own check.
        for (double x = -2.5; x <= 2.5; x += 0.0625)
        {
            const auto h = 1.0e-6;
            const auto slope = (saturateIntegral (x + h, type) - saturateIntegral (x - h, type)) / (2.0 * h);
            EXPECT_NEAR (slope, saturate (x, type), 1.0e-6) << "type " << type << " at " << x;
        }

        for (const auto edge : { -1.0, -0.6, 0.6, 1.0 })
            EXPECT_NEAR (saturateIntegral (edge - 1.0e-9, type), saturateIntegral (edge + 1.0e-9, type), 1.0e-8) << type << " " << edge;
    }

    // 5/12 is the area under x - x^3/3 from 0 to 1, and 2/3 that of one more unit at the height
    // reached there.
    EXPECT_NEAR (saturateIntegral (2.0, tape), 2.0 / 3.0 + 5.0 / 12.0, 1.0e-15);
    EXPECT_GT (saturate (0.5, tube), -saturate (-0.5, tube)) << "Tube is asymmetric";
}

TEST (BandSaturation, ResidualsFollowTheShapersAndSettle)
{
    const double c = dcCoefficient (48000.0);
    const auto tone = sine (997.0, 48000.0, 0.05, 0.5);

    // At drive 0 dB a signal inside +/-0.6 passes Transistor untouched; Tape bends it a little.
    SaturationState transistorState, tapeState;
    double transistorPeak = 0.0, tapePeak = 0.0;

    // Each shaper needs its own state, since every call depends on the sample before it.
    for (const auto x : tone)
    {
        transistorPeak = std::max (transistorPeak, std::abs (saturateAntialiased (transistorState, x, 1.0, only (transistor), c)));
        tapePeak = std::max (tapePeak, std::abs (saturateAntialiased (tapeState, x, 1.0, only (tape), c)));
    }

    EXPECT_LT (transistorPeak, 1.0e-15);
    EXPECT_GT (tapePeak, 1.0e-3);
    EXPECT_LT (tapePeak, 0.1);

    // A constant input: equal neighbours take the direct branch, and the blocker drains the DC.
    SaturationState constant;
    double last = 1.0;

    // A difference quotient over equal neighbours would be 0/0, so each sample is checked for NaN.
    // One second is about 63 time constants of the blocker, ample for the bound below.
    for (int n = 0; n < 48000; ++n)
    {
        last = saturateAntialiased (constant, 0.8, 2.0, only (tube), c);
        ASSERT_TRUE (std::isfinite (last)) << n;
    }

    EXPECT_LT (std::abs (last), 1.0e-6);

    // With every weight at or below 1e-6 the residual is 0 and the output decays to 0.
    SaturationState silent { 0.3, 0.02, 0.01 };
    // The first weight sits exactly on the limit, so this also pins that the limit itself counts
    // as off.
    const std::array<double, 3> none { 1.0e-6, 0.0, 5.0e-7 };
    double out = 1.0;

    for (int n = 0; n < 48000; ++n)
        out = saturateAntialiased (silent, 0.9 * std::sin (n * 0.1), 4.0, none, c);

    EXPECT_EQ (silent.previousResidual, 0.0);
    EXPECT_LT (std::abs (out), 1.0e-6);
}

TEST (BandSaturation, HarmonicsByTypeAndDriveOnASustainedTone)
{
    // A bell slot at 1 kHz with 0 dB gain and saturation: what the slot adds to a 1 kHz tone.
    const double fs = 48000.0, hz = 1000.0;
    std::printf ("[ figures  ] THD of a -6 dBFS 1 kHz tone through a 0 dB bell at 1 kHz with saturation\n");

    for (int type = 0; type < 3; ++type)
    {
        double previous = -1.0;

        // Drives must ascend from 0, as each THD is compared with the one before.
        for (const auto drive : { 0.0, 6.0, 12.0, 24.0 })
        {
            EngineRig rig (fs);
            auto& b = rig.settings.bands[0];
            // This assignment replaces the whole slot, so the saturation fields have to be set
            // after it.
            b = band (bell, hz, 0.0, 1.0);
            b.saturation = true;
            b.saturationType = type;
            b.driveDb = drive;

            auto x = sine (hz, fs, 1.0, 0.5);
            rig.run (x);
            // Dropping the first half second leaves out the settling; the rest holds 500 whole
            // cycles, which keeps the fundamental from leaking into the harmonics.
            const std::vector<float> tail (x.begin() + (long) (0.5 * fs), x.end());
            const auto thd = thdPercent (tail, hz, fs);
            std::printf ("[ figures  ]   %-10s drive %4.1f dB: THD %7.3f %%\n", std::string (typeNames[(size_t) type]).c_str(), drive, thd);

            if (drive == 0.0)
                EXPECT_LT (thd, 1.0e-3) << "drive 0 is neutral";
            else
                EXPECT_GT (thd, previous) << "more drive, more harmonics";

            previous = thd;
        }
    }
}

TEST (BandSaturation, ChangingTheTypeCrossfadesTheResiduals)
{
    const double fs = 48000.0;
    EngineRig rig (fs);
    auto& b = rig.settings.bands[0];
    b = band (bell, 500.0, 0.0, 0.7);
    b.saturation = true;
    b.driveDb = 18.0;
    b.saturationType = tape;

    // Half a second is over 40 time constants, so Tape starts the fade at full weight.
    auto warm = sine (500.0, fs, 0.5, 0.7);
    rig.run (warm);

    // Tape -> Transistor: the shapers' weights glide over 12 ms instead of switching.
    b.saturationType = transistor;
    auto first = sine (500.0, fs, 16.0 / fs, 0.7);
    rig.run (first);
    // exp (-16 / 576) is about 0.973, leaving Transistor about 0.027.
    const auto step = std::exp (-16.0 / (0.012 * fs));
    EXPECT_NEAR (rig.engine.band (0).typeWeights[tape], step, 1.0e-9);
    EXPECT_NEAR (rig.engine.band (0).typeWeights[transistor], 1.0 - step, 1.0e-9);

    // Another 576 samples bring Tape to exp (-592 / 576), about 0.36, and Transistor to 0.64, so
    // both are still clearly sounding.
    auto x = sine (500.0, fs, 0.012, 0.7);
    rig.run (x);
    EXPECT_GT (rig.engine.band (0).typeWeights[tape], 0.3);
    EXPECT_GT (rig.engine.band (0).typeWeights[transistor], 0.55);

    auto rest = sine (500.0, fs, 0.2, 0.7);
    rig.run (rest);
    EXPECT_NEAR (rig.engine.band (0).typeWeights[transistor], 1.0, 1.0e-3);
    EXPECT_NEAR (rig.engine.band (0).typeWeights[tape], 0.0, 1.0e-3);
}
