#pragma once

namespace Frame
{

/** One second-order state-variable filter section with trapezoidal integration: low-, band- and
    high-pass outputs of one input at once. Its two integrator states are the whole of its memory. */
template <typename T = double>
class StateVariableSection
{
public:
    /** The tuning of a section: g = tan (pi x cutoff / sample rate), k = 1 / Q (k = sqrt 2 is
        Butterworth) and the shared denominator 1 / (1 + k g + g²), worked out once per change. */
    struct Tuning
    {
        T g = T (0), k = T (0), h = T (1);

        static Tuning of (T g, T k) noexcept { return { g, k, T (1) / (T (1) + k * g + g * g) }; }
    };

    struct Outputs
    {
        T low, band, high;
    };

    void reset() noexcept { s1 = s2 = T (0); }

    Outputs process (T x, const Tuning& t) noexcept
    {
        const auto band = (t.g * (x - s2) + s1) * t.h;
        const auto low = t.g * band + s2;
        const auto high = x - t.k * band - low;
        s1 = T (2) * band - s1;
        s2 = T (2) * low - s2;
        return { low, band, high };
    }

    T firstState() const noexcept { return s1; }
    T secondState() const noexcept { return s2; }

private:
    T s1 = T (0), s2 = T (0);
};

} // namespace Frame
