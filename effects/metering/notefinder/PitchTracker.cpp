/*
 * Turns incoming audio into a smoothed pitch reading while passing or muting that audio. For each
 * sample, process updates a level meter and a four-stage low-pass, and at the decimated rate it
 * stores the filtered value in a ring and calls advanceAnalysis. Once the ring is full, that
 * method freezes a window, works through its lags a pair at a time and hands the finished curve to
 * pickPitch. What pickPitch accepts goes to PitchFollower, whose fields process publishes at the
 * end of the block. prepare must run first, since the filter and meter coefficients are 0 until
 * then.
 */
#include "PitchTracker.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/NormalisedDifference.h"
#include "frame/dsp/OnePole.h"
#include "frame/dsp/OnePoleStep.h"
#include "frame/dsp/Simd.h"

#include <algorithm>
#include <cmath>

namespace Notefinder
{

namespace
{
    // The kernels step through this length by 8 or 16 with no remainder loop, so it must stay a
    // multiple of 16.
    constexpr int n = PitchTracker::integrationLength;

    // The difference sums: squares of float differences summed in float lanes (1024 terms spread
    // over eight or more lanes keeps the relative error near 1e-6), each lane added in double.

    void differencePairPlain (const float* w, int lag, double& first, double& second) noexcept
    {
        float a[8] {}, b[8] {};

        for (int k = 0; k < n; k += 8)
            for (int j = 0; j < 8; ++j)
            {
                const auto d = w[k + j] - w[k + j + lag];
                const auto e = w[k + j] - w[k + j + lag + 1];
                a[j] += d * d;
                b[j] += e * e;
            }

        first = second = 0.0;

        for (int j = 0; j < 8; ++j)
        {
            first += (double) a[j];
            second += (double) b[j];
        }
    }

   #if FRAME_SIMD_X86
    double laneSum (__m128 v) noexcept
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, v);
        return (double) lanes[0] + (double) lanes[1] + (double) lanes[2] + (double) lanes[3];
    }

    void differencePairSse2 (const float* w, int lag, double& first, double& second) noexcept
    {
        // The lag can be any integer, so the shifted pointer has no fixed alignment and the loads
        // have to be the unaligned kind.
        const auto* y = w + lag;
        auto a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), b0 = _mm_setzero_ps(), b1 = _mm_setzero_ps();

        for (int k = 0; k < n; k += 8)
        {
            const auto x0 = _mm_loadu_ps (w + k), x1 = _mm_loadu_ps (w + k + 4);
            const auto d0 = _mm_sub_ps (x0, _mm_loadu_ps (y + k)), d1 = _mm_sub_ps (x1, _mm_loadu_ps (y + k + 4));
            const auto e0 = _mm_sub_ps (x0, _mm_loadu_ps (y + k + 1)), e1 = _mm_sub_ps (x1, _mm_loadu_ps (y + k + 5));
            a0 = _mm_add_ps (a0, _mm_mul_ps (d0, d0));
            a1 = _mm_add_ps (a1, _mm_mul_ps (d1, d1));
            b0 = _mm_add_ps (b0, _mm_mul_ps (e0, e0));
            b1 = _mm_add_ps (b1, _mm_mul_ps (e1, e1));
        }

        first = laneSum (a0) + laneSum (a1);
        second = laneSum (b0) + laneSum (b1);
    }
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX2

    double laneSum (__m256 v) noexcept
    {
        alignas (32) float lanes[8];
        _mm256_store_ps (lanes, v);
        double sum = 0.0;

        for (const auto lane : lanes)
            sum += (double) lane;

        return sum;
    }

    void differencePairAvx2 (const float* w, int lag, double& first, double& second) noexcept
    {
        const auto* y = w + lag;
        auto a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps();

        // Two registers of eight lanes per sum leave 64 terms in each lane, against 128 in the
        // plain and SSE2 versions, so the kernels can differ in the last digits.
        for (int k = 0; k < n; k += 16)
        {
            const auto x0 = _mm256_loadu_ps (w + k), x1 = _mm256_loadu_ps (w + k + 8);
            const auto d0 = _mm256_sub_ps (x0, _mm256_loadu_ps (y + k)), d1 = _mm256_sub_ps (x1, _mm256_loadu_ps (y + k + 8));
            const auto e0 = _mm256_sub_ps (x0, _mm256_loadu_ps (y + k + 1)), e1 = _mm256_sub_ps (x1, _mm256_loadu_ps (y + k + 9));
            a0 = _mm256_fmadd_ps (d0, d0, a0);
            a1 = _mm256_fmadd_ps (d1, d1, a1);
            b0 = _mm256_fmadd_ps (e0, e0, b0);
            b1 = _mm256_fmadd_ps (e1, e1, b1);
        }

        first = laneSum (a0) + laneSum (a1);
        second = laneSum (b0) + laneSum (b1);
    }

    FRAME_SIMD_END_AVX
   #endif

    double centsBetween (double f, double reference) noexcept
    {
        // Signed distance, positive when f is higher: 440 against 220 gives 1200. Both arguments
        // must be above 0.
        return 1200.0 * std::log2 (f / reference);
    }
}

