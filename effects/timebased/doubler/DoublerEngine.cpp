#include "DoublerEngine.h"

#include "frame/dsp/Constants.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/FastMath.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/OnePoleStep.h"

#include <cmath>

namespace Doubler
{

namespace
{
    using Frame::finiteOrZero;

    /** A snapshot value limited to its parameter's range; a non-finite one reads as 0. */
    float clampedValue (const ParameterSnapshot& s, int index) noexcept
    {
        return parameterTable[(size_t) index].clampValue (s[(size_t) index], 0.0f);
    }

    /** 1 - 2^(-cents / 1200): the relative rate change of a pitch lowered by cents. */
    double pitchFactor (float cents) noexcept
    {
        return 1.0 - (double) Frame::FastMath::exp2 (-std::clamp (cents, 0.0f, 15.0f) / 1200.0f);
    }

    /** A voice's gains into the two channels: its level halved, balanced at equal power from
        fully left (-100) through the centre to fully right (+100). */
    std::array<float, 2> channelGains (float levelDb, float pan) noexcept
    {
        const auto g = Frame::dbToGain (levelDb) * 0.5f;
        const auto angle = (pan / 100.0f + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
        return { std::cos (angle) * g, std::sin (angle) * g };
    }
}

float DoublerEngine::toneCutoffHz (float tone, double sampleRate) noexcept
{
    return std::min (600.0f * std::pow (30.0f, tone / 100.0f), 0.45f * (float) sampleRate);
}

double DoublerEngine::driftDepthSeconds (int voice, double delayMs, float detuneCents, float driftRate) noexcept
{
    const auto& shape = driftShapes[(size_t) voice];
    const auto f = (double) driftRate * shape.rateFactor;
    const auto pitchDepth = pitchFactor (detuneCents) / (Frame::twoPi * std::max (f, 0.01));
    const auto room = std::max (std::min (delayMs - 1.0, 90.0 - delayMs), 0.0) / 1000.0;
    return std::min (pitchDepth, room * (1.0 + shape.amplitude * shape.ratio) / (1.0 + shape.amplitude));
}

double DoublerEngine::largestDeviationCents (int voice, double delayMs, float detuneCents, float driftRate) noexcept
{
    const auto f = (double) driftRate * driftShapes[(size_t) voice].rateFactor;
    const auto depth = driftDepthSeconds (voice, delayMs, detuneCents, driftRate);
    return -1200.0 * std::log2 (std::max (1.0 - Frame::twoPi * f * depth, 0.01));
}

Frame::RampBank<DoublerEngine::numRamps>::Values DoublerEngine::rampTargets (const ParameterSnapshot& s, bool hostBypassed) noexcept
{
    return {
        clampedValue (s, detuneIndex),
        clampedValue (s, driftRateIndex),
        clampedValue (s, levelAIndex),
        clampedValue (s, levelBIndex),
        clampedValue (s, panAIndex),
        clampedValue (s, panBIndex),
        clampedValue (s, toneIndex),
        clampedValue (s, mixIndex),
        clampedValue (s, outputDbIndex),
        clampedValue (s, auditionIndex),
        hostBypassed || finiteOrZero (s[bypassIndex]) > 0.5f ? 1.0f : 0.0f,
    };
}

void DoublerEngine::prepare (double newSampleRate, const ParameterSnapshot& snapshot)
{
    sampleRate = newSampleRate;
    lines.prepare (Frame::DelayLines<2>::lengthFor (lineSeconds, sampleRate, lineExtra));

    ramps.prepare (sampleRate, rampSeconds);
    ramps.prepare (auditionRamp, sampleRate, switchRampSeconds);
    ramps.prepare (bypassRamp, sampleRate, switchRampSeconds);
    meterInterval = std::max (1, (int) (sampleRate / 200.0));
    correlation.prepare (Frame::SpanCorrelation::spanFor (sampleRate));

    reset (snapshot);
}

void DoublerEngine::reset (const ParameterSnapshot& s) noexcept
{
    lines.clear();

    auto targets = rampTargets (s, false);
    targets[bypassRamp] = clampedValue (s, bypassIndex);
    ramps.reset (targets);
    meterCounter = 0;
    correlation.restart();

    for (size_t v = 0; v < voices.size(); ++v)
    {
        auto& voice = voices[v];
        voice.phase1 = driftShapes[v].phase1 / Frame::twoPi;
        voice.phase2 = driftShapes[v].phase2 / Frame::twoPi;
        voice.currentDelay = voice.targetDelay = clampedValue (s, v == 0 ? delayAIndex : delayBIndex);
        voice.fade = 1.0;
        voice.toneState = {};
    }

    lastOffsets = {};
    lastDelays = { (float) voices[0].currentDelay, (float) voices[1].currentDelay };

    // The tone's coefficient depends on the rate too: the first sample computes it again.
    toneFrom = -1.0f;
}

void DoublerEngine::setTargets (const ParameterSnapshot& s, bool hostBypassed) noexcept
{
    ramps.setTargets (rampTargets (s, hostBypassed));
}

float DoublerEngine::readLagrange (int channel, double delayMs) const noexcept
{
    const auto distance = std::clamp (delayMs, shortestReadMs, longestReadMs) * sampleRate * 0.001;
    return finiteOrZero (lines.readLagrange ((size_t) channel, distance, lines.indexBehind (lines.writeIndex(), 1)));
}

void DoublerEngine::runVoice (int v, int count, double snapshotDelay, const std::array<Chunk, numRamps>& r, bool steady,
                              VoiceRun& run) noexcept
{
    auto& voice = voices[(size_t) v];
    const auto& shape = driftShapes[(size_t) v];
    const auto fadeStep = 1.0 / (delayFadeSeconds * sampleRate);
    const auto secondsPerSample = 1.0 / sampleRate;

    // The serial part: the delay change and its crossfade, and the two drift phases.
    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;

        // A change waits for a running crossfade to end, then starts the next.
        if (voice.fade >= 1.0 && std::abs (snapshotDelay - voice.currentDelay) > 0.001)
        {
            voice.targetDelay = snapshotDelay;
            voice.fade = 0.0;
        }

        run.current[k] = voice.currentDelay;
        run.target[k] = voice.targetDelay;
        run.fade[k] = voice.fade;
        run.phase1[k] = voice.phase1;
        run.phase2[k] = voice.phase2;

        const auto f = (double) r[driftRateRamp][k] * shape.rateFactor;
        run.rate[k] = (float) f;
        // Both steps stay far below a cycle, so one subtraction keeps a phase within a cycle.
        voice.phase1 += secondsPerSample * f;
        voice.phase1 -= voice.phase1 >= 1.0 ? 1.0 : 0.0;
        voice.phase2 += shape.ratio * secondsPerSample * f;
        voice.phase2 -= voice.phase2 >= 1.0 ? 1.0 : 0.0;

        if (voice.fade < 1.0)
        {
            voice.fade = std::min (1.0, voice.fade + fadeStep);

            if (voice.fade >= 1.0)
                voice.currentDelay = voice.targetDelay;
        }
    }

