#include "LimiterStage.h"

#include "frame/dsp/Decibels.h"
#include "frame/dsp/OnePole.h"

#include <algorithm>
#include <cmath>

namespace Ceilmark
{

void LimiterStage::prepare (double rate, int delaySamples, int latencySamples)
{
    sampleRate = rate;
    delay = delaySamples;
    latency = latencySamples;
    size = delay + 32;
    averageCoefficient = Frame::onePoleStepFromTime<float> (0.1, sampleRate);
    smoothA.prepare (delay / 2 + 3);
    smoothB.prepare (delay / 2 + 3);
    pairRing.assign ((size_t) size, StereoPair {});
    detectorRing.assign ((size_t) size, 0.0f);
    deque.assign ((size_t) size, WindowEntry { 0, 0.0f });
    reset();
}

void LimiterStage::reset() noexcept
{
    std::fill (pairRing.begin(), pairRing.end(), StereoPair {});
    std::fill (detectorRing.begin(), detectorRing.end(), 0.0f);
    count = 0;
    slot = 0;
    lastPushed = none;
    dequeHead = 0;
    dequeCount = 0;
    reductionAverage = 0.0f;
    envelope = 1.0;
    gain = 1.0;
    smoothA.reset();
    smoothB.reset();
    cachedRelease = -1.0f;
}

float LimiterStage::windowMaximum (std::int64_t first, std::int64_t newest) noexcept
{
    if (lastPushed == none)
        lastPushed = newest - 1;

    while (lastPushed < newest)
    {
        ++lastPushed;
        const auto v = lastPushed < 0 ? 0.0f : detectorRing[(size_t) slotOf (lastPushed)];

        // A newer value at least as large makes older ones irrelevant: values stay strictly decreasing.
        while (dequeCount > 0 && deque[(size_t) wrap (dequeHead + dequeCount - 1)].value <= v)
            --dequeCount;

        deque[(size_t) wrap (dequeHead + dequeCount)] = { lastPushed, v };
        ++dequeCount;
    }

    while (dequeCount > 0 && deque[(size_t) dequeHead].index < first)
    {
        dequeHead = wrap (dequeHead + 1);
        --dequeCount;
    }

    return dequeCount > 0 ? deque[(size_t) dequeHead].value : 0.0f;
}

void LimiterStage::updateReleaseCoefficient (float adaptive, float releaseMs) noexcept
{
    reductionAverage += averageCoefficient * (-Frame::gainToDb ((float) gain, gainFloorDb) - reductionAverage);
    const auto r = std::clamp (reductionAverage / 12.0f, 0.0f, 1.0f);
    const auto release = std::clamp ((((1.65f * r + 0.35f) - 1.0f) * adaptive + 1.0f) * releaseMs, 5.0f, 2000.0f);

    if (release != cachedRelease)
    {
        cachedRelease = release;
        releaseCoefficient = Frame::onePoleFromTimeMs<float> (release, sampleRate);
    }
}

StereoPair LimiterStage::process (StereoPair input, float detector, float lookahead, double ceiling,
                                  float releaseMs, float adaptive) noexcept
{
    pairRing[(size_t) slot] = input;

    if (count >= latency)
        detectorRing[(size_t) slotOf (count - latency)] = detector;

    const auto n = count - delay;
    const auto lr = (int) std::lround (lookahead);
    const auto peak = windowMaximum (n, std::min (n + lr, count - latency));
    const auto target = peak > ceiling ? ceiling / peak : 1.0;

    updateReleaseCoefficient (adaptive, releaseMs);

    if (envelope < target)
        envelope = target + (envelope - target) * releaseCoefficient;
    else
        envelope = target;

    const auto dLen = std::clamp (lr, 0, delay - latency);
    const auto smoothed = smoothB.process (smoothA.process (1.0 - envelope, dLen / 2 + 1), dLen - dLen / 2 + 1);
    const auto s = std::clamp (1.0 - smoothed, 0.0, 1.0);
    gain = std::min ((gain - 1.0) * releaseCoefficient + 1.0, s);

    StereoPair out {};
    float ownDetector = 0.0f;

    if (n >= 0)
    {
        out = pairRing[(size_t) slotOf (n)];
        ownDetector = detectorRing[(size_t) slotOf (n)];
    }

    const auto pk = (double) std::max ({ std::abs (out[0]), std::abs (out[1]), ownDetector });

    if (pk > ceiling)
        gain = std::min (gain, ceiling / pk);

    out[0] *= (float) gain;
    out[1] *= (float) gain;
    ++count;
    slot = wrap (slot + 1);
    return out;
}

} // namespace Ceilmark
