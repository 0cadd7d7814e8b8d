/*
 * Turns the tone knobs into the inverse matrix that processSample multiplies by each sample.
 * Capacitors and pots become conductances, these are summed into a five-node matrix, and configure
 * stores its inverse together with the capacitor values the per-sample step needs.
 */
#include "ToneStack.h"

namespace Tubevane
{

namespace
{
    /** The capacitor conductances and the input conductance at a rate. */
    struct Capacitors
    {
        double gc1, gl, gm, gin;
    };

    Capacitors capacitorsFor (double rate, const RigSnapshot& values, int topology) noexcept
    {
        const auto inputOhms = topology == 0 ? 68000.0 : topology == 1 ? 47000.0 : 33000.0;

        // Each capacitor scales inversely with its frequency row, which must not be zero: highHz
        // at 3500 keeps 470 pF, and 7000 halves it to 235 pF.
        return { rate * 470e-12 * 3500.0 / values[Row::highHz],
                 rate * 22e-9 * 100.0 / values[Row::lowHz],
                 rate * 22e-9 * 750.0 / values[Row::midHz],
                 1.0 / inputOhms };
    }
}

ToneStack::Matrix ToneStack::conductanceMatrix (double rate, const RigSnapshot& values, int topology) noexcept
{
    const auto c = capacitorsFor (rate, values, topology);

    const auto t = potTravel (values[Row::high]);
    const auto gt1 = 1.0 / ((1.0 - t) * 500000.0 + 1000.0);
    const auto gt2 = 1.0 / (t * 500000.0 + 1000.0);
    const auto b = potTravel (values[Row::low]);
    // Squaring bends the bass pot's taper: knob 0 gives 63.5 kOhm, 5 gives 251 kOhm and 10 gives
    // 563.5 kOhm. The fixed 1 kOhm keeps the conductance finite.
    const auto gb = 1.0 / (b * b * 1000000.0 + 1000.0);
    const auto m = potTravel (values[Row::mid]);
    const auto gmid = 1.0 / (m * 25000.0 + 1000.0);

    // Every off-diagonal entry appears twice, mirrored, and is also added to both nodes'
    // diagonals. A new part must keep this, since invert relies on the symmetry.
    Matrix g {};
    g[0][0] = c.gl + c.gm + c.gin;
    g[0][2] = -c.gl;
    g[0][3] = -c.gm;
    g[1][1] = c.gc1 + gt1;
    g[1][4] = -gt1;
    g[2][0] = -c.gl;
    g[2][2] = c.gl + gt2 + gb;
    g[2][3] = -gb;
    g[2][4] = -gt2;
    g[3][0] = -c.gm;
    g[3][2] = -gb;
    g[3][3] = gb + c.gm + gmid;
    g[4][1] = -gt1;
    g[4][2] = -gt2;
    g[4][4] = gt1 + gt2 + 1e-6;
    return g;
}

ToneStack::Matrix ToneStack::invert (const Matrix& g) noexcept
{
    Matrix a = g;
    Matrix result {};

    for (size_t i = 0; i < 5; ++i)
        result[i][i] = 1.0;

    for (size_t p = 0; p < 5; ++p)
    {
        const auto pivot = a[p][p];

        for (size_t c = 0; c < 5; ++c)
        {
            a[p][c] /= pivot;
            result[p][c] /= pivot;
        }

        for (size_t r = 0; r < 5; ++r)
        {
            if (r == p)
                continue;

            // Copied first, because the inner loop overwrites a[r][p] when c reaches p; pivot is
            // copied for the same reason.
            const auto factor = a[r][p];

            for (size_t c = 0; c < 5; ++c)
            {
                a[r][c] -= factor * a[p][c];
                result[r][c] -= factor * result[p][c];
            }
        }
    }

    return result;
}

void ToneStack::configure (double rate, const RigSnapshot& values, int topology) noexcept
{
    const auto c = capacitorsFor (rate, values, topology);
    gin = c.gin;
    gc1 = c.gc1;
    gl = c.gl;
    gm = c.gm;
    inverse = invert (conductanceMatrix (rate, values, topology));
}

} // namespace Tubevane
