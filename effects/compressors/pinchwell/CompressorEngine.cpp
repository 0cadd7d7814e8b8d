#include "CompressorEngine.h"

#include "FastMath.h"

#include "frame/dsp/Constants.h"
#include "frame/dsp/DryWet.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/OnePole.h"
#include "frame/dsp/OnePoleStep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Pinchwell
{

namespace
{
    constexpr int factor = Frame::Oversampler4x::factor;
    constexpr int ringMask = CompressorEngine::ringSize - 1;

    /** One step of the engine's one-pole smoothing; lands exactly on the target once within 1e-6.
        (Both tests are evaluated, so the choice compiles to a select, not a branch.) */
    inline float smoothTowards (float value, float target, float coefficient) noexcept
    {
        const auto next = value + (target - value) * coefficient;
        const auto landed = (next == value) | (std::abs (next - target) < 0.000001f);
        return landed ? target : next;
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

    /** A finite sample limited to +-32; anything else is 0. Branch-free for the block loops. */
    inline float guardOutput (float x) noexcept
    {
        const auto limited = std::min (std::max (x, -CompressorEngine::sampleLimit), CompressorEngine::sampleLimit);
        return x - x == 0.0f ? limited : 0.0f;
    }

    inline void fill (float* destination, int n, float value) noexcept
    {
        std::fill (destination, destination + n, value);
    }

    // The curves of the three saturation characters, each with slope 1 at 0 before drive.
    constexpr float tubeBias = 0.18f;
    constexpr float tubeOffset = 0.17808087f;  // tanh (0.18)
    constexpr float tubeSlope = 0.9682872f;    // 1 - tanh (0.18)^2

    /** Below this the resting DC blocker's decay counts as finished (-200 dB). */
    constexpr float dcBlockerFloor = 1.0e-10f;

    /** One detector sample: two first-order high-passes (their low-pass memories in lowpass)
        that always run, their output blended in by the switch; the magnitude. Each stage as
        y = y (1 - c) + x c, which keeps the chain from sample to sample short. */
    inline float detectorSample (float u, std::array<float, 2>& lowpass, float cHP, float blend) noexcept
    {
        lowpass[0] = lowpass[0] * (1.0f - cHP) + u * cHP;
        const auto h1 = u - lowpass[0];
        lowpass[1] = lowpass[1] * (1.0f - cHP) + h1 * cHP;
        const auto h2 = h1 - lowpass[1];
        return std::abs (u + (h2 - u) * blend);
    }

    /** Widens low .. high to take in count samples; four running extremes, so that the loop can
        run four at a time. */
    inline void widenExtremes (const float* x, int count, float& low, float& high) noexcept
    {
        float lows[4] { low, low, low, low }, highs[4] { high, high, high, high };
        int s = 0;

        for (; s + 4 <= count; s += 4)
        {
            for (int q = 0; q < 4; ++q)
            {
                lows[q] = std::min (lows[q], x[s + q]);
                highs[q] = std::max (highs[q], x[s + q]);
            }
        }

        for (; s < count; ++s)
        {
            lows[0] = std::min (lows[0], x[s]);
            highs[0] = std::max (highs[0], x[s]);
        }

        low = std::min (std::min (lows[0], lows[1]), std::min (lows[2], lows[3]));
        high = std::max (std::max (highs[0], highs[1]), std::max (highs[2], highs[3]));
    }

    /** The largest gain reduction the history shows over count samples: what the bypass mix
        leaves of it. Four running maxima, so that the loop can run four at a time. */
    inline float largestShownReduction (const float* reduction, const float* mix, int count) noexcept
    {
        float largest[4] {};
        int s = 0;

        for (; s + 4 <= count; s += 4)
            for (int q = 0; q < 4; ++q)
                largest[q] = std::max (largest[q], (1.0f - mix[s + q]) * reduction[s + q]);

        for (; s < count; ++s)
            largest[0] = std::max (largest[0], (1.0f - mix[s]) * reduction[s]);

        return std::max (std::max (largest[0], largest[1]), std::max (largest[2], largest[3]));
    }

    /** The level floor of the detector: -200 dBFS. */
    constexpr float levelFloor = 1.0e-10f;
}

CompressorEngine::CompressorEngine()
{
    for (auto* field : { &ringDry[0], &ringDry[1], &ringGained[0], &ringGained[1], &ringReduction, &ringMakeup, &ringMix, &ringAmount })
        field->assign ((size_t) ringSize, 0.0f);

    std::fill (ringMakeup.begin(), ringMakeup.end(), 1.0f);
}

void CompressorEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    historyDecimation = std::max (1, (int) (newSampleRate / 200.0));

    auto& c = coefficients;
    c.parameter = Frame::onePoleStepFromTime<float> (0.015, sampleRate);
    c.fast = Frame::onePoleStepFromTime<float> (0.005, sampleRate);
    c.power = Frame::onePoleStepFromTime<double> (3.0, sampleRate);
    c.autoGain = Frame::onePoleStepFromTime<float> (0.5, sampleRate);
    c.peakRelease = Frame::onePoleFromTime<float> (0.004, sampleRate);
    c.style = Frame::onePoleStepFromTime<float> (0.005 * factor, sampleRate);
    c.dcPole = Frame::onePoleFromFrequency<float> (10.0, factor * sampleRate);
    c.tapeLowpass = Frame::onePoleStepFromFrequency<float> (12000.0, factor * sampleRate);
    c.tapeMemory = (int) std::min (1.0e6, std::ceil (25.0 / -std::log (1.0 - (double) c.tapeLowpass)));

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
    for (auto* field : { &ringDry[0], &ringDry[1], &ringGained[0], &ringGained[1], &ringReduction, &ringMix, &ringAmount })
        std::fill (field->begin(), field->end(), 0.0f);

    std::fill (ringMakeup.begin(), ringMakeup.end(), 1.0f);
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
    constantsFilled = false;
    cachedHpfHz = -1.0f;
    styleWeight = { 0.0f, 0.0f, 1.0f };

    oversampler.reset();
    upsamplerBehind = false;
    quietSamples = downQuietSpan;
}

CompressorEngine::Records CompressorEngine::ringAt (int position) noexcept
{
    const auto at = (size_t) position;
    return { { ringDry[0].data() + at, ringDry[1].data() + at },
             { ringGained[0].data() + at, ringGained[1].data() + at },
             ringReduction.data() + at, ringMakeup.data() + at, ringMix.data() + at, ringAmount.data() + at };
}

float CompressorEngine::highpassCoefficientFor (float hz) noexcept
{
    if (hz != cachedHpfHz)
    {
        cachedHpfHz = hz;
        const auto f = std::min ((double) hz, 0.4 * sampleRate);
        cachedHighpass = (float) (1.0 - std::exp (-Frame::twoPi * f / sampleRate));
    }

    return cachedHighpass;
}

bool CompressorEngine::isSettled (const ParameterSnapshot& p) const noexcept
{
    const auto& s = smoothed;
    return s.threshold == p[thresholdIndex] && s.ratio == p[ratioIndex] && s.makeup == p[makeupIndex]
        && s.attack == p[attackIndex] && s.release == p[releaseIndex] && s.attackShape == p[attackShapeIndex]
        && s.releaseShape == p[releaseShapeIndex] && s.hpfHz == p[detectorHpfHzIndex] && s.amount == p[amountIndex];
}

void CompressorEngine::process (const Block& block, const ParameterSnapshot& parameters, EditorFeed& feed) noexcept
{
    if (! isPrepared())
        return;

    const auto p = sanitise (parameters);
    const auto numMain = std::clamp (block.numMain, 0, maxChannels);

    const auto& c = coefficients;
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

            smoothParameters (n, p, c);

            // The guarded input and its mean square.
            for (int k = 0; k < numMain; ++k)
            {
                const auto* input = main.main[k] + start;
                auto* dry = chunkDry[(size_t) k].data();

                for (int j = 0; j < n; ++j)
                    dry[j] = Frame::guardSample (input[j], sampleLimit);
            }

            const auto perChannel = 1.0f / (float) numMain;
            for (int j = 0; j < n; ++j)
            {
                const auto left = chunkDry[0][(size_t) j];
                const auto right = numMain > 1 ? chunkDry[1][(size_t) j] : 0.0f;
                meanSquares[(size_t) j] = (left * left + right * right) * perChannel;
            }

            if (detectorMode == feedback)
                runFeedbackLoop (n, numMain, c);
            else
                detectAndFollow (main, start, n, sidechainPeak, c);

            // The compressor's gain on every channel; the saturation starts from the same samples.
            for (int k = 0; k < numMain; ++k)
            {
                const auto* dry = chunkDry[(size_t) k].data();
                auto* gained = chunkGained[(size_t) k].data();
                auto* shaped = work[(size_t) k].data();

                for (int j = 0; j < n; ++j)
                    shaped[j] = gained[j] = dry[j] * gains[(size_t) j];
            }

            runLoudness (n, p, c);
            runAmountsAndBypass (n, p, main.hostBypassed, c);
            runSaturation (n, numMain, style, c);
            runOutput (main, start, n, feed);
        }
    }

    const auto shown = 1.0f - bypassMix;
    feed.gainReductionDb.store (getGainReductionDb() * shown);
    feed.saturationPercent.store (saturationAmount * 100.0f * shown);
    feed.autoGainDb.store (autoGainDb);
    feed.sidechainPeak.store (sidechainPeak);
}

