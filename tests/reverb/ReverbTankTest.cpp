#include "effects/timebased/reverb/DelayLine.h"
#include "effects/timebased/reverb/ReverbConfiguration.h"
#include "effects/timebased/reverb/ReverbTank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

using namespace Reverb;

namespace
{
constexpr double fs = 48000.0;
}

TEST (ReverbDelayLine, ReadsWholeAndFractionalDelaysAndNothingOlderThanItsWrites)
{
    DelayLine line;
    line.prepare (64);

    for (int i = 1; i <= 10; ++i)
        line.write ((float) i);

    EXPECT_EQ (line.read (0.5), 0.0f);
    EXPECT_EQ (line.read (1.0), 10.0f);
    EXPECT_EQ (line.read (3.0), 8.0f);
    EXPECT_FLOAT_EQ (line.read (2.25), 0.75f * 9.0f + 0.25f * 8.0f);
    EXPECT_EQ (line.read (10.0), 1.0f);
    EXPECT_FLOAT_EQ (line.read (10.5), 0.5f);
    EXPECT_EQ (line.read (11.0), 0.0f);
    EXPECT_EQ (line.read (1000.0), 0.0f);

    line.clear();
    EXPECT_EQ (line.read (1.0), 0.0f);
}

TEST (ReverbDelayLine, StoresNonFiniteSamplesAsZero)
{
    DelayLine line;
    line.prepare (16);
    line.write (std::numeric_limits<float>::quiet_NaN());
    line.write (std::numeric_limits<float>::infinity());
    EXPECT_EQ (line.read (1.0), 0.0f);
    EXPECT_EQ (line.read (2.0), 0.0f);
}

TEST (ReverbConfigurationTable, RoomAtHalfSizeHasTheTabledLengthsTapsAndCoefficients)
{
    const auto c = makeReverbConfiguration (room, 50, fs);
    EXPECT_EQ (c.lineLengths[0], 674.0);
    EXPECT_EQ (c.lineLengths[15], 3921.0);
    EXPECT_EQ (c.earlyTapsLeft[0], 153.0);
    EXPECT_EQ (c.earlyTapsLeft[11], 4512.0);
    EXPECT_EQ (c.earlyTapsRight[0], 157.0);
    EXPECT_EQ (c.earlyTapsRight[11], 4652.0);
    EXPECT_EQ (c.allpassCount, 3);
    EXPECT_EQ (c.allpassLengths[0], 64.0);
    EXPECT_EQ (c.allpassLengths[1], 103.0);
    EXPECT_EQ (c.allpassLengths[2], 182.0);
    EXPECT_NEAR (c.dampingCoefficient, 0.23274f, 1e-5f);
    EXPECT_NEAR (c.decayExponents[0], -std::log (1000.0) * 674.0 / fs, 1e-12);
    EXPECT_EQ (c.character, room);
    EXPECT_EQ (c.sizeIndex, 50);
}

TEST (ReverbConfigurationTable, LargestHallFitsItsLines)
{
    const auto c = makeReverbConfiguration (hall, 100, fs);
    EXPECT_EQ (c.lineLengths[15], 17629.0);
    EXPECT_LT (c.lineLengths[15], (int) (0.42 * fs) + 8);
    EXPECT_EQ (c.earlyTapsRight[11], 18213.0);
    EXPECT_LT (c.earlyTapsRight[11] * 1.017, (int) (0.5 * fs) + 8);
    EXPECT_EQ (c.allpassCount, 5);
}

TEST (ReverbConfigurationTable, SmallestPlateUsesAllSixAllpasses)
{
    const auto c = makeReverbConfiguration (plate, 0, fs);
    EXPECT_EQ (c.lineLengths[0], 140.0);
    EXPECT_EQ (c.allpassCount, 6);
    const std::array<double, 6> expected { 17, 33, 44, 60, 90, 117 };
    EXPECT_EQ (c.allpassLengths, expected);
}

TEST (ReverbConfigurationTable, EarlyGainsFallGeometricallyAndSumToNineTenths)
{
    for (int character = 0; character < numCharacters; ++character)
    {
        const auto c = makeReverbConfiguration (character, 50, fs);
        EXPECT_NEAR (std::accumulate (c.earlyGains.begin(), c.earlyGains.end(), 0.0f), 0.9f, 1e-6f);
    }

    const auto roomGains = makeReverbConfiguration (room, 0, fs).earlyGains;
    EXPECT_NEAR (roomGains[0], 0.20858f, 1e-5f);
    EXPECT_NEAR (roomGains[1], 0.16269f, 1e-5f);
    EXPECT_NEAR (roomGains[2], 0.12690f, 1e-5f);
}

