#include "FundamentalTracker.h"

#include "frame/dsp/NormalisedDifference.h"
#include "frame/dsp/OnePoleStep.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Overtonic
{

namespace
{
    constexpr double targetRate = 8000.0;
    constexpr double lowpassHz = 2800.0;

    // Far beyond any real rate; keeps the factor an int for absurd ones.
    constexpr double largestFactor = 1 << 20;

    // A fundamental well under its second or third harmonic (a vowel's formant on that harmonic)
    // leaves a dip under the threshold at half, a third or two thirds of the period; its depth is
    // the share of the harmonics that do not repeat there (0.1 and more for a fundamental 15 dB
    // under its second harmonic), shallow next to the period's own dip. A dip this clear is
    // not second-guessed (nor is a bright buzz whose aliased harmonics repeat exactly only at a
    // multiple of its period), and the dip near 3/2, 2 or 3 times its lag must be this much
    // deeper to be taken for the period instead.
    constexpr double clearDip = 0.08;
    constexpr double deeperDip = 0.3;

    // The bottom of a dip lies between lags, and a bright tone's dips are narrower than a lag:
    // the lag nearest a true period can read many times the period's own depth while a multiple
    // of it happens to fall on a lag. Depths are read on the difference of the window smoothed
    // over neighbouring samples (which leaves out what aliases near the decimated Nyquist), a
    // band-limited function of the lag that a windowed sinc (Lanczos, this many lags each side)
    // reads between lags at eighths.
    constexpr int sincReach = 6;
    constexpr int stepsPerLag = 8;

    struct SincTable
    {
        SincTable() noexcept
        {
            constexpr auto pi = 3.14159265358979323846;
            const auto sinc = [pi] (double x) { return std::abs (x) < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x); };

            for (int f = 0; f < stepsPerLag; ++f)
                for (int t = 0; t < 2 * sincReach; ++t)
                {
                    const auto x = (double) f / stepsPerLag - (double) (t - sincReach + 1);
                    weights[(size_t) f][(size_t) t] = sinc (x) * sinc (x / sincReach);
                }
        }

        std::array<std::array<double, 2 * sincReach>, stepsPerLag> weights {};
    };

    const SincTable sincTable;

    /** d of the window averaged over pairs of neighbouring samples, from d alone: near the
        decimated Nyquist, where aliased harmonics of a bright tone lie, it has nothing. d (0) is
        0 and d (-lag) = d (lag). */
    double smoothedDifference (const double* difference, int lag) noexcept
    {
        const auto d = [difference] (int i) { return i == 0 ? 0.0 : difference[std::abs (i)]; };
        return 0.25 * (d (lag - 1) + 2.0 * d (lag) + d (lag + 1)) - 0.5 * d (1);
    }

    /** The smoothed d at a lag and a fraction of the next (eighths). */
    double differenceBetween (const double* difference, int lag, int eighths) noexcept
    {
        const auto& w = sincTable.weights[(size_t) eighths];
        auto sum = 0.0;

        for (int t = 0; t < 2 * sincReach; ++t)
            sum += w[(size_t) t] * smoothedDifference (difference, lag + t - sincReach + 1);

        return sum;
    }

    /** The normalised difference at the bottom of the dip within a span of lags each side of a
        lag (read at eighths). */
    double dipDepth (const double* normalised, const double* difference, int lag, int span) noexcept
    {
        auto bottom = smoothedDifference (difference, lag);
        auto at = lag;

        for (int eighth = (lag - span) * stepsPerLag; eighth <= (lag + span) * stepsPerLag; ++eighth)
        {
            const auto whole = eighth / stepsPerLag;
            const auto d = differenceBetween (difference, whole, eighth - whole * stepsPerLag);

            if (d < bottom)
            {
                bottom = d;
                at = (eighth + stepsPerLag / 2) / stepsPerLag;
            }
        }

        const auto scale = difference[at] > 0.0 ? normalised[at] / difference[at] : 0.0;
        return std::max (bottom, 0.0) * scale;
    }

    /** Where a first dip's period may lie when the dip is two thirds, half or a third of it
        (a strong third or second harmonic): num / den times its lag, within span lags. */
    struct Multiple
    {
        int num, den;

        int centre (int lag) const noexcept { return (num * lag + den / 2) / den; }
        int span() const noexcept { return (num + 2 * den - 1) / (2 * den); }
        int lastLag (int lag) const noexcept { return centre (lag) + span() + sincReach + 1; }
    };

    constexpr std::array<Multiple, 3> multiples { { { 3, 2 }, { 2, 1 }, { 3, 1 } } };

    /** The lags a first dip's own bottom is read from: only the lag after it while it reads clear
        at its lag, else those the sinc reaches. */
    int lastLagForDepth (const double* normalised, int lag, int maxLag) noexcept
    {
        const auto reach = lag + 2 + sincReach;
        return normalised[lag] > clearDip && reach <= maxLag + 1 ? reach : lag + 1;
    }

    /** How many of the multiples a first dip is compared at: none while its bottom is clear, else
        those whose lags fit under maxLag. */
    int multiplesChecked (const double* normalised, const double* difference, int lag, int maxLag) noexcept
    {
        if (lastLagForDepth (normalised, lag, maxLag) == lag + 1 || ! (dipDepth (normalised, difference, lag, 1) > clearDip))
            return 0;

        auto count = 0;

        while (count < (int) multiples.size() && multiples[(size_t) count].lastLag (lag) <= maxLag + 1)
            ++count;

        return count;
    }

    /** The last lag whose differences the pick reads once it has stopped at a dip, when the lags
        up to lastLagForDepth are known. */
    int lastLagRead (const double* normalised, const double* difference, int lag, int maxLag) noexcept
    {
        const auto count = multiplesChecked (normalised, difference, lag, maxLag);
        return count == 0 ? lastLagForDepth (normalised, lag, maxLag) : multiples[(size_t) count - 1].lastLag (lag);
    }

    /** The period a first dip stands for: the shortest of its multiples whose dip is far deeper
        (the lag with the lowest normalised difference there), else the dip itself. */
    int periodOfDip (const double* normalised, const double* difference, int lag, int maxLag) noexcept
    {
        const auto count = multiplesChecked (normalised, difference, lag, maxLag);
        const auto depth = count > 0 ? dipDepth (normalised, difference, lag, 1) : 0.0;

        for (int k = 0; k < count; ++k)
        {
            const auto& m = multiples[(size_t) k];
            const auto centre = m.centre (lag);

            if (dipDepth (normalised, difference, centre, m.span()) < deeperDip * depth)
            {
                auto best = centre - m.span();

                for (auto i = best + 1; i <= centre + m.span(); ++i)
                    if (normalised[i] < normalised[best])
                        best = i;

                return best;
            }
        }

        return lag;
    }

    /** Where the parabola through the raw differences around a lag has its bottom, -0.5..0.5 lags
        from it. */
    double parabolaShift (const double* difference, int lag) noexcept
    {
        const auto a = difference[lag - 1], b = difference[lag], c = difference[lag + 1];
        const auto curvature = a - 2.0 * b + c;
        return std::abs (curvature) > 1.0e-12 ? std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
    }
}

