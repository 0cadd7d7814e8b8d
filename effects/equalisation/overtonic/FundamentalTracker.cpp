#include "FundamentalTracker.h"

#include "frame/dsp/NormalisedDifference.h"
#include "frame/dsp/OnePoleStep.h"

#include <algorithm>
#include <cmath>

namespace Overtonic
{

namespace
{
    constexpr double targetRate = 8000.0;
    constexpr double lowpassHz = 2800.0;

    // Far beyond any real rate; keeps the factor an int for absurd ones.
    constexpr double largestFactor = 1 << 20;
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
    pickSettled = false;
    nextLag = 1;
}

void FundamentalTracker::followPick (int lag) noexcept
{
    // The lag pickPitchLag would stop at, as far as the lags so far show: the first one from
    // minLag under the threshold, then down its slope while the next lag is lower. Its choice
    // and the differences it reads (up to the lag after it) are final once the slope turns.
    if (pickLag == 0)
    {
        if (lag >= minLag && lag <= maxLag && normalised[(size_t) lag] < pickThreshold)
            pickLag = lag;
    }
    else if (lag == pickLag + 1)
    {
        if (pickLag < maxLag && normalised[(size_t) pickLag] > normalised[(size_t) lag])
            pickLag = lag;
        else
            pickSettled = true;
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

    const auto a = difference[i - 1], b = difference[i], c = difference[i + 1];
    const auto denominator = a - 2.0 * b + c;
    const auto shift = std::abs (denominator) > 1.0e-12 ? std::clamp (0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
    const auto f = decimatedRate / (i + shift);

    if (! (f >= 29.5 && f <= 2040.0))
        return fallback;

    return { std::clamp (f, lowestHz, highestHz), std::clamp (1.0 - normalised[i], 0.0, 1.0), fallback.level };
}

} // namespace Overtonic