void CompressorEngine::smoothParameters (int n, const ParameterSnapshot& p, const Coefficients& c) noexcept
{
    auto& s = smoothed;

    // Targets hold for the whole call: once every value sits on its target it stays there, and
    // the arrays keep what the last settled chunk filled in.
    constantControls = isSettled (p);

    if (constantControls && ! constantsFilled)
    {
        constantsFilled = true;
        const auto all = maxChunk;
        fill (thresholds.data(), all, s.threshold);
        fill (ratios.data(), all, s.ratio);
        fill (slopes.data(), all, staticSlope (s.ratio));
        fill (makeups.data(), all, s.makeup);
        fill (attacks.data(), all, s.attack);
        fill (releases.data(), all, s.release);
        fill (attackShapes.data(), all, s.attackShape);
        fill (releaseShapes.data(), all, s.releaseShape);
        fill (amounts.data(), all, s.amount);
        fill (highpassCoefficients.data(), all, highpassCoefficientFor (s.hpfHz));
    }
    else if (! constantControls)
    {
        constantsFilled = false;
        const auto ratioIsOne = p[ratioIndex] == 1.0f;

        for (int j = 0; j < n; ++j)
        {
            const auto at = (size_t) j;
            s.threshold = thresholds[at] = smoothTowards (s.threshold, p[thresholdIndex], c.parameter);
            s.ratio = smoothTowards (s.ratio, p[ratioIndex], c.parameter);
            s.makeup = makeups[at] = smoothTowards (s.makeup, p[makeupIndex], c.parameter);
            s.attack = attacks[at] = smoothTowards (s.attack, p[attackIndex], c.parameter);
            s.release = releases[at] = smoothTowards (s.release, p[releaseIndex], c.parameter);
            s.attackShape = attackShapes[at] = smoothTowards (s.attackShape, p[attackShapeIndex], c.parameter);
            s.releaseShape = releaseShapes[at] = smoothTowards (s.releaseShape, p[releaseShapeIndex], c.parameter);
            s.hpfHz = smoothTowards (s.hpfHz, p[detectorHpfHzIndex], c.parameter);
            s.amount = amounts[at] = smoothTowards (s.amount, p[amountIndex], c.parameter);

            if (ratioIsOne && s.ratio < 1.001f)
                s.ratio = 1.0f;

            ratios[at] = s.ratio;
            slopes[at] = staticSlope (s.ratio);
            highpassCoefficients[at] = highpassCoefficientFor (s.hpfHz);
        }
    }

    // The fade after a change of detector and the high-pass switch.
    if (fade == 1.0f)
    {
        fill (fades.data(), n, 1.0f);
    }
    else
    {
        for (int j = 0; j < n; ++j)
            fades[(size_t) j] = fade = smoothTowards (fade, 1.0f, c.fast);
    }

    const auto hpfTarget = p[detectorHpfIndex] > 0.5f ? 1.0f : 0.0f;

    if (hpfEnable == hpfTarget)
    {
        fill (hpfEnables.data(), n, hpfEnable);
    }
    else
    {
        for (int j = 0; j < n; ++j)
            hpfEnables[(size_t) j] = hpfEnable = smoothTowards (hpfEnable, hpfTarget, c.fast);
    }
}

