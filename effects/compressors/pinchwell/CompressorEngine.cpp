#include "CompressorEngine.h"

#include "frame/dsp/Constants.h"
#include "frame/dsp/DryWet.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/OnePole.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Pinchwell
{

namespace
{
    constexpr int factor = Frame::Oversampler4x::factor;

    /** One step of the engine's one-pole smoothing; lands exactly on the target once within 1e-6. */
    inline float smoothTowards (float value, float target, float coefficient) noexcept
    {
        const auto next = value + (target - value) * coefficient;
        return next == value || std::abs (next - target) < 0.000001f ? target : next;
    }

    inline float dbToGain (float dB) noexcept
    {
        return std::pow (10.0f, dB * 0.05f);
    }

    /** A parameter as the engine uses it: a non-finite value reads as the parameter's default. */
    ParameterSnapshot sanitise (const ParameterSnapshot& values) noexcept
    {
        auto result = values;

        for (size_t i = 0; i < result.size(); ++i)
            if (! std::isfinite (result[i]))
                result[i] = parameterTable[i].defaultValue;

        return result;
    }

    /** A choice's index from its value: truncated, then limited to 0..last. */
    inline int choiceIndex (float value, int last) noexcept
    {
        return (int) std::clamp (value, 0.0f, (float) last);
    }

    // The curves of the three saturation characters, each with slope 1 at 0 before drive.
    constexpr float tubeBias = 0.18f;
    constexpr float tubeOffset = 0.17808087f;  // tanh (0.18)
    constexpr float tubeSlope = 0.9682872f;    // 1 - tanh (0.18)^2

    /** Below this the resting DC blocker's decay counts as finished (-200 dB). */
    constexpr float dcBlockerFloor = 1.0e-10f;
}

CompressorEngine::CompressorEngine()
    : ring ((size_t) ringSize), chunk ((size_t) maxChunk)
{
}

void CompressorEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    historyDecimation = std::max (1, (int) (newSampleRate / 200.0));

    oversampler.prepare (maxChunk, maxChannels);
    latency = oversampler.getLatencyInSamples();
    jassert (latency < ringSize);

    for (auto& channel : work)
        channel.assign ((size_t) maxChunk, 0.0f);

    // Bounds (generous) of how far back each filter direction remembers, in base-rate samples.
    upsamplerSpan = (int) (oversampler.getUpTaps (0).size() + oversampler.getUpTaps (1).size());
    downQuietSpan = latency + (int) (oversampler.getDownTaps (0).size() + oversampler.getDownTaps (1).size());

    for (auto& channel : catchUp)
        channel.assign ((size_t) maxChunk, 0.0f);

    reset();
}

void CompressorEngine::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), SampleRecord {});
    std::fill (chunk.begin(), chunk.end(), SampleRecord {});
    ringWrite = 0;
    historyCount = 0;
    historyAccumulator = {};

    envelope.reset();
    detectorMode = -1;
    gain = 1.0f;
    peakEnvelope = 0.0f;
    inputPower = outputPower = 0.0;
    autoGainDb = 0.0f;
    saturationAmount = 0.0f;
    hpfEnable = 0.0f;
    fade = 1.0f;
    previousDifference = {};
    dcBlockerOutput = {};
    tapeLowpass = {};
    detectorLowpass = {};
    bypassMix = 0.0f;

    // From here the smoothed values glide to the current parameters.
    smoothed = Smoothed {};
    styleWeight = { 0.0f, 0.0f, 1.0f };

    cachedHpfHz = -1.0f;
    cachedThreshold = 1.0e9f;
    cachedGainReduction = 0.0f;
    cachedMakeupDb = 0.0f;
    makeupGain = 1.0f;

    oversampler.reset();
    upsamplerBehind = false;
    quietSamples = downQuietSpan;
}

