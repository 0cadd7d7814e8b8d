#include "MultibandEngine.h"

#include "BandGain.h"

#include "frame/dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace Tierglide
{

namespace
{
    // The level gates compare mean squares with their thresholds: 10 log10 (power) above -69 dB
    // (a band) or -57 dB (the input) opens, below -72 dB or -60 dB closes after the hold.
    constexpr float bandOpenPower = 1.2589254e-7f;    // -69 dB
    constexpr float bandClosePower = 6.3095734e-8f;   // -72 dB
    constexpr float inputOpenPower = 1.9952623e-6f;   // -57 dB
    constexpr float inputClosePower = 1.0e-6f;        // -60 dB

    constexpr float powerFloor = 1.0e-24f;
    constexpr float peakFloor = 1.0e-12f;
    constexpr float unityRatio = 1.00001f;

    /** A sample the engine can work with: non-finite reads as 0, the rest within +-10^6. */
    inline float guardInput (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -1.0e6f, 1.0e6f) : 0.0f;
    }

    /** 1 - e^(-ln 10 / (ms * rate / 1000)): covers 90 % of a step in ms. */
    inline float ninetyPercentCoefficient (float ms, double rate) noexcept
    {
        return (float) (1.0 - std::exp (-std::log (10.0) / ((double) ms * rate * 0.001)));
    }

    ParameterSnapshot sanitised (const ParameterSnapshot& values) noexcept
    {
        ParameterSnapshot result;

        for (size_t i = 0; i < values.size(); ++i)
            result[i] = std::isfinite (values[i]) ? values[i] : defaultParameterValues[i];

        return result;
    }
}

void MultibandEngine::prepare (double rate, const ParameterSnapshot& values, MonitorState& monitor)
{
    sampleRate = std::isfinite (rate) ? std::clamp (rate, minimumRate, maximumRate) : 48000.0;
    currentParams = smoothedParams = sanitised (values);

    // The split: the first set is designed here, later ones on the designer thread.
    geometry = FirGeometry::forRate (sampleRate);
    const auto crossovers = constrainCrossovers (currentParams[0], currentParams[1], currentParams[2], sampleRate);
    designer.prepare (sampleRate, geometry, crossovers);
    splitter.prepare (geometry);

    try
    {
        designer.start();
        designerMissing = false;
    }
    catch (const std::system_error&)
    {
        designerMissing = true;
    }

    smooth15 = (float) (1.0 - std::exp (-1.0 / (sampleRate * 0.015)));
    smooth100 = (float) (1.0 - std::exp (-1.0 / (sampleRate * 0.1)));
    peakDecay = (float) std::exp (-1.0 / (sampleRate * 0.004));
    holdSamples = (int) (sampleRate * 0.08);

    monitor.sampleRate.store (sampleRate);
    monitor.latency.store (geometry.latency());
    monitor.firLength.store (geometry.firLength);
    monitor.designerMissing.store (designerMissing);

    reset (monitor);

    const auto& response = splitter.displayedResponse();

    for (size_t f = 0; f < 3; ++f)
        for (size_t k = 0; k < (size_t) responsePoints; ++k)
            monitor.response[f][k].store (response[f][k], std::memory_order_relaxed);

    for (size_t i = 0; i < 3; ++i)
        monitor.crossoverHz[i].store (splitter.displayedHz()[i]);

    const auto& p = currentParams;
    mixSmoothed = p[mixIndex] * 0.01;
    outputDbSmoothed = p[outputIndex];
    bypassSmoothed = p[bypassIndex];

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];
        band.mode = (int) p[(size_t) bandIndex (b, modeRow)];
        band.makeupDb = p[(size_t) bandIndex (b, makeupRow)];
        band.bypassMix = p[(size_t) bandIndex (b, bypassRow)];
    }
}

