// The amplifier against a second implementation written here from the circuit's description
// step by step, in double precision throughout, sharing no code with it: its own triode tables
// (another solver, another way to the local-feedback curves), its own filter sections, a tone
// stack solved by elimination with pivoting every sample, its own constant tables.

#include "effects/reamp/tubevane/AmpCircuit.h"

#include "TubevaneTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

using namespace Tubevane;

namespace
{
constexpr double pi = 3.14159265358979323846;

//==============================================================================
struct RefTables
{
    // Tables 0 to 3 hold the plain curves at four biases, tables 4 to 7 the same curves with local
    // feedback, so adding 4 to an index picks the feedback version.
    std::array<std::vector<double>, 8> t;

    // Spreads the 4097 points evenly over -12 to 12: point 0 is -12, point 2048 is 0 and point
    // 4096 is 12.
    static double input (int j) { return -12.0 + 24.0 * j / 4096.0; }

    // Finds the plate voltage at which the current through the 1.0e5 load and the voltage itself
    // add up to 300. At 0 the balance is -300 and at 300 it cannot be negative, so the root lies
    // between the two ends for any grid voltage.
    static double plate (double in, double bias)
    {
        const auto vg = in - bias;
        const auto balance = [vg] (double ep) {
            const auto z = 600.0 * (0.01 + vg / std::sqrt (300.0 + ep * ep));
            // Above 40 the logarithm differs from z by less than 1e-17, which a double next to 40
            // cannot hold, so the exponential can be left out.
            const auto s = z > 40.0 ? z : std::log (1.0 + std::exp (z));
            // The current follows a power of 1.4, which gives NaN for a negative base, so the base
            // is held at zero or above.
            const auto e1 = std::max (ep / 600.0 * s, 0.0);
            return 2.0 * std::pow (e1, 1.4) / 1060.0 * 1.0e5 + ep - 300.0;
        };
        double lo = 0.0, hi = 300.0;
        // After 64 halvings the interval is down to the resolution of a double, so the result
        // carries no solver error worth counting.
        for (int i = 0; i < 64; ++i)
        {
            const auto m = 0.5 * (lo + hi);
            if (balance (m) > 0.0)
                hi = m;
            else
                lo = m;
        }
        return 0.5 * (lo + hi);
    }

    // Reads table k with linear interpolation and holds the end values outside -12 to 12.
    double read (int k, double x) const
    {
        x = std::min (12.0, std::max (-12.0, x));
        const auto p = (x + 12.0) * 4096.0 / 24.0;
        // At x = 12 the position is 4096. Capping the index at 4095 keeps the neighbour i + 1
        // inside the table, and the fraction of 1 then yields the last entry.
        const auto i = std::min (4095, (int) std::floor (p));
        return t[(size_t) k][(size_t) i] + (t[(size_t) k][(size_t) i + 1] - t[(size_t) k][(size_t) i]) * (p - i);
    }

    RefTables()
    {
        const double biases[] = { 1.5, 1.8, 3.1, 2.1 };

        for (int k = 0; k < 4; ++k)
        {
            t[(size_t) k].resize (4097);
            // The plate voltage without signal is subtracted, so each plain table is 0 at input 0.
            // A higher input lowers the plate, which makes the curve rise; run turns the sign
            // afterwards.
            const auto rest = plate (0.0, biases[k]);
            for (int j = 0; j <= 4096; ++j)
                t[(size_t) k][(size_t) j] = (rest - plate (input (j), biases[k])) / 100.0;
        }

        // y = T(x - 1.2 y), solved per point by bisection on y over the plain curve.
        for (int k = 0; k < 4; ++k)
        {
            // The plain tables have to be complete by now, because read interpolates in them.
            t[(size_t) k + 4].resize (4097);
            for (int j = 0; j <= 4096; ++j)
            {
                const auto x = input (j);
                // The feedback curve cannot leave the range of the plain one, so its first and
                // last entries bracket y.
                double lo = t[(size_t) k][0], hi = t[(size_t) k][4096];
                for (int i = 0; i < 60; ++i)
                {
                    const auto y = 0.5 * (lo + hi);
                    // The left side grows with y while the curve on the right falls, so the two
                    // cross once and the comparison tells which half to keep.
                    if (y > read (k, x - 1.2 * y))
                        hi = y;
                    else
                        lo = y;
                }
                t[(size_t) k + 4][(size_t) j] = 0.5 * (lo + hi);
            }
        }
    }
};

const RefTables& refTables()
{
    // Built on the first call and shared by all reference amplifiers after that, since solving the
    // eight tables by bisection is slow.
    static const auto tables = std::make_unique<RefTables>();
    return *tables;
}

//==============================================================================
/** A second-order section in direct form I, double throughout. */
struct RefSection
{
    // These defaults let the signal pass unchanged until set is called.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double run (double x)
    {
        // Uses the old history; the shifts below must then move the older value first, or x1 and
        // y1 would overwrite what x2 and y2 need.
        const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // Divides by d0 so that run needs no division. The history is left alone, so changing the
    // coefficients does not restart the section.
    void set (double n0, double n1, double n2, double d0, double d1, double d2)
    {
        b0 = n0 / d0;
        b1 = n1 / d0;
        b2 = n2 / d0;
        a1 = d1 / d0;
        a2 = d2 / d0;
    }

    // The gain at f is a squared: 20 dB gives a = 3.162 and a gain of 10. With 0 dB, a is 1 and
    // numerator and denominator are equal, so the section does nothing.
    void peak (double rate, double f, double q, double db)
    {
        // Near half the sample rate the section turns into a plain pass-through, where the shelves
        // and the band-pass move their frequency down to the limit instead.
        if (f >= 0.45 * rate)
        {
            set (1, 0, 0, 1, 0, 0);
            return;
        }
        const auto w = 2 * pi * f / rate, a = std::pow (10.0, db / 40), alpha = std::sin (w) / (2 * q);
        set (1 + alpha * a, -2 * std::cos (w), 1 - alpha * a, 1 + alpha / a, -2 * std::cos (w), 1 - alpha / a);
    }

    // The far end of the shelf has the gain a squared and the other end stays at 1. The high and
    // the low form are mirror images, with the signs of the cosine terms changed.
    void shelf (double rate, double f, double db, bool high)
    {
        const auto w = 2 * pi * std::min (f, 0.45 * rate) / rate, a = std::pow (10.0, db / 40), cw = std::cos (w);
        const auto beta = std::sqrt (2 * a) * std::sin (w);
        if (high)
            set (a * ((a + 1) + (a - 1) * cw + beta), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - beta),
                 (a + 1) - (a - 1) * cw + beta, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - beta);
        else
            set (a * ((a + 1) - (a - 1) * cw + beta), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - beta),
                 (a + 1) + (a - 1) * cw + beta, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - beta);
    }