void CompressorEngine::process (const Block& block, const ParameterSnapshot& parameters, EditorFeed& feed) noexcept
{
    if (! isPrepared())
        return;

    const auto p = sanitise (parameters);
    const auto numMain = std::clamp (block.numMain, 0, maxChannels);

    Coefficients c;
    c.parameter = Frame::onePoleStepFromTime<float> (0.015, sampleRate);
    c.fast = Frame::onePoleStepFromTime<float> (0.005, sampleRate);
    c.power = Frame::onePoleStepFromTime<double> (3.0, sampleRate);
    c.autoGain = Frame::onePoleStepFromTime<float> (0.5, sampleRate);
    c.peakRelease = Frame::onePoleFromTime<float> (0.004, sampleRate);

    const auto mode = choiceIndex (p[detectorSourceIndex], sidechain);

    if (mode != detectorMode)
    {
        // A new detector starts from nothing; its target fades in while the envelope carries on.
        fade = 0.0f;
        peakEnvelope = 0.0f;
        detectorLowpass = {};
        detectorMode = mode;
    }

    const auto style = choiceIndex (p[saturationStyleIndex], transformer);
    float sidechainPeak = 0.0f;

    if (numMain > 0)
    {
        Block main = block;
        main.numMain = numMain;
        main.numSidechain = std::clamp (block.numSidechain, 0, maxChannels);

        for (int start = 0; start < block.numSamples; start += maxChunk)
        {
            const auto n = std::min (maxChunk, block.numSamples - start);
            runControlPath (main, start, n, p, c, sidechainPeak);
            runSaturation (n, numMain, style);
            runOutput (main, start, n, feed);
        }
    }

    const auto shown = 1.0f - bypassMix;
    feed.gainReductionDb.store (getGainReductionDb() * shown);
    feed.saturationPercent.store (saturationAmount * 100.0f * shown);
    feed.autoGainDb.store (autoGainDb);
    feed.sidechainPeak.store (sidechainPeak);
}

