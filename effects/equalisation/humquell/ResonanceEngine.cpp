/*
 * Delays the input by one frame in a ring and, once per hop, turns the latest 4096 samples into a
 * spectrum, decides a cut for each bin and adds the result back into a second ring. process()
 * drives this sample by sample and calls processFrame(), which calls detect() for the raw targets
 * and then smooths, applies and resynthesises. Both rings share ringPosition, so the dry and
 * processed samples read at one index belong to the same moment. prepare() must run again when the
 * sample rate changes, since the display table and the ramps depend on it.
 */
#include "ResonanceEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/StftRing.h"

#include <algorithm>
#include <cmath>

namespace Humquell
{

namespace
{
    using Stft = Frame::StftRing<ResonanceEngine::frameSize>;
    constexpr int lastBin = ResonanceEngine::numBins - 1;
    // A full-scale sine under a Hann window, whose mean is 0.5, peaks at 4096 / 2 * 0.5 = 1024 in
    // its bin; squared, that is 2^20.
    constexpr float fullScalePower = 1.0f / 1048576.0f; // 2^-20: a full-scale sine reads about 0 dB
}

// The scale of 2/3 is 1 / 1.5 and cancels that sum, so frames without a cut add up to the input at
// its own level.
ResonanceEngine::ResonanceEngine()
{
    // Four overlapping squared Hann windows sum to 1.5.
    Stft::hannWindows (window.data(), synthesisWindow.data(), 2.0f / 3.0f);
    prepare (Frame::fallbackSampleRate, {});
}

// Values that are not finite count as 0 and end at the 20 Hz minimum. The lower edge is held to
// half of top, so doubling it cannot pass top. At 48 kHz, top is 20000: edges 300 and 400 give 300
// to 600, and 15000 and 16000 give 10000 to 20000.
std::pair<double, double> ResonanceEngine::focusRange (double low, double high, double rate) noexcept
{
    low = std::isfinite (low) ? low : 0.0;
    high = std::isfinite (high) ? high : 0.0;
    const auto top = std::min (0.45 * (std::isfinite (rate) ? rate : Frame::fallbackSampleRate), 20000.0);
    const auto lower = std::min (low, high) < 20.0 ? 20.0 : std::min (std::min (low, high), top / 2.0);
    const auto upper = 2.0 * lower > std::max (low, high) ? 2.0 * lower : std::min (std::max (low, high), top);
    return { lower, upper };
}

void ResonanceEngine::prepare (double rate, const ParameterSnapshot& snapshot) noexcept
{
    sampleRate = Frame::guardSampleRate (rate);
    const auto binHz = sampleRate / frameSize;

    // The points lie evenly on a logarithmic axis from 20 Hz to 20 kHz; positions above the last
    // bin are clamped to it. At 48 kHz a bin is 11.72 Hz wide, so point 0 falls at bin 1.71: bin
    // 1, next 2, fraction 0.71.
    for (int m = 0; m < DisplayFrame::numPoints; ++m)
    {
        auto& point = displayPoints[(size_t) m];
        const auto d = std::clamp (20.0 * std::pow (1000.0, m / 511.0) / binHz, 0.0, (double) lastBin);
        point.bin = (int) d;
        point.next = std::min (point.bin + 1, lastBin);
        point.fraction = (float) (d - point.bin);
        // The whole bins within half a step either side of the point. At 48 kHz, point 0 gives
        // first 2 and last 1, an empty span that makes publishDisplayFrame() interpolate, while
        // point 511 spans bins 1696 to 1718.
        point.first = std::clamp ((int) std::ceil (20.0 * std::pow (1000.0, (m - 0.5) / 511.0) / binHz), 0, lastBin);
        point.last = std::clamp ((int) std::floor (20.0 * std::pow (1000.0, (m + 0.5) / 511.0) / binHz), 0, lastBin);
    }

    ramps.prepare (sampleRate, 0.02);
    removedFade.prepare (sampleRate, 0.005);
    activeFade.prepare (sampleRate, 0.005);
    reset (snapshot);
}

void ResonanceEngine::reset (const ParameterSnapshot& snapshot) noexcept
{
    for (auto* rings : { &inputRing, &overlapAdd })
        for (auto& ring : *rings)
            ring.fill (0.0f);

    for (auto* rows : { &spectraRe, &spectraIm })
        for (auto& row : *rows)
            row.fill (0.0f);

    for (auto* row : { &power, &targetDb, &reductionDb, &smoothedDb })
        row->fill (0.0f);

    gains.fill (1.0f);
    // With no history left, a peak must again show up in two frames before it is cut.
    persistence.fill (0);
    nextPersistence.fill (0);
    ringPosition = 0;
    hopCounter = 0;

    Values values {};

    for (size_t i = 0; i < numRamped; ++i)
        values[i] = clampParameter (snapshot, i);

    ramps.reset (values);
    removedFade.reset (snapshot[deltaIndex] > 0.5f ? 1.0f : 0.0f);
    activeFade.reset (snapshot[bypassIndex] > 0.5f ? 0.0f : 1.0f);
}

// A channel count outside 1 to 2 is clamped, so channels[0] must be valid even for a count of 0,
// and further channels stay untouched.
void ResonanceEngine::process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                               ResonanceBus& bus, bool hostBypassed) noexcept
{
    numChannels = std::clamp (numChannels, 1, 2);
    Values v {};

    for (size_t i = 0; i < numRamped; ++i)
        v[i] = clampParameter (snapshot, i);

    ramps.setTargets (v);
    removedFade.setTarget (snapshot[deltaIndex] > 0.5f ? 1.0f : 0.0f);
    activeFade.setTarget (hostBypassed || snapshot[bypassIndex] > 0.5f ? 0.0f : 1.0f);

    // From here v holds the ramps' present values, not the targets: ramps.next() refreshes it only
    // while something is moving.
    for (size_t i = 0; i < numRamped; ++i)
        v[i] = ramps[i].getCurrent();

    auto moving = ramps.isRamping();
    auto lastOutputDb = v[outputDbIndex];
    auto gain = Frame::dbToGain (lastOutputDb);
    std::array<float, 4> peaks {};

    for (int s = 0; s < numSamples; ++s)
    {
        if (moving)
        {
            ramps.next (v);
            moving = ramps.isRamping();

            if (v[outputDbIndex] != lastOutputDb)
                gain = Frame::dbToGain (lastOutputDb = v[outputDbIndex]);
        }

        const auto removedAmount = removedFade.next();
        const auto active = activeFade.next();
        const auto m = v[mixIndex] / 100.0f;
        const auto p = (size_t) ringPosition;

        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = Frame::guardSample (channels[c][s], sampleLimit);
            // Read before the slot is overwritten, this is the input of exactly 4096 samples ago.
            // The overlap-add slot is complete by now, as all four frames covering it have been
            // added, and must be cleared for the next round.
            const auto d = inputRing[(size_t) c][p];
            const auto w = Frame::finiteOrZero (overlapAdd[(size_t) c][p]);
            inputRing[(size_t) c][p] = x;
            overlapAdd[(size_t) c][p] = 0.0f;

            // normal and removed add up to d: with d 0.5, w 0.3 and m 0.5 they are 0.4 and 0.1.
            // The delta fade moves between the two.
            const auto normal = d + m * (w - d);
            const auto removed = m * (d - w);
            const auto y = (normal + removedAmount * (removed - normal)) * gain;
            // Bypass fades to the delayed input rather than the current one, so the latency stays
            // the same; the output gain is left out as well.
            const auto out = Frame::finiteOrZero (d + active * (y - d));
            channels[c][s] = out;
            peaks[(size_t) c] = std::max (peaks[(size_t) c], std::abs (x));
            peaks[(size_t) c + 2] = std::max (peaks[(size_t) c + 2], std::abs (out));
        }

        // Must come after the newest sample is stored and before ringPosition advances, because
        // processFrame() takes the slot after ringPosition as the oldest sample.
        if (++hopCounter == hopSize)
        {
            hopCounter = 0;
            processFrame (numChannels, v, bus);
        }

        ringPosition = (ringPosition + 1) & (frameSize - 1);
    }

    Frame::mergePeaks (bus, peaks);
}