    // The gain at f is 1 whatever q is, so q only sets the width.
    void bandPass (double rate, double f, double q)
    {
        const auto w = 2 * pi * std::min (f, 0.45 * rate) / rate, alpha = std::sin (w) / (2 * q);
        set (alpha, 0, -alpha, 1 + alpha, -2 * std::cos (w), 1 - alpha);
    }
};

struct RefPole
{
    double s = 0, c = 0;
    double lp (double x) { return s += (x - s) * c; }
    // Goes through lp and so advances the state. A pole may be asked for only one of the two per
    // sample, or it would move twice.
    double hp (double x) { return x - lp (x); }
};

// The limits keep the coefficient above 0 and below 1, so the pole stays stable. For 650 Hz at 192
// kHz it is about 0.021.
double corner (double f, double rate) { return 1 - std::exp (-2 * pi * std::min (std::max (f, 0.01), 0.45 * rate) / rate); }
// The coefficient of a smoother that covers about 63 percent of a step in t seconds. 4 ms at 192
// kHz gives roughly 1/768.
double timeCoefficient (double t, double rate) { return 1 - std::exp (-1 / (t * rate)); }

// Straight lines between the points, with the first and last values held outside. The positions
// must rise strictly, since the slope divides by their distance.
template <size_t N>
double lookupCurve (const double (&at)[N], const double (&value)[N], double x)
{
    if (x <= at[0])
        return value[0];
    for (size_t i = 1; i < N; ++i)
        if (x <= at[i])
            return value[i - 1] + (value[i] - value[i - 1]) * (x - at[i - 1]) / (at[i] - at[i - 1]);
    return value[N - 1];
}

//==============================================================================
struct RefTopology
{
    // The number of stages. Rows with fewer than six leave the rest of gain and coupling at zero,
    // and loops over the stages stop at n.
    int n;
    // The rows of the table are filled by position, so the order of these members must not change.
    // The six drive values belong to the knob positions 0, 1, 3, 5, 8 and 10 listed in configure.
    double gain[6], coupling[6], tightAdd, bleedHz, bleedBase, powerBase, outScale, trim, slewBase, drive[6];
    // Entry 0 of base and of each knob row is an overall level in dB; entries 1 to 5 go to the
    // five tone filters after the output stage.
    double base[6], knob[5][6], preAt[5], preLevel[5], powerLevel[3];
};

