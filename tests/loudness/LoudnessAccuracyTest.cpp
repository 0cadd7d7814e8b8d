// Accuracy against the EBU Tech 3341 and Tech 3342 test signals, generated here.

#include "MeterRig.h"

#include <gtest/gtest.h>

#include <vector>

using LoudnessTest::MeterRig;

namespace
{
struct Segment
{
    double dbfs;
    double seconds;
};

struct SequenceCase
{
    const char* name;
    std::vector<Segment> segments;
    float expected;
};

// Plays the segments back to back into one rig with no reset between, so gating and range see the
// whole sequence.
void play (MeterRig& rig, const std::vector<Segment>& segments)
{
    for (const auto& s : segments)
        rig.sine (s.dbfs, s.seconds);
}
}

TEST (LoudnessAccuracy, SteadySinesReadTheirLevelInEveryWindow)
{
    for (const double level : { -23.0, -33.0 })
    {
        SCOPED_TRACE (level);
        MeterRig rig;
        // 20 s is far longer than the 3 s short-term window, so even the slowest window holds
        // nothing but the steady tone.
        rig.sine (level, 20.0);

        EXPECT_NEAR (rig.momentary(), level, 0.1);
        EXPECT_NEAR (rig.shortTerm(), level, 0.1);
        EXPECT_NEAR (rig.integrated(), level, 0.1);
    }
}

TEST (LoudnessAccuracy, SteppedSequencesGateToTheirIntegratedLoudness)
{
    // The relative gate lies 10 LU under the mean of what passes the absolute gate at -70. In the
    // first case that mean is about -24.2, so the gate at -34.2 drops the -36 parts and leaves
    // -23. In the second, -72 already falls to the absolute gate. In the third nothing is gated,
    // and the energies average to -23.
    const std::vector<SequenceCase> cases {
        { "-36/-23/-36", { { -36, 10 }, { -23, 60 }, { -36, 10 } }, -23.0f },
        { "-72/-36/-23/-36/-72", { { -72, 10 }, { -36, 10 }, { -23, 60 }, { -36, 10 }, { -72, 10 } }, -23.0f },
        { "-26/-20/-26", { { -26, 20 }, { -20, 20.1 }, { -26, 20 } }, -23.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MeterRig rig;
        play (rig, c.segments);
        EXPECT_NEAR (rig.integrated(), c.expected, 0.1);
    }
}

TEST (LoudnessAccuracy, AlternatingLevelsHoldShortTermAndMomentaryAtTheirMean)
{
    struct Case { const char* name; double loud, quiet; int repeats; bool shortTerm; };
    // One loud and one quiet part together last exactly one window, 3 s or 0.4 s. Wherever the
    // window lies it holds a whole period, with a mean energy of (1.34 * 0.01 + 1.66 * 0.001) / 3
    // = 0.00502, or -23 dB.
    const Case cases[] {
        { "1.34 s at -20, 1.66 s at -30: short-term", 1.34, 1.66, 5, true },
        { "0.18 s at -20, 0.22 s at -30: momentary", 0.18, 0.22, 25, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MeterRig rig;
        const auto settle = c.loud + c.quiet;
        double elapsed = 0.0;
        float worst = 0.0f;

        for (int i = 0; i < c.repeats; ++i)
        {
            for (const auto& [level, seconds] : { std::pair { -20.0, c.loud }, std::pair { -30.0, c.quiet } })
            {
                // The callback reads the meter after each chunk, so the worst deviation covers the
                // whole run and not just its end.
                rig.sine (level, seconds, 1000.0, [&]
                {
                    elapsed += MeterRig::chunk / rig.sampleRate;
                    const auto value = c.shortTerm ? rig.shortTerm() : rig.momentary();

                    // During the first period the window isn't full yet; the extra 0.1 s leaves a
                    // margin after it.
                    if (elapsed > settle + 0.1)
                        worst = std::max (worst, std::abs (value + 23.0f));
                });
            }
        }

        EXPECT_LE (worst, 0.1f);
    }
}

TEST (LoudnessAccuracy, TruePeakOfInterSampleSinesIsWithinTolerance)
{
    struct Case { const char* name; double frequency, phaseDegrees, levelDbtp; };
    // The phases decide how far the samples miss the crest. At fs/4 and 45 degrees each sample
    // sits at 0.707 of it, so a plain sample peak would read 3 dB low; at 0 degrees the samples
    // hit the crest.
    const Case cases[] {
        { "fs/4, 0 degrees", 12000.0, 0.0, -6.0 },
        { "fs/4, 45 degrees", 12000.0, 45.0, -6.0 },
        { "fs/6, 60 degrees", 8000.0, 60.0, -6.0 },
        { "fs/8, 67.5 degrees", 6000.0, 67.5, -6.0 },
        { "fs/4, 45 degrees, over full scale", 12000.0, 45.0, 3.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MeterRig rig;
        rig.phase = c.phaseDegrees * juce::MathConstants<double>::pi / 180.0;
        // The onset of a sine is a step whose interpolation overshoots; read the steady tone.
        rig.sine (c.levelDbtp, 0.5, c.frequency);
        // Drops the peak that the onset left behind, so the second sine alone decides the reading.
        rig.controls.resetPeakRequests += 1;
        rig.sine (c.levelDbtp, 1.0, c.frequency);

        EXPECT_LE (rig.truePeak(), c.levelDbtp + 0.2);
        EXPECT_GE (rig.truePeak(), c.levelDbtp - 0.4);
    }
}

TEST (LoudnessAccuracy, LoudnessRangeOfTheLevelStepSignals)
{
    // The range also has a relative gate, 20 LU under the mean. In the last case the mean is about
    // -26.7, so -50 falls below the gate at -46.7 and the range runs from -35 to -20. In the third
    // the gate is near -43 and -40 still counts.
    const std::vector<SequenceCase> cases {
        { "-20/-30", { { -20, 20 }, { -30, 20 } }, 10.0f },
        { "-20/-15", { { -20, 20 }, { -15, 20 } }, 5.0f },
        { "-40/-20", { { -40, 20 }, { -20, 20 } }, 20.0f },
        { "-50/-35/-20/-35/-50", { { -50, 20 }, { -35, 20 }, { -20, 20 }, { -35, 20 }, { -50, 20 } }, 15.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MeterRig rig;
        play (rig, c.segments);
        EXPECT_NEAR (rig.range(), c.expected, 1.0);
    }
}

TEST (LoudnessAccuracy, MonoReadsThreeDecibelsBelowTheSameSineOnBothChannels)
{
    MeterRig stereo (48000.0, 2), mono (48000.0, 1);
    stereo.sine (-20.0, 10.0);
    mono.sine (-20.0, 10.0);

    // Loudness sums the energy of the channels, so one channel instead of two halves it: 10 *
    // log10 (2) = 3.01 dB.
    EXPECT_NEAR (mono.momentary(), stereo.momentary() - 3.01f, 0.02);
    EXPECT_NEAR (mono.shortTerm(), stereo.shortTerm() - 3.01f, 0.02);
    EXPECT_NEAR (mono.integrated(), -23.0f, 0.1) << "integrated readings come in 0.1 LU histogram steps";
}

TEST (LoudnessAccuracy, OtherSampleRatesReadTheSameLevel)
{
    // The filters and block lengths depend on the sample rate, so each rate gets a rig of its own
    // and must read the same level.
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        MeterRig rig (rate);
        rig.sine (-23.0, 10.0);
        EXPECT_NEAR (rig.integrated(), -23.0f, 0.1);
        EXPECT_NEAR (rig.momentary(), -23.0f, 0.1);
    }
}