TEST (ReverbConfigurationTable, DampingCornerIsLimitedToFourTenthsOfTheRate)
{
    const auto corner = [] (double g) { return g / (1.0 - g); }; // tan (pi fc / fs)
    const struct { int character; double rate, cornerHz; } cases[] = {
        { plate, 192000.0, 6000.0 }, { room, 48000.0, 4500.0 }, { hall, 48000.0, 3500.0 },
        { room, 8000.0, 3200.0 }, { plate, 8000.0, 3200.0 }, { hall, 8000.0, 3200.0 },
    };

    for (const auto& c : cases)
    {
        const auto g = (double) makeReverbConfiguration (c.character, 50, c.rate).dampingCoefficient;
        EXPECT_NEAR (std::atan (corner (g)) * c.rate / 3.141592653589793, c.cornerHz, 0.01) << c.character << " @ " << c.rate;
    }
}

TEST (ReverbConfigurationTable, TableIsCharacterMajorForEverySize)
{
    ConfigurationTable table;
    table.build (fs);

    for (int c = 0; c < numCharacters; ++c)
        for (int k : { 0, 37, 100 })
        {
            EXPECT_EQ (table.get (c, k).character, c);
            EXPECT_EQ (table.get (c, k).sizeIndex, k);
        }
}

namespace
{
/** A Room tank at size 50 prepared at 48 kHz. */
struct TankRig
{
    ReverbTank tank;

    TankRig()
    {
        tank.prepare (fs);
        tank.setConfiguration (makeReverbConfiguration (room, 50, fs));
    }

    std::pair<float, float> step (float left, float right, float balance, float decay = 1.5f, float damping = 0.5f)
    {
        float l = 0.0f, r = 0.0f;
        tank.process (l, r, left, right, decay, damping, 0.15f, fs, balance);
        return { l, r };
    }
};
}

TEST (ReverbTank, SilenceInGivesExactSilenceOut)
{
    TankRig rig;

    for (int i = 0; i < 10000; ++i)
    {
        const auto [l, r] = rig.step (0.0f, 0.0f, 0.6f);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
}

TEST (ReverbTank, FirstEarlyReflectionArrivesAfterTheFirstTap)
{
    TankRig rig;
    constexpr float balance = 0.6f;
    const auto expected = (1.0f - balance) * rig.tank.getConfiguration().earlyGains[0] * 0.8f;

    auto [first, unused] = rig.step (1.0f, 0.0f, balance);
    ASSERT_EQ (first, 0.0f);

    for (int n = 1; n < 153; ++n)
    {
        const auto [l, r] = rig.step (0.0f, 0.0f, balance);
        ASSERT_EQ (l, 0.0f) << n;
    }

    const auto [l, r] = rig.step (0.0f, 0.0f, balance);
    EXPECT_FLOAT_EQ (l, expected);
}

TEST (ReverbTank, DecayGainsLoseSixtyDecibelsInTheDecayTime)
{
    TankRig rig;
    rig.step (0.0f, 0.0f, 0.6f, 1.5f, 1.0f);
    EXPECT_NEAR (rig.tank.getLowGain (0), 0.9374f, 1e-4f);
    EXPECT_NEAR (rig.tank.getHighGain (0), std::exp (-std::log (1000.0) * 674.0 / fs / 0.15), 1e-6);

    TankRig shortest;
    shortest.step (0.0f, 0.0f, 0.6f, 0.2f, 1.0f);
    EXPECT_NEAR (shortest.tank.getHighGain (0), std::exp (-std::log (1000.0) * 674.0 / fs / 0.02), 1e-6);
}

TEST (ReverbTank, ClearSilencesARingingTank)
{
    TankRig rig;
    rig.step (1.0f, 1.0f, 1.0f);

    for (int i = 0; i < 5000; ++i)
        rig.step (0.0f, 0.0f, 1.0f);

    rig.tank.clear();
    for (int i = 0; i < 5000; ++i)
    {
        const auto [l, r] = rig.step (0.0f, 0.0f, 1.0f);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
}