FundamentalTracker::FundamentalTracker() noexcept
    : difference (differenceKernels().pick())
{
}

void FundamentalTracker::useInstructionSet (Frame::Simd::Level level) noexcept
{
    difference = differenceKernels().pick (level);
}

void FundamentalTracker::setSampleRate (double hostRate) noexcept
{
    factor = (int) std::clamp (std::floor (hostRate / targetRate), 1.0, largestFactor);
    rate = hostRate / factor;
    lowpassCoefficient = Frame::onePoleStepFromFrequency<double> (lowpassHz, hostRate);
}

void FundamentalTracker::reset() noexcept
{
    ring.fill (0.0f);
    window.fill (0.0);
    decimationPhase = 0;
    nextLag = 0;
    writePosition = 0;
    filledSamples = 0;
    samplesSinceAnalysis = 0;
    lowpassState = {};
    result = {};
}

bool FundamentalTracker::trackPitchStep (float sample, float sensibility) noexcept
{
    const auto x = std::isfinite (sample) ? (double) sample : 0.0;
    lowpassState[0] += (x - lowpassState[0]) * lowpassCoefficient;
    lowpassState[1] += (lowpassState[0] - lowpassState[1]) * lowpassCoefficient;

    if (++decimationPhase < factor)
        return false;

    decimationPhase = 0;
    ring[(size_t) writePosition] = (float) lowpassState[1];
    writePosition = (writePosition + 1) % ringSize;
    filledSamples = std::min (filledSamples + 1, ringSize);
    ++samplesSinceAnalysis;

    if (filledSamples == ringSize && samplesSinceAnalysis >= hopSize && nextLag == 0)
    {
        startAnalysis (sensibility);

        // A window under the level gate ends the analysis at once.
        if (nextLag == 0)
            return true;
    }

    if (nextLag < 1)
        return false;

    for (int step = 0; step < lagsPerSample; ++step)
    {
        const auto lag = nextLag++;

        // Once the pick cannot change, the remaining lags only keep the analysis's length.
        if (! pickSettled)
        {
            const auto d = difference (window.data(), lag);
            differences[(size_t) lag] = d;
            cumulativeSum += d;
            normalised[(size_t) lag] = Frame::cumulativeMeanNormalised (lag, d, cumulativeSum);
            followPick (lag);
        }

        if (nextLag > maxLag + 1)
        {
            result = pickPitchLag (normalised.data(), differences.data(), minLag, maxLag, rate, sensitivity, fallback);
            nextLag = 0;
            return true;
        }
    }

    return false;
}

