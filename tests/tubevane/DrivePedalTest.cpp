#include "effects/reamp/tubevane/DrivePedal.h"

#include "TubevaneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace Tubevane;

namespace
{
constexpr double rate = 192000.0; // the pedal runs at the oversampled rate

RigSnapshot pedalValues (float drive, float tone, float levelDb)
{
    auto values = defaultRigSnapshot();
    values[Row::pedalDrive] = drive;
    values[Row::pedalTone] = tone;
    values[Row::pedalLevel] = levelDb;
    return values;
}

/** A one-pole's response written out from its difference equation s += (x - s) c. */
std::complex<double> onePoleLowPass (double corner, double hz)
{
    const auto c = 1.0 - std::exp (-TubevaneTest::twoPi * std::min (corner, 0.45 * rate) / rate);
    const auto z1 = std::polar (1.0, -TubevaneTest::twoPi * hz / rate);
    return c / (1.0 - (1.0 - c) * z1);
}

/** The slope at 0 of each style's curve. */
double slopeAtZero (int style)
{
    switch (style)
    {
        case 1: return 1.0 / std::pow (1.0144, 1.5);
        case 2: return 0.63661975;
        case 3: return 1.6 / 0.5;
        default: return 1.0;
    }
}
} // namespace

TEST (TubevaneDrivePedal, EachStyleHasItsDriveSlopeAndInputCorner)
{
    struct Case
    {
        int style;
        float slope;
        double corner;
    };

    const Case cases[] = { { 0, 2.7f, 650.0 }, { 1, 1.2f, 90.0 }, { 2, 2.0f, 180.0 }, { 3, 4.0f, 350.0 } };

    for (const auto& c : cases)
    {
        for (const auto drive : { 0.0f, 2.0f, 10.0f })
        {
            DrivePedal pedal;
            pedal.configure (rate, pedalValues (drive, 10.0f, 6.0f), c.style);
            EXPECT_FLOAT_EQ (pedal.getDriveMultiplier(), c.slope * drive + 1.0f) << c.style;
            EXPECT_NEAR (pedal.getLevelGain(), std::pow (10.0, 6.0 / 20.0), 1.0e-6);
        }

        EXPECT_EQ (DrivePedal::inputCornerFor (c.style), c.corner);

        // Small signals: the pedal is input high-pass x drive x the curve's slope x tone low-pass x
        // DC blocker x level, each one-pole as its difference equation gives it.
        const auto drive = 3.0f;
        const auto tone = 4.0f;
        DrivePedal pedal;
        pedal.configure (rate, pedalValues (drive, tone, 0.0f), c.style);

        for (const auto hz : { c.corner / 2.0, c.corner, 1000.0, 5000.0 })
        {
            const auto n = (int) (rate * 0.5);
            const auto in = TubevaneTest::sine (n, hz, rate, 1.0e-5f);
            std::vector<float> out ((size_t) n);
            pedal.reset();

            for (int i = 0; i < n; ++i)
                out[(size_t) i] = pedal.processSample (in[(size_t) i], 0);

            const auto highPass = 1.0 - onePoleLowPass (c.corner, hz);
            const auto toneLowPass = onePoleLowPass (700.0 + 700.0 * tone, hz);
            const auto dcBlocker = 1.0 - onePoleLowPass (12.0, hz);
            const auto expected = std::abs (highPass * toneLowPass * dcBlocker) * (c.slope * drive + 1.0) * slopeAtZero (c.style);
            const auto measured = TubevaneTest::amplitudeAt (out, hz, rate, (size_t) n / 2) / 1.0e-5;
            EXPECT_NEAR (TubevaneTest::db (measured), TubevaneTest::db (expected), 0.05) << "style " << c.style << " at " << hz << " Hz";
        }
    }
}

TEST (TubevaneDrivePedal, MetalStaysWithin08AndSilenceStaysSilent)
{
    for (float u = -1000.0f; u <= 1000.0f; u += 0.37f)
    {
        const auto y = DrivePedal::shape (DrivePedal::metal, u);
        ASSERT_LE (std::abs (y), 0.8f) << u;
    }

    EXPECT_EQ (DrivePedal::shape (DrivePedal::metal, 1.0e6f), 0.8f);
    EXPECT_EQ (DrivePedal::shape (DrivePedal::metal, -1.0e6f), -0.8f);

    for (int style = 0; style < 4; ++style)
    {
        EXPECT_EQ (DrivePedal::shape (style, 0.0f), 0.0f) << style;

        // The curves rise through 0 and saturate.
        EXPECT_GT (DrivePedal::shape (style, 0.1f), 0.0f) << style;
        EXPECT_LT (DrivePedal::shape (style, -0.1f), 0.0f) << style;
        EXPECT_LT (std::abs (DrivePedal::shape (style, 50.0f)), 1.0f) << style;

        DrivePedal pedal;
        pedal.configure (rate, pedalValues (10.0f, 10.0f, 24.0f), style);

        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (pedal.processSample (0.0f, i % 2), 0.0f) << "style " << style;
    }

    // Blues is asymmetric: it clips one half earlier than the other.
    EXPECT_NE (DrivePedal::shape (DrivePedal::blues, 3.0f), -DrivePedal::shape (DrivePedal::blues, -3.0f));
}

TEST (TubevaneDrivePedal, WithoutDriveItStillShapesAndFiltersAndChannelsAreIndependent)
{
    DrivePedal pedal;
    pedal.configure (rate, pedalValues (0.0f, 0.0f, 0.0f), DrivePedal::overdrive);
    EXPECT_EQ (pedal.getDriveMultiplier(), 1.0f);

    // A loud 2 kHz tone: above the 700 Hz tone corner and through atan, it comes out quieter and bent.
    const auto n = (int) (rate * 0.25);
    const auto in = TubevaneTest::sine (n, 2000.0, rate, 4.0f);
    std::vector<float> left ((size_t) n), right ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = pedal.processSample (in[(size_t) i], 0);
        right[(size_t) i] = pedal.processSample (0.0f, 1);
    }

    EXPECT_LT (TubevaneTest::amplitudeAt (left, 2000.0, rate, (size_t) n / 2), 1.0);
    EXPECT_GT (TubevaneTest::thd (left, 2000.0, rate, (size_t) n / 2), 0.01);
    EXPECT_EQ (TubevaneTest::rms (right), 0.0); // channel 1 has its own states

    // Reconfiguring keeps the states; reset clears them.
    pedal.configure (rate, pedalValues (5.0f, 5.0f, 0.0f), DrivePedal::screamer);
    EXPECT_NE (pedal.processSample (0.0f, 0), 0.0f);
    pedal.reset();
    EXPECT_EQ (pedal.processSample (0.0f, 0), 0.0f);
}