// With pitch 220, an offer of 440 lies 1200 cents away and is only noted as a candidate. If 442
// follows, it is about 8 cents from that candidate, so the jump is confirmed and 442 becomes the
// pitch unsmoothed. With no current pitch the first offer is taken at once.
bool PitchFollower::offer (double f, double q, double retain) noexcept
{
    auto previous = pitchHz;

    if (previous > 0.0 && std::abs (centsBetween (f, previous)) > jumpCents)
    {
        if (jumpCandidateHz <= 0.0 || std::abs (centsBetween (f, jumpCandidateHz)) >= agreeCents)
        {
            jumpCandidateHz = f;
            jumpCount = 1;
            return false;
        }

        // The candidate outlives an accepted nearby detection but the count does not, so a later
        // far detection that matches the old candidate brings the count to 1 and still has to be
        // repeated.
        if (++jumpCount < 2)
            return false;

        // A confirmed jump moves at once, without smoothing from the old pitch.
        previous = 0.0;
    }

    jumpCount = 0;
    const auto deviation = previous > 0.0 ? std::abs (centsBetween (f, previous)) : 0.0;
    // A deviation of 6 cents scores 1 - 6/15 = 0.6, and 15 cents or more scores 0. A first
    // detection or a confirmed jump counts as deviation 0, so from a stability of 0 it gives 0.3.
    stability = 0.7 * stability + 0.3 * std::max (1.0 - deviation / stableCents, 0.0);

    // Averaging logarithms weights the two pitches by musical interval rather than by hertz. The
    // test also keeps log away from 0.
    if (previous > 0.0)
        f = std::exp (retain * std::log (previous) + (1.0 - retain) * std::log (f));

    pitchHz = f;
    confidence = q;
    return true;
}

void PitchFollower::drop() noexcept
{
    pitchHz = confidence = stability = 0.0;
    jumpCount = 0;
}

void PitchFollower::restart() noexcept
{
    pitchHz = confidence = stability = 0.0;
}

void PitchFollower::clear() noexcept
{
    *this = {};
}

PitchTracker::DifferencePair PitchTracker::differenceKernel (int level) noexcept
{
    Frame::Simd::Kernels<DifferencePair> kernels { differencePairPlain };
   #if FRAME_SIMD_X86
    kernels.sse2 = differencePairSse2;
   #endif
   #if FRAME_SIMD_AVX
    kernels.avx2 = differencePairAvx2;
   #endif
    // Clamping comes before the cast so that any integer maps to a valid level; the minimum then
    // rules out instructions this machine lacks.
    const auto usable = std::min ((Frame::Simd::Level) std::clamp (level, 0, (int) Frame::Simd::Level::avx2), Frame::Simd::bestLevel());
    return kernels.pick (usable);
}

PitchTracker::PitchTracker() noexcept
    : differencePair (differenceKernel ((int) Frame::Simd::Level::avx2))
{
}

