/*
 * Cuts the parts of a main signal that compete with a key signal, using short-time spectra. The
 * sample loop in process fills ring buffers, plays back overlap-added output and, once per hop,
 * hands the last frame to processFrame. That transforms both signals, derives a smoothed cut per
 * bin for three lanes (linked, mid, side), then resynthesises a linked and, for stereo, a mid-side
 * version that the sample loop blends. Work arrays are shared between the steps, so their order
 * matters: spectra, lane powers, masks, resynthesis, then meters and display. Dry and wet share
 * one frame of delay, also under bypass.
 */
#include "UnmaskEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/StftRing.h"

#include <algorithm>
#include <cmath>

namespace Clearweave
{

namespace
{
    using Stft = Frame::StftRing<UnmaskEngine::frameSize>;

    // Smallest allowed ratio between the two focus edges, half an octave.
    constexpr double sqrtTwo = 1.4142135;
    // A sine of amplitude 1 under a Hann window peaks at a quarter of the frame length, and (2048
    // / 4)^2 = 262144, so this value belongs to a 2048-sample frame.
    constexpr float fullScalePower = 1.0f / 262144.0f; // 2^-18: a full-scale sine's bin reads power 1
    constexpr float powerFloor = 1.0e-12f;

    // A real sine splits its amplitude between a positive and a negative frequency bin, but the
    // first and last bins have no such twin. They read double the amplitude, four times the power,
    // hence the quarter.
    float binScale (int k) noexcept
    {
        return k == 0 || k == UnmaskEngine::numBins - 1 ? 0.25f * fullScalePower : fullScalePower;
    }

    /** The power of a bin averaged over both channels, at the bin's scale. */
    float linkedPower (float lr, float li, float rr, float ri, float scale) noexcept
    {
        return (lr * lr + li * li + rr * rr + ri * ri) * scale * 0.5f;
    }