// Fills targetDb with the unsmoothed cut of each bin and returns whether any is above zero, which
// lets processFrame() skip the spreading. A sensitivity of 50 gives a threshold of 8 dB; a
// selectivity of 50 gives a reach of 38 bins and an exponent of 1.35.
bool ResonanceEngine::detect (const Values& v) noexcept
{
    const auto peakPower = *std::max_element (power.begin(), power.end());
    const auto threshold = 14.0f - 0.12f * v[sensitivityIndex];
    const auto s = v[selectivityIndex] / 100.0f;
    const auto reach = (int) std::clamp (std::lround (12.0f + 52.0f * s), 12l, 64l);
    const auto exponent = 0.7f + 1.3f * s;
    // Bins more than 60 dB below the strongest one, or below -100 dB, are never examined.
    const auto floor = std::max (1.0e-6f * peakPower, 1.0e-10f);
    // Below this power ratio to the reference a bin is not prominent: a cheap test before the logarithm.
    const auto prominentRatio = std::pow (10.0f, threshold / 10.0f) * 0.9999f;

    targetDb.fill (0.0f);
    nextPersistence.fill (0);

    // Running sums, with entry 0 staying at zero: bins a to b add up to powerSums[b + 1] -
    // powerSums[a], whatever the reach. Doubles keep small differences between large sums
    // accurate.
    for (int k = 0; k < numBins; ++k)
        powerSums[(size_t) k + 1] = powerSums[(size_t) k] + (double) power[(size_t) k];

    powerMaximum.build (power.data(), numBins);
    auto anyTarget = false;

    for (int k = 1; k < lastBin; ++k)
    {
        const auto pk = power[(size_t) k];

        if (pk < floor)
            continue;

        // The neighbours up to `reach` bins away, leaving out the peak's own +-3 bins.
        const auto leftFirst = std::max (1, k - reach), leftLast = k - 4;
        const auto rightFirst = k + 4, rightLast = std::min (lastBin - 1, k + reach);
        int count = 0;
        double sum = 0.0;
        float largest = 0.0f;

        // Near the ends of the spectrum a side can be empty: k = 2 gives a first bin of 1 and a
        // last of -2. In mid-range, k = 100 with a reach of 38 covers 62 to 96 and 104 to 138.
        if (leftFirst <= leftLast)
        {
            count += leftLast - leftFirst + 1;
            sum += powerSums[(size_t) leftLast + 1] - powerSums[(size_t) leftFirst];
            largest = std::max (largest, powerMaximum.over (leftFirst, leftLast));
        }

        if (rightFirst <= rightLast)
        {
            count += rightLast - rightFirst + 1;
            sum += powerSums[(size_t) rightLast + 1] - powerSums[(size_t) rightFirst];
            largest = std::max (largest, powerMaximum.over (rightFirst, rightLast));
        }

        const auto mean = (float) (sum / std::max (count, 1));
        // One strong neighbour can outweigh a low mean: a bin no stronger than its largest
        // neighbour reaches a prominence of 4 dB at most.
        const auto reference = 0.4f * largest > mean ? 0.4f * largest : mean;

        if (std::max (pk, 1.0e-12f) < std::max (reference, 1.0e-12f) * prominentRatio)
            continue;

        const auto prominence = 10.0f * std::log10 (std::max (pk, 1.0e-12f) / std::max (reference, 1.0e-12f));
        // The strength grows from 0 at the threshold to 1 at 12 dB above it. With a threshold of 8
        // dB, a prominence of 14 dB gives x = 0.5, and an exponent of 1.35 turns that into 0.39.
        const auto x = std::clamp ((prominence - threshold) / 12.0f, 0.0f, 1.0f);
        const auto strength = std::pow (x, exponent);

        if (strength > 0.0f)
        {
            std::uint8_t before = 0;

            // Looking 3 bins either way lets a peak that drifts keep its count. The counts come
            // from the previous frame's array; updating it in place would let a neighbour found in
            // this same frame count as history.
            for (int j = std::max (1, k - 3); j <= std::min (lastBin - 1, k + 3); ++j)
                before = std::max (before, persistence[(size_t) j]);

            nextPersistence[(size_t) k] = (std::uint8_t) std::min (1 + before, 3);

            if (nextPersistence[(size_t) k] >= 2)
            {
                targetDb[(size_t) k] = strength * v[depthDbIndex];
                anyTarget = anyTarget || targetDb[(size_t) k] > 0.0f;
            }
        }
    }

    // Bins that were not prominent are 0 in the new array, so a single missed frame clears their
    // own count.
    persistence = nextPersistence;
    return anyTarget;
}