void PitchTracker::prepare (double rate, const ParameterSnapshot& snapshot) noexcept
{
    sampleRate = Frame::guardSampleRate (rate);
    // Rounding up keeps the decimated rate at or below the limit: 48000 gives 4 and 12000 Hz,
    // while 44100 gives 3.675, hence 4 and 11025 Hz.
    decimationFactor = std::max (1, (int) std::ceil (sampleRate / highestDecimatedRate));
    decimatedRate = sampleRate / decimationFactor;
    // The low-pass runs on every input sample, ahead of the decimation, so its coefficient comes
    // from the full rate.
    lowpassCoefficient = Frame::onePoleStepFromFrequency<double> (lowpassHz, sampleRate);
    meterCoefficient = Frame::onePoleStepFromTime<double> (meterSeconds, sampleRate);

    for (auto& channel : ring)
        channel.fill (0.0f);

    window.fill (0.0f);
    difference.fill (0.0);
    normalised.fill (0.0);

    for (auto& states : lowpassState)
        states.fill (0.0);

    meanSquare.fill (0.0);
    cumulativeSum = windowRms = 0.0;
    follower.clear();
    decimationPhase = writePosition = filledSamples = nextLag = 0;
    // Any value above holdSeconds means that no detection is being held.
    secondsSinceDetection = 1.0;
    // No clamped mode or range equals -1, so the first analysis always takes the changed-settings
    // path.
    lastMode = lastRange = -1;

    outputGain.prepare (sampleRate, muteRampSeconds);
    outputGain.reset (snapshot[muteIndex] > 0.5f ? 0.0f : 1.0f);

    // The first block places the gain where it wants it, so a preparation under the host's
    // bypass does not ramp a muted tracker in from silence.
    startPending = true;
}

void PitchTracker::process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                            Frame::AnalysisBus& bus, bool hostBypassed) noexcept
{
    // The per-channel state has room for two channels; further ones are left untouched.
    numChannels = std::clamp (numChannels, 0, 2);
    const auto target = snapshot[muteIndex] > 0.5f && ! hostBypassed ? 0.0f : 1.0f;

    if (startPending)
    {
        outputGain.reset (target);
        startPending = false;
    }

    outputGain.setTarget (target);

    // Slots 0 and 1 hold the input peaks, 2 and 3 the output peaks of the same channels.
    std::array<float, 4> peaks {};
    const auto secondsPerSample = 1.0 / sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        secondsSinceDetection += secondsPerSample;
        // The ramp advances once per sample, outside the channel loop, so both channels get the
        // same gain.
        const auto g = outputGain.next();

        for (int c = 0; c < numChannels; ++c)
        {
            // The meter and the filters feed back into themselves, so a NaN reaching them would
            // stay until the next prepare.
            const auto x = Frame::finiteOrZero (channels[c][i]);
            auto& m = meanSquare[(size_t) c];
            m += ((double) x * x - m) * meterCoefficient;

            auto y = (double) x;
            for (auto& s : lowpassState[(size_t) c])
                y = s += (y - s) * lowpassCoefficient;

            if (decimationPhase == 0)
                ring[(size_t) c][(size_t) writePosition] = (float) y;

            // The gain is applied after the analysis has taken x, which is why a muted output does
            // not stop the detection.
            const auto out = x * g;
            channels[c][i] = out;
            peaks[(size_t) c] = std::max (peaks[(size_t) c], std::abs (x));
            peaks[(size_t) c + 2] = std::max (peaks[(size_t) c + 2], std::abs (out));
        }

        // In mono the second meter must not keep a level from earlier stereo blocks, or
        // startWindow could choose a channel that is no longer fed.
        if (numChannels == 1)
            meanSquare[1] = 0.0;

        if (decimationPhase == 0)
        {
            writePosition = (writePosition + 1) % ringSize;
            filledSamples = std::min (filledSamples + 1, ringSize);
            advanceAnalysis (snapshot);
        }

        decimationPhase = (decimationPhase + 1) % decimationFactor;

        // Tested after the analysis, so a detection made on this very sample has already set the
        // clock back to 0. Repeating the drop on later samples changes nothing.
        if (secondsSinceDetection > holdSeconds)
            follower.drop();
    }

    bus.values[0].store ((float) follower.pitchHz);
    bus.values[1].store ((float) follower.confidence);
    bus.values[2].store ((float) follower.stability);
    Frame::mergePeaks (bus, peaks);
}