    /** The gain of a cut in dB: 10^(-cut / 20); exactly 1 for no cut. */
    float cutGain (float cutDb) noexcept
    {
        return cutDb == 0.0f ? 1.0f : std::exp (-cutDb * Frame::ln10Over20);
    }
}

UnmaskEngine::UnmaskEngine()
{
    // Squared Hann windows a quarter frame apart sum to 1.5, so at that hop a factor of 2/3 brings
    // the overlap-added frames back to unity gain.
    Stft::hannWindows (window.data(), synthesisWindow.data(), 2.0f / 3.0f);

    // Half-width of the region around each bin, growing in proportion to frequency: bin 100 gives
    // ceil (12.2462) = 13 bins on either side, while bins up to 16 get the minimum of 2.
    for (int k = 0; k < numBins; ++k)
        neighbourhood[(size_t) k] = std::clamp ((int) std::ceil ((double) k * 0.122462), 2, 128);

    // Leaves a new engine in a defined state at the fallback rate, even before the first real call
    // to prepare.
    prepare (Frame::fallbackSampleRate, {});
}

// Turns any pair of edges, including non-finite or swapped ones, into an ordered range at least
// half an octave wide. At 48 kHz the top is min (21600, 20000) = 20000 Hz, so 1000 and 1100 Hz
// become 1000 and about 1414 Hz.
std::pair<double, double> UnmaskEngine::focusRange (double lowHz, double highHz, double rate) noexcept
{
    const auto top = std::min (0.45 * std::max (std::isfinite (rate) ? rate : 0.0, Frame::lowestSampleRate), 20000.0);
    // Holding the low edge at top / sqrtTwo leaves room for the minimum width, so the widened high
    // edge does not pass the top.
    const auto lo = ! std::isfinite (lowHz) || lowHz < 20.0 ? 20.0 : std::min (lowHz, top / sqrtTwo);
    const auto high = std::isfinite (highHz) ? highHz : 0.0;
    const auto hi = high < lo * sqrtTwo ? lo * sqrtTwo : std::min (high, top);
    return { lo, hi };
}

// Inclusive bin range of a display point on a logarithmic axis from 20 Hz to 20 kHz, reaching half
// a step to each side. Rounding outwards keeps low points from falling between bins: point 0 with
// 23.4375 Hz bins spans 19.9 to 20.1 Hz and yields bins 0 to 1.
std::pair<int, int> UnmaskEngine::displayBins (int i, double binHz) noexcept
{
    const auto lo = std::clamp ((int) std::floor (20.0 * std::pow (1000.0, ((double) i - 0.5) / 511.0) / binHz), 0, numBins - 1);
    const auto hi = std::max (lo, std::min ((int) std::ceil (20.0 * std::pow (1000.0, ((double) i + 0.5) / 511.0) / binHz), numBins - 1));
    return { lo, hi };
}

// The rate has to be stored and the ramps and fades prepared before reset, which sets their
// starting values.
void UnmaskEngine::prepare (double rate, const ParameterSnapshot& snapshot) noexcept
{
    sampleRate = Frame::guardSampleRate (rate);
    const auto binHz = sampleRate / frameSize;

    for (int i = 0; i < DisplayFrame::numPoints; ++i)
    {
        const auto [lo, hi] = displayBins (i, binHz);
        pointBins[(size_t) i] = { (std::int16_t) lo, (std::int16_t) hi };
    }

    ramps.prepare (sampleRate, 0.02);

    for (auto* fade : { &activeFade, &removedFade, &sidechainFade })
        fade->prepare (sampleRate, 0.005);

    reset (snapshot);
}

// Clears the signal history and gates and jumps the ramps and fades straight to the snapshot, so
// the first block neither glides from old settings nor replays old audio.
void UnmaskEngine::reset (const ParameterSnapshot& snapshot) noexcept
{
    for (auto* rings : { &mainRing, &keyRing })
        for (auto& ring : *rings)
            ring.fill (0.0f);

    for (auto& mode : overlapAdd)
        for (auto& ring : mode)
            ring.fill (0.0f);

    for (auto* rows : { &mainRe, &mainIm, &keyRe, &keyIm, &synthesisRe, &synthesisIm })
        for (auto& row : *rows)
            row.fill (0.0f);

    for (auto* rows : { &mainPower, &keyPower, &smoothedReduction, &gainDb })
        for (auto& row : *rows)
            row.fill (0.0f);

    for (auto* row : { &prominence, &target, &outputPower })
        row->fill (0.0f);

    focusWeight.invalidate();

    workRe.fill (0.0f);
    workIm.fill (0.0f);
    keyGate.fill (false);
    ringPosition = 0;
    hopCounter = 0;
    samplePosition = 0;

    Values values {};

    for (size_t i = 0; i < numParameters; ++i)
        values[i] = clampParameter (snapshot, i);

    ramps.reset (values);

    // The fades read the raw snapshot (non-finite as 0); the host's bypass is not consulted here.
    const auto raw = [&snapshot] (int index) { return std::isfinite (snapshot[(size_t) index]) ? snapshot[(size_t) index] : 0.0f; };
    const auto audition = std::clamp (raw (auditionIndex), 0.0f, 2.0f);
    activeFade.reset (std::min (raw (bypassIndex), 1.0f) > 0.5f ? 0.0f : 1.0f);
    removedFade.reset (audition == 1.0f ? 1.0f : 0.0f);
    sidechainFade.reset (audition == 2.0f ? 1.0f : 0.0f);
}

// Works in place on block.main. Targets are set once per block, while the ramps and fades advance
// per sample; the output is the input of one frame earlier, processed.
void UnmaskEngine::process (const UnmaskBlock& block, const ParameterSnapshot& snapshot, UnmaskBus& bus) noexcept
{
    Values v {};

    for (size_t i = 0; i < numParameters; ++i)
        v[i] = clampParameter (snapshot, i);

    ramps.setTargets (v);
    activeFade.setTarget (block.hostBypassed || v[bypassIndex] > 0.5f ? 0.0f : 1.0f);
    removedFade.setTarget (v[auditionIndex] == 1.0f ? 1.0f : 0.0f);
    sidechainFade.setTarget (v[auditionIndex] == 2.0f ? 1.0f : 0.0f);

    const auto mainChannels = std::clamp (block.mainChannels, 1, 2);
    // Without a key the key input is silence, but the rings keep running, so what was already
    // captured still plays out of the analysis.
    const auto keyChannels = block.key != nullptr ? std::clamp (block.keyChannels, 0, 2) : 0;
    const auto twoChannels = mainChannels == 2;

    // From here v holds the ramps' current values instead of the targets, so a mode switch passes
    // through fractions between 0 and 1.
    for (size_t i = 0; i < numParameters; ++i)
        v[i] = ramps[i].getCurrent();

    auto moving = ramps.isRamping();
    auto lastOutputDb = v[outputDbIndex], lastTrimDb = v[sidechainTrimDbIndex];
    auto outGain = Frame::dbToGain (lastOutputDb), keyGain = Frame::dbToGain (lastTrimDb);
    float keyPeak = 0.0f;

    for (int s = 0; s < block.numSamples; ++s)
    {
        if (moving)
        {
            ramps.next (v);
            moving = ramps.isRamping();

            // The decibel conversion runs again only when the value has moved, not on each sample
            // of an unrelated ramp.
            if (v[outputDbIndex] != lastOutputDb)
                outGain = Frame::dbToGain (lastOutputDb = v[outputDbIndex]);

            if (v[sidechainTrimDbIndex] != lastTrimDb)
                keyGain = Frame::dbToGain (lastTrimDb = v[sidechainTrimDbIndex]);
        }

        const auto a = activeFade.next();
        const auto u = removedFade.next();
        const auto k = sidechainFade.next();
        const auto mode = twoChannels ? v[processingModeIndex] : 0.0f;
        const auto mix = v[mixIndex] * 0.01f;

        float mainIn[2], keyIn[2];

        // Both inputs are read before the output loop overwrites block.main. A mono signal is
        // copied into both slots, which lets the analysis treat it as two equal channels.
        for (int j = 0; j < 2; ++j)
        {
            mainIn[j] = Frame::guardSample (block.main[std::min (j, mainChannels - 1)][s], sampleLimit);
            keyIn[j] = keyChannels == 0 ? 0.0f
                                        : Frame::guardSample (block.key[std::min (j, keyChannels - 1)][s], sampleLimit) * keyGain;
            keyPeak = std::max (keyPeak, std::abs (keyIn[j]));
        }

        // The slot about to be overwritten holds the sample from exactly one ring length ago. The
        // overlap-add slot at the same index belongs to that same moment, so dry, wet and delayed
        // key line up without a separate delay.
        const auto p = (size_t) ringPosition;

        for (int c = 0; c < mainChannels; ++c)
        {
            const auto dry = mainRing[(size_t) c][p];
            const auto linked = overlapAdd[0][(size_t) c][p];
            // Crossfades from the linked to the mid-side resynthesis; for a mono main, mode is 0
            // and the second ring has no effect.
            const auto wet = Frame::finiteOrZero (linked + mode * (overlapAdd[1][(size_t) c][p] - linked));
            const auto processed = (dry + mix * (wet - dry)) * outGain;
            const auto keyDelayed = twoChannels ? keyRing[(size_t) c][p] : 0.5f * (keyRing[0][p] + keyRing[1][p]);
            // Blends the processed signal, what was removed and the key by their fades. With dry
            // 1, wet 0.5, mix 0.5 and unity gain, processed is 0.75 and removed is 0.25: together
            // they give back the dry signal.
            const auto mixed = (1.0f - u - k) * processed + u * mix * outGain * (dry - wet) + k * outGain * keyDelayed;
            // With the active fade at 0 this is the delayed dry signal, so bypassing changes no
            // timing.
            block.main[c][s] = Frame::finiteOrZero (dry + a * (mixed - dry));
        }

        // Written only after the reads above. The overlap-add slots must return to 0 because later
        // frames add into them.
        for (size_t j = 0; j < 2; ++j)
        {
            mainRing[j][p] = mainIn[j];
            keyRing[j][p] = keyIn[j];
            overlapAdd[0][j][p] = 0.0f;
            overlapAdd[1][j][p] = 0.0f;
        }

        ++samplePosition;

        // Runs after the newest sample is stored but before ringPosition advances; processFrame
        // relies on this when it finds the oldest sample at ringPosition + 1.
        if (++hopCounter == hopSize)
        {
            hopCounter = 0;
            processFrame (mainChannels, v, bus, block.generation);
        }

        // The mask wraps correctly only while frameSize is a power of two.
        ringPosition = (ringPosition + 1) & (frameSize - 1);
    }

    // Peak of this block after trim; a block with no samples reports 0.
    bus.keyPeak.store (keyPeak, std::memory_order_relaxed);
}

// Analyses the latest frame, updates the masks of the three lanes and adds the result into the
// overlap-add rings. It takes v as it stands at the hop's last sample, so parameter ramps reach
// the masks in hop-sized steps.
void UnmaskEngine::processFrame (int mainChannels, const Values& v, UnmaskBus& bus, std::uint32_t generation) noexcept
{
    const auto start = (ringPosition + 1) & (frameSize - 1);

    const auto* reversal = fft.bitReversalTable();
    constexpr auto reversed = Frame::Fft::Order::bitReversed;

    // Left and right go in as the real and imaginary parts of one complex transform, which then
    // separates the two spectra. Writing the samples in bit-reversed order saves the transform its
    // own reordering.
    Stft::windowedBitReversed (mainRing[0].data(), start, window.data(), reversal, workRe.data());
    Stft::windowedBitReversed (mainRing[1].data(), start, window.data(), reversal, workIm.data());
    fft.forwardRealPair (workRe.data(), workIm.data(), { mainRe[0].data(), mainIm[0].data() }, { mainRe[1].data(), mainIm[1].data() }, reversed);

    // Reuses the work buffers, so the main spectra must already have been taken out of them.
    Stft::windowedBitReversed (keyRing[0].data(), start, window.data(), reversal, workRe.data());
    Stft::windowedBitReversed (keyRing[1].data(), start, window.data(), reversal, workIm.data());
    fft.forwardRealPair (workRe.data(), workIm.data(), { keyRe[0].data(), keyIm[0].data() }, { keyRe[1].data(), keyIm[1].data() }, reversed);

    const auto [lo, hi] = focusRange (v[focusLowHzIndex], v[focusHighHzIndex], sampleRate);
    const auto binHz = sampleRate / frameSize;
    focusWeight.update (lo, hi, binHz, numBins);

    // The linked power equals mid plus side: with left 1 and right 0, linked is 0.5 and mid and
    // side are 0.25 each, before scaling.
    const auto lanePowers = [] (float lr, float li, float rr, float ri, float scale, float& linked, float& mid, float& side) {
        linked = linkedPower (lr, li, rr, ri, scale);
        const auto mr = (lr + rr) * 0.5f, mi = (li + ri) * 0.5f;
        const auto sr = (lr - rr) * 0.5f, si = (li - ri) * 0.5f;
        mid = (mr * mr + mi * mi) * scale;
        side = (sr * sr + si * si) * scale;
    };

    for (int k = 0; k < numBins; ++k)
    {
        const auto b = (size_t) k;
        const auto scale = binScale (k);
        lanePowers (mainRe[0][b], mainIm[0][b], mainRe[1][b], mainIm[1][b], scale, mainPower[0][b], mainPower[1][b], mainPower[2][b]);
        lanePowers (keyRe[0][b], keyIm[0][b], keyRe[1][b], keyIm[1][b], scale, keyPower[0][b], keyPower[1][b], keyPower[2][b]);
    }

    // Fraction of the remaining distance kept per hop. For example, a 512-sample hop at 48 kHz
    // with 10 ms gives exp (-512 / 480), about 0.34.
    attackCoefficient = (float) std::exp (-hopSize / ((double) v[attackMsIndex] * sampleRate * 0.001));
    releaseCoefficient = (float) std::exp (-hopSize / ((double) v[releaseMsIndex] * sampleRate * 0.001));

    // All lanes run in either mode, which keeps their gates and smoothing current when the mode
    // changes. They share target, prominence and the key sums, so each lane must finish before the
    // next begins.
    for (int lane = 0; lane < numLanes; ++lane)
        computeMaskLane (lane, v);

    resynthesise (0, mainChannels, start);

    // A mono Main always hears the linked resynthesis, so the Mid-Side one would go unheard.
    if (mainChannels == 2)
        resynthesise (1, mainChannels, start);

    const auto midSide = mainChannels == 2 && v[processingModeIndex] > 0.5f;

    // In linked operation both meters show lane 0; otherwise they show mid and side. The mode
    // flips at the middle of its ramp.
    for (int l = 0; l < 2; ++l)
    {
        const auto& cuts = gainDb[(size_t) (midSide ? l + 1 : 0)];
        bus.reduction[(size_t) l].store (*std::max_element (cuts.begin(), cuts.end()), std::memory_order_relaxed);
    }

    // Comes last because the display frame reads back the reductions stored just above and needs
    // the finished gains.
    if (bus.editorOpen.load (std::memory_order_relaxed) != 0)
        publishDisplayFrame (mainChannels, v, bus, generation);
}

// Decides from the key's level inside the focus band whether the lane acts, then moves its cuts
// towards the targets. The gate and smoothed cuts persist between frames, per lane.
void UnmaskEngine::computeMaskLane (int lane, const Values& v) noexcept
{
    const auto& P = mainPower[(size_t) lane];
    const auto& K = keyPower[(size_t) lane];

    float mainMax = 0.0f, keyPeak = 0.0f;
    double keySum = 0.0;

    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        const auto focused = K[k] * focusWeight[k];
        mainMax = std::max (mainMax, P[k]);
        keyPeak = std::max (keyPeak, focused);
        keySum += (double) focused / 1.5; // 1.5: the Hann window's equivalent noise bandwidth in bins
    }

