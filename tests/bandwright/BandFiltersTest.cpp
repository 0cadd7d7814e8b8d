#include "EngineRig.h"

#include "effects/equalisation/bandwright/BandFilters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace BandwrightTest;

namespace
{
/** The Q a low-pass or high-pass state-variable section was designed with. */
double sectionQ (const FilterSection& s)
{
    const auto g = s.a2 / s.a1;
    return 1.0 / ((1.0 / s.a1 - 1.0) / g - g);
}

/** The frequency a state-variable section (not a shelf) was designed at. */
double sectionHz (const FilterSection& s, double fs)
{
    return std::atan (s.a2 / s.a1) * fs / juce::MathConstants<double>::pi;
}

EqBandView viewOf (const EqBandSettings& settings)
{
    return { settings, 1.0, 0.0, 0.0 };
}
}

TEST (BandFilters, CutCascadesAreButterworthFiltersOfTheSlopesOrder)
{
    const double fs = 48000.0;

    // 6 dB/oct: one one-pole high-pass, whatever the Q.
    for (const auto q : { 0.3, 1.0, 12.0 })
    {
        const auto c = designCutCascade (fs, band (lowCut, 200.0, 0.0, q, 0));
        ASSERT_EQ (c.count, 1);
        EXPECT_TRUE (c.sections[0].onePole);
        EXPECT_EQ (c.sections[0].m0, 1.0);
        EXPECT_EQ (c.sections[0].m2, -1.0);
        EXPECT_EQ (c.sections[0].a2, designCutCascade (fs, band (lowCut, 200.0, 0.0, 1.0, 0)).sections[0].a2);
    }

    // 24 dB/oct high cut at Q 1: pairs of Q 1.3066 and 0.5412, -3.01 dB at the cut-off.
    const auto c24 = designCutCascade (fs, band (highCut, 2000.0, 0.0, 1.0, 3));
    ASSERT_EQ (c24.count, 2);
    EXPECT_NEAR (sectionQ (c24.sections[0]), 1.3066, 1.0e-4);
    EXPECT_NEAR (sectionQ (c24.sections[1]), 0.5412, 1.0e-4);
    EXPECT_NEAR (toDb (std::abs (Frame::cascadeResponse (c24, 2.0 * juce::MathConstants<double>::pi * 2000.0 / fs))), -3.0103, 1.0e-3);

    // The slot's Q scales only the most resonant pair.
    const auto c24q = designCutCascade (fs, band (highCut, 2000.0, 0.0, 2.0, 3));
    EXPECT_NEAR (sectionQ (c24q.sections[0]), 2.0 * 1.3066, 2.0e-4);
    EXPECT_NEAR (sectionQ (c24q.sections[1]), 0.5412, 1.0e-4);

    const struct { int slope, count; bool onePole; } orders[] = { { 1, 1, false }, { 2, 2, true }, { 4, 3, true } };

    for (const auto& o : orders)
    {
        const auto c = designCutCascade (fs, band (lowCut, 100.0, 0.0, 1.0, o.slope));
        EXPECT_EQ (c.count, o.count) << o.slope;
        EXPECT_EQ (c.sections[0].onePole, o.onePole) << o.slope;
        EXPECT_NEAR (toDb (std::abs (Frame::cascadeResponse (c, 2.0 * juce::MathConstants<double>::pi * 100.0 / fs))), -3.0103, 1.0e-3) << o.slope;
    }
}

TEST (BandFilters, DesignsGuardTheirInputs)
{
    const double fs = 48000.0;
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // A 0 dB bell passes its input.
    const auto flat = designSvf (fs, 1000.0, 1.0, bell, 0.0);
    EXPECT_EQ (flat.m1, 0.0);
    EXPECT_EQ (flat.m0, 1.0);
    EXPECT_EQ (flat.m2, 0.0);

    // Above 0.45 fs the design sits at 0.45 fs; below 20 Hz at 20 Hz.
    EXPECT_NEAR (sectionHz (designSvf (fs, 30000.0, 1.0, highCut, 0.0), fs), 21600.0, 1.0e-6);
    EXPECT_NEAR (sectionHz (designSvf (44100.0, 22000.0, 1.0, lowCut, 0.0), 44100.0), 19845.0, 1.0e-6);
    EXPECT_NEAR (sectionHz (designSvf (fs, 5.0, 1.0, highCut, 0.0), fs), 20.0, 1.0e-9);

    // NaN frequency, Q and gain design as 1000 Hz, Q 1 and 0 dB.
    const auto reference = designSvf (fs, 1000.0, 1.0, highCut, 0.0);
    const auto guarded = designSvf (fs, nan, nan, highCut, nan);
    EXPECT_EQ (guarded.a1, reference.a1);
    EXPECT_EQ (guarded.a2, reference.a2);
    EXPECT_EQ (guarded.a3, reference.a3);
    EXPECT_EQ (designSvf (fs, 500.0, 2.0, bell, nan).m1, 0.0);

    // A bell's centre magnitude is its gain; gains beyond 30 dB are held at 30.
    for (const auto gain : { -30.0, -7.5, 3.0, 18.0, 30.0 })
        EXPECT_NEAR (toDb (std::abs (bandResponse (viewOf (band (bell, 1000.0, gain, 2.0)), 1000.0, fs))), gain, 1.0e-9) << gain;

    EXPECT_NEAR (toDb (std::abs (bandResponse (viewOf (band (bell, 1000.0, 45.0)), 1000.0, fs))), 30.0, 1.0e-9);

    // The bell detector is a band-pass of unity gain at its frequency.
    EXPECT_NEAR (std::abs (Frame::sectionResponse (designDetector (fs, 3000.0, 4.0, bell), 2.0 * juce::MathConstants<double>::pi * 3000.0 / fs)), 1.0, 1.0e-9);
}