void PitchTracker::advanceAnalysis (const ParameterSnapshot& snapshot) noexcept
{
    // A window can reach back 2047 samples, so analysis waits for a full ring, about 171 ms at
    // 12000 Hz.
    if (filledSamples < ringSize)
        return;

    const auto mode = (int) std::clamp (snapshot[modeIndex], 0.0f, 3.0f);
    const auto range = (int) std::clamp (snapshot[rangeIndex], 0.0f, 2.0f);

    // The lag limits depend on mode and range, so a half-evaluated window is abandoned and a new
    // one begins in this same call.
    if (mode != lastMode || range != lastRange)
    {
        nextLag = 0;
        follower.restart();
        secondsSinceDetection = 1.0;
        lastMode = mode;
        lastRange = range;
    }

    if (nextLag == 0)
        startWindow (mode, range);

    // One lag beyond maxLag is evaluated because the parabola fitted at maxLag needs its
    // right-hand neighbour.
    const auto lastLag = maxLag + 1;

    // Two lags per decimated sample spread the work evenly over the analysis period.
    if (nextLag <= lastLag)
    {
        double first = 0.0, second = 0.0;
        differencePair (window.data(), nextLag, first, second);

        // The kernel always returns two sums. If only the last lag is left, the second is
        // discarded, though its samples are still read: with maxLag 1022 that reaches
        // window[2047], the last element.
        const auto computed = nextLag < lastLag ? 2 : 1;

        for (int k = 0; k < computed; ++k)
        {
            const auto d = k == 0 ? first : second;
            difference[(size_t) nextLag] = d;
            // The running sum includes the current lag before normalising, so lags must be
            // evaluated in rising order without gaps.
            cumulativeSum += d;
            normalised[(size_t) nextLag] = Frame::cumulativeMeanNormalised (nextLag, d, cumulativeSum);
            ++nextLag;
        }
    }

    // With maxLag 600, lags 1 to 601 take 301 decimated samples, about 25 ms at 12000 Hz. Setting
    // nextLag to 0 makes the next one freeze a fresh window.
    if (nextLag > lastLag)
    {
        pickPitch (snapshot);
        nextLag = 0;
    }
}

void PitchTracker::startWindow (int mode, int range) noexcept
{
    auto lowHz = 20.0, highHz = 1500.0;

    if (range == lowRange)
        highHz = 350.0;
    else if (range == instrumentRange && mode == guitarMode)
        lowHz = 60.0;
    else if (range == instrumentRange && mode == bassMode)
        highHz = 500.0;

    // At 12000 Hz the upper limits of 1500, 500 and 350 Hz give shortest lags of 8, 24 and 34.
    minLag = (int) std::floor (decimatedRate / highHz);

    // Lag 2 is the smallest with two evaluated neighbours, since evaluation starts at lag 1.
    if (minLag < 3)
        minLag = 2;

    // At 12000 Hz, 20 Hz gives 600 and 60 Hz gives 200. The cap keeps the window length within
    // 1022 + 1025 = 2047, inside the ring.
    maxLag = std::min ((int) std::ceil (decimatedRate / lowHz), longestLag);

    const auto& source = ring[meanSquare[1] > meanSquare[0] ? 1 : 0];
    const auto length = maxLag + integrationLength + 1;
    auto sum = 0.0;

    for (int k = 0; k < length; ++k)
    {
        // writePosition is the slot to be written next, so the copy runs from the oldest sample to
        // the newest just before it. Adding ringSize keeps the index from going negative. The copy
        // is needed because the ring moves on while the lags are evaluated.
        const auto v = source[(size_t) ((writePosition - length + k + ringSize) % ringSize)];
        window[(size_t) k] = v;
        sum += (double) v * v;
    }

    windowRms = std::sqrt (sum / length);
    nextLag = 1;
    cumulativeSum = 0.0;
}

// Second difference of the curve, positive around a minimum. It needs a lag from 1 to maxLag.
double PitchTracker::curvature (int i) const noexcept
{
    return difference[(size_t) i - 1] - 2.0 * difference[(size_t) i] + difference[(size_t) i + 1];
}

double PitchTracker::refined (int i) const noexcept
{
    const auto c = curvature (i);
    const auto d = difference[(size_t) i];
    const auto slope = difference[(size_t) i - 1] - difference[(size_t) i + 1];
    // Height of the parabola through three points: neighbours 5 and 3 around 1 give curvature 6,
    // slope 2 and a minimum of 1 - 4/48, about 0.917. A flat or downward curve keeps d.
    const auto minimum = c > 1.0e-20 ? std::max (d - slope * slope * 0.125 / c, 0.0) : d;
    // The normalised value shrinks in the same proportion as d. The floor on the divisor turns 0/0
    // for an exactly repeating window into 0.
    return normalised[(size_t) i] * minimum / std::max (d, 1.0e-30);
}