// Typed again from the circuit's description.
const RefTopology refTopologies[7] = {
    { 2, { 2.35, 3.0 }, { 12, 19 }, 32, 650, 0.1, 0.85, 0.48, 5, 18500, { 0, 3.2, 9.3, 12, 15, 17 },
      { 0.57, -4.62, 1.31, -5.51, 7.62, 15.57 },
      { { -0.29, -1.35, 0.11, 0.12, 0.27, -0.08 }, { -0.26, 0.23, -0.55, -1.06, 0.61, 0.74 }, { -0.11, 0.29, 0.08, -0.32, -0.76, -0.63 }, { 0.67, -0.62, -0.33, -0.13, -0.17, -0.79 }, { 0, 0, 0, 0, 0, 0 } },
      { 1, 1.8, 3, 8, 10 }, { 3.16, 0, -7.35, -8.43, -8.58 }, { 0, 0, 0 } },
    { 3, { 3.4, 4.2, 2.25 }, { 16, 38, 22 }, 57, 1150, 0.34, 0.58, 0.103, 14, 14500, { 0, 1.2, 3.2, 4.6, 7.1, 8.4 },
      { 1.32, -0.2, 0.86, -5.03, -2.56, 0.9 },
      { { -0.53, -0.91, 0.28, 0.27, 0.3, 0.14 }, { 0, 0, 0, 0, 0, 0 }, { -0.85, 0.2, -0.16, 0.27, 0.12, -0.69 }, { -0.04, -0.03, -0.02, 0.54, -0.52, -1.35 }, { 0, 0, 0, 0, 0, 0 } },
      { 1, 3, 6, 8, 10 }, { -9.83, -6.24, 0, 1.32, 1.05 }, { -2.16, 0, 5.49 } },
    { 4, { 3.4, 5.1, 4.9, 1.8 }, { 18, 65, 36, 19 }, 96, 730, 0.43, 0.55, 0.071, 12, 14000, { 0, 1, 3.4, 5, 9, 10.2 },
      { 3.71, -0.96, -3.47, -3.91, 3.6, 1.65 },
      { { -0.58, -1.25, 0.22, 0.4, 0.48, 0.04 }, { -0.49, 0.51, 0.03, -1.14, 0.53, 0.16 }, { -0.26, 0.26, 0.02, 0.23, -0.74, -0.58 }, { 0.09, -0.09, 0, 0.31, -0.54, -1.35 }, { 0, 0, 0, 0, 0, 0 } },
      { 1, 3, 5, 8, 10 }, { -0.85, 0.61, 0, 0.52, 0.52 }, { -5.59, 0, 3.11 } },
    { 5, { 3.0, 5.8, 4.4, 3.0, 1.7 }, { 14, 36, 34, 18, 12 }, 86, 460, 0.32, 0.5, 0.058, 27, 12500, { 2, 6.8, 9, 10.6, 12, 12.9 },
      { -4.01, 7.48, -0.22, -0.48, 6.26, 5.29 },
      { { -0.49, -1.23, 0.08, 0.29, 0.42, -0.01 }, { -0.44, 0.51, 0.05, -1.33, 0.53, 0.08 }, { -0.5, 0.47, 0.05, -0.06, -0.74, -0.25 }, { 0.37, -0.32, -0.38, 0.03, -0.38, -1.52 }, { 0, 0, 0, 0, 0, 0 } },
      { 1, 3, 5.7, 8, 10 }, { 0.24, -1.07, 0, 0.45, 0.18 }, { -7.06, 0, 6.42 } },
    { 5, { 3.2, 6.4, 4.7, 3.2, 1.75 }, { 18, 57, 52, 25, 13 }, 114, 820, 0.44, 0.64, 0.05, 12, 13500, { 2, 6.8, 9, 10.6, 12.2, 13 },
      { -1.08, 0.85, -1, -0.93, 3.16, 2.5 },
      { { -0.47, -0.78, 0.27, 0.12, 0.32, 0 }, { -0.34, 0.52, 0.27, -1.3, 0.53, 0.15 }, { -0.23, 0.29, 0.09, 0.36, -0.79, -0.4 }, { 0.37, -0.32, -0.29, 0.47, -0.25, -1.14 }, { 0.08, 0.35, -0.03, -0.16, -0.14, -0.02 } },
      { 1, 3, 5.4, 8, 10 }, { -2.94, -0.61, 0, 0.45, 0.26 }, { -5.81, 0, 2.48 } },
    { 6, { 3.3, 6.4, 5.6, 3.4, 2.4, 1.7 }, { 15, 44, 45, 24, 16, 12 }, 100, 720, 0.35, 0.67, 0.051, 20, 13800, { 3, 8.4, 10, 10.8, 12, 13.2 },
      { -2.3, 4.16, -0.17, -0.8, 2, 3.72 },
      { { -0.57, -1.08, 0.14, 0.38, 0.43, 0.04 }, { -0.47, 0.48, 0.34, -1.2, 0.56, 0.15 }, { -0.23, 0.21, -0.07, 0.44, -0.79, -0.39 }, { 0.21, -0.22, -0.22, 0.43, -0.42, -1.23 }, { 0, 0, 0, 0, 0, 0 } },
      { 1, 3, 7, 8, 10 }, { -3.35, -2.77, 0, 0.21, 0.34 }, { -6.42, 0, 4.59 } },
    { 3, { 3.3, 3.8, 2.0 }, { 5, 9, 8 }, 20, 360, 0.07, 1.0, 0.125, 13, 12000, { 0, 2.4, 5.2, 7.8, 10.4, 12 },
      { -2.09, 2.06, 3.44, -0.96, 0.78, 4.71 },
      { { -0.12, -0.09, 0.18, -0.05, 0.09, 0.03 }, { 0.09, -0.01, 0.05, -1.41, 0.46, -0.24 }, { 0.71, -0.75, -0.56, 0.51, -0.36, -0.47 }, { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 } },
      { 1, 2.5, 3, 8, 10 }, { -3.86, 0, 0.67, 5.88, 6.28 }, { 0, 0, 0 } },
};

/** The tone network solved afresh each sample: G v = r by elimination with partial pivoting. */
struct RefToneStack
{
    // The conductance matrix stays fixed between calls of configure. The node voltages in v carry
    // over from sample to sample and are the memory of the capacitors.
    double g[5][5] {};
    double v[5] {};
    double gc1 = 0, gl = 0, gm = 0, gin = 0, previous = 0;