    // A sine centred on a bin reads 1/4, 1 and 1/4 over three bins; their sum of 1.5, divided by
    // 1.5, gives 0 dB. Silence is held at -120 dB to keep the logarithm finite.
    const auto keyLevel = 10.0 * std::log10 (std::max (keySum, 1.0e-12));
    // Sensitivity 0, 50 and 100 put the threshold at -24, -48 and -72 dB.
    const auto threshold = -24.0 - 48.0 * (double) v[sensitivityIndex] * 0.01;
    auto& gate = keyGate[(size_t) lane];

    // Between 3 dB below and 3 dB above the threshold the gate keeps its state, so a key hovering
    // there does not make it chatter.
    if (keyLevel > threshold + 3.0)
        gate = true;
    else if (keyLevel < threshold - 3.0)
        gate = false;

    // Presence is about 0.75 as the gate opens at +3 dB, reaches 1 at +6 dB and has fallen to 0.25
    // when the gate closes at -3 dB.
    const auto presence = gate ? (float) std::clamp ((keyLevel - threshold + 6.0) / 12.0, 0.0, 1.0) : 0.0f;
    const auto scale = v[maxReductionDbIndex] * v[amountIndex] * 0.01f * presence;

    // A closed gate, no amount or no ceiling leaves every target at 0.
    if (scale > 0.0f)
        computeTargets (lane, v, presence, mainMax, keyPeak);
    else
        target.fill (0.0f);