void CompressorEngine::detectAndFollow (const Block& block, int start, int n, float& sidechainPeak, const Coefficients& c) noexcept
{
    const auto useSidechain = detectorMode == sidechain;
    const auto numDetector = useSidechain ? block.numSidechain : block.numMain;

    // The detector: two first-order high-passes per channel that always run, blended in by the
    // switch; one value, the largest, for all channels. Both channels run in one loop, so that
    // their filters' chains overlap.
    const float* sources[maxChannels] {};

    for (int k = 0; k < numDetector; ++k)
    {
        if (useSidechain)
        {
            auto* guarded = sidechainSamples[(size_t) k].data();
            const auto* input = block.sidechain[k] + start;
            auto peak = sidechainPeak;

            for (int j = 0; j < n; ++j)
            {
                guarded[j] = Frame::guardSample (input[j], sampleLimit);
                peak = std::max (peak, std::abs (guarded[j]));
            }

            sidechainPeak = peak;
            sources[k] = guarded;
        }
        else
        {
            sources[k] = chunkDry[(size_t) k].data();
        }
    }

    // The detector and the peak follower (instant attack, 4 ms release) in one loop, so that the
    // channels' filter chains and the follower's overlap.
    const auto follow = [&] (auto channelCount)
    {
        constexpr int channels = decltype (channelCount)::value;
        auto lowpass = detectorLowpass;
        auto envelopeValue = peakEnvelope;

        for (int j = 0; j < n; ++j)
        {
            const auto at = (size_t) j;
            float d = 0.0f;

            for (int k = 0; k < channels; ++k)
                d = std::max (d, detectorSample (sources[k][j], lowpass[(size_t) k], highpassCoefficients[at], hpfEnables[at]));

            levels[at] = envelopeValue = std::max (envelopeValue * c.peakRelease, d);
        }

        detectorLowpass = lowpass;
        peakEnvelope = envelopeValue;
    };

    if (numDetector == 2)
        follow (std::integral_constant<int, 2> {});
    else if (numDetector == 1)
        follow (std::integral_constant<int, 1> {});
    else
        follow (std::integral_constant<int, 0> {});

    // The soft-knee targets, faded in after a change of detector.
    for (int j = 0; j < n; ++j)
    {
        const auto at = (size_t) j;
        const auto level = FastMath::gainToDb (std::max (levels[at], levelFloor));
        targets[at] = staticGainReductionForSlope (level, thresholds[at], slopes[at]) * fades[at];
    }

    prepareCurves();

    if (constantControls)
    {
        for (int j = 0; j < n; ++j)
            chunkReduction[(size_t) j] = envelope.follow (targets[(size_t) j], attackCurve, releaseCurve);
    }
    else
    {
        for (int j = 0; j < n; ++j)
            chunkReduction[(size_t) j] = ballistics ((size_t) j, targets[(size_t) j]);
    }

    for (int j = 0; j < n; ++j)
        gains[(size_t) j] = FastMath::dbToGain (-chunkReduction[(size_t) j]);

    gain = gains[(size_t) (n - 1)];
}