    // The drift: a shape whose slope peaks at 1, scaled by the depth for each base delay.
    const auto slopeNorm = 1.0f / (float) (1.0 + shape.amplitude * shape.ratio);
    const auto amplitude = (float) shape.amplitude;
    const auto samplesPerMs = sampleRate * 0.001;

    // While detune and rate rest, a depth changes only with its base delay.
    double depthDelay = -1.0;
    float depth = 0.0f;

    const auto depthOf = [&] (int i, double delay)
    {
        if (! steady)
            return (float) driftDepthSeconds (v, delay, r[detuneRamp][(size_t) i], r[driftRateRamp][(size_t) i]);

        if (delay != depthDelay)
        {
            depthDelay = delay;
            depth = (float) driftDepthSeconds (v, delay, r[detuneRamp][(size_t) i], r[driftRateRamp][(size_t) i]);
        }

        return depth;
    };

    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;
        run.depthCurrent[k] = depthOf (i, run.current[k]);
        run.depthTarget[k] = run.fade[k] >= 1.0 ? run.depthCurrent[k] : depthOf (i, run.target[k]);
    }

    // Pure arithmetic per sample, free of branches: the drift shape and both tap distances.
    const auto limitMs = [] (double ms) { ms = ms < shortestReadMs ? shortestReadMs : ms; return ms > longestReadMs ? longestReadMs : ms; };

    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;
        run.shape[k] = (Frame::FastMath::sinWithinCycle (run.phase1[k])
                        + amplitude * Frame::FastMath::sinWithinCycle (run.phase2[k])) * slopeNorm;
        run.currentDistance[k] = limitMs (run.current[k] + 1000.0 * run.shape[k] * run.depthCurrent[k]) * samplesPerMs;
        run.targetDistance[k] = limitMs (run.target[k] + 1000.0 * run.shape[k] * run.depthTarget[k]) * samplesPerMs;
    }
}

