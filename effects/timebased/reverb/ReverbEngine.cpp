#include "ReverbEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"

#include <algorithm>
#include <cmath>

namespace Reverb
{

namespace
{
    constexpr double rampSeconds = 0.02;
    constexpr double bypassRampSeconds = 0.005;
    constexpr double preDelayFadeSeconds = 0.03;
    constexpr double tankFadeSeconds = 0.25;
    constexpr int coefficientInterval = 16;
    constexpr double levelRecordsPerSecond = 200.0;
    constexpr Frame::DuckerSettings duckerSettings { 0.01, 0.3, ReverbEngine::maxDuckDb, ReverbEngine::duckFullDepthLevel };

    /** A snapshot value clamped to its range; non-finite reads as the fallback. */
    float clampedOr (float v, float lo, float hi, float fallback) noexcept
    {
        return std::isfinite (v) ? std::clamp (v, lo, hi) : fallback;
    }

    /** Rounds half to even, clamped to lo..hi. */
    int roundedIndex (float v, int lo, int hi) noexcept
    {
        if (! std::isfinite (v))
            return lo;

        return (int) std::clamp (std::nearbyint (std::clamp (v, -1.0e6f, 1.0e6f)), (float) lo, (float) hi);
    }

    /** An input sample as the engine hears it: finite and within +-32. */
    constexpr Frame::InputGuard inputGuard { ReverbEngine::inputLimit };
}

void ReverbEngine::prepare (double hostRate, const ParameterSnapshot& snapshot)
{
    prepared = false;
    // A finite rate below the range is raised to its floor; a non-finite one falls back.
    sampleRate = Frame::guardSampleRate (std::max (hostRate, minSampleRate), minSampleRate, maxSampleRate);

    table.build (sampleRate);

    for (auto& tank : tanks)
        tank.prepare (sampleRate);

    for (auto& line : preDelayLines)
        line.prepare ((int) (0.251 * sampleRate) + 8);

    ramps.prepare (sampleRate, rampSeconds);
    bypassFade.prepare (sampleRate, bypassRampSeconds);
    ducker.prepare (sampleRate, duckerSettings);
    preDelayFadeLength = std::max (1, (int) (preDelayFadeSeconds * sampleRate));
    tankFadeLength = std::max (1, (int) (tankFadeSeconds * sampleRate));
    meterInterval = std::max (1, (int) (sampleRate / levelRecordsPerSecond));

    prepared = true;
    reset (snapshot);
}

void ReverbEngine::reset (const ParameterSnapshot& snapshot) noexcept
{
    if (! prepared)
        return;

    clear();
    updateTargets (snapshot, false);
    selectConfiguration (snapshot, true);

    ramps.reset();
    bypassFade.reset (snapshot[bypassIndex] >= 0.5f);

    preDelayTarget = preDelayOld = preDelayNew = preDelayFromSnapshot (snapshot);
    preDelayFade = 0;
    coefficientCounter = 0;
    meterCounter = 0;
    inputPeakMax = wetPeakMax = duckDbMax = 0.0f;
    updateFilterCoefficients (ramps[highpassRamp].getCurrent(), ramps[lowpassRamp].getCurrent());
}

void ReverbEngine::updateTargets (const ParameterSnapshot& s, bool hostBypass) noexcept
{
    ramps.setTargets ({
        clampedOr (s[decayIndex], 0.2f, 12.0f, 0.2f),
        clampedOr (s[earlyLateIndex] * 0.01f, 0.0f, 1.0f, 0.0f),
        clampedOr (s[dampingIndex] * 0.01f, 0.0f, 1.0f, 0.0f),
        clampedOr (s[highpassIndex], 20.0f, 2000.0f, 20.0f),
        clampedOr (s[lowpassIndex], 1000.0f, 20000.0f, 1000.0f),
        clampedOr (s[modulationIndex] * 0.01f, 0.0f, 1.0f, 0.0f),
        clampedOr (s[widthIndex] * 0.01f, 0.0f, 1.5f, 0.0f),
        clampedOr (s[duckIndex] * 0.01f, 0.0f, 1.0f, 0.0f),
        clampedOr (s[mixIndex] * 0.01f, 0.0f, 1.0f, 0.0f),
        Frame::dbToGain (clampedOr (s[outputDbIndex], -24.0f, 12.0f, 0.0f)),
    });
    bypassFade.setBypassed (hostBypass || s[bypassIndex] >= 0.5f);
}

std::pair<int, int> ReverbEngine::configurationIndex (const ParameterSnapshot& s) noexcept
{
    return { roundedIndex (s[characterIndex], 0, numCharacters - 1), roundedIndex (s[sizeIndex], 0, numSizes - 1) };
}

void ReverbEngine::selectConfiguration (const ParameterSnapshot& snapshot, bool immediate) noexcept
{
    const auto [c, k] = configurationIndex (snapshot);
    const auto& chosen = table.get (c, k);

    if (immediate)
    {
        tankFade = 0;
        activeTank = 0;
        tanks[0].setConfiguration (chosen);
        tanks[1].setConfiguration (chosen);
        return;
    }

    if (tankFade != 0)
        return;

    const auto& current = tanks[(size_t) activeTank].getConfiguration();

    if (current.character == c && current.sizeIndex == k)
        return;

    tanks[(size_t) (1 - activeTank)].setConfiguration (chosen);
    tankFade = tankFadeLength;
}

const ReverbConfiguration& ReverbEngine::heardConfiguration() const noexcept
{
    return tanks[(size_t) (tankFade > 0 ? 1 - activeTank : activeTank)].getConfiguration();
}

void ReverbEngine::clear() noexcept
{
    for (auto& tank : tanks)
        tank.clear();

    for (auto& line : preDelayLines)
        line.clear();

    ducker.reset();

    for (auto* filter : { &highpassFilters, &lowpassFilters })
        for (auto& channel : *filter)
            channel.reset();

    cleared = true;
}

void ReverbEngine::setPreDelayTarget (double samples) noexcept
{
    preDelayTarget = samples;

    if (preDelayFade == 0 && std::abs (samples - preDelayNew) > 0.01)
    {
        preDelayFade = preDelayFadeLength;
        preDelayOld = preDelayNew;
        preDelayNew = samples;
    }
}

double ReverbEngine::preDelayFromSnapshot (const ParameterSnapshot& snapshot) const noexcept
{
    return (double) clampedOr (snapshot[predelayIndex], 0.0f, 250.0f, 0.0f) * sampleRate * 0.001;
}

WetFilterCorners ReverbEngine::wetFilterCorners (double highpassHz, double lowpassHz, double fs) noexcept
{
    const auto hp = std::min (highpassHz, 0.4 * fs);
    return { hp, std::min (0.45 * fs, std::max (lowpassHz, 1.1 * hp)) };
}

void ReverbEngine::updateFilterCoefficients (float highpassHz, float lowpassHz) noexcept
{
    corners = wetFilterCorners (highpassHz, lowpassHz, sampleRate);
    const auto highpassPole = Frame::onePoleFromFrequency<float> (corners.highpass, sampleRate);
    const auto lowpassPole = Frame::onePoleFromFrequency<float> (corners.lowpass, sampleRate);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        highpassFilters[ch].setPole (highpassPole);
        lowpassFilters[ch].setPole (lowpassPole);
    }
}