void CompressorEngine::prepareCurves() noexcept
{
    // While the times and shapes hold, their curves are made once.
    if (constantControls)
    {
        if (! attackCurve.isFor (attacks[0], attackShapes[0], sampleRate))
            attackCurve = ShapedEnvelope::Curve::make (attacks[0], attackShapes[0], sampleRate);

        if (! releaseCurve.isFor (releases[0], releaseShapes[0], sampleRate))
            releaseCurve = ShapedEnvelope::Curve::make (releases[0], releaseShapes[0], sampleRate);
    }
}

float CompressorEngine::ballistics (size_t at, float target) noexcept
{
    // The attack curve while the target lies above the gain reduction, the release curve otherwise.
    if (constantControls)
        return envelope.follow (target, attackCurve, releaseCurve);

    return (double) target > envelope.getCurrent() ? envelope.process (target, attacks[at], attackShapes[at], sampleRate)
                                                   : envelope.process (target, releases[at], releaseShapes[at], sampleRate);
}

void CompressorEngine::runFeedbackLoop (int n, int numMain, const Coefficients& c) noexcept
{
    // The detector hears the output of the previous sample's gain, so this runs sample by sample.
    // Its held peak is kept referred to the input and brought to the output by the latest gain,
    // so a peak held from before the gain fell does not read as output level that is gone.
    prepareCurves();

    for (int j = 0; j < n; ++j)
    {
        const auto at = (size_t) j;
        const auto cHP = highpassCoefficients[at];
        float detectedOutput = 0.0f;

        for (size_t k = 0; k < (size_t) numMain; ++k)
            detectedOutput = std::max (detectedOutput, detectorSample (gain * chunkDry[k][at], detectorLowpass[k], cHP, hpfEnables[at]));

        peakEnvelope = std::max (peakEnvelope * c.peakRelease, detectedOutput / gain);
        const auto level = FastMath::gainToDb (std::max (peakEnvelope * gain, levelFloor));
        const auto ratio = std::max (ratios[at], 1.0f);
        const auto target = (ratios[at] > 1.0f ? computeFeedbackGainReduction (level, thresholds[at], ratio)
                                               : computeStaticGainReduction (level, thresholds[at], ratio))
                          * fades[at];

        const auto reduction = ballistics (at, target);
        chunkReduction[at] = reduction;
        gains[at] = gain = FastMath::dbToGain (-reduction);
    }
}