void ResonanceEngine::processFrame (int numChannels, const Values& v, ResonanceBus& bus) noexcept
{
    const auto start = (ringPosition + 1) & (frameSize - 1);

    const auto* reversal = fft.bitReversalTable();
    Stft::windowedBitReversed (inputRing[0].data(), start, window.data(), reversal, workRe.data());

    if (numChannels == 2)
        Stft::windowedBitReversed (inputRing[1].data(), start, window.data(), reversal, workIm.data());
    else
        workIm.fill (0.0f);

    // Both real channels go through one complex transform, the first as the real part and the
    // second as the imaginary part. The order argument must match the bit-reversed layout written
    // above.
    fft.forwardRealPair (workRe.data(), workIm.data(), { spectraRe[0].data(), spectraIm[0].data() },
                         { spectraRe[1].data(), spectraIm[1].data() }, Frame::Fft::Order::bitReversed);

    // Averaging the power over the channels yields one set of gains for both, so a cut does not
    // shift the stereo balance.
    const auto perChannel = fullScalePower / (float) numChannels;

    for (size_t i = 0; i < (size_t) numBins; ++i)
    {
        float sum = 0.0f;

        for (size_t c = 0; c < (size_t) numChannels; ++c)
            sum += spectraRe[c][i] * spectraRe[c][i] + spectraIm[c][i] * spectraIm[c][i];

        // The first and last bins have no mirrored partner, so a full-scale signal there reads
        // twice the amplitude; the factor 0.25 evens out the power.
        power[i] = sum * perChannel * (i == 0 || i == (size_t) lastBin ? 0.25f : 1.0f);
    }

    const auto anyTarget = detect (v);

    const auto s = v[selectivityIndex] / 100.0f;
    const auto spread = (int) std::clamp (std::lround (4.0f - 3.0f * s), 1l, 4l);
    const auto [lower, upper] = focusRange (v[focusLowHzIndex], v[focusHighHzIndex], sampleRate);
    const auto binHz = sampleRate / frameSize;
    // These are coefficients per hop, not per sample: 50 ms at 48 kHz is 2400 samples, giving exp
    // (-1024 / 2400) = 0.65.
    const auto attack = (float) std::exp (-hopSize / ((double) v[attackMsIndex] * sampleRate / 1000.0));
    const auto release = (float) std::exp (-hopSize / ((double) v[releaseMsIndex] * sampleRate / 1000.0));
    focusWeights.update (lower, upper, binHz, numBins);
    const auto depth = v[depthDbIndex];
    float largest = 0.0f;
    auto anyCut = false;

    for (int k = 0; k < numBins; ++k)
    {
        float spreadDb = 0.0f;

        // A triangle around each target: with a spread of 3, a target of 8 dB gives its neighbours
        // 6, 4 and 2 dB. Taking the largest rather than the sum keeps close peaks from piling up.
        if (anyTarget)
            for (int j = std::max (0, k - spread); j <= std::min (lastBin, k + spread); ++j)
                spreadDb = std::max (spreadDb, (1.0f - (float) std::abs (j - k) / (float) (spread + 1)) * targetDb[(size_t) j]);

        auto& smoothed = smoothedDb[(size_t) k];
        // Rising cuts use the attack, falling ones the release: from 0 towards 6 dB with a
        // coefficient of 0.65, the first step reaches 2.1 dB. The clamp makes a lowered depth take
        // hold within one frame.
        smoothed = std::clamp (spreadDb + (smoothed - spreadDb) * (spreadDb > smoothed ? attack : release), 0.0f, depth);

        // The focus weight is applied after smoothing and not stored in smoothedDb, so it does not
        // feed back into the next frame.
        const auto reduction = focusWeights[k] * smoothed;
        reductionDb[(size_t) k] = reduction;
        gains[(size_t) k] = reduction == 0.0f ? 1.0f : std::exp (-reduction * Frame::ln10Over20);
        largest = std::max (largest, reduction);
        anyCut = anyCut || reduction > 0.0f;
    }

    if (bus.editorOpen.load (std::memory_order_relaxed) != 0)
        publishDisplayFrame (bus);

    if (anyCut)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                spectraRe[c][k] *= gains[k];
                spectraIm[c][k] *= gains[k];
            }
        }

        fft.inverseRealPair ({ spectraRe[0].data(), spectraIm[0].data() }, { spectraRe[1].data(), spectraIm[1].data() },
                             workRe.data(), workIm.data(), 1.0f / (float) frameSize);
    }
    else
    {
        // Without a cut the resynthesis is the windowed input itself: skip the inverse transform.
        Stft::windowed (inputRing[0].data(), start, window.data(), workRe.data());

        if (numChannels == 2)
            Stft::windowed (inputRing[1].data(), start, window.data(), workIm.data());
    }

    // Both branches leave a frame with the analysis window still on it; the synthesis window
    // completes the squared Hann that the overlap relies on.
    Stft::overlapAdd (workRe.data(), synthesisWindow.data(), start, overlapAdd[0].data());

    if (numChannels == 2)
        Stft::overlapAdd (workIm.data(), synthesisWindow.data(), start, overlapAdd[1].data());

    bus.values[1].store (largest, std::memory_order_relaxed);
}