float ReverbEngine::preDelayedSample (int channel, float x) noexcept
{
    const auto& line = preDelayLines[(size_t) channel];
    const auto valueAt = [&line, x] (double position)
    {
        const auto whole = std::floor (position);

        if (whole == 0.0)
        {
            const auto f = (float) (position - whole);
            return (1.0f - f) * x + f * line.read (1.0);
        }

        return line.read (position);
    };

    const auto q = preDelayFade == 0 ? 1.0f : 1.0f - (float) preDelayFade / (float) preDelayFadeLength;
    const auto newValue = valueAt (preDelayNew);
    return q >= 1.0f ? newValue : Frame::crossfade (valueAt (preDelayOld), newValue, q);
}

void ReverbEngine::readControls (int start, int numSamples, float* const* channels, bool stereoIn) noexcept
{
    for (size_t k = 0; k < (size_t) numRamps; ++k)
        ramps.fill (k, chunk.ramps[k].data(), numSamples);

    bypassFade.fill (chunk.bypass.data(), numSamples);

    for (size_t j = 0; j < (size_t) numSamples; ++j)
    {
        chunk.weight[j] = 1.0f - chunk.bypass[j];

        const auto i = (size_t) start + j;
        const auto xL = inputGuard (channels[0][i]);
        const auto xR = stereoIn ? inputGuard (channels[1][i]) : xL;
        chunk.inLeft[j] = xL;
        chunk.inRight[j] = xR;

        const auto p = Frame::Ducker::keyOf (xL, xR);
        chunk.duckGain[j] = ducker.process (p, chunk.ramps[duckRamp][j]);
        chunk.inputPeak[j] = p;
        chunk.duckDb[j] = ducker.getDepthDb();
    }
}