void CompressorEngine::runControlPath (const Block& block, int start, int n, const ParameterSnapshot& p,
                                       const Coefficients& c, float& sidechainPeak) noexcept
{
    const auto numMain = block.numMain;
    const auto useSidechain = detectorMode == sidechain;
    const auto numDetector = useSidechain ? block.numSidechain : numMain;
    const auto ratioIsOne = p[ratioIndex] == 1.0f;
    const auto hpfTarget = p[detectorHpfIndex] > 0.5f ? 1.0f : 0.0f;
    const auto autoGainOn = p[autoGainIndex] > 0.5f;
    const auto satMode = p[saturationModeIndex];
    const auto bypassTarget = block.hostBypassed || p[bypassIndex] > 0.5f ? 1.0f : 0.0f;
    const auto fs = sampleRate;

    // Targets hold for the whole call: once every smoothed value sits on its target it stays there.
    auto settled = isSettled (p);

    for (int j = 0; j < n; ++j)
    {
        auto& record = chunk[(size_t) j];
        const auto at = start + j;

        // 1-3: parameters, fade and switches.
        auto& s = smoothed;

        if (! settled)
        {
            s.threshold = smoothTowards (s.threshold, p[thresholdIndex], c.parameter);
            s.ratio = smoothTowards (s.ratio, p[ratioIndex], c.parameter);
            s.makeup = smoothTowards (s.makeup, p[makeupIndex], c.parameter);
            s.attack = smoothTowards (s.attack, p[attackIndex], c.parameter);
            s.release = smoothTowards (s.release, p[releaseIndex], c.parameter);
            s.attackShape = smoothTowards (s.attackShape, p[attackShapeIndex], c.parameter);
            s.releaseShape = smoothTowards (s.releaseShape, p[releaseShapeIndex], c.parameter);
            s.hpfHz = smoothTowards (s.hpfHz, p[detectorHpfHzIndex], c.parameter);
            s.amount = smoothTowards (s.amount, p[amountIndex], c.parameter);

            if (ratioIsOne && s.ratio < 1.001f)
                s.ratio = 1.0f;

            settled = isSettled (p);
        }

        fade = smoothTowards (fade, 1.0f, c.fast);
        hpfEnable = smoothTowards (hpfEnable, hpfTarget, c.fast);

        if (s.hpfHz != cachedHpfHz)
        {
            cachedHpfHz = s.hpfHz;
            const auto f = std::min ((double) s.hpfHz, 0.4 * fs);
            highpassCoefficient = (float) (1.0 - std::exp (-Frame::twoPi * f / fs));
        }

        // 4: the input, guarded.
        float sumOfSquares = 0.0f;

        for (int k = 0; k < numMain; ++k)
        {
            const auto x = Frame::guardSample (block.main[k][at], sampleLimit);
            record.dry[(size_t) k] = x;
            sumOfSquares += x * x;
        }

        // 5: the detector, one value for all channels.
        float detected = 0.0f;

        for (int k = 0; k < numDetector; ++k)
        {
            float u;

            if (useSidechain)
            {
                u = Frame::guardSample (block.sidechain[k][at], sampleLimit);
                sidechainPeak = std::max (sidechainPeak, std::abs (u));
            }
            else
            {
                u = detectorMode == feedback ? gain * record.dry[(size_t) k] : record.dry[(size_t) k];
            }

            auto& lowpass = detectorLowpass[(size_t) k];
            lowpass[0] = smoothTowards (lowpass[0], u, highpassCoefficient);
            const auto h1 = u - lowpass[0];
            lowpass[1] = smoothTowards (lowpass[1], h1, highpassCoefficient);
            const auto h2 = h1 - lowpass[1];

            detected = std::max (detected, std::abs (u + (h2 - u) * hpfEnable));
        }

        // 6-8: peak follower, level and target. The feedback detector's held peak is kept referred
        // to the input and brought to the output by the latest gain, so a peak held from before
        // the gain fell does not read as output level that is no longer there.
        const auto feedbackLoop = detectorMode == feedback;
        peakEnvelope = std::max (peakEnvelope * c.peakRelease, feedbackLoop ? detected / gain : detected);
        const auto peakLevel = feedbackLoop ? peakEnvelope * gain : peakEnvelope;

        if (s.threshold != cachedThreshold)
        {
            cachedThreshold = s.threshold;
            kneeStartGain = dbToGain (s.threshold - 3.0f) * 0.999f;
        }

        float target = 0.0f;

        // Below the knee the target is 0 whatever the law; only levels near or above it need the logarithm.
        if (peakLevel >= kneeStartGain)
        {
            const auto level = 20.0f * std::log10 (std::max (peakLevel, 1.0e-10f));
            const auto ratio = std::max (s.ratio, 1.0f);
            target = feedbackLoop && s.ratio > 1.0f ? computeFeedbackGainReduction (level, s.threshold, ratio)
                                                    : computeStaticGainReduction (level, s.threshold, ratio);
            target *= fade;
        }

        // 9-11: ballistics and gain.
        const auto attacking = (double) target > envelope.getCurrent();
        const auto reduction = attacking ? envelope.process (target, s.attack, s.attackShape, fs)
                                         : envelope.process (target, s.release, s.releaseShape, fs);
        record.gainReductionDb = reduction;

        if (reduction != cachedGainReduction)
        {
            cachedGainReduction = reduction;
            gain = dbToGain (-reduction);
        }

        for (int k = 0; k < numMain; ++k)
        {
            const auto gained = record.dry[(size_t) k] * gain;
            record.gained[(size_t) k] = gained;
            work[(size_t) k][(size_t) j] = gained;
        }

        // 12-14: the loudness compression removed, slowly given back when asked for.
        const auto meanSquare = (double) sumOfSquares / (double) numMain;

        if (meanSquare > 0.000001)
        {
            inputPower += (meanSquare - inputPower) * c.power;
            outputPower += ((double) gain * (double) gain * meanSquare - outputPower) * c.power;
        }

        float autoGainTarget = 0.0f;

        if (autoGainOn && s.ratio >= 1.001f)
        {
            const auto a = (float) (10.0 * std::log10 ((inputPower + 1.0e-15) / (outputPower + 1.0e-15)));
            autoGainTarget = std::isnan (a) ? 0.0f : std::clamp (a, 0.0f, 18.0f);
        }

        autoGainDb = smoothTowards (autoGainDb, autoGainTarget, c.autoGain);

        if (const auto makeupDb = autoGainDb + s.makeup; makeupDb != cachedMakeupDb)
        {
            cachedMakeupDb = makeupDb;
            makeupGain = dbToGain (makeupDb);
        }

        record.makeupGain = makeupGain;

        // 15: the saturation amount, in "Compression" mode full at 12 dB of gain reduction.
        float amountTarget = 0.0f;

        if (satMode >= 0.5f)
            amountTarget = s.amount * 0.01f * (satMode <= 1.5f ? 1.0f : std::clamp (reduction / 12.0f, 0.0f, 1.0f));

        saturationAmount = smoothTowards (saturationAmount, amountTarget, c.fast);
        record.saturationAmount = saturationAmount;

        // 16: the bypass mix lands exactly on 0 or 1.
        bypassMix = smoothTowards (bypassMix, bypassTarget, c.fast);

        if (bypassMix > 0.99998f)
            bypassMix = 1.0f;
        else if (bypassMix < 0.00002f)
            bypassMix = 0.0f;

        record.bypassMix = std::clamp (bypassMix, 0.0f, 1.0f);
    }
}