float DoublerEngine::pitchOffsetCents (int v, const VoiceRun& run, int i) const noexcept
{
    const auto& shape = driftShapes[(size_t) v];
    const auto k = (size_t) i;
    const auto fade = run.fade[k];
    const auto depth = (1.0 - fade) * run.depthCurrent[k] + fade * run.depthTarget[k];
    const auto slope = (std::cos (Frame::twoPi * run.phase1[k]) + shape.amplitude * shape.ratio * std::cos (Frame::twoPi * run.phase2[k]))
                     / (1.0 + shape.amplitude * shape.ratio);
    const auto ratio = 1.0 - Frame::twoPi * run.rate[k] * depth * slope;
    return (float) (1200.0 * std::log2 (std::max (ratio, 0.01)));
}

void DoublerEngine::runChunk (float* const* channels, int start, int count, int numInputs, int numOutputs,
                              const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus, std::array<float, 4>& peaks,
                              bool& correlationDone) noexcept
{
    // Which ramps move in this chunk, taken before they advance through it.
    const auto toneMoving = ramps[toneRamp].isRamping();
    const auto driftSteady = ! ramps[detuneRamp].isRamping() && ! ramps[driftRateRamp].isRamping();
    const std::array<bool, 2> gainsMoving { ramps[levelARamp].isRamping() || ramps[panARamp].isRamping(),
                                            ramps[levelBRamp].isRamping() || ramps[panBRamp].isRamping() };

    std::array<Chunk, numRamps> r;

    for (size_t k = 0; k < numRamps; ++k)
        ramps.fill (k, r[k].data(), count);

    // The input enters both lines first: every read reaches at least 1 ms back and at most
    // 90 ms, so a chunk's own samples are where a sample-by-sample run would find them.
    std::array<Chunk, 2> x;

    for (int i = 0; i < count; ++i)
        x[0][(size_t) i] = finiteOrZero (channels[0][start + i]);

    if (numInputs == 2)
        for (int i = 0; i < count; ++i)
            x[1][(size_t) i] = finiteOrZero (channels[1][start + i]);
    else
        x[1] = x[0];

    const auto firstWrite = lines.writeIndex();
    lines.writeBlock (0, x[0].data(), count);
    lines.writeBlock (1, x[1].data(), count);

    const auto lineLength = lines.length();
    const auto positionOf = [firstWrite, lineLength] (int i) { return firstWrite + i < lineLength ? firstWrite + i : firstWrite + i - lineLength; };

    // The tone's one-pole step, recomputed only while the tone moves.
    Chunk toneStep;

    for (int i = 0; i < count; ++i)
    {
        const auto tone = r[toneRamp][(size_t) i];

        if (tone != toneFrom)
        {
            toneFrom = tone;
            toneCoefficient = Frame::onePoleStepFromFrequency<float> (toneCutoffHz (tone, sampleRate), sampleRate);
        }

        toneStep[(size_t) i] = toneCoefficient;

        if (! toneMoving)
        {
            std::fill (toneStep.begin() + i, toneStep.begin() + count, toneCoefficient);
            break;
        }
    }

    std::array<VoiceRun, 2> runs;
    std::array<std::array<Chunk, 2>, 2> taps, gains; // per voice and channel

    for (int v = 0; v < 2; ++v)
    {
        auto& run = runs[(size_t) v];
        const auto delay = (double) clampedValue (snapshot, v == 0 ? delayAIndex : delayBIndex);
        runVoice (v, count, delay, r, driftSteady, run);

        const auto& level = r[v == 0 ? levelARamp : levelBRamp];
        const auto& pan = r[v == 0 ? panARamp : panBRamp];
        auto& g = gains[(size_t) v];

        for (int i = 0; i < count; ++i)
        {
            const auto k = (size_t) i;
            const auto pair = i == 0 || gainsMoving[(size_t) v] ? channelGains (level[k], pan[k]) : std::array<float, 2> { g[0][0], g[1][0] };
            g[0][k] = pair[0];
            g[1][k] = pair[1];
        }

        // The voice's taps in both lines: the new one alone at rest, crossfaded with the old
        // while it changes.
        auto& tap = taps[(size_t) v];

        for (int i = 0; i < count; ++i)
        {
            const auto k = (size_t) i;
            const auto w = lines.readLagrangeAll (run.targetDistance[k], positionOf (i));
            tap[0][k] = finiteOrZero (w[0]);
            tap[1][k] = finiteOrZero (w[1]);
        }

        for (int i = 0; i < count; ++i)
        {
            const auto k = (size_t) i;

            if (run.fade[k] < 1.0)
            {
                const auto u = lines.readLagrangeAll (run.currentDistance[k], positionOf (i));
                const auto fade = (float) run.fade[k];

                for (size_t ch = 0; ch < 2; ++ch)
                {
                    const auto old = finiteOrZero (u[ch]);
                    tap[ch][k] = old + (tap[ch][k] - old) * fade;
                }
            }
        }
    }

    // The tone filters of both voices and channels in one loop, so their recursions overlap.
    auto tone = std::array<std::array<float, 2>, 2> { voices[0].toneState, voices[1].toneState };
    std::array<Chunk, 2> wet;

    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;
        const auto step = toneStep[k];

        for (size_t ch = 0; ch < 2; ++ch)
        {
            tone[0][ch] += (taps[0][ch][k] - tone[0][ch]) * step;
            tone[1][ch] += (taps[1][ch][k] - tone[1][ch]) * step;
            wet[ch][k] = gains[0][ch][k] * tone[0][ch] + gains[1][ch][k] * tone[1][ch];
        }
    }

    // Finite taps and a step within 0 .. 1 keep the filters finite unless taps near the float
    // limit overflow them; such a filter starts afresh.
    for (size_t v = 0; v < 2; ++v)
        for (size_t ch = 0; ch < 2; ++ch)
            voices[v].toneState[ch] = finiteOrZero (tone[v][ch]);

    // Output: the voices mixed into the dry signal, or alone while auditioning, then the output
    // gain and the bypass crossfade to the dry input.
    const auto& mix = r[mixRamp];
    const auto& audition = r[auditionRamp];
    const auto& bypass = r[bypassRamp];
    Chunk gain;

    for (int i = 0; i < count; ++i)
    {
        if (const auto dB = r[outputDbRamp][(size_t) i]; dB != gainFrom)
        {
            gainFrom = dB;
            outputGain = Frame::dbToGain (dB);
        }

        gain[(size_t) i] = outputGain;
    }

    std::array<Chunk, 2> y;

    if (numOutputs == 1)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto k = (size_t) i;
            const auto m = mix[k] * 0.01f;
            const auto voicesOnly = Frame::sqrtHalf * (wet[0][k] + wet[1][k]);
            const auto processed = ((x[0][k] * (1.0f - m) + voicesOnly * m) * (1.0f - audition[k]) + audition[k] * voicesOnly) * gain[k];
            y[0][k] = y[1][k] = finiteOrZero (processed * (1.0f - bypass[k]) + bypass[k] * x[0][k]);
        }
    }
    else
    {
        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < count; ++i)
            {
                const auto k = (size_t) i;
                const auto m = mix[k] * 0.01f;
                const auto processed = ((wet[ch][k] * m + x[ch][k] * (1.0f - m)) * (1.0f - audition[k]) + audition[k] * wet[ch][k]) * gain[k];
                y[ch][k] = finiteOrZero (processed * (1.0f - bypass[k]) + bypass[k] * x[ch][k]);
            }
    }

    for (int c = 0; c < numOutputs; ++c)
    {
        std::copy_n (y[(size_t) c].begin(), count, channels[c] + start);

        for (int i = 0; i < count; ++i)
        {
            peaks[(size_t) c] = std::max (peaks[(size_t) c], std::abs (x[(size_t) c][(size_t) i]));
            peaks[(size_t) c + 2] = std::max (peaks[(size_t) c + 2], std::abs (y[(size_t) c][(size_t) i]));
        }
    }

    // With one output, y[1] holds the same signal: a mono output correlates fully.
    for (int i = 0; i < count; ++i)
        correlationDone |= correlation.add (y[0][(size_t) i], y[1][(size_t) i]);

    // Meter records every 1/200 s, while an editor is open.
    const auto effectiveDelay = [] (const VoiceRun& run, int i)
    {
        const auto k = (size_t) i;
        const auto modulationCurrent = 1000.0 * run.shape[k] * run.depthCurrent[k];
        const auto modulationTarget = 1000.0 * run.shape[k] * run.depthTarget[k];
        return (float) ((run.target[k] + modulationTarget) * run.fade[k] + (run.current[k] + modulationCurrent) * (1.0 - run.fade[k]));
    };

    const auto editorOpen = bus.editorOpen.load() != 0;

    for (int i = 0; i < count; ++i)
    {
        if (++meterCounter < meterInterval)
            continue;

        meterCounter = 0;

        if (editorOpen)
            bus.scope.push ({ pitchOffsetCents (0, runs[0], i), pitchOffsetCents (1, runs[1], i),
                              effectiveDelay (runs[0], i), effectiveDelay (runs[1], i) });
    }

    lastOffsets = { pitchOffsetCents (0, runs[0], count - 1), pitchOffsetCents (1, runs[1], count - 1) };
    lastDelays = { effectiveDelay (runs[0], count - 1), effectiveDelay (runs[1], count - 1) };
    lines.advance (count);
}

void DoublerEngine::process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                             const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus, bool hostBypassed) noexcept
{
    if (! isPrepared() || channels == nullptr || numInputs < 1 || numOutputs < 1)
        return;

    numInputs = std::min (numInputs, 2);
    numOutputs = std::min (numOutputs, 2);
    setTargets (snapshot, hostBypassed);

    std::array<float, 4> peaks {};
    bool correlationDone = false;

    for (int start = 0; start < numSamples; start += maxChunk)
        runChunk (channels, start, std::min (maxChunk, numSamples - start), numInputs, numOutputs, snapshot, bus, peaks, correlationDone);

    Frame::mergePeaks (bus, peaks);

    if (numSamples > 0)
    {
        bus.values[0].store (lastOffsets[0]);
        bus.values[1].store (lastOffsets[1]);
    }

    // A block that completes no span leaves the last reading; a span silent on either side reads 0.
    if (correlationDone)
        bus.values[2].store (finiteOrZero (correlation.result()));
}

} // namespace Doubler