void ReverbEngine::feedTanks (int numSamples, const ParameterSnapshot& snapshot) noexcept
{
    for (size_t j = 0; j < (size_t) numSamples; ++j)
    {
        const auto weight = chunk.weight[j];

        if (weight > 0.0f)
        {
            cleared = false;

            const auto xL = chunk.inLeft[j];
            const auto xR = chunk.inRight[j];
            chunk.tankInLeft[j] = preDelayedSample (0, xL) * weight;
            preDelayLines[0].write (xL);
            chunk.tankInRight[j] = preDelayedSample (1, xR) * weight;
            preDelayLines[1].write (xR);

            if (preDelayFade > 0 && --preDelayFade == 0)
            {
                preDelayOld = preDelayNew;

                if (std::abs (preDelayTarget - preDelayNew) > 0.01)
                {
                    preDelayFade = preDelayFadeLength;
                    preDelayNew = preDelayTarget;
                }
            }
        }
        else if (! cleared)
        {
            clear();
            selectConfiguration (snapshot, true);
            preDelayOld = preDelayNew = preDelayTarget;
            preDelayFade = 0;
        }
    }
}

void ReverbEngine::runTanks (int numSamples) noexcept
{
    // The bypass weight is constant over a chunk of more than one sample.
    if (! (chunk.weight[0] > 0.0f))
    {
        std::fill_n (chunk.tankLeft.begin(), numSamples, 0.0f);
        std::fill_n (chunk.tankRight.begin(), numSamples, 0.0f);
        return;
    }

    const TankControls controls { chunk.ramps[decayRamp].data(), chunk.ramps[dampingRamp].data(),
                                  chunk.ramps[modulationRamp].data(), chunk.ramps[lateBalanceRamp].data() };
    tanks[(size_t) activeTank].processBlock (chunk.tankLeft.data(), chunk.tankRight.data(), chunk.tankInLeft.data(),
                                             chunk.tankInRight.data(), numSamples, controls, sampleRate);

    if (tankFade == 0)
        return;

    // A crossfade never outlasts the chunk: the chunk ends where it does.
    tanks[(size_t) (1 - activeTank)].processBlock (chunk.otherLeft.data(), chunk.otherRight.data(), chunk.tankInLeft.data(),
                                                   chunk.tankInRight.data(), numSamples, controls, sampleRate);

    for (size_t j = 0; j < (size_t) numSamples; ++j)
    {
        const auto z = 1.0f - (float) tankFade / (float) tankFadeLength;
        chunk.tankLeft[j] = Frame::crossfade (chunk.tankLeft[j], chunk.otherLeft[j], z);
        chunk.tankRight[j] = Frame::crossfade (chunk.tankRight[j], chunk.otherRight[j], z);

        if (--tankFade == 0)
            activeTank = 1 - activeTank;
    }
}