void CompressorEngine::runLoudness (int n, const ParameterSnapshot& p, const Coefficients& c) noexcept
{
    // Slow mean-square averages before and after the compressor's gain; silence leaves them.
    auto in = inputPower, out = outputPower;
    const auto autoGainOn = p[autoGainIndex] > 0.5f;

    const auto average = [&] (size_t at)
    {
        const auto m = (double) meanSquares[at];
        const auto g = (double) gains[at];
        const auto share = m > 0.000001 ? c.power : 0.0;
        in = in * (1.0 - share) + m * share;
        out = out * (1.0 - share) + g * g * m * share;
    };

    if (! autoGainOn && autoGainDb == 0.0f)
    {
        // Only where the averages end matters here: four samples per step along the chain.
        int j = 0;

        for (; j + 4 <= n; j += 4)
        {
            double keep = 1.0, inSum = 0.0, outSum = 0.0;

            for (int q = 0; q < 4; ++q)
            {
                const auto at = (size_t) (j + q);
                const auto m = (double) meanSquares[at];
                const auto g = (double) gains[at];
                const auto share = m > 0.000001 ? c.power : 0.0;
                keep *= 1.0 - share;
                inSum = inSum * (1.0 - share) + m * share;
                outSum = outSum * (1.0 - share) + g * g * m * share;
            }

            in = in * keep + inSum;
            out = out * keep + outSum;
        }

        for (; j < n; ++j)
            average ((size_t) j);

        fill (levels.data(), n, 0.0f);
    }
    else
    {
        for (int j = 0; j < n; ++j)
        {
            const auto at = (size_t) j;
            average (at);

            // The auto-gain follows their ratio, slowly, up to 18 dB.
            float target = 0.0f;

            if (autoGainOn && ratios[at] >= 1.001f)
            {
                const auto a = 3.01029996f * FastMath::log2 ((float) ((in + 1.0e-15) / (out + 1.0e-15)));
                target = std::isnan (a) ? 0.0f : std::clamp (a, 0.0f, 18.0f);
            }

            levels[at] = autoGainDb = smoothTowards (autoGainDb, target, c.autoGain);
        }
    }

    inputPower = in;
    outputPower = out;

    for (int j = 0; j < n; ++j)
    {
        const auto at = (size_t) j;
        const auto makeupDb = levels[at] + makeups[at];

        if (makeupDb != cachedMakeupDb)
        {
            cachedMakeupDb = makeupDb;
            cachedMakeupGain = FastMath::dbToGain (makeupDb);
        }

        chunkMakeup[at] = cachedMakeupGain;
    }
}