    const auto ceiling = v[maxReductionDbIndex];
    auto& smoothed = smoothedReduction[(size_t) lane];
    auto& applied = gainDb[(size_t) lane];

    // A growing cut uses the attack, a shrinking one the release. From 0 towards 6 dB with a
    // coefficient of 0.34, the first step gives (0 - 6) x 0.34 + 6 = 3.96 dB. The clamp makes a
    // lowered ceiling take effect at once.
    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        auto r = smoothed[k];
        const auto t = target[k];
        r = std::clamp ((r - t) * (r < t ? attackCoefficient : releaseCoefficient) + t, 0.0f, ceiling);
        smoothed[k] = r;
        // The focus weight is applied after smoothing, so moved edges act on the next frame
        // without waiting for attack or release.
        applied[k] = r * focusWeight[k];
    }
}

// Sets each bin's wanted cut from two shapes: a narrow one following key peaks and a broad one
// spreading them to neighbours. Selectivity blends the two, and bins where the main signal is weak
// are spared.
void UnmaskEngine::computeTargets (int lane, const Values& v, float presence, float mainMax, float keyPeak) noexcept
{
    const auto& P = mainPower[(size_t) lane];
    const auto& K = keyPower[(size_t) lane];
    const auto mainFloor = std::max (mainMax * 1.0e-6f, 1.0e-10f);            // 60 dB below the loudest Main bin
    const auto keyFloor = std::max (keyPeak * 0.00025118861f, 1.0e-12f);      // 36 dB below the focused key peak
    const auto hasKey = keyPeak > 1.0e-12f;

    // Prominence runs from 0 at 36 dB below the focused peak to 1 at the peak, so -18 dB gives
    // 0.5. The key here is unweighted and may exceed that peak outside the focus, which the clamp
    // absorbs.
    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        prominence[k] = hasKey && K[k] > keyFloor
                          ? std::clamp ((10.0f * std::log10 (std::max (K[k] / keyPeak, powerFloor)) + 36.0f) / 36.0f, 0.0f, 1.0f)
                          : 0.0f;
        // Running totals: entry k holds the sum of the bins below k, so a range sum takes one
        // subtraction. The loop never writes entry 0, which has to be 0.
        keySums[k + 1] = keySums[k] + (double) K[k];
    }

    const auto s = v[selectivityIndex] * 0.01f;
    const auto broad = 1.0f - s;

    // spreadAt queries this maximum, so it must be built from the current lane's prominence first;
    // at full selectivity neither is needed.
    if (broad > 0.0f)
        prominenceMaximum.build (prominence.data(), numBins);

    // Past this ratio to the floor a Main bin is fully present: 10 log10 (ratio) / 12 >= 1.
    constexpr float fullPresenceRatio = 15.849f * 1.0001f;

    for (int k = 0; k < numBins; ++k)
    {
        const auto b = (size_t) k;
        float mainPresence = 0.0f;

        // Presence of the main signal rises from 0 at its floor to 1 at 12 dB above it; 6 dB above
        // gives 0.5.
        if (P[b] > mainFloor)
        {
            const auto ratio = P[b] / mainFloor;
            mainPresence = ratio >= fullPresenceRatio ? 1.0f : std::clamp (Frame::powerToDb (ratio) / 12.0f, 0.0f, 1.0f);
        }

        if (mainPresence == 0.0f)
        {
            target[b] = 0.0f;
            continue;
        }

        const auto half = neighbourhood[b];
        const auto first = std::max (k - half, 0);
        const auto last = std::min (k + half, numBins - 1);
        // Both ends are inclusive, hence last + 1, and the divisor shrinks at the spectrum's edges
        // where the neighbourhood is cut short.
        const auto localMean = (float) ((keySums[(size_t) last + 1] - keySums[(size_t) first]) / (double) (last - first + 1));
        // A bin at four times its local mean or more counts as a full peak; in a flat key each bin
        // equals the mean and scores 0.25.
        const auto peakiness = std::clamp (K[b] / std::max (4.0f * localMean, powerFloor), 0.0f, 1.0f);
        const auto spread = broad > 0.0f ? spreadAt (k, half, first, last) : 0.0f;

        // With s 0.5, prominence 1, peakiness 0.25 and spread 1 the shape is 0.125 + 0.5 = 0.625.
        // A 12 dB ceiling at 50 % amount then gives 3.75 dB where both presences are 1.
        target[b] = (s * prominence[b] * peakiness + broad * spread) * v[maxReductionDbIndex] * v[amountIndex] * 0.01f
                  * presence * mainPresence;
    }
}

