#include "LimiterStage.h"

#include "frame/dsp/Decibels.h"
#include "frame/dsp/OnePole.h"
#include "frame/dsp/SimdOps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ceilmark
{

void LimiterStage::prepare (double rate, int delaySamples, int latencySamples, bool adaptsRelease)
{
    sampleRate = rate;
    adapts = adaptsRelease;
    delay = delaySamples;
    latency = latencySamples;

    // Room for a whole block beyond the delay, so a block's samples can enter before any leaves.
    size = delay + 32 + maxBlock;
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
    dequeStale = false;
    quietSamples = 0;
    reductionAverage = 0.0f;
    envelope = 1.0;
    gain = 1.0;
    smoothA.reset();
    smoothB.reset();
    cachedRelease = -1.0f;
    lastLookahead = -1.0f;
    lastRounded = 0;
    reductionGain = 1.0f;
    reductionDb = -0.0f;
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

void LimiterStage::rebuildWindow() noexcept
{
    // The window maximum holds every index from the next output's on whose value exceeds all
    // newer ones, so it follows from the detector values alone: walk back from the newest.
    const auto first = count - delay;
    dequeCount = 0;
    auto largest = -1.0f;

    for (auto i = lastPushed; i >= first; --i)
    {
        const auto v = i < 0 ? 0.0f : detectorRing[(size_t) slotOf (i)];

        if (v > largest)
        {
            deque[(size_t) dequeCount++] = { i, v };
            largest = v;
        }
    }

    std::reverse (deque.begin(), deque.begin() + dequeCount);
    dequeHead = 0;
    dequeStale = false;
}

void LimiterStage::updateReductionAverage() noexcept
{
    // Without adaptivity the release never depends on the average.
    if (! adapts)
        return;

    // The gain changes from sample to sample only while it moves; its level is kept meanwhile.
    const auto g = (float) gain;

    if (g != reductionGain)
    {
        reductionGain = g;
        reductionDb = -Frame::gainToDb (g, gainFloorDb);
    }

    reductionAverage += averageCoefficient * (reductionDb - reductionAverage);
}

void LimiterStage::updateRelease (float adaptive, float releaseMs) noexcept
{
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
    if (dequeStale)
        rebuildWindow();

    pairRing[(size_t) slot] = input;

    if (count >= latency)
        detectorRing[(size_t) slotOf (count - latency)] = detector;

    const auto n = count - delay;
    const auto lr = rounded (lookahead);
    const auto peak = windowMaximum (n, std::min (n + lr, count - latency));
    const auto target = peak > ceiling ? ceiling / peak : 1.0;

    updateReductionAverage();
    updateRelease (adaptive, releaseMs);

    if (envelope < target)
        envelope = target + (envelope - target) * releaseCoefficient;
    else
        envelope = target;

    // A recovery ends exactly at unity once within 2^-26 of it; left alone it would stall a few
    // ulp below 1, where no sample changes any more but the stage never comes to rest.
    if (target == 1.0 && envelope > unityBelow)
        envelope = 1.0;

    const auto reduction = 1.0 - envelope;
    quietSamples = reduction == 0.0 ? quietSamples + 1 : 0;

    const auto dLen = std::clamp (lr, 0, delay - latency);
    const auto smoothed = smoothB.process (smoothA.process (reduction, dLen / 2 + 1), dLen - dLen / 2 + 1);
    const auto s = std::clamp (1.0 - smoothed, 0.0, 1.0);
    gain = std::min ((gain - 1.0) * releaseCoefficient + 1.0, s);

    // As close to unity, a float gain is 1 already: the gain comes to rest there.
    if (gain > unityBelow)
        gain = 1.0;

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

float LimiterStage::largestDetector (std::int64_t first, std::int64_t last) const noexcept
{
    first = std::max<std::int64_t> (first, 0);

    if (last < first)
        return 0.0f;

    const auto start = slotOf (first);
    const auto length = (int) (last - first + 1);
    const auto head = std::min (length, size - start);
    const auto largest = Frame::largestMagnitude (detectorRing.data() + start, head, 0.0f);
    return Frame::largestMagnitude (detectorRing.data(), length - head, largest);
}

float LimiterStage::largestInput (std::int64_t first, std::int64_t last) const noexcept
{
    first = std::max<std::int64_t> (first, 0);

    if (last < first)
        return 0.0f;

    const auto start = slotOf (first);
    const auto length = (int) (last - first + 1);
    const auto head = std::min (length, size - start);
    const auto largest = Frame::largestMagnitude (pairRing[(size_t) start].data(), 2 * head, 0.0f);
    return Frame::largestMagnitude (pairRing[0].data(), 2 * (length - head), largest);
}

bool LimiterStage::runIdle (const Block& b, float* outLeft, float* outRight, double* gains) noexcept
{
    // At rest: no reduction held or released, and the averages have seen none for longer than
    // they reach back, so only a peak above the ceiling could move the gain.
    if (gain != 1.0 || envelope != 1.0 || lastPushed == none || quietSamples <= delay || b.count > maxBlock)
        return false;

    // The block's samples enter first; the rings have room for them beside those still leaving.
    const auto entered = [this, &b] (std::int64_t first, int skip, auto&& write)
    {
        for (int i = skip, at = slotOf (first + skip); i < b.count; ++i, at = at + 1 == size ? 0 : at + 1)
            write (at, i);
    };

    entered (count, 0, [this, &b] (int at, int i) { pairRing[(size_t) at] = { b.left[i], b.right[i] }; });
    const auto skipped = (int) std::clamp<std::int64_t> (latency - count, 0, b.count);
    entered (count - latency, skipped, [this, &b] (int at, int i) { detectorRing[(size_t) at] = b.detector[i]; });

    auto pushed = lastPushed;
    auto lowest = std::numeric_limits<float>::infinity();

    for (int i = 0; i < b.count; ++i)
    {
        const auto index = count + i;
        pushed = std::max (pushed, std::min (index - delay + rounded (b.lookahead[i]), index - latency));
        lowest = std::min (lowest, b.ceiling[i]);
    }

    const auto firstOut = count - delay;
    const auto lastOut = firstOut + b.count - 1;

    // Every window of the block lies within [firstOut, pushed]; each output's own peak too.
    if (largestDetector (firstOut, pushed) > lowest || largestInput (firstOut, lastOut) > lowest)
        return false;

    for (int i = 0, at = slotOf (firstOut); i < b.count; ++i, at = at + 1 == size ? 0 : at + 1)
    {
        const auto out = firstOut + i >= 0 ? pairRing[(size_t) at] : StereoPair {};
        outLeft[i] = out[0];
        outRight[i] = out[1];
        gains[i] = 1.0;
    }

    smoothA.enterZeros (b.count);
    smoothB.enterZeros (b.count);

    // The gain of 1 feeds the reduction average its level of 0 dB every sample; an average of 0
    // stays 0.
    if (adapts && reductionAverage != 0.0f)
    {
        updateReductionAverage();
        auto average = reductionAverage;

        for (int i = 1; i < b.count; ++i)
            average += averageCoefficient * (reductionDb - average);

        reductionAverage = average;
    }
    updateRelease (b.adaptive[b.count - 1], b.releaseMs[b.count - 1]);

    lastPushed = pushed;
    dequeStale = true;
    quietSamples += b.count;
    count += b.count;
    slot = (int) (count % size);
    return true;
}

void LimiterStage::processBlock (const Block& b, float* outLeft, float* outRight, double* gains) noexcept
{
    if (runIdle (b, outLeft, outRight, gains))
        return;

    for (int i = 0; i < b.count; ++i)
    {
        const auto out = process ({ b.left[i], b.right[i] }, b.detector[i], b.lookahead[i], b.ceiling[i],
                                  b.releaseMs[i], b.adaptive[i]);
        outLeft[i] = out[0];
        outRight[i] = out[1];
        gains[i] = gain;
    }
}

} // namespace Ceilmark