void CompressorEngine::runAmountsAndBypass (int n, const ParameterSnapshot& p, bool hostBypassed, const Coefficients& c) noexcept
{
    // The saturation amount: "Fixed" uses it, "Compression" scales it, full at 12 dB.
    const auto mode = p[saturationModeIndex];

    amountsAllZero = mode < 0.5f && saturationAmount == 0.0f;

    if (amountsAllZero)
    {
        fill (chunkAmount.data(), n, 0.0f);
    }
    else
    {
        for (int j = 0; j < n; ++j)
        {
            const auto at = (size_t) j;
            float target = 0.0f;

            if (mode >= 0.5f)
                target = amounts[at] * 0.01f * (mode <= 1.5f ? 1.0f : std::clamp (chunkReduction[at] / 12.0f, 0.0f, 1.0f));

            chunkAmount[at] = saturationAmount = smoothTowards (saturationAmount, target, c.fast);
        }
    }

    // The bypass mix lands exactly on 0 or 1.
    const auto target = hostBypassed || p[bypassIndex] > 0.5f ? 1.0f : 0.0f;

    if (bypassMix == target)
    {
        fill (chunkMix.data(), n, bypassMix);
    }
    else
    {
        for (int j = 0; j < n; ++j)
        {
            bypassMix = smoothTowards (bypassMix, target, c.fast);

            if (bypassMix > 0.99998f)
                bypassMix = 1.0f;
            else if (bypassMix < 0.00002f)
                bypassMix = 0.0f;

            chunkMix[(size_t) j] = std::clamp (bypassMix, 0.0f, 1.0f);
        }
    }
}

bool CompressorEngine::isChunkIdle (int n) const noexcept
{
    for (int j = 0; j < n && ! amountsAllZero; ++j)
        if (chunkAmount[(size_t) j] > 0.0f)
            return false;

    for (size_t k = 0; k < maxChannels; ++k)
        if (previousDifference[k] != 0.0f || dcBlockerOutput[k] != 0.0f)
            return false;

    return true;
}

void CompressorEngine::advanceStyleWeights (int style, int steps, float coefficient) noexcept
{
    for (size_t i = 0; i < styleWeight.size(); ++i)
    {
        const auto target = (int) i == style ? 1.0f : 0.0f;

        for (int step = 0; step < steps && styleWeight[i] != target; ++step)
            styleWeight[i] = smoothTowards (styleWeight[i], target, coefficient);
    }
}

void CompressorEngine::catchUpUpsampler (int numChannels) noexcept
{
    // The up filter's output depends only on its last few inputs: run it over the clean samples
    // that precede the chunk, which the ring still holds, and discard what it makes.
    for (int remaining = upsamplerSpan; remaining > 0;)
    {
        const auto n = std::min (remaining, maxChunk);

        for (int k = 0; k < numChannels; ++k)
            for (int j = 0; j < n; ++j)
                catchUp[(size_t) k][(size_t) j] = ringGained[(size_t) k][(size_t) ((ringWrite - remaining + j) & ringMask)];

        const float* channels[maxChannels] { catchUp[0].data(), catchUp[1].data() };
        oversampler.upsample (juce::dsp::AudioBlock<const float> (channels, (size_t) numChannels, (size_t) n));
        remaining -= n;
    }

    upsamplerBehind = false;
}