float UnmaskEngine::spreadAt (int k, int half, int first, int last) const noexcept
{
    // The largest of (1 - |k - j| / (half + 1)) x prominence[j] over the neighbourhood. Weights fall
    // with the distance, so once the next weight times the neighbourhood's largest prominence
    // cannot beat the best so far, nothing farther can either.
    const auto largest = prominenceMaximum.over (first, last);

    if (largest <= 0.0f)
        return 0.0f;

    // Distance 0 has weight 1. With half = 2 the next weights are 2/3 and 1/3: if the centre is
    // 0.5 and the largest is 1, distance 1 is examined and the search stops at distance 2.
    auto best = prominence[(size_t) k];
    const auto width = (float) (half + 1);

    for (int d = 1; d <= half; ++d)
    {
        const auto weight = 1.0f - (float) d / width;

        if (weight * largest <= best)
            break;

        const auto left = k - d >= first ? prominence[(size_t) (k - d)] : 0.0f;
        const auto right = k + d <= last ? prominence[(size_t) (k + d)] : 0.0f;
        best = std::max (best, weight * std::max (left, right));
    }

    return best;
}

// Adds one frame into the rings of the given mode: 0 applies lane 0 to both channels, 1 applies
// lanes 1 and 2 to mid and side. It needs the main spectra and gainDb of this same frame.
void UnmaskEngine::resynthesise (int mode, int mainChannels, int start) noexcept
{
    const auto& firstCut = gainDb[mode == 0 ? 0u : 1u];
    const auto& secondCut = gainDb[mode == 0 ? 0u : 2u];
    const auto anyCut = *std::max_element (firstCut.begin(), firstCut.end()) > 0.0f
                     || *std::max_element (secondCut.begin(), secondCut.end()) > 0.0f;

    if (! anyCut)
    {
        // Without a cut both resyntheses give back the windowed input: skip the transforms.
        for (int c = 0; c < mainChannels; ++c)
        {
            Stft::windowed (mainRing[(size_t) c].data(), start, window.data(), workRe.data());
            Stft::overlapAdd (workRe.data(), synthesisWindow.data(), start, overlapAdd[(size_t) mode][(size_t) c].data());
        }

        return;
    }

    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        const auto lr = mainRe[0][k], li = mainIm[0][k], rr = mainRe[1][k], ri = mainIm[1][k];

        if (mode == 0)
        {
            const auto g = cutGain (gainDb[0][k]);
            synthesisRe[0][k] = lr * g;
            synthesisIm[0][k] = li * g;
            synthesisRe[1][k] = rr * g;
            synthesisIm[1][k] = ri * g;
        }
        else
        {
            // The half of the mid-side encoding is folded into the gains. Without cuts both are
            // 0.5, and 0.5 (L + R) + 0.5 (L - R) returns L.
            const auto gm = 0.5f * cutGain (gainDb[1][k]);
            const auto gs = 0.5f * cutGain (gainDb[2][k]);
            const auto mr = (lr + rr) * gm, mi = (li + ri) * gm;
            const auto sr = (lr - rr) * gs, si = (li - ri) * gs;
            synthesisRe[0][k] = mr + sr;
            synthesisIm[0][k] = mi + si;
            synthesisRe[1][k] = mr - sr;
            synthesisIm[1][k] = mi - si;
        }
    }

    // The inverse returns left in workRe and right in workIm; dividing by the frame length undoes
    // the gain of a forward and inverse pair.
    fft.inverseRealPair ({ synthesisRe[0].data(), synthesisIm[0].data() }, { synthesisRe[1].data(), synthesisIm[1].data() },
                         workRe.data(), workIm.data(), 1.0f / (float) frameSize);

    Stft::overlapAdd (workRe.data(), synthesisWindow.data(), start, overlapAdd[(size_t) mode][0].data());

    if (mainChannels == 2)
        Stft::overlapAdd (workIm.data(), synthesisWindow.data(), start, overlapAdd[(size_t) mode][1].data());
}