    void configure (double rate, double low, double mid, double high, double lowHz, double midHz, double highHz, int topology)
    {
        gin = 1.0 / (topology == 0 ? 68000.0 : topology == 1 ? 47000.0 : 33000.0);
        // A capacitor becomes a conductance of rate times capacitance. The value scales with the
        // inverse of the chosen frequency: at 3500 Hz it is the nominal 470e-12, at 7000 Hz half
        // of that.
        gc1 = rate * 470e-12 * 3500 / highHz;
        gl = rate * 22e-9 * 100 / lowHz;
        gm = rate * 22e-9 * 750 / midHz;
        // The knobs use the middle half of each track: 0 gives 0.25, 5 gives 0.5 and 10 gives
        // 0.75.
        const auto t = high * 0.05 + 0.25, b = low * 0.05 + 0.25, m = mid * 0.05 + 0.25;
        // The extra 1000 in each resistance keeps it away from zero. The low control follows the
        // square of its position.
        const auto gt1 = 1 / ((1 - t) * 500000 + 1000), gt2 = 1 / (t * 500000 + 1000), gb = 1 / (b * b * 1e6 + 1000), gmid = 1 / (m * 25000 + 1000);
        // Each diagonal entry is the sum of the conductances at that node and each other entry the
        // negative one between two nodes, so the matrix is symmetric. A new link has to be entered
        // in all four places.
        const double rows[5][5] = { { gl + gm + gin, 0, -gl, -gm, 0 },
                                    { 0, gc1 + gt1, 0, 0, -gt1 },
                                    { -gl, 0, gl + gt2 + gb, -gb, -gt2 },
                                    { -gm, 0, -gb, gb + gm + gmid, 0 },
                                    { 0, -gt1, -gt2, 0, gt1 + gt2 + 1e-6 } };
        std::copy (&rows[0][0], &rows[0][0] + 25, &g[0][0]);
    }

    double run (double x)
    {
        // The currents that the two capacitors remember, taken from the node voltages of the last
        // sample. They must be read before the back substitution overwrites v.
        const auto hl = gl * (v[0] - v[2]), hm = gm * (v[0] - v[3]);
        double a[5][6];
        // The second entry belongs to the capacitor between the input and node 1, so it needs the
        // last input as well as the last voltage.
        const double r[5] = { x * gin + hl + hm, (x + v[1] - previous) * gc1, -hl, -hm, 0 };
        for (int i = 0; i < 5; ++i)
        {
            for (int j = 0; j < 5; ++j)
                a[i][j] = g[i][j];
            a[i][5] = r[i];
        }
        for (int p = 0; p < 5; ++p)
        {
            int best = p;
            // Picks the largest entry in the column as the pivot, which keeps rounding errors
            // small when conductances differ by orders of magnitude.
            for (int i = p + 1; i < 5; ++i)
                if (std::abs (a[i][p]) > std::abs (a[best][p]))
                    best = i;
            // The right-hand side in column 5 has to move along with its row.
            for (int j = 0; j < 6; ++j)
                std::swap (a[p][j], a[best][j]);
            for (int i = p + 1; i < 5; ++i)
            {
                const auto f = a[i][p] / a[p][p];
                for (int j = p; j < 6; ++j)
                    a[i][j] -= f * a[p][j];
            }
        }
        // Works upwards from the last node, because each row needs the new voltages of the nodes
        // after it.
        for (int i = 4; i >= 0; --i)
        {
            double s = a[i][5];
            for (int j = i + 1; j < 5; ++j)
                s -= a[i][j] * v[j];
            v[i] = s / a[i][i];
        }
        previous = x;
        return 4 * v[4];
    }
};

/** The amplifier, one channel, from the description's steps. */
struct RefAmp
{
    // Settings.
    int T = 0, n = 2, slot = 1, pre = 0, power = 0, tx = 0;
    bool modern = false;
    // Values per stage: N is the share of highs added in front of the curve, D the depth of the
    // slow feedback from the stage's output, and E how strongly large jumps are slowed.
    double gain[6] {}, N[6] {}, D[6] {}, E[6] {};
    int table[6] {};
    double tightFactor = 1, modernGrid = 0.65, outGain = 1, bias = 0.5, headroom = 1, powerGain = 1, fb = 0, sagDepth = 0,
           sagRecovery = 0, sagAttack = 0, gridAttack = 0, gridRelease = 0, flux = 0, limiter = 0, presFb = 0, resFactor = 0,
           master = 0, bright = 0, txDrive = 0;

    // State.
    RefPole coupling[6], bleedPole[6], slew[6], gridFb[6];
    // Follows the signal's excursions above 1.2 and pushes the stage's working point down, quickly
    // on the way in and slowly on the way out.
    double gridBias[6] {};
    RefPole inBlock, brightPole, resSense, presSense, preBlock, outBlock, txBlock, txLow;
    RefToneStack stack;
    RefSection resPeak, resBand, presShelf, lowShelf, midPeak, highShelf, peak290, shelf4k, emphasis, deemphasis;
    // p is the last output of the power stage, taken before the presence and resonance filters. It
    // closes the feedback loop one sample late.
    double sag = 0, p = 0, fluxState = 0;
    // Must be set before configure, since the coefficients are computed from it.
    double rate = 192000;