void CompressorEngine::runSaturation (int n, int numChannels, int style, const Coefficients& c) noexcept
{
    float* channels[maxChannels] { work[0].data(), work[1].data() };
    const juce::dsp::AudioBlock<float> base (channels, (size_t) numChannels, (size_t) n);
    const auto idle = isChunkIdle (n);
    const auto numHigh = n * factor;

    if (idle && idleSkipping && quietSamples >= downQuietSpan)
    {
        // Nothing but zeros would reach the down filter, whose history is all zeros already.
        advanceStyleWeights (style, numHigh, c.style);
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

    // The style weights for every oversampled sample; whether each style sounds at all here.
    std::array<bool, 3> sounding {};

    for (size_t i = 0; i < styleWeight.size(); ++i)
    {
        const auto target = (int) i == style ? 1.0f : 0.0f;
        auto weight = styleWeight[i];
        auto* weights = highWeights[i].data();

        if (weight == target)
        {
            fill (weights, numHigh, weight);
        }
        else
        {
            for (int u = 0; u < numHigh; ++u)
                weights[u] = weight = smoothTowards (weight, target, c.style);
        }

        sounding[i] = weights[0] > 0.0f || weights[numHigh - 1] > 0.0f;
        styleWeight[i] = weight;
    }

    // Each base-rate amount holds for its four oversampled samples.
    for (int u = 0; u < numHigh; ++u)
        highAmounts[(size_t) u] = chunkAmount[(size_t) (u / factor)];

    const auto* amountsAt = highAmounts.data();

    // The Tape low-pass runs even while Tape is silent, so that it is ready when Tape fades in.
    // Its pole forgets all but 1e-11 of where it stood within tapeMemory samples, so a silent
    // Tape needs only the chunk's last ones.
    const auto tapeFrom = sounding[tape] ? 0 : std::max (0, numHigh - c.tapeMemory);

    for (int k = 0; k < numChannels; ++k)
    {
        const auto* samples = high.getChannelPointer ((size_t) k);
        auto* tapeCurve = tapeTargets[(size_t) k].data();
        auto* others = otherDifference[(size_t) k].data();

        // The shapers' curves, sample by sample independent: the Tape curve (for its low-pass)
        // and the differences of Tube and Transformer, weighted.
        for (int u = tapeFrom; u < numHigh; ++u)
        {
            const auto x = samples[u];
            const auto g = 5.0f * amountsAt[u] + 1.0f;
            tapeCurve[u] = FastMath::tanh (g * x) / g;
        }

        fill (others, numHigh, 0.0f);

        if (sounding[tube])
        {
            const auto* weights = highWeights[tube].data();

            for (int u = 0; u < numHigh; ++u)
            {
                const auto x = samples[u];
                const auto g = 5.0f * amountsAt[u] + 1.0f;
                others[u] += ((FastMath::tanh (g * x + tubeBias) - tubeOffset) / (g * tubeSlope) - x) * weights[u];
            }
        }

        if (sounding[transformer])
        {
            const auto* weights = highWeights[transformer].data();

            for (int u = 0; u < numHigh; ++u)
            {
                const auto x = samples[u];
                const auto g = 5.0f * amountsAt[u] + 1.0f;
                others[u] += (x / std::sqrt (g * g * x * x + 1.0f) - x) * weights[u];
            }
        }
    }

    // The recursive part, both channels in one loop so that their chains overlap: the Tape
    // low-pass and the DC blocker on the amount-scaled difference. An amount of 0 lets the
    // blocker decay and holds the low-pass at 0.
    const auto* tapeWeights = highWeights[tape].data();
    auto lowpass = tapeLowpass, previous = previousDifference, output = dcBlockerOutput;
    float* samples[maxChannels] { high.getChannelPointer (0), numChannels > 1 ? high.getChannelPointer (1) : nullptr };

    const auto recurse = [&] (int from, int to, auto withTape)
    {
        for (int u = from; u < to; ++u)
        {
            const auto a = amountsAt[u];
            const auto idle = a <= 0.0f;

            for (size_t k = 0; k < (size_t) numChannels; ++k)
            {
                const auto x = samples[k][u];
                const auto resting = c.dcPole * output[k] - previous[k];
                const auto restingSettled = std::abs (resting) < dcBlockerFloor ? 0.0f : resting;
                auto difference = otherDifference[k][(size_t) u];

                if constexpr (decltype (withTape)::value)
                {
                    const auto smoothed = lowpass[k] + (tapeTargets[k][(size_t) u] - lowpass[k]) * c.tapeLowpass;
                    difference += tapeWeights[u] > 0.0f ? (smoothed - x) * tapeWeights[u] : 0.0f;
                    lowpass[k] = idle ? 0.0f : smoothed;
                }
                else
                {
                    lowpass[k] = idle ? 0.0f : lowpass[k];
                }

                const auto v = difference * a;
                const auto active = (v - previous[k]) + c.dcPole * output[k];
                previous[k] = idle ? 0.0f : v;
                output[k] = idle ? restingSettled : active;
                samples[k][u] = output[k];
            }
        }
    };

    recurse (0, tapeFrom, std::false_type {});
    recurse (tapeFrom, numHigh, std::true_type {});

    tapeLowpass = lowpass;
    previousDifference = previous;
    dcBlockerOutput = output;

    oversampler.downsample (base);
}

void CompressorEngine::runOutput (const Block& block, int start, int n, EditorFeed& feed) noexcept
{
    const auto numMain = block.numMain;

    // The chunk's records go into the ring (in up to two runs where it wraps).
    for (int j = 0; j < n;)
    {
        const auto at = (ringWrite + j) & ringMask;
        const auto run = std::min (n - j, ringSize - at);
        const auto records = ringAt (at);

        for (int k = 0; k < numMain; ++k)
        {
            std::copy_n (chunkDry[(size_t) k].data() + j, run, records.dry[(size_t) k]);
            std::copy_n (chunkGained[(size_t) k].data() + j, run, records.gained[(size_t) k]);
        }

        std::copy_n (chunkReduction.data() + j, run, records.gainReduction);
        std::copy_n (chunkMakeup.data() + j, run, records.makeupGain);
        std::copy_n (chunkMix.data() + j, run, records.bypassMix);
        std::copy_n (chunkAmount.data() + j, run, records.saturationAmount);
        j += run;
    }

    // Each output sample takes the record written latency samples before it, in runs that do not
    // wrap: wet = (difference + gained) x makeup, crossfaded towards dry by the bypass mix.
    for (int j = 0; j < n;)
    {
        const auto at = (ringWrite + j - latency + ringSize) & ringMask;
        const auto run = std::min (n - j, ringSize - at);
        const auto delayed = ringAt (at);
        float* out[maxChannels] { block.main[0] + start + j, numMain > 1 ? block.main[1] + start + j : nullptr };

        for (int k = 0; k < numMain; ++k)
        {
            const auto* difference = work[(size_t) k].data() + j;
            const auto* gained = delayed.gained[(size_t) k];
            const auto* dry = delayed.dry[(size_t) k];
            auto* destination = out[k];

            for (int i = 0; i < run; ++i)
            {
                const auto wet = (difference[i] + gained[i]) * delayed.makeupGain[i];
                destination[i] = guardOutput (Frame::crossfade (wet, dry[i], delayed.bypassMix[i]));
            }
        }

        mergeHistory (run, numMain, out, delayed, feed);
        j += run;
    }

    ringWrite = (ringWrite + n) & ringMask;
}

void CompressorEngine::mergeHistory (int n, int numMain, const float* const* out, const Records& delayed, EditorFeed& feed) noexcept
{
    // One linked-stereo record per 5 ms: input and output extremes and the largest shown reduction.
    for (int i = 0; i < n;)
    {
        const auto run = std::min (n - i, historyDecimation - historyCount);
        auto& h = historyAccumulator;

        if (historyCount == 0)
        {
            h[EditorFeed::inputMinimum] = h[EditorFeed::inputMaximum] = delayed.dry[0][i];
            h[EditorFeed::outputMinimum] = h[EditorFeed::outputMaximum] = out[0][i];
            h[EditorFeed::gainReduction] = 0.0f;
        }

        auto inLow = h[EditorFeed::inputMinimum], inHigh = h[EditorFeed::inputMaximum];
        auto outLow = h[EditorFeed::outputMinimum], outHigh = h[EditorFeed::outputMaximum];
        auto reduction = h[EditorFeed::gainReduction];

        for (int k = 0; k < numMain; ++k)
        {
            widenExtremes (delayed.dry[(size_t) k] + i, run, inLow, inHigh);
            widenExtremes (out[k] + i, run, outLow, outHigh);
        }

        reduction = std::max (reduction, largestShownReduction (delayed.gainReduction + i, delayed.bypassMix + i, run));

        h = { inLow, inHigh, outLow, outHigh, reduction };
        historyCount += run;
        i += run;

        if (historyCount >= historyDecimation)
        {
            feed.history.push (h);
            h = {};
            historyCount = 0;
        }
    }
}

} // namespace Pinchwell
