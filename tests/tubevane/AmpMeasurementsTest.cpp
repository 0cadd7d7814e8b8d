// What each amp model does to guitar- and bass-like material, measured at the 4 x 48 kHz rate the
// amplifier runs at by default: level, distortion of a held note and the tilt it gives the
// spectrum. The figures are printed; the checks are the ones a player would notice.

#include "effects/reamp/tubevane/AmpCircuit.h"

#include "TubevaneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tubevane;

namespace
{
constexpr double rate = 192000.0;

std::vector<float> through (const RigSnapshot& values, const std::vector<float>& input)
{
    AmpCircuit circuit;
    circuit.prepare (TubevaneTest::shaperTables(), rate);
    circuit.configure (values, (int) values[Row::topology], (int) values[Row::position]);
    std::vector<float> out (input.size());

    for (size_t i = 0; i < input.size(); ++i)
        out[i] = circuit.processSample (input[i], 0);

    return out;
}

struct Figures
{
    double gainDb, tiltDbPerOctave, chordPeak;
    double thdQuietPercent, thdPercent; // a held 110 Hz note at -40 and -20 dBFS
    double levelRiseDb;                 // how much louder the output gets for that 20 dB
    double sagDb;                       // a loud held note with full sag against none
};

double levelOf (const std::vector<float>& v) { return TubevaneTest::rms (v, (size_t) (0.3 * rate)); }

/** One model on a strummed chord at a DI's level (peak -6 dBFS) and on a held A (110 Hz). */
Figures measure (const RigSnapshot& values)
{
    Figures f {};
    const auto skip = (size_t) (0.1 * rate);

    const auto chord = TubevaneTest::strum (rate, 1.0, 0.5f);
    const auto chordOut = through (values, chord);
    f.gainDb = TubevaneTest::db (TubevaneTest::rms (chordOut, skip) / TubevaneTest::rms (chord, skip));

    const auto inBands = TubevaneTest::octaveBandsDb (chord, rate, skip);
    const auto outBands = TubevaneTest::octaveBandsDb (chordOut, rate, skip);
    std::vector<double> difference (inBands.size());

    for (size_t i = 0; i < inBands.size(); ++i)
        difference[i] = outBands[i] - inBands[i];

    f.tiltDbPerOctave = TubevaneTest::tiltDbPerOctave (difference);

    for (const auto y : chordOut)
    {
        EXPECT_TRUE (std::isfinite (y));
        f.chordPeak = std::max (f.chordPeak, (double) std::abs (y));
    }

    const auto n = (int) (rate * 0.6);
    const auto from = (size_t) (0.3 * rate);
    const auto quiet = through (values, TubevaneTest::sine (n, 110.0, rate, 0.01f));
    const auto held = through (values, TubevaneTest::sine (n, 110.0, rate, 0.1f));
    f.thdQuietPercent = 100.0 * TubevaneTest::thd (quiet, 110.0, rate, from);
    f.thdPercent = 100.0 * TubevaneTest::thd (held, 110.0, rate, from);
    f.levelRiseDb = TubevaneTest::db (levelOf (held) / levelOf (quiet));

    auto sagging = values;
    sagging[Row::sag] = 100.0f;
    auto stiff = values;
    stiff[Row::sag] = 0.0f;
    const auto loud = TubevaneTest::sine (n, 110.0, rate, 0.5f);
    f.sagDb = TubevaneTest::db (levelOf (through (sagging, loud)) / levelOf (through (stiff, loud)));
    return f;
}
} // namespace

TEST (TubevaneAmpMeasurements, EachModelOnAStrumAndAHeldNote)
{
    for (int model = 0; model < 7; ++model)
    {
        const auto f = measure (ampModelDefaults (model));
        const auto name = ampModelName (model);
        std::printf ("[ figures  ] %-16.*s chord: gain %+5.1f dB, tilt %+5.2f dB/oct, peak %6.3f | 110 Hz: THD %5.2f %% at -40 dBFS, "
                     "%5.2f %% at -20 dBFS, +20 dB in gives %+5.1f dB out | full sag on a loud note %+5.1f dB\n",
                     (int) name.size(), name.data(), f.gainDb, f.tiltDbPerOctave, f.chordPeak, f.thdQuietPercent, f.thdPercent,
                     f.levelRiseDb, f.sagDb);

        EXPECT_GT (f.gainDb, -20.0) << name;
        EXPECT_LT (f.sagDb, -0.5) << name << ": a sagging supply takes level from a loud note";

        const auto topology = (int) ampModelDefaults (model)[Row::topology];

        if (topology >= 3 && topology <= 5)
        {
            // The high-gain models distort even a quiet note and hold their level like a compressor.
            EXPECT_GT (f.thdQuietPercent, 5.0) << name;
            EXPECT_LT (f.levelRiseDb, 6.0) << name;
        }
        else if (model == 0 || model == 6)
        {
            // The bass models stay clean and linear at a quiet level.
            EXPECT_LT (f.thdQuietPercent, 1.0) << name;
            EXPECT_GT (f.levelRiseDb, 17.0) << name;
        }
    }
}

TEST (TubevaneAmpMeasurements, MoreDriveMeansMoreDistortion)
{
    auto values = ampModelDefaults (5);
    double previous = -1.0;

    for (const auto drive : { 1.0f, 3.0f, 5.4f, 8.0f, 10.0f })
    {
        values[Row::preDrive] = drive;
        const auto note = TubevaneTest::sine ((int) (rate * 0.5), 110.0, rate, 0.05f);
        const auto out = through (values, note);
        const auto thd = 100.0 * TubevaneTest::thd (out, 110.0, rate, (size_t) (0.25 * rate));
        std::printf ("[ figures  ] Petrol Heavy at preDrive %4.1f: THD %6.2f %% of a 110 Hz note at -26 dBFS\n", drive, thd);
        EXPECT_GT (thd, previous) << drive;
        previous = thd;
    }
}