    void configure (const RigSnapshot& v, int topology, int position)
    {
        const auto& row = refTopologies[topology];
        // Compares with the old topology, so it has to come before T is overwritten.
        const bool toClean = topology == 0 && T != 0;
        T = topology;
        n = row.n;
        // The stage in front of which the tone stack sits. Position 1 gives 1 for two or three
        // stages, 2 for four or five and 3 for six; position 2 gives n, which means after the last
        // stage.
        slot = position == 0 ? 1 : position == 1 ? (n / 2 < 2 ? 1 : n / 2) : n;
        pre = (int) v[Row::preStyle];
        power = (int) v[Row::powerStyle];
        tx = (int) v[Row::txStyle];

        const double preDrive = v[Row::preDrive], powerDrive = v[Row::powerDrive], tight = v[Row::tightness] * 0.01;
        modern = T == 3 || T == 4 || T == 5;
        modernGrid = T == 5 ? 0.95 : T == 3 ? 0.8 : 0.65;
        const auto H = modern ? 5.45 : 5.0;
        const double driveAt[6] = { 0, 1, 3, 5, 8, 10 };
        double curve[6];
        std::copy (row.drive, row.drive + 6, curve);
        // Topology 0 at a drive of 5.4 reads 12 + 3 * 0.4 / 3 = 12.4, so Gp is 7.4 and the factor
        // aG below is 2 to the power 3.848, about 14.4.
        const auto Gp = lookupCurve (driveAt, curve, preDrive) - H;
        const auto aG = std::pow (2.0, (modern ? 0.44 : 0.52) * Gp);
        const auto e2 = modern ? std::pow (2.0, 0.18 * Gp) : 1.0, e3 = modern ? std::pow (2.0, 0.26 * Gp) : 1.0;
        // The tightness works in proportion to the drive. Topology 5 with both at maximum gives 1
        // - 0.49 = 0.51, and a drive of 0 leaves the factor at 1.
        tightFactor = 1 - (T == 3 ? 0.27 : T == 5 ? 0.49 : 0.66) * tight * (preDrive * 0.1);
        outGain = std::pow (10.0, row.trim / 20) * row.outScale;

        const double styleGain[4] = { 0.8, 1.0, 1.05, 1.2 };
        for (int i = 0; i < n; ++i)
        {
            // The drive acts mainly on the second stage. The third and fourth get a smaller share,
            // and only in the modern topologies, where e2 and e3 differ from 1.
            gain[i] = i == 1 ? aG * styleGain[pre] * row.gain[1] : row.gain[i] * (i == 2 ? e2 : i == 3 ? e3 : 1.0);
            if (i == 2 && pre == 2)
                gain[i] *= 1.25;
            E[i] = modern && i >= n - 2 ? (T == 4 ? 0.9 : 1.55) : 0.0;
            N[i] = modern ? (i == 0 ? 0.14 : i == 1 ? row.bleedBase : 0.0) : row.bleedBase;
            D[i] = i == 1 || i == 2 ? 1.5 : 0.68;
            // Style 0 keeps table 0 in each stage before the offset of 4. Topology 5 with style 3
            // shows the other rules at work: its six stages use tables 0, 7, 2, 3, 1 and 7, where
            // both sevens are table 3 with local feedback.
            int k = 0;
            if (pre == 1)
                k = i == 0 ? 0 : 1;
            else if (pre == 2)
                k = i == 0 ? 0 : i == 1 ? 2 : 1;
            else if (pre == 3)
                k = i == 0 ? 0 : (i % 2 == 1 ? 3 : 1);
            if (T == 5 && pre == 3 && i == 2)
                k = 2;
            if (modern && (i == 1 || i == n - 1))
                k += 4;
            table[i] = k;
        }

        powerGain = row.powerBase * (modern ? 0.52 : 0.46) * std::pow (2.0, (modern ? 0.245 : 0.33) * powerDrive);

        double d = 0;
        if (T == 0)
        {
            const double at[5] = { 1, 1.8, 3, 5, 8 }, dv[5] = { 15.3, 15.3, 12.0, 7.0, 0 }, cv[5] = { -3.52, -6.32, -9.95, -6.63, 0 },
                         bv[5] = { 0.06, 0.21, -0.09, -3.81, 0 };
            d = preDrive > 8 ? 0 : lookupCurve (at, dv, preDrive);
            const auto C = preDrive > 8 ? 0 : lookupCurve (at, cv, preDrive);
            const auto B = preDrive > 8 ? 0 : lookupCurve (at, bv, preDrive);
            // U moves gain from the second stage to the power stage. Together with the output
            // factor the product is U * V / U * (B - C in dB), so small signals change by B dB
            // only, 0.06 dB at a drive of 1.
            const auto U = std::pow (10.0, (d / 15.3) * 8.94 / 20), V = std::pow (10.0, C / 20);
            powerGain *= U;
            gain[1] *= V / U;
            limiter = (d / 15.3) * 0.65;
            outGain *= std::pow (10.0, (B - C) / 20);
            // The two sections run in topology 0 only, so on entering it their history is from an
            // earlier stay and has to go. Their coefficients are set again just below.
            if (toClean)
            {
                emphasis = {};
                deemphasis = {};
            }
            // A peak of d and one of -d dB at the same place are exact inverses. What is boosted
            // in front of the limiter is taken back at the end of run.
            emphasis.peak (rate, 245, 0.45, d);
            deemphasis.peak (rate, 245, 0.45, -d);
        }

        const double biases[3] = { 0.52, 0.42, 0.36 }, headrooms[3] = { 1.55, 1.2, 0.9 };
        bias = biases[power];
        headroom = headrooms[power];
        fb = v[Row::feedback] * 0.0015 * (T == 1 ? 0.25 : T == 3 ? 0.5 : 1.0);
        presFb = (v[Row::presence] - 5) * 0.11;
        const auto presDb = (v[Row::presence] - 5) * 3.6;
        resFactor = v[Row::resonance] * 0.065;
        // The supply switch more than doubles the depth, from a factor of 0.65 to 1.35.
        sagDepth = v[Row::sag] * 0.006 * (v[Row::supply] > 0.5 ? 1.35 : 0.65);
        sagRecovery = timeCoefficient (v[Row::recovery] * 0.001, rate);
        sagAttack = timeCoefficient (0.004, rate);
        gridAttack = timeCoefficient (0.0015, rate);
        gridRelease = timeCoefficient (T == 3 ? 0.06 : 0.032, rate);
        const double fluxHz[3] = { 28, 45, 70 };
        flux = 1 - std::exp (-2 * pi * fluxHz[tx] / rate);
        // Below a drive of 1 the output fades out and reaches silence at 0. The power drive does
        // the same except in topologies 0 and 6.
        master = std::pow (10.0, v[Row::ampOutput] / 20) * std::min (1.0, std::max (0.0, preDrive))
                 * (T == 0 || T == 6 ? 1.0 : std::min (1.0, std::max (0.0, powerDrive)));
        // The bright switch loses its effect as the drive rises and does nothing at 10.
        bright = (1 - preDrive / 10) * v[Row::bright];
        txDrive = v[Row::txDrive] * 0.35 + 0.2;

        double voice[6];
        std::copy (row.base, row.base + 6, voice);
        const double knobs[5] = { v[Row::low], v[Row::mid], v[Row::high], v[Row::presence], v[Row::resonance] };
        // Each knob also shifts all six voicing values, by at most 4 steps from its middle, so
        // turning from 9 to 10 adds nothing here. Topology 0 with low at 3 changes entry 1 by -2 *
        // -1.35 = 2.7 dB.
        for (int k = 0; k < 5; ++k)
            for (int j = 0; j < 6; ++j)
                voice[j] += std::min (4.0, std::max (-4.0, knobs[k] - 5)) * row.knob[k][j];
        double preAt[5], preLevel[5], powerLevel[3];
        std::copy (row.preAt, row.preAt + 5, preAt);
        std::copy (row.preLevel, row.preLevel + 5, preLevel);
        std::copy (row.powerLevel, row.powerLevel + 3, powerLevel);
        const double powerAt[3] = { 2, 5, 8 };
        // The levels in dB are added first and limited once to 36 either way, then turned into a
        // factor.
        const auto L = std::min (36.0, std::max (-36.0, voice[0] + lookupCurve (preAt, preLevel, preDrive) + lookupCurve (powerAt, powerLevel, powerDrive)));
        outGain *= std::pow (10.0, L / 20);

        inBlock.c = corner (T == 6 ? 6 : 14, rate);
        brightPole.c = corner (1750, rate);
        for (int i = 0; i < n; ++i)
        {
            // The tightness raises the high-pass corner of the second stage alone. Topology 0 goes
            // from 19 to 51 Hz at full tightness.
            coupling[i].c = corner (row.coupling[i] + (i == 1 ? tight * row.tightAdd : 0), rate);
            bleedPole[i].c = corner (modern && i == 2 ? 230 : row.bleedHz, rate);
            double l;
            if (modern)
                l = i == 0 ? 2.4 : i == 2 ? 0.65 : i == n - 1 ? 1.05 - 0.04 * preDrive : 1.35;
            else
                l = i == 1 ? 0.78 : i == n - 1 ? 1.0 : 1.8;
            slew[i].c = corner (l * row.slewBase, rate);
            // Only the modern stages feed their output back, so the others leave these poles at
            // zero.
            if (modern)
                gridFb[i].c = corner (i == 2 ? 9 : i == 1 ? 17 : 24, rate);
        }
        preBlock.c = corner (T == 6 ? 7 : 18, rate);
        resSense.c = corner (v[Row::resHz], rate);
        presSense.c = corner (v[Row::presHz], rate);
        outBlock.c = corner (T == 6 ? 3 : 8, rate);
        txBlock.c = corner (tx == 0 ? (T == 6 ? 9 : 18) : tx == 1 ? 28 : 40, rate);
        txLow.c = corner (tx == 0 ? 18000 : tx == 1 ? 14000 : 10000, rate);
        // The more feedback there is, the less the shelf adds, as presence then also acts inside
        // the loop through presFb.
        presShelf.shelf (rate, v[Row::presHz], (1 - fb) * presDb, true);
        resPeak.peak (rate, v[Row::resHz], v[Row::resQ], v[Row::resonance] * 0.7 * (1 - fb));
        if (modern)
            resBand.bandPass (rate, v[Row::resHz], v[Row::resQ]);
        stack.configure (rate, v[Row::low], v[Row::mid], v[Row::high], v[Row::lowHz], v[Row::midHz], v[Row::highHz], T);
        // Knob and voicing add up in dB before the limit. The other four tone filters below get
        // their gains in a similar way, with peak290 and shelf4k driven by the voicing alone.
        lowShelf.shelf (rate, v[Row::lowHz] * 1.65, std::min (32.0, std::max (-32.0, (v[Row::low] - 5) * 2.3 + voice[1])), false);
        peak290.peak (rate, 290, 0.75, std::min (24.0, std::max (-24.0, voice[2])));
        midPeak.peak (rate, v[Row::midHz], 0.68, std::min (30.0, std::max (-30.0, (v[Row::mid] - 5) * 2.45 + voice[3])));
        highShelf.shelf (rate, v[Row::highHz] * 0.74, std::min (32.0, std::max (-32.0, (v[Row::high] - 5) * 2.15 + voice[4])), true);
        shelf4k.shelf (rate, 4200, std::min (28.0, std::max (-28.0, voice[5])), true);
    }