void ResonanceEngine::publishDisplayFrame (ResonanceBus& bus) noexcept
{
    bus.display.pushWith ([this] (DisplayFrame& frame) {
        for (size_t m = 0; m < (size_t) DisplayFrame::numPoints; ++m)
        {
            const auto& point = displayPoints[m];
            const auto a = (size_t) point.bin, b = (size_t) point.next;
            auto p = power[a] + point.fraction * (power[b] - power[a]);
            auto r = reductionDb[a] + point.fraction * (reductionDb[b] - reductionDb[a]);
            // The cut is in dB of amplitude, hence the factor 2 for power: 6 dB leaves 0.25 of p.
            auto o = p * std::pow (10.0f, -2.0f * r / 20.0f);

            // Where a point spans whole bins the maximum replaces the interpolation, so a narrow
            // peak cannot fall between points. The output takes the maximum of each bin's own
            // product, since the strongest bin and the deepest cut may be different bins.
            if (point.first <= point.last)
            {
                p = r = o = 0.0f;

                for (auto k = (size_t) point.first; k <= (size_t) point.last; ++k)
                {
                    p = std::max (p, power[k]);
                    r = std::max (r, reductionDb[k]);
                    o = std::max (o, power[k] * gains[k] * gains[k]);
                }
            }

            frame.rows[0][m] = Frame::powerToDb (p);
            frame.rows[1][m] = Frame::powerToDb (o);
            frame.rows[2][m] = r;
        }
    });
}

} // namespace Humquell