bool CompressorEngine::isSettled (const ParameterSnapshot& p) const noexcept
{
    const auto& s = smoothed;
    return s.threshold == p[thresholdIndex] && s.ratio == p[ratioIndex] && s.makeup == p[makeupIndex]
        && s.attack == p[attackIndex] && s.release == p[releaseIndex] && s.attackShape == p[attackShapeIndex]
        && s.releaseShape == p[releaseShapeIndex] && s.hpfHz == p[detectorHpfHzIndex] && s.amount == p[amountIndex];
}

bool CompressorEngine::isChunkIdle (int n) const noexcept
{
    for (int j = 0; j < n; ++j)
        if (chunk[(size_t) j].saturationAmount > 0.0f)
            return false;

    for (size_t k = 0; k < maxChannels; ++k)
        if (previousDifference[k] != 0.0f || dcBlockerOutput[k] != 0.0f)
            return false;

    return true;
}

void CompressorEngine::advanceStyleWeights (int style, int steps) noexcept
{
    const auto cW = Frame::onePoleStepFromTime<float> (0.005 * factor, sampleRate);

    for (size_t i = 0; i < styleWeight.size(); ++i)
    {
        const auto target = (int) i == style ? 1.0f : 0.0f;

        for (int step = 0; step < steps && styleWeight[i] != target; ++step)
            styleWeight[i] = smoothTowards (styleWeight[i], target, cW);
    }
}

void CompressorEngine::catchUpUpsampler (int numChannels) noexcept
{
    // The up filter's output depends only on its last few inputs: run it over the clean samples
    // that precede the chunk, which the ring still holds, and discard what it makes.
    for (int remaining = upsamplerSpan; remaining > 0;)
    {
        const auto n = std::min (remaining, maxChunk);

        for (int j = 0; j < n; ++j)
        {
            const auto& record = ring[(size_t) ((ringWrite - remaining + j + ringSize) & (ringSize - 1))];

            for (int k = 0; k < numChannels; ++k)
                catchUp[(size_t) k][(size_t) j] = record.gained[(size_t) k];
        }

        const float* channels[maxChannels] { catchUp[0].data(), catchUp[1].data() };
        oversampler.upsample (juce::dsp::AudioBlock<const float> (channels, (size_t) numChannels, (size_t) n));
        remaining -= n;
    }

    upsamplerBehind = false;
}