    double run (double x)
    {
        const auto& tables = refTables();
        // The factor is 2 dB of attenuation.
        x *= 0.7943282;
        x = inBlock.hp (x);

        for (int i = 0; i < n; ++i)
        {
            // The stack keeps state and may run once per sample: here if slot is a stage index, or
            // after the loop if slot equals n.
            if (i == slot)
                x = stack.run (x);
            if (i == 1)
            {
                const auto s = brightPole.lp (x);
                x = x + (x - s) * bright * 0.8;
            }
            x = coupling[i].hp (x) * gain[i];
            const auto b = bleedPole[i].lp (x);
            // The third modern stage loses lows in proportion to the tightness. The others keep
            // the full signal and get extra highs, N times what the pole does not let through.
            x = modern && i == 2 ? x - (1 - tightFactor) * b : x + (x - b) * N[i];
            // Both terms are still those of the last sample. The stages that are not modern
            // subtract their bias only after the limiting, with the value already updated.
            if (modern)
                x = x - gridFb[i].s * D[i] - gridBias[i];
            const auto u = std::max (x - 1.2, 0.0);
            const auto w = u / (0.65 * u + 1);
            const auto target = modern ? u * modernGrid / (0.18 * u + 1) : 0.5 * w;
            gridBias[i] += (target - gridBias[i]) * (target > gridBias[i] ? gridAttack : gridRelease);
            // The bend starts at 1.2 without a step and levels off near 1.2 + 1 / 0.65 = 2.74. An
            // input of 3.2 has u = 2 and w = 2 / 2.3 = 0.87, which gives 2.07.
            if (u > 0)
                x = w + 1.2;
            // The same kind of bend downwards from -1, flatter and with its limit near -5.35.
            if (x < -1)
                x = -1 - (-1 - x) / (0.23 * (-1 - x) + 1);
            if (! modern)
                x -= gridBias[i];
            const auto y = tables.read (table[i], x);
            // Comes after the table has been read, so this output acts on the next sample.
            if (modern)
                gridFb[i].lp (y);
            const auto d = y - slew[i].s;
            // With E at 0 this is a plain low-pass. A larger E divides big steps by more, so fast
            // edges lag while small signals pass as before.
            slew[i].s += d * slew[i].c / (std::abs (d) * E[i] + 1);
            x = -slew[i].s;
        }

        if (slot == n)
            x = stack.run (x);
        // Each stage turns the sign once, so an odd number is turned back here and all topologies
        // keep the polarity of the input.
        if (n % 2 == 1)
            x = -x;
        x = preBlock.hp (x) * powerGain;
        if (T == 0)
        {
            const auto e = emphasis.run (x);
            // Leaves small signals alone and holds large ones below 1 / limiter, about 1.54 at the
            // full 0.65. A limiter of 0 divides by 1.
            x = e / std::sqrt (std::sqrt (1 + std::pow (e * limiter, 4)));
        }
        const auto r = resSense.lp (p), q = presSense.lp (p);
        // Splits the last output into lows from resSense and highs above presSense, so that
        // resonance and presence weaken or strengthen the feedback in their own range.
        x = x - (p - resFactor * 0.65 * r - (p - q) * presFb) * fb;
        double m = 0;
        if (modern)
        {
            m = resBand.run (p) * resFactor * 0.3;
            // Taken off before the power stage and added back behind it, so this part of the
            // resonance bypasses the clipping and still enters p.
            x -= m;
        }
        const auto a = std::min (std::abs (x), 2.0);
        sag += (a - sag) * (a > sag ? sagAttack : sagRecovery);
        // The sag lowers the headroom but never below 35 percent of its full value, which also
        // keeps the division below away from zero.
        const auto h = std::max (1 - sag * sagDepth, 0.35) * headroom;
        const auto u = x / h;
        const auto k = [] (double z) { return (std::sqrt (z * z + 0.16) + z) * 0.5; };
        // Two smooth half-waves around the bias are subtracted, so no input gives no output. The
        // divisor is the slope of that difference at zero, which makes small signals pass with a
        // gain of 1.
        const auto v = (k (bias + u) - k (bias - u)) / (bias / std::sqrt (bias * bias + 0.16) + 1);
        auto out = v * h / std::sqrt (v * v + 1) + m;
        p = out;
        out = resPeak.run (presShelf.run (out));
        auto y = txBlock.hp (out);
        fluxState += (y - fluxState) * flux;
        const double fluxGains[3] = { 0.9, 1.4, 2.0 };
        const auto kk = fluxGains[tx] * txDrive;
        // Without flux g is 1. With rising flux it falls towards 0.85 for style 0 and 0.65 for
        // style 2, so lows pull down the whole signal.
        const auto g = (1 / std::sqrt (kk * kk * fluxState * fluxState + 1) - 1) * (tx * 0.1 + 0.15) + 1;
        y = txLow.lp (g * y);
        y = shelf4k.run (highShelf.run (midPeak.run (peak290.run (lowShelf.run (y)))));
        y = outBlock.hp (y) * master * outGain;
        // Comes last, after stages that are linear from the transformer on, and undoes the boost
        // from in front of the limiter.
        if (T == 0)
            y = deemphasis.run (y);
        return y;
    }
};
} // namespace