// Leaves out the bypass and audition fades, so the output curve shows the processed signal even
// while something else is heard.
void UnmaskEngine::computeOutputPower (int mainChannels, const Values& v) noexcept
{
    // The processed signal of this frame, bin by bin, as the sample loop mixes it from the two
    // resyntheses: wet = linked + mode x (Mid-Side - linked), processed = (dry + mix x (wet - dry))
    // x output gain. Per bin that is L' = p L + q R and R' = q L + p R.
    const auto mode = mainChannels == 2 ? v[processingModeIndex] : 0.0f;
    const auto mix = v[mixIndex] * 0.01f;
    const auto outGain = Frame::dbToGain (v[outputDbIndex]);

    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        const auto linked = cutGain (gainDb[0][k]);
        const auto mid = 0.5f * cutGain (gainDb[1][k]), side = 0.5f * cutGain (gainDb[2][k]);
        // With mode 1, mid untouched and side fully removed, own and other are both 0.5: each
        // channel becomes the average of the two.
        const auto own = linked + mode * (mid + side - linked);   // wet's share of its own channel
        const auto other = mode * (mid - side);                   // and of the other channel
        const auto p = (1.0f + mix * (own - 1.0f)) * outGain;
        const auto q = mix * other * outGain;
        const auto lr = mainRe[0][k], li = mainIm[0][k], rr = mainRe[1][k], ri = mainIm[1][k];
        outputPower[k] = linkedPower (p * lr + q * rr, p * li + q * ri, q * lr + p * rr, q * li + p * ri, binScale ((int) k));
    }
}