void ReverbEngine::process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                            const ParameterSnapshot& snapshot, ReverbBus& bus, bool hostBypass) noexcept
{
    if (! prepared || channels == nullptr || numInputs < 1 || numOutputs < 1 || numSamples < 0)
        return;

    updateTargets (snapshot, hostBypass);
    const auto fullyInactive = bypassFade.isBypassed();
    selectConfiguration (snapshot, fullyInactive);

    const auto& taps = heardConfiguration().earlyTapsLeft;

    for (size_t n = 0; n < (size_t) numEarlyTaps; ++n)
        bus.earlyTapMs[n].exchange ((float) (taps[n] * 1000.0 / sampleRate));

    const auto preDelay = preDelayFromSnapshot (snapshot);

    if (fullyInactive)
    {
        preDelayTarget = preDelayOld = preDelayNew = preDelay;
        preDelayFade = 0;
    }
    else
    {
        setPreDelayTarget (preDelay);
    }

    const auto stereoIn = numInputs > 1;
    const auto stereoOut = numOutputs > 1;
    const auto publishing = bus.editorOpen.load() != 0;
    float* const left = channels[0];
    float* const right = stereoOut || stereoIn ? channels[1] : nullptr;
    std::array<float, 4> blockPeaks {};
    float blockWetMax = 0.0f;
    float duckDb = 0.0f;

    for (int start = 0; start < numSamples;)
    {
        // While the bypass ramp moves, a sample may stop or start the tanks: go one at a time.
        auto count = bypassFade.isFading() ? 1 : std::min (numSamples - start, maxChunk);

        if (tankFade > 0)
            count = std::min (count, tankFade);

        readControls (start, count, channels, stereoIn);
        feedTanks (count, snapshot);
        runTanks (count);

        for (int j = 0; j < count; ++j)
        {
            const auto i = start + j;
            const auto k = (size_t) j;
            const auto xL = chunk.inLeft[k];
            const auto xR = chunk.inRight[k];
            const auto bypass = chunk.bypass[k];
            const auto p = chunk.inputPeak[k];
            const auto duckGain = chunk.duckGain[k];
            duckDb = chunk.duckDb[k];

            if (++coefficientCounter == coefficientInterval)
            {
                coefficientCounter = 0;
                updateFilterCoefficients (chunk.ramps[highpassRamp][k], chunk.ramps[lowpassRamp][k]);
            }

            std::array<float, 2> wet { chunk.tankLeft[k], chunk.tankRight[k] };

            for (size_t ch = 0; ch < 2; ++ch)
                wet[ch] = lowpassFilters[ch].process (highpassFilters[ch].processHighpass (wet[ch]));

            const auto mid = (wet[0] + wet[1]) * 0.5f;
            const auto side = (wet[0] - wet[1]) * 0.5f * chunk.ramps[widthRamp][k];
            const auto wL = mid + side;
            const auto wR = mid - side;

            if (publishing)
                bus.scope.push ({ wL, wR, xL, xR });

            const auto mix = chunk.ramps[mixRamp][k];
            const auto gain = chunk.ramps[outputGainRamp][k];
            const auto output = [&] (float w, float x)
            {
                const auto processed = Frame::mixDryWet (x, w * duckGain, mix) * gain;
                return Frame::finiteOrZero (Frame::BypassFade::apply (processed, x, bypass));
            };

            blockPeaks[0] = std::max (blockPeaks[0], std::abs (xL));

            if (stereoIn)
                blockPeaks[1] = std::max (blockPeaks[1], std::abs (xR));

            if (stereoOut)
            {
                const auto yL = output (wL, xL);
                const auto yR = output (wR, xR);
                left[i] = yL;
                right[i] = yR;
                blockPeaks[2] = std::max (blockPeaks[2], std::abs (yL));
                blockPeaks[3] = std::max (blockPeaks[3], std::abs (yR));
            }
            else
            {
                const auto y = output ((wL + wR) * 0.5f, xL);
                left[i] = y;
                blockPeaks[2] = std::max (blockPeaks[2], std::abs (y));
            }

            const auto wetPeak = std::max (std::abs (wL), std::abs (wR));
            blockWetMax = std::max (blockWetMax, wetPeak);
            wetPeakMax = std::max (wetPeakMax, wetPeak);
            inputPeakMax = std::max (inputPeakMax, p);
            duckDbMax = std::max (duckDbMax, duckDb);

            if (++meterCounter >= meterInterval)
            {
                meterCounter = 0;

                if (publishing)
                    bus.levelFifo.push ({ inputPeakMax, wetPeakMax, duckDbMax });

                inputPeakMax = wetPeakMax = duckDbMax = 0.0f;
            }
        }

        start += count;
    }

    bus.duckDb.exchange (duckDb);
    bus.wetLevel.exchange (blockWetMax);
    bus.spaceTransition.exchange (tankFade > 0);
    Frame::mergePeaks (bus, blockPeaks);
}

} // namespace Reverb