void MultibandEngine::reset (MonitorState& monitor) noexcept
{
    splitter.reset();

    const auto& p = currentParams;
    bool anySolo = false;

    for (int b = 0; b < numBands; ++b)
        anySolo = anySolo || p[(size_t) bandIndex (b, soloRow)] > 0.5f;

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];
        band = BandState {};
        band.mode = std::clamp ((int) p[(size_t) bandIndex (b, modeRow)], 0, 2);
        band.makeupDb = p[(size_t) bandIndex (b, makeupRow)];
        band.bypassMix = p[(size_t) bandIndex (b, bypassRow)];
        band.audible = ! anySolo || p[(size_t) bandIndex (b, soloRow)] > 0.5f ? 1.0 : 0.0;
    }

    inputActive = false;
    inputHold = 0;
    inputPower = 0.0f;
    warmupCount = 0;
    frameCount = 0;
    frame = {};

    soloSmoothed = anySolo ? 1.0 : 0.0;
    mixSmoothed = p[mixIndex] * 0.01;
    outputDbSmoothed = p[outputIndex];
    bypassSmoothed = p[bypassIndex];

    for (auto& gain : monitor.bandGainDb)
        gain.store (0.0f);

    monitor.inputPeak.store (0.0f);
    monitor.outputPeak.store (0.0f);
}