void FundamentalTracker::startAnalysis (float sensibility) noexcept
{
    samplesSinceAnalysis = 0;
    fallback = {};

    double sum = 0.0, squares = 0.0;

    for (int k = 0; k < ringSize; ++k)
    {
        const auto v = (double) ring[(size_t) ((writePosition + k) % ringSize)];
        window[(size_t) k] = v;
        sum += v;
        squares += v * v;
    }

    const auto mean = sum / ringSize;
    fallback.level = std::sqrt (std::max (squares / ringSize - mean * mean, 0.0));

    // The difference function subtracts the mean from both samples; doing it once here
    // gives the same numbers.
    for (auto& v : window)
        v -= mean;

    sensitivity = std::clamp ((double) sensibility / 100.0, 0.0, 1.0);

    // -35 dBFS at sensibility 0, -61 dBFS at 65 %, -75 dBFS at 100 %.
    if (! (fallback.level >= std::pow (10.0, (-35.0 - 40.0 * sensitivity) / 20.0)))
    {
        result = fallback;
        return;
    }

    minLag = std::max (2, (int) std::floor (rate / highestHz));
    maxLag = std::min (lagLimit, (int) std::ceil (rate / lowestHz));
    cumulativeSum = 0.0;
    pickThreshold = 0.07 + 0.23 * sensitivity;
    pickLag = 0;
    pickLastLag = 0;
    pickSettled = false;
    nextLag = 1;
}

void FundamentalTracker::followPick (int lag) noexcept
{
    // The lag pickPitchLag would stop at, as far as the lags so far show: the first one from
    // minLag under the threshold, then down its slope while the next lag is lower. Once the
    // slope turns that dip is final; the lags past it that the pick reads are known once those
    // that show its own bottom are in.
    if (pickLag == 0)
    {
        if (lag >= minLag && lag <= maxLag && normalised[(size_t) lag] < pickThreshold)
            pickLag = lag;
    }
    else if (pickLastLag == 0 && lag == pickLag + 1)
    {
        if (pickLag < maxLag && normalised[(size_t) pickLag] > normalised[(size_t) lag])
            pickLag = lag;
        else
            pickLastLag = lastLagForDepth (normalised.data(), pickLag, maxLag);
    }

    if (pickLastLag != 0 && lag == pickLastLag && ! pickSettled)
    {
        pickLastLag = std::max (pickLastLag, lastLagRead (normalised.data(), differences.data(), pickLag, maxLag));
        pickSettled = lag >= pickLastLag;
    }
}

PitchResult FundamentalTracker::pickPitchLag (const double* normalised, const double* difference, int minLag, int maxLag,
                                              double decimatedRate, double sensitivity, const PitchResult& fallback) noexcept
{
    const auto threshold = 0.07 + 0.23 * sensitivity;
    auto i = minLag;

    while (i <= maxLag && ! (normalised[i] < threshold))
        ++i;

    if (i > maxLag)
        return fallback;

    while (i < maxLag && normalised[i] > normalised[i + 1])
        ++i;

    i = periodOfDip (normalised, difference, i, maxLag);
    const auto f = decimatedRate / (i + parabolaShift (difference, i));

    if (! (f >= 29.5 && f <= 2040.0))
        return fallback;

    return { std::clamp (f, lowestHz, highestHz), std::clamp (1.0 - normalised[i], 0.0, 1.0), fallback.level };
}

} // namespace Overtonic