TEST (BandFilters, DynamicCutsBlendTheirCascadeAndTheFadeScalesTheSlot)
{
    const double fs = 48000.0;
    const auto settings = band (lowCut, 400.0, 0.0, 1.0, 3);
    const auto cascade = Frame::cascadeResponse (designCutCascade (fs, settings), 2.0 * juce::MathConstants<double>::pi * 100.0 / fs);

    const struct { double gainDb, amount, activity; std::complex<double> expected; } cases[] = {
        { 0.0, 0.0, 1.0, cascade },                           // dynamics off: the cut as designed
        { 0.0, 1.0, 1.0, 1.0 },                               // compressing, no gain change yet: no cut
        { -12.0, 1.0, 1.0, cascade },                         // the full cut at -12 dB
        { -6.0, 1.0, 1.0, 1.0 + 0.5 * (cascade - 1.0) },      // half way
        { 6.0, 1.0, 1.0, 1.0 + (std::pow (10.0, 0.3) - 1.0) * (1.0 - cascade) }, // expanding raises the removed part
        { -12.0, 1.0, 0.0, 1.0 },                             // a slot faded out changes nothing
    };

    for (const auto& c : cases)
    {
        const auto h = bandResponse ({ settings, c.activity, c.gainDb, c.amount }, 100.0, fs);
        EXPECT_LT (std::abs (h - c.expected), 1.0e-12) << c.gainDb << " " << c.amount << " " << c.activity;
    }

    // A bell's dynamic gain adds to its static gain, within +/-30 dB.
    EXPECT_NEAR (toDb (std::abs (bandResponse ({ band (bell, 1000.0, 6.0), 1.0, -4.0, 1.0 }, 1000.0, fs))), 2.0, 1.0e-9);
    EXPECT_NEAR (toDb (std::abs (bandResponse ({ band (bell, 1000.0, 25.0), 1.0, 12.0, 1.0 }, 1000.0, fs))), 30.0, 1.0e-9);
}

TEST (BandFilters, MeasuredEngineResponseMatchesTheDrawnResponseWithinATenthOfADecibel)
{
    const struct { int shape; double hz, gainDb, q; int slope; } cases[] = {
        { bell, 1000.0, 12.0, 1.0, 1 },    { bell, 90.0, -18.0, 6.0, 1 },     { bell, 12000.0, 6.0, 0.3, 1 },
        { bell, 3000.0, -30.0, 20.0, 1 },  { lowShelf, 150.0, 9.0, 0.7, 1 },   { lowShelf, 600.0, -12.0, 2.0, 1 },
        { highShelf, 6000.0, 4.5, 1.0, 1 }, { highShelf, 2500.0, -20.0, 0.5, 1 }, { lowCut, 80.0, 0.0, 1.0, 0 },
        { lowCut, 200.0, 0.0, 4.0, 1 },    { lowCut, 40.0, 0.0, 1.0, 2 },      { lowCut, 500.0, 0.0, 0.5, 3 },
        { lowCut, 120.0, 0.0, 2.0, 4 },    { highCut, 8000.0, 0.0, 1.0, 0 },   { highCut, 5000.0, 0.0, 3.0, 1 },
        { highCut, 15000.0, 0.0, 1.0, 2 }, { highCut, 1000.0, 0.0, 1.0, 3 },   { highCut, 19000.0, 0.0, 0.7, 4 },
    };

    double worst = 0.0;

    for (const auto fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            EngineRig rig (fs);
            rig.settings.bands[0] = band (c.shape, c.hz, c.gainDb, c.q, c.slope);
            rig.settle (0.6);

            // The slot is now a fixed linear filter: its impulse response is what a user hears.
            std::vector<float> response (1 << 16, 0.0f);
            response[0] = 1.0f;
            rig.run (response);

            const EqBandView view { rig.settings.bands[0], 1.0, 0.0, 0.0 };

            for (int k = 0; k <= 40; ++k)
            {
                const auto hz = 20.0 * std::pow (std::min (0.45 * fs, 20000.0) / 20.0, k / 40.0);
                const auto drawn = toDb (std::abs (bandResponse (view, hz, fs)));

                if (drawn < -60.0)
                    continue; // deep in a cut's stop band the float output's resolution decides

                const auto measured = toDb (std::abs (transformAt (response, hz, fs)));
                worst = std::max (worst, std::abs (measured - drawn));
                EXPECT_NEAR (measured, drawn, 0.1) << "shape " << c.shape << " slope " << c.slope << " at " << c.hz << " Hz, fs " << fs
                                                   << ", measured at " << hz << " Hz";
            }
        }

    std::printf ("[ figures  ] engine vs drawn response, 18 slots x 3 rates x 41 frequencies: worst %.5f dB\n", worst);
}