void MultibandEngine::process (const Block& block, const ParameterSnapshot& values, MonitorState& monitor) noexcept
{
    if (block.numChannels < 1 || block.numChannels > 2 || block.channels == nullptr)
        return;

    const auto stereo = block.numChannels == 2;
    currentParams = sanitised (values);
    const auto& p = currentParams;

    designer.request (constrainCrossovers (p[0], p[1], p[2], sampleRate));

    bool anySolo = false;

    for (int b = 0; b < numBands; ++b)
        anySolo = anySolo || p[(size_t) bandIndex (b, soloRow)] > 0.5f;

    struct BandTargets
    {
        float attack, release, rangeLimit, makeup;
        int requestedMode;
        bool unity, bypassed;
        double bypass, audible;
    };

    std::array<BandTargets, numBands> targets;

    for (int b = 0; b < numBands; ++b)
    {
        const auto at = [&] (int row) { return p[(size_t) bandIndex (b, row)]; };
        auto& t = targets[(size_t) b];
        t.attack = ninetyPercentCoefficient (std::clamp (at (attackRow), 0.1f, 500.0f), sampleRate);
        t.release = ninetyPercentCoefficient (std::clamp (at (releaseRow), 10.0f, 3000.0f), sampleRate);
        t.rangeLimit = std::clamp (at (rangeRow), 0.0f, 12.0f);
        t.makeup = std::clamp (at (makeupRow), -12.0f, 12.0f);
        t.requestedMode = std::clamp ((int) at (modeRow), 0, 2);
        t.unity = at (ratioRow) <= unityRatio;
        t.bypassed = at (bypassRow) > 0.5f;
        t.bypass = t.bypassed ? 1.0 : 0.0;
        t.audible = ! anySolo || at (soloRow) > 0.5f ? 1.0 : 0.0;
    }

    const auto mixTarget = (double) std::clamp (p[mixIndex] * 0.01f, 0.0f, 1.0f);
    const auto outputTarget = std::clamp (p[outputIndex], -24.0f, 12.0f);
    const auto bypassTarget = block.hostBypassed || p[bypassIndex] > 0.5f ? 1.0 : 0.0;
    const auto soloTarget = anySolo ? 1.0 : 0.0;
    const auto warmupLimit = geometry.latency() + (int) sampleRate;
    const auto boostAfter = geometry.latency() + (int) (sampleRate * 0.1);
    const auto smooth = (double) smooth15;

    BandSplitter::Output split;

    for (int b = 0; b < numBands; ++b)
        for (int c = 0; c < 2; ++c)
            split.band[b][c] = bandSamples[(size_t) b][(size_t) c].data();

    split.dry[0] = dry[0].data();
    split.dry[1] = dry[1].data();

    for (int done = 0; done < block.numSamples;)
    {
        const auto n = std::min (block.numSamples - done, splitter.samplesToBlockEnd());
        float* outL = block.channels[0] + done;
        float* outR = stereo ? block.channels[1] + done : nullptr;

        for (int i = 0; i < n; ++i)
        {
            input[0][(size_t) i] = guardInput (outL[i]);
            input[1][(size_t) i] = stereo ? guardInput (outR[i]) : input[0][(size_t) i];
        }

        splitter.split (input[0].data(), input[1].data(), n, split);

        for (int i = 0; i < n; ++i)
        {
            const auto dryL = dry[0][(size_t) i], dryR = dry[1][(size_t) i];

            // Input gate and warm-up.
            const auto m = std::max (std::abs (dryL), std::abs (dryR));
            inputPower += (m * m - inputPower) * smooth100;

            if (inputPower > inputOpenPower)
            {
                inputActive = true;
                inputHold = holdSamples;
            }
            else if (inputPower < inputClosePower)
            {
                if (inputHold < 1)
                    inputActive = false;
                else
                    --inputHold;
            }

            const auto warmedUp = warmupCount + 1 > boostAfter;
            warmupCount = std::min (warmupCount + 1, warmupLimit);
            soloSmoothed += (soloTarget - soloSmoothed) * smooth;

            float sumL = 0.0f, sumR = 0.0f;

            for (int b = 0; b < numBands; ++b)
            {
                auto& band = bands[(size_t) b];
                const auto& t = targets[(size_t) b];
                const auto bL = bandSamples[(size_t) b][0][(size_t) i];
                const auto bR = bandSamples[(size_t) b][1][(size_t) i];

                const auto thresholdAt = (size_t) bandIndex (b, thresholdRow);
                const auto ratioAt = (size_t) bandIndex (b, ratioRow);
                const auto rangeAt = (size_t) bandIndex (b, rangeRow);
                const auto windowAt = (size_t) bandIndex (b, windowRow);
                smoothedParams[thresholdAt] += (p[thresholdAt] - smoothedParams[thresholdAt]) * smooth15;
                smoothedParams[ratioAt] += (p[ratioAt] - smoothedParams[ratioAt]) * smooth15;
                smoothedParams[rangeAt] += (p[rangeAt] - smoothedParams[rangeAt]) * smooth15;
                smoothedParams[windowAt] += (p[windowAt] - smoothedParams[windowAt]) * smooth15;

                if (band.attackCoef == 0.0f)
                    band.attackCoef = t.attack;

                if (band.releaseCoef == 0.0f)
                    band.releaseCoef = t.release;

                band.attackCoef += (t.attack - band.attackCoef) * smooth15;
                band.releaseCoef += (t.release - band.releaseCoef) * smooth15;

                // Detectors and the band's level gate.
                const auto pk = std::max (std::abs (bL), std::abs (bR));
                band.peak = std::max (band.peak * peakDecay, pk);
                band.power += ((stereo ? (bL * bL + bR * bR) * 0.5f : pk * pk) - band.power) * smooth100;

                if (band.power > bandOpenPower)
                {
                    band.active = true;
                    band.hold = holdSamples;
                }
                else if (band.power < bandClosePower)
                {
                    if (band.hold < 1)
                        band.active = false;
                    else
                        --band.hold;
                }

                // A new mode waits until the gain has come back to 0 dB.
                auto changing = false;

                if (t.requestedMode != band.mode)
                {
                    if (std::abs (band.gainDb) < 0.001f)
                    {
                        band.mode = t.requestedMode;
                        band.gainDb = 0.0f;
                    }
                    else
                    {
                        changing = true;
                    }
                }

                if (t.unity)
                {
                    band.gainDb = 0.0f;  // a ratio of 1 holds the band at 0 dB whatever the rest says
                }
                else
                {
                    const auto level = band.mode == stabilize ? 0.5f * Frame::FastMath::gainToDb (std::max (band.power, powerFloor))
                                                              : Frame::FastMath::gainToDb (std::max (band.peak, peakFloor));
                    auto g = computeBandGain (band.mode, level, smoothedParams[thresholdAt], smoothedParams[ratioAt],
                                              smoothedParams[rangeAt], smoothedParams[windowAt]);

                    if (changing || t.bypassed)
                        g = 0.0f;
                    else if (band.mode == stabilize && g > 0.0f && (! warmedUp || ! inputActive || ! band.active))
                        g = 0.0f;

                    // The gain returns to 0 before it may change sign.
                    auto c = band.gainDb;

                    if (c * g < 0.0f)
                    {
                        if (std::abs (c) < 0.001f)
                            c = 0.0f;
                        else
                            g = 0.0f;
                    }

                    const auto coefficient = std::abs (g) <= std::abs (c) ? band.releaseCoef : band.attackCoef;
                    auto next = c + (g - c) * coefficient;

                    if (! std::isfinite (next))
                        next = 0.0f;

                    band.gainDb = std::clamp (next, -t.rangeLimit, t.rangeLimit);
                }

                band.makeupDb += (t.makeup - band.makeupDb) * smooth15;
                band.bypassMix += (t.bypass - band.bypassMix) * smooth;
                band.audible += (t.audible - band.audible) * smooth;

                const auto totalDb = band.makeupDb + band.gainDb;
                const auto boost = totalDb == 0.0f ? 0.0f : Frame::FastMath::dbToGain (totalDb) - 1.0f;
                const auto factor = (float) (((double) boost * (1.0 - band.bypassMix) + 1.0) * band.audible);
                sumL += factor * bL;
                sumR += factor * bR;
            }

            // Mix with the aligned dry signal, trim, and the global bypass.
            mixSmoothed += (mixTarget - mixSmoothed) * smooth;
            outputDbSmoothed += (outputTarget - outputDbSmoothed) * smooth15;
            bypassSmoothed += (bypassTarget - bypassSmoothed) * smooth;

            const auto effectiveMix = (float) (mixSmoothed + (1.0 - mixSmoothed) * soloSmoothed);
            const auto gain = Frame::FastMath::dbToGain (outputDbSmoothed);
            const auto wetL = (dryL + (sumL - dryL) * effectiveMix) * gain;
            const auto wetR = (dryR + (sumR - dryR) * effectiveMix) * gain;
            auto yL = wetL + (dryL - wetL) * (float) bypassSmoothed;
            auto yR = wetR + (dryR - wetR) * (float) bypassSmoothed;

            if (designerMissing)
            {
                yL = dryL;
                yR = dryR;
            }

            if (! std::isfinite (yL))
                yL = 0.0f;

            if (! std::isfinite (yR))
                yR = 0.0f;

            outL[i] = yL;

            if (stereo)
                outR[i] = yR;

            // The analysis frame.
            frame.inputLeft[frameCount] = dryL;
            frame.inputRight[frameCount] = dryR;
            frame.outputLeft[frameCount] = yL;
            frame.outputRight[frameCount] = yR;
            frame.inputPeak = std::max (frame.inputPeak, m);
            frame.outputPeak = std::max ({ frame.outputPeak, std::abs (yL), std::abs (yR) });

            if (++frameCount == AnalysisFrame::length)
                finishFrame (monitor);
        }

        done += n;
    }
}

