/*
 * Checks second-order filter sections in two ways: the coefficients a design call writes, and the
 * gain the section then gives. The gain is read from Biquad::magnitudeAt and, independently, from
 * a sine run through processSample, and the two have to agree. The design functions overwrite
 * coefficients but leave the running state alone, so measuredGain resets its own copy before it
 * measures. The rest covers corners close to half the sample rate, sections with 0 dB of gain and
 * the ten fixed equaliser bands.
 */
#include "effects/reamp/tubevane/Biquad.h"

#include "TubevaneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tubevane;

namespace
{
// Compares exactly, without a tolerance. A 0 dB section whose b1 equals a nonzero a1 also passes
// its input through, yet it does not count as the identity here.
bool isIdentity (const Biquad& s) { return s.b0 == 1.0 && s.b1 == 0.0 && s.b2 == 0.0 && s.a1 == 0.0 && s.a2 == 0.0; }

// Ignores z1 and z2, so two sections with different histories can still compare equal.
bool sameCoefficients (const Biquad& a, const Biquad& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

/** The steady-state gain of a section for a sine at hz, measured after the transient. */
double measuredGain (Biquad section, double rate, double hz)
{
    // The section arrives by value, so the reset and the run leave the caller's filter untouched.
    section.reset();
    const auto n = (int) rate;
    const auto in = TubevaneTest::sine (n, hz, rate, 0.25f);
    std::vector<float> out ((size_t) n);

    for (int i = 0; i < n; ++i)
        out[(size_t) i] = section.processSample (in[(size_t) i]);

    // Only the second half of the one-second run is measured, 24000 samples at 48 kHz, and the
    // result is divided by the 0.25 amplitude of the input sine.
    return TubevaneTest::amplitudeAt (out, hz, rate, (size_t) n / 2) / 0.25;
}
} // namespace

TEST (TubevaneBiquad, APeakAtOrAbove045OfTheRateIsTheIdentityWhileShelvesAndCutsClampTheirCorner)
{
    Biquad peak;
    // Nonzero state is planted first, so a design that cleared it would be noticed below.
    peak.z1 = 0.25;
    peak.z2 = -0.5;
    Biquad::designPeak (peak, 32000.0, 16000.0, 1.4, 9.0);
    EXPECT_TRUE (isIdentity (peak));
    EXPECT_EQ (peak.z1, 0.25); // designs keep the state
    EXPECT_EQ (peak.z2, -0.5);

    // 0.45 x 32000 is exactly 14400, so this call tests that the limit itself already counts as
    // too high; 14399, one hertz lower, must give a real peak.
    Biquad::designPeak (peak, 32000.0, 14400.0, 1.4, 9.0);
    EXPECT_TRUE (isIdentity (peak));
    Biquad::designPeak (peak, 32000.0, 14399.0, 1.4, 9.0);
    EXPECT_FALSE (isIdentity (peak));

    struct Design
    {
        const char* name;
        void (*design) (Biquad&, double rate, double hz);
    };

    // The lambdas capture nothing, which lets them convert to the plain function pointer in
    // Design; each fixes the gain, Q or type that its own design function needs.
    const Design designs[] = {
        { "low shelf", [] (Biquad& s, double r, double f) { Biquad::designLowShelf (s, r, f, 6.0); } },
        { "high shelf", [] (Biquad& s, double r, double f) { Biquad::designHighShelf (s, r, f, -6.0); } },
        { "low-pass", [] (Biquad& s, double r, double f) { Biquad::designButterworth (s, r, f, false); } },
        { "high-pass", [] (Biquad& s, double r, double f) { Biquad::designButterworth (s, r, f, true); } },
        { "band-pass", [] (Biquad& s, double r, double f) { Biquad::designBandPass (s, r, f, 0.7); } },
    };

    for (const auto& d : designs)
    {
        Biquad above, atLimit;
        // A 16000 Hz corner has to be pulled down to 14400 Hz, so both calls must produce the very
        // same coefficients, bit for bit.
        d.design (above, 32000.0, 16000.0);
        d.design (atLimit, 32000.0, 14400.0);
        EXPECT_TRUE (sameCoefficients (above, atLimit)) << d.name;
        EXPECT_FALSE (isIdentity (above)) << d.name;

        for (const auto hz : { 100.0, 3000.0, 14000.0 })
            EXPECT_TRUE (std::isfinite (Biquad::magnitudeAt (above, 32000.0, hz))) << d.name << " " << hz;
    }
}

TEST (TubevaneBiquad, ZeroDecibelSectionsAreTransparent)
{
    const auto noise = [] {
        std::vector<float> v (4096);
        std::mt19937 random (5);
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        for (auto& x : v)
            x = d (random);
        return v;
    }();

    Biquad sections[4];
    Biquad::designPeak (sections[0], 48000.0, 1000.0, 1.4, 0.0);
    // This one is designed for 192 kHz but evaluated at 48 kHz below. With equal numerator and
    // denominator the response is 1 at whatever rate it is read.
    Biquad::designPeak (sections[1], 192000.0, 31.25, 0.45, 0.0);
    Biquad::designLowShelf (sections[2], 48000.0, 165.0, 0.0);
    Biquad::designHighShelf (sections[3], 48000.0, 4200.0, 0.0);

    for (auto& s : sections)
    {
        EXPECT_EQ (s.b0, 1.0);
        EXPECT_EQ (s.b1, s.a1);
        EXPECT_EQ (s.b2, s.a2);

        // Exact equality is intended: a flat equaliser band must not alter even the last bit of a
        // sample.
        for (const auto x : noise)
            ASSERT_EQ (s.processSample (x), x);

        for (const auto hz : { 20.0, 1000.0, 20000.0 })
            EXPECT_NEAR (Biquad::magnitudeAt (s, 48000.0, hz), 1.0, 1.0e-12);
    }
}

TEST (TubevaneBiquad, DesignsMeetTheirGainsAndProcessingMatchesTheResponse)
{
    // Being constexpr, rate can be used inside the lambdas below without a capture.
    constexpr double rate = 48000.0;

    struct Case
    {
        const char* name;
        Biquad section;
        double hz;
        double expectedDb;
        double toleranceDb;
    };

    std::vector<Case> cases;
    const auto add = [&cases] (const char* name, double hz, double expectedDb, double toleranceDb, auto design) {
        Case c { name, {}, hz, expectedDb, toleranceDb };
        design (c.section);
        cases.push_back (c);
    };

    add ("peak +9 dB at its centre", 1000.0, 9.0, 1.0e-9, [] (Biquad& s) { Biquad::designPeak (s, rate, 1000.0, 1.4, 9.0); });
    add ("peak -12 dB at its centre", 125.0, -12.0, 1.0e-9, [] (Biquad& s) { Biquad::designPeak (s, rate, 125.0, 1.4, -12.0); });
    add ("peak far from its centre", 20.0, 0.0, 0.3, [] (Biquad& s) { Biquad::designPeak (s, rate, 4000.0, 1.4, 12.0); });
    add ("low shelf +8 dB at 20 Hz", 20.0, 8.0, 0.2, [] (Biquad& s) { Biquad::designLowShelf (s, rate, 500.0, 8.0); });
    // At its corner a shelf has reached half its gain in decibels, so +8 dB gives 4 dB here.
    add ("low shelf at its corner", 500.0, 4.0, 0.05, [] (Biquad& s) { Biquad::designLowShelf (s, rate, 500.0, 8.0); });
    add ("high shelf -6 dB at 20 kHz", 20000.0, -6.0, 0.3, [] (Biquad& s) { Biquad::designHighShelf (s, rate, 2000.0, -6.0); });
    add ("Butterworth low-pass at its corner", 2000.0, -3.0103, 1.0e-3, [] (Biquad& s) { Biquad::designButterworth (s, rate, 2000.0, false); });
    add ("Butterworth high-pass at its corner", 60.0, -3.0103, 1.0e-3, [] (Biquad& s) { Biquad::designButterworth (s, rate, 60.0, true); });
    // A second-order Butterworth section one octave into its stop band loses 10 log10 (1 + 2^4) =
    // 12.3 dB.
    add ("Butterworth high-pass an octave down", 30.0, -12.3, 0.1, [] (Biquad& s) { Biquad::designButterworth (s, rate, 60.0, true); });
    add ("band-pass at its centre", 95.0, 0.0, 1.0e-9, [] (Biquad& s) { Biquad::designBandPass (s, rate, 95.0, 1.0); });

    for (const auto& c : cases)
    {
        const auto responseDb = TubevaneTest::db (Biquad::magnitudeAt (c.section, rate, c.hz));
        EXPECT_NEAR (responseDb, c.expectedDb, c.toleranceDb) << c.name;

        // The section's own processing gives the response it reports.
        EXPECT_NEAR (TubevaneTest::db (measuredGain (c.section, rate, c.hz)), responseDb, 0.02) << c.name;
    }

    // A pole on the unit circle at DC: no finite magnitude there.
    Biquad integrator;
    // At DC the denominator 1 + a1 + a2 becomes 1 - 2 + 1 = 0.
    integrator.a1 = -2.0;
    integrator.a2 = 1.0;
    EXPECT_TRUE (std::isnan (Biquad::magnitudeAt (integrator, rate, 0.0)));
    EXPECT_TRUE (std::isfinite (Biquad::magnitudeAt (integrator, rate, 1000.0)));
}

TEST (TubevaneBiquad, TheInputEqualiserBandsSitAt3125HzTimesPowersOfTwo)
{
    ASSERT_EQ (eqBandFrequencies.size(), 10u);

    // Multiplying by a power of two is exact in double, so equality needs no tolerance; k = 9
    // gives 31.25 x 512 = 16000.
    for (size_t k = 0; k < eqBandFrequencies.size(); ++k)
        EXPECT_EQ (eqBandFrequencies[k], 31.25 * std::pow (2.0, (double) k)) << k;

    EXPECT_EQ (eqBandQ, 1.4);

    // At 32 kHz the 16 kHz band is past 0.45 x rate and drops out; at 44.1 kHz it works.
    Biquad top;
    Biquad::designPeak (top, 32000.0, eqBandFrequencies[9], eqBandQ, 6.0);
    EXPECT_TRUE (isIdentity (top));
    // The limit at this rate is 0.45 x 44100 = 19845 Hz, which leaves room for the 16 kHz band.
    Biquad::designPeak (top, 44100.0, eqBandFrequencies[9], eqBandQ, 6.0);
    EXPECT_NEAR (TubevaneTest::db (Biquad::magnitudeAt (top, 44100.0, 16000.0)), 6.0, 1.0e-9);
}
