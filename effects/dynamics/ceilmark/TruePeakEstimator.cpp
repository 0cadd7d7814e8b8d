#include "TruePeakEstimator.h"

#include <algorithm>
#include <cmath>

namespace Ceilmark
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
}

template <int Phases, int Taps>
template <typename Window>
PolyphaseTable<Phases, Taps> PolyphaseTable<Phases, Taps>::build (Window window)
{
    PolyphaseTable table;

    for (int p = 0; p < Phases; ++p)
    {
        std::array<double, Taps> values {};

        for (int n = 0; n < Taps; ++n)
        {
            const auto d = (double) (n - centre) + (double) p / Phases;

            if (d > centre)
                continue;

            const auto sinc = d == 0.0 ? 1.0 : std::sin (pi * d) / (pi * d);
            values[(size_t) n] = sinc * window (d);
        }

        float sum = 0.0f;
        for (auto v : values)
            sum += (float) v;

        for (int n = 0; n < Taps; ++n)
            table.coefficient[(size_t) p][(size_t) n] = (float) values[(size_t) n] / sum;
    }

    return table;
}

PolyphaseTable<8, 129> makeEightTimesTable()
{
    return PolyphaseTable<8, 129>::build ([] (double d)
    {
        const auto t = std::max (0.0, (std::abs (d) / 64.0 - 0.25) / 0.75);
        return (1.0 + std::cos (pi * t)) / 2.0;
    });
}

PolyphaseTable<16, 65> makeSixteenTimesTable()
{
    return PolyphaseTable<16, 65>::build ([] (double d)
    {
        return 0.42 + 0.5 * std::cos (pi * d / 32.0) + 0.08 * std::cos (2.0 * pi * d / 32.0);
    });
}

} // namespace Ceilmark