void MultibandEngine::finishFrame (MonitorState& monitor) noexcept
{
    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = bands[(size_t) b];
        const auto shown = (float) (1.0 - band.bypassMix) * band.gainDb;
        frame.bandGainDb[b] = shown;
        monitor.bandGainDb[(size_t) b].store (shown, std::memory_order_relaxed);
    }

    const auto& hz = splitter.displayedHz();

    for (size_t i = 0; i < 3; ++i)
    {
        frame.crossoverHz[i] = hz[i];
        monitor.crossoverHz[i].store (hz[i], std::memory_order_relaxed);
    }

    const auto& response = splitter.displayedResponse();

    for (size_t f = 0; f < 3; ++f)
        for (size_t k = 0; k < (size_t) responsePoints; ++k)
            monitor.response[f][k].store (response[f][k], std::memory_order_relaxed);

    frame.generation = monitor.generation.load (std::memory_order_relaxed);
    monitor.inputPeak.store (frame.inputPeak, std::memory_order_relaxed);
    monitor.outputPeak.store (frame.outputPeak, std::memory_order_relaxed);
    pushAnalysisFrame (monitor, frame);

    frameCount = 0;
    frame.inputPeak = 0.0f;
    frame.outputPeak = 0.0f;
}

} // namespace Tierglide