void CompressorEngine::runSaturation (int n, int numChannels, int style) noexcept
{
    float* channels[maxChannels] { work[0].data(), work[1].data() };
    const juce::dsp::AudioBlock<float> base (channels, (size_t) numChannels, (size_t) n);
    const auto idle = isChunkIdle (n);

    if (idle && idleSkipping && quietSamples >= downQuietSpan)
    {
        // Nothing but zeros would reach the down filter, whose history is all zeros already.
        advanceStyleWeights (style, n * factor);
        base.clear();
        upsamplerBehind = true;
        skippedChunks = skippedChunks < std::numeric_limits<int>::max() ? skippedChunks + 1 : skippedChunks;
        quietSamples = std::min (quietSamples + n, downQuietSpan);
        return;
    }

    if (upsamplerBehind)
        catchUpUpsampler (numChannels);

    quietSamples = idle ? std::min (quietSamples + n, downQuietSpan) : 0;

    const auto high = oversampler.upsample (juce::dsp::AudioBlock<const float> (base));
    const auto numHigh = n * factor;

    const auto fs = sampleRate;
    const auto cW = Frame::onePoleStepFromTime<float> (0.005 * factor, fs);
    const auto pole = (float) std::exp (-Frame::twoPi * 10.0 / (factor * fs));
    const auto cLP = (float) (1.0 - std::exp (-Frame::twoPi * 12000.0 / (factor * fs)));

    for (int u = 0; u < numHigh; ++u)
    {
        const auto a = chunk[(size_t) (u / factor)].saturationAmount;

        for (size_t i = 0; i < styleWeight.size(); ++i)
            styleWeight[i] = smoothTowards (styleWeight[i], (int) i == style ? 1.0f : 0.0f, cW);

        for (int k = 0; k < numChannels; ++k)
        {
            auto* samples = high.getChannelPointer ((size_t) k);
            const auto x = samples[u];
            auto& previous = previousDifference[(size_t) k];
            auto& output = dcBlockerOutput[(size_t) k];
            float y;

            if (a <= 0.0f)
            {
                tapeLowpass[(size_t) k] = 0.0f;
                y = pole * output - previous;
                y = std::abs (y) < dcBlockerFloor ? 0.0f : y;
                previous = 0.0f;
            }
            else
            {
                const auto g = 5.0f * a + 1.0f;
                float d = 0.0f;

                const auto tape = std::tanh (g * x) / g;
                tapeLowpass[(size_t) k] = smoothTowards (tapeLowpass[(size_t) k], tape, cLP);

                if (styleWeight[0] > 0.0f)
                    d += (tapeLowpass[(size_t) k] - x) * styleWeight[0];

                if (styleWeight[1] > 0.0f)
                    d += ((std::tanh (g * x + tubeBias) - tubeOffset) / (g * tubeSlope) - x) * styleWeight[1];

                if (styleWeight[2] > 0.0f)
                    d += (x / std::sqrt (g * g * x * x + 1.0f) - x) * styleWeight[2];

                const auto v = d * a;
                y = (v - previous) + pole * output;
                previous = v;
            }

            output = y;
            samples[u] = y;
        }
    }

    oversampler.downsample (base);
}

void CompressorEngine::runOutput (const Block& block, int start, int n, EditorFeed& feed) noexcept
{
    const auto numMain = block.numMain;

    for (int j = 0; j < n; ++j)
    {
        ring[(size_t) ringWrite] = chunk[(size_t) j];
        const auto& record = ring[(size_t) ((ringWrite - latency + ringSize) & (ringSize - 1))];
        std::array<float, maxChannels> out {};

        for (int k = 0; k < numMain; ++k)
        {
            const auto wet = (work[(size_t) k][(size_t) j] + record.gained[(size_t) k]) * record.makeupGain;
            const auto mixed = Frame::crossfade (wet, record.dry[(size_t) k], record.bypassMix);
            out[(size_t) k] = Frame::guardSample (mixed, sampleLimit);
            block.main[k][start + j] = out[(size_t) k];
        }

        auto& h = historyAccumulator;

        if (historyCount == 0)
        {
            h[EditorFeed::inputMinimum] = h[EditorFeed::inputMaximum] = record.dry[0];
            h[EditorFeed::outputMinimum] = h[EditorFeed::outputMaximum] = out[0];
        }

        for (int k = 0; k < numMain; ++k)
        {
            h[EditorFeed::inputMinimum] = std::min (h[EditorFeed::inputMinimum], record.dry[(size_t) k]);
            h[EditorFeed::inputMaximum] = std::max (h[EditorFeed::inputMaximum], record.dry[(size_t) k]);
            h[EditorFeed::outputMinimum] = std::min (h[EditorFeed::outputMinimum], out[(size_t) k]);
            h[EditorFeed::outputMaximum] = std::max (h[EditorFeed::outputMaximum], out[(size_t) k]);
        }

        h[EditorFeed::gainReduction] = std::max (h[EditorFeed::gainReduction], (1.0f - record.bypassMix) * record.gainReductionDb);

        if (++historyCount >= historyDecimation)
        {
            feed.history.push (h);
            h = {};
            historyCount = 0;
        }

        ringWrite = (ringWrite + 1) & (ringSize - 1);
    }
}

} // namespace Pinchwell