int PitchTracker::shortestPeriod (int chosen, double threshold) const noexcept
{
    // The threshold scan starts at minLag and reads whole lags: a tone above the range first dips
    // under it at a multiple of its period, and a period of a few lags that falls between two of
    // them can stay over the threshold at both. A shorter local minimum of d whose refined value
    // is under the threshold is the period. In the range it must not undo the octave check, so
    // it is left when the chosen lag explains the window far better (the check's own rule);
    // below minLag the refined values of a period of a few lags are too coarse for that rule,
    // and a dip under the threshold there already means a tone above the range. Every window
    // computes the differences from lag 1, so those lags are there.
    const auto atChosen = refined (chosen);

    for (int i = 2; i < chosen; ++i)
    {
        const auto d = difference[(size_t) i];

        // Strict on the left and not on the right, so a flat bottom is represented by its first
        // lag.
        if (! (d < difference[(size_t) i - 1] && d <= difference[(size_t) i + 1]))
            continue;

        const auto r = refined (i);

        // With r = 0.1, a chosen lag at 0.02 is below 0.03 and keeps its place, while one at 0.05
        // gives way to i.
        if (r < threshold && (i < minLag || ! (r > 0.02 && atChosen < 0.3 * r)))
            return i;
    }

    return chosen;
}

void PitchTracker::pickPitch (const ParameterSnapshot& snapshot) noexcept
{
    const auto s = std::clamp ((double) snapshot[sensitivityIndex] / 100.0, 0.0, 1.0);
    // Sensitivity 0, 50 and 100 % set the gate at -35, -55 and -75 dB.
    const auto gate = std::pow (10.0, (-35.0 - 40.0 * s) / 20.0);

    // The window level covers the audio under analysis and the meter the last few milliseconds, so
    // a tone that has just stopped is refused. Returning early leaves the follower alone; the hold
    // time in process clears it.
    if (gate > windowRms || gate > std::sqrt (std::max (meanSquare[0], meanSquare[1])))
        return;

    const auto threshold = 0.07 + 0.13 * s;
    auto tau = minLag;

    // The negated comparison makes a NaN count as not under the threshold.
    while (tau <= maxLag && ! (normalised[(size_t) tau] < threshold))
        ++tau;

    if (tau > maxLag)
        return;

    while (tau < maxLag && normalised[(size_t) tau + 1] < normalised[(size_t) tau])
        ++tau;

    // Octave check: a much deeper dip at twice or three times the period is the fundamental.
    const auto j = tau;
    auto current = j;

    for (const auto m : { 2, 3 })
    {
        // Skipped when the five lags around the multiple would run past maxLag. For j = 50 they
        // are 98 to 102, then 148 to 152.
        if (m * j + 2 > maxLag)
            continue;

        auto best = m * j - 2;

        for (auto i = best + 1; i <= m * j + 2; ++i)
            if (normalised[(size_t) i] < normalised[(size_t) best])
                best = i;

        const auto r = refined (current);

        // A dip at 0.06 gives way only to one under 0.018, and one at 0.02 or less is kept. If the
        // double wins, the triple is compared with it instead of the first dip.
        if (r > 0.02 && refined (best) < 0.3 * r)
            current = best;
    }

    current = shortestPeriod (current, threshold);

    if (current < minLag)
        return;

    const auto c = curvature (current);
    // Offset of the parabola's lowest point, at most half a lag. Neighbours 5 and 3 around 1 give
    // 1/6, so at 12000 Hz lag 27 reads 441.7 Hz instead of 444.4.
    const auto shift = std::abs (c) > 1.0e-20
                     ? std::clamp ((difference[(size_t) current - 1] - difference[(size_t) current + 1]) * 0.5 / c, -0.5, 0.5)
                     : 0.0;
    auto f = decimatedRate / (current + shift);

    if (! (f >= lowestPitchHz && f <= highestPitchHz))
        return;

    auto q = 1.0 - normalised[(size_t) current];

    if (q < 0.0)
        return;

    q = std::min (q, 1.0);

    // shortestPeriod judges the refined value, so the lag it returns can itself lie above the
    // threshold: a normalised 0.25 gives 0.75 and is dropped here.
    if (q < 0.8)
        return;

    const auto smoothing = snapshot[smoothingIndex];
    const auto timeConstant = smoothing < 0.5f ? 0.03 : smoothing < 1.5f ? 0.1 : 0.25;
    // The integer division is the number of decimated samples one window takes. For maxLag 600 at
    // 12000 Hz that is 25 ms, so a time constant of 0.1 s retains about 0.78 of the old pitch.
    const auto retain = std::exp (-((maxLag + 2) / 2 / decimatedRate) / timeConstant);

    // A held-back jump does not restart the hold clock, so the old pitch still expires if nothing
    // is accepted.
    if (follower.offer (f, q, retain))
        secondsSinceDetection = 0.0;
}

} // namespace Notefinder
