#include "DelayEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"

#include <cmath>

namespace Delay
{

namespace
{
    using Frame::finiteOrZero;

    float guardInput (float x) noexcept
    {
        return Frame::guardSample (x, DelayEngine::inputLimit);
    }

    /** The input's peak follower: 10 ms attack, 250 ms release, full depth from -18 dBFS up. */
    Frame::DuckerSettings duckerSettings() noexcept
    {
        return { 0.01, 0.25, DelayEngine::maxDuckDb, Frame::dbToGain (-18.0f) };
    }

    int roundedIndex (float value) noexcept
    {
        return std::isfinite (value) ? (int) std::lround (std::clamp (value, -1.0f, 100.0f)) : 0;
    }
}

void DelayEngine::prepare (double newSampleRate, const ParameterSnapshot& snapshot)
{
    sampleRate = Frame::guardSampleRate (newSampleRate, lowestRate, highestRate);
    const auto length = (int) std::ceil (sampleRate * lineSeconds) + 4;

    // Unprepared until both lines exist, so a failed allocation leaves process() a no-op.
    lineLength = 0;

    for (auto& line : lines)
        line.assign ((size_t) length, 0.0f);

    lineLength = length;
    fadeLength = std::max (1, (int) (sampleRate * fadeSeconds));
    meterInterval = std::max (1, (int) (sampleRate / 200.0));

    ramps.prepare (sampleRate, rampSeconds);
    bypass.prepare (sampleRate, activeRampSeconds);
    ducker.prepare (sampleRate, duckerSettings());

    reset (snapshot);
}

void DelayEngine::reset (const ParameterSnapshot& snapshot) noexcept
{
    firstBlock = true;
    cleared = true;
    writeIndex = 0;
    filled = 0;
    for (auto* filter : { &highpass, &lowpass })
        for (auto& f : *filter)
            f.reset();

    ducker.reset();
    meterInputPeak = meterReturnPeak = meterDuckDb = 0.0f;
    coefficientCounter = 0;
    meterCounter = 0;
    lfoPhase = 0.0;
    dspSeconds = 0.0;

    setTargets (snapshot, false);
    ramps.reset();
    bypass.reset (finiteOrZero (snapshot[bypassIndex]) >= 0.5f);
    updateCoefficients();
}

void DelayEngine::setTargets (const ParameterSnapshot& s, bool hostBypassed) noexcept
{
    const auto value = [&s] (int index) { return finiteOrZero (s[(size_t) index]); };

    ramps.setTargets ({
        std::clamp (value (feedbackIndex) * 0.01f, 0.0f, 0.95f),
        std::clamp (value (highpassIndex), 20.0f, 2000.0f),
        std::clamp (value (lowpassIndex), 1000.0f, 20000.0f),
        std::clamp (value (colorIndex) * 0.01f, 0.0f, 1.0f),
        std::clamp (value (modRateIndex), 0.05f, 5.0f),
        std::clamp (value (modDepthIndex), 0.0f, 10.0f),
        std::clamp (value (duckIndex) * 0.01f, 0.0f, 1.0f),
        std::clamp (value (mixIndex) * 0.01f, 0.0f, 1.0f),
        value (routingIndex) >= 0.5f ? 1.0f : 0.0f,
        Frame::dbToGain (std::clamp (value (outputDbIndex), -24.0f, 12.0f)),
    });

    bypass.setBypassed (hostBypassed || value (bypassIndex) >= 0.5f);
}

void DelayEngine::updateCoefficients() noexcept
{
    const auto fs = (float) sampleRate;
    const auto hpHz = std::min (ramps[highpassRamp].getCurrent(), 0.4f * fs);
    lowpassHz = std::min (std::max (ramps[lowpassRamp].getCurrent(), 1.1f * hpHz), 0.45f * fs);

    for (auto& f : highpass)
        f.setPole (Frame::onePoleFromFrequency<float> (hpHz, sampleRate));

    for (auto& f : lowpass)
        f.setPole (Frame::onePoleFromFrequency<float> (lowpassHz, sampleRate));
}

double DelayEngine::requestedTimeMs (int channel, const ParameterSnapshot& s,
                                     double tempoBpm, double beatsPerBar) noexcept
{
    if (finiteOrZero (s[syncIndex]) >= 0.5f)
    {
        const auto division = roundedIndex (s[(size_t) (channel == 0 ? divisionLIndex : divisionRIndex)]);
        return divisionToBeats (division, beatsPerBar) * 60000.0 / tempoBpm;
    }

    return std::clamp ((double) finiteOrZero (s[(size_t) (channel == 0 ? timeLIndex : timeRIndex)]), 1.0, 2000.0);
}

float DelayEngine::readTap (int channel, double delaySamples, double offset) const noexcept
{
    const auto limit = std::min ({ std::abs (offset), std::max (delaySamples - 1.0, 0.0),
                                   std::max ((double) lineLength - 3.0 - delaySamples, 0.0) });
    const auto m = std::copysign (limit, offset);
    const auto position = std::clamp (delaySamples + m, 1.0, (double) lineLength - 3.0);
    const auto n = (int) position;
    const auto t = (float) (position - n);
    const auto& line = lines[(size_t) channel];

    // 1 <= n <= lineLength - 3, so one wrap is enough for both indices.
    auto newer = writeIndex - n;
    newer += newer < 0 ? lineLength : 0;
    const auto older = newer > 0 ? newer - 1 : lineLength - 1;

    const auto a = filled >= n ? line[(size_t) newer] : 0.0f;
    const auto b = filled >= n + 1 ? line[(size_t) older] : 0.0f;
    return (1.0f - t) * a + t * b;
}

float DelayEngine::crossfadedRead (int channel, double offset) noexcept
{
    auto& d = delay[(size_t) channel];
    const auto w = 1.0f - (float) d.fadeCountdown / (float) fadeLength;
    const auto tap = readTap (channel, d.currentDelay, offset) * w + readTap (channel, d.previousDelay, offset) * (1.0f - w);

    if (--d.fadeCountdown == 0)
    {
        d.previousDelay = d.currentDelay;

        // A change that arrived during this crossfade starts the next one.
        if (std::abs (d.pendingDelay - d.currentDelay) > 0.01)
        {
            d.currentDelay = d.pendingDelay;
            d.fadeCountdown = fadeLength;
        }
    }

    return tap;
}

void DelayEngine::retargetDelay (int channel, double delaySamples) noexcept
{
    auto& d = delay[(size_t) channel];
    d.pendingDelay = delaySamples;

    if (d.fadeCountdown == 0 && std::abs (delaySamples - d.currentDelay) > 0.01)
    {
        d.previousDelay = d.currentDelay;
        d.currentDelay = delaySamples;
        d.fadeCountdown = fadeLength;
    }
}

void DelayEngine::clearWet() noexcept
{
    for (auto* filter : { &highpass, &lowpass })
        for (auto& f : *filter)
            f.reset();

    writeIndex = 0;
    filled = 0;
    ducker.reset();
    cleared = true;
}

void DelayEngine::process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                           const ParameterSnapshot& snapshot, DelayBus& bus, bool hostBypassed,
                           double tempoBpm, bool tempoFallback, double beatsPerBar) noexcept
{
    if (lineLength < 1 || numInputs < 1 || numOutputs < 1 || channels == nullptr)
        return;

    numInputs = std::min (numInputs, 2);
    numOutputs = std::min (numOutputs, 2);
    numSamples = std::max (numSamples, 0);

    setTargets (snapshot, hostBypassed);

    if (! std::isfinite (tempoBpm) || tempoBpm <= 0.0)
        tempoBpm = 120.0;

    if (! std::isfinite (beatsPerBar) || beatsPerBar <= 0.0)
        beatsPerBar = 4.0;

    // Fully bypassed, the times change without a crossfade.
    const auto retarget = ! firstBlock && ! bypass.isBypassed();

    for (int c = 0; c < 2; ++c)
    {
        const auto requested = requestedTimeMs (c, snapshot, tempoBpm, beatsPerBar);
        const auto actual = std::clamp (requested, 1.0, maxTimeMs);
        const auto samples = actual * sampleRate * 0.001;

        if (retarget)
        {
            retargetDelay (c, samples);
        }
        else
        {
            auto& d = delay[(size_t) c];
            d.previousDelay = d.currentDelay = d.pendingDelay = samples;
            d.fadeCountdown = 0;
        }

        bus.timeMs[(size_t) c].exchange ((float) actual);
        bus.requestedMs[(size_t) c].exchange ((float) requested);
    }

    firstBlock = false;
    bus.tempoBpm.exchange ((float) tempoBpm);
    bus.beatsPerBar.exchange ((float) beatsPerBar);
    bus.tempoFallback.exchange (tempoFallback);

    std::array<float, 4> blockPeaks {};
    float blockReturnPeak = 0.0f;
    float depthDb = 0.0f;
    const auto fs = sampleRate;
    const auto twoOutputs = numOutputs == 2;

    for (int i = 0; i < numSamples; ++i)
    {
        std::array<float, numRamps> r;
        ramps.next (r);
        const auto fb = r[feedbackRamp], color = r[colorRamp], rate = r[modRateRamp], depth = r[modDepthRamp];
        const auto mix = r[mixRamp], pp = r[pingPongRamp], gain = r[outputGainRamp];
        const auto b = bypass.next();
        const auto a = 1.0f - b;

        if (++coefficientCounter >= coefficientInterval)
        {
            coefficientCounter = 0;
            updateCoefficients();
        }

        const auto xL = guardInput (channels[0][i]);
        const auto xR = numInputs == 2 ? guardInput (channels[1][i]) : xL;

        const auto p = Frame::Ducker::keyOf (xL, xR);
        const auto duckGain = ducker.process (p, r[duckRamp]);
        depthDb = ducker.getDepthDb();

        lfoPhase += rate / fs;

        if (lfoPhase >= 1.0)
            lfoPhase -= 1.0;

        float wet1 = 0.0f, wet2 = 0.0f;

        if (b < 1.0f)
        {
            cleared = false;
            const auto depthSamples = (double) depth * 0.001 * fs;
            const auto drive = color * 9.0f + 1.0f;
            std::array<float, 2> wet {};

            for (int c = 0; c < 2; ++c)
            {
                // Channel 2 runs a quarter cycle ahead of channel 1.
                const auto offset = depthSamples > 0.0 ? std::sin (Frame::twoPi * (lfoPhase + 0.25 * c)) * depthSamples : 0.0;
                const auto tap = delay[(size_t) c].fadeCountdown == 0 ? readTap (c, delay[(size_t) c].currentDelay, offset)
                                                                      : crossfadedRead (c, offset);

                const auto h = highpass[(size_t) c].processHighpass (tap);
                const auto f = lowpass[(size_t) c].process (h);
                const auto coloured = color > 0.0f ? std::tanh (f * drive) * color / drive + f * (1.0f - color) : f;
                wet[(size_t) c] = finiteOrZero (coloured);
            }

            wet1 = wet[0];
            wet2 = wet[1];

            // A mono source in ping-pong enters the first line only, so its echoes alternate from the left.
            const auto x2 = numInputs == 2 ? xR : (1.0f - pp) * xL;
            const auto in1 = (pp * wet2 + (1.0f - pp) * wet1) * fb + xL * a;
            const auto in2 = ((1.0f - pp) * wet2 + pp * wet1) * fb + x2 * a;

            lines[0][(size_t) writeIndex] = finiteOrZero (in1);
            lines[1][(size_t) writeIndex] = finiteOrZero (in2);
            writeIndex = writeIndex + 1 < lineLength ? writeIndex + 1 : 0;
            filled = std::min (lineLength - 2, filled + 1);
        }
        else if (! cleared)
        {
            clearWet();
        }

        if (twoOutputs)
        {
            const auto y1 = finiteOrZero (Frame::BypassFade::apply (Frame::mixDryWet (xL, wet1 * duckGain, mix) * gain, xL, b));
            const auto y2 = finiteOrZero (Frame::BypassFade::apply (Frame::mixDryWet (xR, wet2 * duckGain, mix) * gain, xR, b));
            channels[0][i] = y1;
            channels[1][i] = y2;
            blockPeaks[0] = std::max (blockPeaks[0], std::abs (xL));
            blockPeaks[1] = std::max (blockPeaks[1], std::abs (xR));
            blockPeaks[2] = std::max (blockPeaks[2], std::abs (y1));
            blockPeaks[3] = std::max (blockPeaks[3], std::abs (y2));
        }
        else
        {
            const auto wet = (wet1 + wet2) * 0.5f * duckGain;
            const auto y = finiteOrZero (Frame::BypassFade::apply (Frame::mixDryWet (xL, wet, mix) * gain, xL, b));
            channels[0][i] = y;
            blockPeaks[0] = std::max (blockPeaks[0], std::abs (xL));
            blockPeaks[2] = std::max (blockPeaks[2], std::abs (y));
        }

        const auto returnLevel = std::max (std::abs (wet1), std::abs (wet2));
        blockReturnPeak = std::max (blockReturnPeak, returnLevel);
        meterInputPeak = std::max (meterInputPeak, p);
        meterReturnPeak = std::max (meterReturnPeak, returnLevel);
        meterDuckDb = std::max (meterDuckDb, depthDb);

        if (++meterCounter >= meterInterval)
        {
            meterCounter = 0;
            Frame::pushScopeRecord (bus, { meterReturnPeak, meterDuckDb, meterInputPeak, 0.0f });
            meterInputPeak = meterReturnPeak = meterDuckDb = 0.0f;
        }

        dspSeconds += 1.0 / fs;
    }

    bus.duckDb.exchange (depthDb);
    bus.returnPeak.exchange (blockReturnPeak);
    bus.dspSeconds.exchange ((float) std::fmod (dspSeconds, 3600.0));
    Frame::mergePeaks (bus, blockPeaks);
}

} // namespace Delay