TEST (TubevaneAmpCircuitReference, MatchesAPlainDoublePrecisionModelInEveryTopologyAndPosition)
{
    constexpr double rate = 192000.0;
    // A single plucked note followed by a chord, joined without a reset, so the slow states built
    // up by the first carry into the second.
    const auto input = [] {
        auto v = TubevaneTest::pluck (110.0, rate, 0.06, 0.6f, 21);
        const auto chord = TubevaneTest::strum (rate, 0.06, 0.9f);
        v.insert (v.end(), chord.begin(), chord.end());
        return v;
    }();

    const float drives[] = { 1.0f, 5.4f, 9.5f };
    int cases = 0;
    double worstOverall = 0.0;

    for (int topology = 0; topology < 7; ++topology)
    {
        double worstForTopology = 0.0;

        for (int position = 0; position < 3; ++position)
        {
            for (int d = 0; d < 3; ++d)
            {
                // Vary the discrete choices and switches from case to case.
                const auto variant = topology * 9 + position * 3 + d;
                // Starts from the defaults, so rows not set below have the same known values in
                // both models.
                auto values = defaultRigSnapshot();
                values[Row::topology] = (float) topology;
                values[Row::position] = (float) position;
                // Topology 2, position 1 and d = 2 give variant 23: pre style 3, power style 2,
                // transformer style 1, with bright and supply both on.
                values[Row::preStyle] = (float) (variant % 4);
                values[Row::powerStyle] = (float) (variant % 3);
                values[Row::txStyle] = (float) ((variant / 3) % 3);
                values[Row::preDrive] = drives[d];
                values[Row::powerDrive] = d == 1 ? 5.0f : 3.0f + 2.0f * (float) d;
                values[Row::txDrive] = 1.0f + (float) d * 3.0f;
                values[Row::bright] = (float) (variant % 2);
                values[Row::supply] = (float) ((variant / 2) % 2);
                values[Row::sag] = 40.0f;
                values[Row::low] = 3.0f + (float) d;
                values[Row::high] = 7.0f - (float) d;
                values[Row::presence] = 6.5f;
                values[Row::resonance] = 7.0f;
                // The lowest drive runs without the power stage's feedback, so the open loop is
                // covered too.
                values[Row::feedback] = d == 0 ? 0.0f : 75.0f;

                // Both models are new in each case, so no state crosses over and a failure can be
                // run alone.
                AmpCircuit circuit;
                circuit.prepare (TubevaneTest::shaperTables(), rate);
                circuit.configure (values, topology, position);

                RefAmp reference;
                reference.T = 1; // so that configuring topology 0 counts as entering it, as for the circuit
                // Before configure, which derives the filter coefficients from it.
                reference.rate = rate;
                reference.configure (values, topology, position);

                double peak = 0.0, worst = 0.0;
                std::vector<float> out (input.size());
                std::vector<double> expected (input.size());

                for (size_t i = 0; i < input.size(); ++i)
                {
                    out[i] = circuit.processSample (input[i], 0);
                    expected[i] = reference.run (input[i]);
                    // The peak comes from the reference, so a faulty circuit cannot loosen its own
                    // tolerance.
                    peak = std::max (peak, std::abs (expected[i]));
                }

                for (size_t i = 0; i < input.size(); ++i)
                    worst = std::max (worst, std::abs ((double) out[i] - expected[i]));

                const auto relative = worst / std::max (peak, 1.0e-9);
                // Two silent outputs would agree perfectly, so the reference must reach a real
                // level first.
                EXPECT_GT (peak, 1.0e-3) << "topology " << topology << " position " << position << " drive " << drives[d];
                // The worst single sample may be off by 0.2 percent of the peak, about 54 dB below
                // it.
                EXPECT_LT (relative, 2.0e-3) << "topology " << topology << " position " << position << " drive " << drives[d]
                                             << ": worst " << worst << " of peak " << peak;
                worstForTopology = std::max (worstForTopology, relative);
                // Reaches 7 * 3 * 3 = 63.
                ++cases;
            }
        }

        std::printf ("[ figures  ] topology %d against the reference: worst difference %.2e of the output peak\n", topology, worstForTopology);
        worstOverall = std::max (worstOverall, worstForTopology);
    }

    std::printf ("[ figures  ] %d cases, worst %.2e (float samples and coefficients against double)\n", cases, worstOverall);
}