// Reduces the bins to display points: rows 0 to 3 are powers in dB for input, output and the two
// key lanes, rows 4 and 5 are cuts as positive dB.
void UnmaskEngine::publishDisplayFrame (int mainChannels, const Values& v, UnmaskBus& bus, std::uint32_t generation) noexcept
{
    bus.display.pushWith ([&] (DisplayFrame& frame) {
        // Input and output over the same frame, so their difference is the cut this frame applies.
        computeOutputPower (mainChannels, v);

        const auto midSide = mainChannels == 2 && v[processingModeIndex] > 0.5f;
        const auto laneA = midSide ? 1u : 0u, laneB = midSide ? 2u : 0u;

        for (size_t i = 0; i < (size_t) DisplayFrame::numPoints; ++i)
        {
            float input = 0.0f, output = 0.0f, keyA = 0.0f, keyB = 0.0f, cutA = 0.0f, cutB = 0.0f;

            // Takes the largest bin instead of an average, so a narrow peak stays visible where a
            // point covers many bins.
            for (int bin = pointBins[i].first; bin <= pointBins[i].second; ++bin)
            {
                const auto b = (size_t) bin;
                input = std::max (input, mainPower[0][b]);
                output = std::max (output, outputPower[b]);
                keyA = std::max (keyA, keyPower[laneA][b]);
                keyB = std::max (keyB, keyPower[laneB][b]);
                cutA = std::max (cutA, gainDb[laneA][b]);
                cutB = std::max (cutB, gainDb[laneB][b]);
            }

            frame.rows[0][i] = Frame::powerToDb (input);
            frame.rows[1][i] = Frame::powerToDb (output);
            frame.rows[2][i] = Frame::powerToDb (keyA);
            frame.rows[3][i] = Frame::powerToDb (keyB);
            frame.rows[4][i] = cutA;
            frame.rows[5][i] = cutB;
        }

        frame.reduction[0] = bus.reduction[0].load (std::memory_order_relaxed);
        frame.reduction[1] = bus.reduction[1].load (std::memory_order_relaxed);
        frame.samplePosition = samplePosition;
        frame.generation = generation;
        frame.midSide = midSide;
    });
}

} // namespace Clearweave
