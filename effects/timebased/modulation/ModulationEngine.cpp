#include "ModulationEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/FastMath.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/OnePole.h"

#include <cmath>

namespace Modulation
{

namespace
{
    using Frame::finiteOrZero;

    /** A snapshot value limited to its parameter's range; a non-finite one reads as 0. */
    float clampedValue (const ParameterSnapshot& s, int index) noexcept
    {
        return parameterTable[(size_t) index].clampValue (s[(size_t) index], 0.0f);
    }

    /** A one-pole smoother's step towards target: target + (state - target) x pole. */
    float smoothTowards (float state, float target, float pole) noexcept
    {
        return target + (state - target) * pole;
    }
}

inline float ModulationEngine::lfoShapeWithinCycle (double q, float wave) noexcept
{
    // The triangle from the fraction of q + 0.25, which lies within 0.25 .. 1.25.
    const auto s = Frame::FastMath::sinWithinCycle (q);
    const auto shifted = q < 0.75 ? q + 0.25 : q - 0.75;
    const auto t = (float) (1.0 - 4.0 * std::abs (shifted - 0.5));
    return s + (t - s) * wave;
}

float ModulationEngine::lfoShape (double phase, float wave) noexcept
{
    return lfoShapeWithinCycle (phase - std::floor (phase), wave);
}

Frame::RampBank<ModulationEngine::numRamps>::Values ModulationEngine::clampedTargets (const ParameterSnapshot& s) noexcept
{
    return {
        clampedValue (s, rateHzIndex),
        clampedValue (s, waveIndex),
        clampedValue (s, depthIndex),
        clampedValue (s, stereoDegIndex),
        clampedValue (s, chorusCenterMsIndex),
        clampedValue (s, flangerCenterMsIndex),
        clampedValue (s, phaserCenterHzIndex),
        clampedValue (s, flangerFeedbackIndex),
        clampedValue (s, phaserFeedbackIndex),
        clampedValue (s, mixIndex),
        clampedValue (s, outputDbIndex),
    };
}

std::array<float, 4> ModulationEngine::algorithmTargets (const ParameterSnapshot& s) noexcept
{
    std::array<float, 4> weights {};
    weights[(size_t) choiceIndex (s[algorithmIndex], 3)] = 1.0f;
    return weights;
}

void ModulationEngine::prepare (double newSampleRate, const ParameterSnapshot& snapshot)
{
    sampleRate = Frame::guardSampleRate (newSampleRate);
    const auto length = Frame::DelayLines<2>::lengthFor (lineSeconds, sampleRate, lineExtra, minLineLength);

    // A line that cannot be allocated leaves its pair at length 0: the engine stays unprepared.
    chorusLines.prepare (length);
    flangerLines.prepare (length);

    parameterRamps.prepare (sampleRate, parameterRampSeconds);
    algorithmWeights.prepare (sampleRate, algorithmRampSeconds);
    activeWeight.prepare (sampleRate, activeRampSeconds);

    reset (snapshot);
}

void ModulationEngine::reset (const ParameterSnapshot& s) noexcept
{
    chorusLines.clear();
    flangerLines.clear();

    for (auto& states : allpassStates)
        states.fill (0.0f);

    phaserLastOutput.fill (0.0f);
    lfoPhase = 0.0;

    const auto targets = clampedTargets (s);
    parameterRamps.reset (targets);
    algorithmWeights.reset (algorithmTargets (s));
    activeWeight.reset (finiteOrZero (s[bypassIndex]) > 0.5f ? 0.0f : 1.0f);

    chorusDelayMs.fill (targets[chorusCenterRamp]);
    flangerDelayMs.fill (targets[flangerCenterRamp]);
    phaserFrequencyHz.fill (targets[phaserCenterRamp]);
    tremoloGain.fill (1.0f);
}

void ModulationEngine::setTargets (const ParameterSnapshot& s, bool hostBypassed) noexcept
{
    parameterRamps.setTargets (clampedTargets (s));
    algorithmWeights.setTargets (algorithmTargets (s));
    activeWeight.setTarget (hostBypassed || finiteOrZero (s[bypassIndex]) > 0.5f ? 0.0f : 1.0f);
}

float ModulationEngine::readDelay (int line, int channel, float ms) const noexcept
{
    const auto& lines = line == chorusLine ? chorusLines : flangerLines;
    const auto d = std::clamp ((double) ms * sampleRate * 0.001, 1.0, (double) lines.length() - 2.0);
    return lines.readLinear ((size_t) channel, d);
}

void ModulationEngine::process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                                ModulationBus& bus, bool hostBypassed, const Frame::TransportInfo& transport) noexcept
{
    if (! isPrepared() || channels == nullptr || numChannels < 1)
        return;

    numChannels = std::min (numChannels, 2);
    numSamples = std::max (numSamples, 0);

    setTargets (snapshot, hostBypassed);

    BlockClock clock;
    clock.sync = finiteOrZero (snapshot[syncIndex]) > 0.5f;

    const auto tempo = Frame::isUsableTempo (transport.bpm) ? transport.bpm : Frame::TransportInfo::fallbackBpm;
    const auto beats = beatsPerCycle (choiceIndex (snapshot[divisionIndex], 7), transport.quarterNotesPerBar);
    const auto syncHz = tempo / (beats * 60.0);

    // Synced to a position, the LFO starts every block where the host's bar grid puts it.
    if (clock.sync && transport.ppqValid && std::isfinite (transport.ppqPosition))
    {
        const auto cycles = transport.ppqPosition / beats;
        lfoPhase = cycles - std::floor (cycles);
    }

    // A stopped host holds the LFO at the phase of its position.
    clock.holdPhase = transport.ppqValid && ! transport.isPlaying;
    clock.syncIncrement = syncHz / sampleRate;
    clock.c5 = Frame::onePoleFromTime<float> (0.005, sampleRate);
    clock.c2 = Frame::onePoleFromTime<float> (0.002, sampleRate);
    clock.c1 = Frame::onePoleFromTime<float> (0.001, sampleRate);

    std::array<float, 4> peaks {};

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const auto count = std::min (maxChunk, numSamples - start);

        if (numChannels == 2)
            runChunk<2> (channels, start, count, clock, bus, peaks);
        else
            runChunk<1> (channels, start, count, clock, bus, peaks);
    }

    Frame::mergePeaks (bus, peaks);
    bus.lfoRateHz.store (clock.sync ? (float) syncHz : parameterRamps[rateRamp].getCurrent());
    bus.syncStatus.store (! clock.sync ? freeRunning
                          : ! transport.bpmValid ? tempoFallback
                          : transport.ppqValid ? positionSync
                                               : tempoOnly);
}

template <int NumChannels>
void ModulationEngine::runChunk (float* const* channels, int start, int count, const BlockClock& clock,
                                 ModulationBus& bus, std::array<float, 4>& peaks) noexcept
{
    // Work whose result would be multiplied by a ramp resting at 0 is skipped, which changes
    // no output: a feedback at 0 needs no saturator, and an unheard chorus or flanger tap needs
    // no read unless it feeds back. Every line, filter and smoother still runs, so a change of
    // algorithm always crossfades between live signals.
    const auto moving = [] (const auto& ramp) { return ramp.isRamping() || ramp.getTarget() != 0.0f; };
    const auto flangerFeedsBack = moving (parameterRamps[flangerFeedbackRamp]);
    const auto phaserFeedsBack = moving (parameterRamps[phaserFeedbackRamp]);
    const auto chorusHeard = moving (algorithmWeights[chorus]);
    const auto flangerRead = flangerFeedsBack || moving (algorithmWeights[flanger]);
    const auto steadyGain = ! parameterRamps[outputDbRamp].isRamping();

    std::array<Chunk, numRamps> r;
    std::array<Chunk, 4> w;
    Chunk active, gains;

    for (size_t k = 0; k < numRamps; ++k)
        parameterRamps.fill (k, r[k].data(), count);

    for (size_t k = 0; k < 4; ++k)
        algorithmWeights.fill (k, w[k].data(), count);

    activeWeight.fill (active.data(), count);

    // The chunk runs as passes, each a short loop over its samples: the recursions (LFO clock,
    // smoothers, lines, allpass states) stay small, and what is pure arithmetic per sample
    // vectorises.
    const auto& depthPercent = r[depthRamp];
    std::array<Chunk, 2> lfo;
    Chunk depth;
    auto phase = lfoPhase;
    const auto secondsPerSample = 1.0 / sampleRate;

    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;

        // The weights are normalised while they cross over; at rest they sum to 1 exactly.
        if (const auto sum = w[0][k] + w[1][k] + w[2][k] + w[3][k]; sum > 0.0f && sum != 1.0f)
            for (auto& weight : w)
                weight[k] /= sum;

        depth[k] = depthPercent[k] * 0.01f;
        const auto wave = r[waveRamp][k];
        lfo[0][k] = lfoShapeWithinCycle (phase, wave);

        if constexpr (NumChannels == 2)
        {
            auto rightPhase = phase + (double) r[stereoRamp][k] * (1.0 / 360.0);
            rightPhase -= rightPhase >= 1.0 ? 1.0 : 0.0;
            lfo[1][k] = lfoShapeWithinCycle (rightPhase, wave);
        }

        phase += clock.sync ? (clock.holdPhase ? 0.0 : clock.syncIncrement) : (double) r[rateRamp][k] * secondsPerSample;
        phase -= phase >= 1.0 ? 1.0 : 0.0;
    }

    lfoPhase = phase;

    if (steadyGain)
    {
        if (const auto dB = parameterRamps[outputDbRamp].getTarget(); dB != gainFromDb)
        {
            gainFromDb = dB;
            gain = Frame::dbToGain (dB);
        }

        std::fill_n (gains.begin(), count, gain);
    }
    else
    {
        for (int i = 0; i < count; ++i)
            gains[(size_t) i] = Frame::dbToGain (r[outputDbRamp][(size_t) i]);
    }

    const auto fs = (float) sampleRate;
    const auto samplesPerMs = sampleRate * 0.001;
    const auto longestRead = (double) chorusLines.length() - 2.0;
    const auto highestBreak = 0.4f * fs;
    const auto radiansPerHz = (float) (Frame::pi / sampleRate);
    constexpr auto quarterPi = juce::MathConstants<float>::pi * 0.25f;
    const auto firstWrite = chorusLines.writeIndex();
    const auto lineLength = chorusLines.length();
    const auto positionOf = [firstWrite, lineLength] (int i) { return firstWrite + i < lineLength ? firstWrite + i : firstWrite + i - lineLength; };

    std::array<Chunk, 2> inputs, outputs, chorusOut {}, flangerOut {}, coefficients, phaserOut, tremoloGains;

    // Per channel, what needs no state or only a short recursion: guarded inputs, the phaser's
    // break frequency (two octaves either side of the center at full depth, smoothed over 2 ms)
    // and its allpass coefficient, and the tremolo gain (between 1 - depth and 1, smoothed over 1 ms).
    for (size_t ch = 0; ch < (size_t) NumChannels; ++ch)
    {
        const auto& v = lfo[ch];
        auto& x = inputs[ch];
        const auto* in = channels[ch] + start;

        for (int i = 0; i < count; ++i)
            x[(size_t) i] = Frame::guardSample (in[i], inputLimit);

        auto& a = coefficients[ch];

        for (int i = 0; i < count; ++i)
        {
            const auto k = (size_t) i;
            a[k] = Frame::FastMath::limit (r[phaserCenterRamp][k] * Frame::FastMath::exp2 (2.0f * depth[k] * v[k]), 20.0f, highestBreak);
        }

        auto frequency = phaserFrequencyHz[ch];

        for (int i = 0; i < count; ++i)
            a[(size_t) i] = frequency = smoothTowards (frequency, a[(size_t) i], clock.c2);

        phaserFrequencyHz[ch] = frequency;

        // (1 - tan w) / (1 + tan w) = tan (pi / 4 - w), with w = pi f / fs.
        for (int i = 0; i < count; ++i)
            a[(size_t) i] = Frame::FastMath::tanWithinQuarterPi (quarterPi - a[(size_t) i] * radiansPerHz);

        auto gainState = tremoloGain[ch];

        for (int i = 0; i < count; ++i)
        {
            const auto k = (size_t) i;
            tremoloGains[ch][k] = gainState = smoothTowards (gainState, 1.0f - (v[k] + 1.0f) * depth[k] * 0.5f, clock.c1);
        }

        tremoloGain[ch] = gainState;
    }

    // Chorus and flanger: 5 ms smoothed delay targets in samples, each read as it stands before
    // its sample is written.
    std::array<std::array<double, maxChunk>, 2> chorusDistance, flangerDistance;

    for (size_t ch = 0; ch < (size_t) NumChannels; ++ch)
    {
        auto chorusMs = chorusDelayMs[ch];
        auto flangerMs = flangerDelayMs[ch];

        for (int i = 0; i < count; ++i)
        {
            const auto k = (size_t) i;
            const auto v = lfo[ch][k];
            const auto chorusCenter = r[chorusCenterRamp][k];
            const auto flangerCenter = r[flangerCenterRamp][k];
            chorusMs = smoothTowards (chorusMs, std::min (chorusCenter - 1.0f, 8.0f) * depth[k] * v + chorusCenter, clock.c5);
            flangerMs = smoothTowards (flangerMs, std::min (std::max (flangerCenter - 0.05f, 0.0f), 5.0f) * depth[k] * v + flangerCenter, clock.c5);
            chorusDistance[ch][k] = std::clamp (chorusMs * samplesPerMs, 1.0, longestRead);
            flangerDistance[ch][k] = std::clamp (flangerMs * samplesPerMs, 1.0, longestRead);
        }

        chorusDelayMs[ch] = chorusMs;
        flangerDelayMs[ch] = flangerMs;
    }

    // A line whose input is the plain input takes the whole chunk first: every read then finds
    // what a sample-by-sample run would, as the longest read (43 ms) plus a chunk stays within
    // the line's 80 ms.
    for (size_t ch = 0; ch < (size_t) NumChannels; ++ch)
    {
        chorusLines.writeBlock (ch, inputs[ch].data(), count);

        if (! flangerFeedsBack)
            flangerLines.writeBlock (ch, inputs[ch].data(), count);

        for (int i = 0; chorusHeard && i < count; ++i)
            chorusOut[ch][(size_t) i] = chorusLines.readLinear (ch, chorusDistance[ch][(size_t) i], positionOf (i));

        for (int i = 0; flangerRead && ! flangerFeedsBack && i < count; ++i)
            flangerOut[ch][(size_t) i] = flangerLines.readLinear (ch, flangerDistance[ch][(size_t) i], positionOf (i));
    }

    // With feedback each flanger sample feeds the line its later reads see: runs no longer than
    // the shortest read in them read first, then saturate and write.
    for (int run = 0; flangerFeedsBack && run < count;)
    {
        // Sample run + j reads j' whole samples back and one more; both lie before the run
        // while j is below its whole distance (at least 1, so a run has a sample at least).
        auto length = 1;

        const auto readsBeforeRun = [&] (int j)
        {
            for (size_t ch = 0; ch < (size_t) NumChannels; ++ch)
                if (j >= (int) flangerDistance[ch][(size_t) (run + j)])
                    return false;

            return true;
        };

        while (run + length < count && readsBeforeRun (length))
            ++length;

        for (size_t ch = 0; ch < (size_t) NumChannels; ++ch)
        {
            std::array<float, maxChunk> lineInput;

            for (int i = run; i < run + length; ++i)
                flangerOut[ch][(size_t) i] = flangerLines.readLinear (ch, flangerDistance[ch][(size_t) i], positionOf (i));

            for (int i = run; i < run + length; ++i)
            {
                const auto k = (size_t) i;
                lineInput[k] = finiteOrZero (Frame::FastMath::tanh (flangerOut[ch][k]) * (r[flangerFeedbackRamp][k] * 0.01f) + inputs[ch][k]);
            }

            for (int i = run; i < run + length; ++i)
                flangerLines.channel (ch)[positionOf (i)] = lineInput[(size_t) i];
        }

        run += length;
    }

    // Phaser: six first-order allpasses with signed bounded feedback, both channels in one loop.
    auto states = allpassStates;
    auto last = phaserLastOutput;

    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;
        const auto phaserFb = r[phaserFeedbackRamp][k] * 0.01f;

        for (size_t ch = 0; ch < (size_t) NumChannels; ++ch)
        {
            const auto a = coefficients[ch][k];
            auto u = phaserFeedsBack ? finiteOrZero (Frame::FastMath::tanh (last[ch]) * phaserFb + inputs[ch][k]) : inputs[ch][k];

            for (auto& z : states[ch])
            {
                const auto y = z - a * u;
                z = y * a + u;
                u = y;
            }

            phaserOut[ch][k] = last[ch] = u;
        }
    }

    // With |a| < 1 and a bounded input the stages cannot overflow; should anything non-finite
    // ever reach them, the chain starts afresh.
    for (size_t ch = 0; ch < (size_t) NumChannels; ++ch)
    {
        if (std::isfinite (last[ch]) && std::all_of (states[ch].begin(), states[ch].end(), [] (float z) { return std::isfinite (z); }))
            continue;

        states[ch].fill (0.0f);
        last[ch] = 0.0f;

        for (auto& y : phaserOut[ch])
            y = finiteOrZero (y);
    }

    allpassStates = states;
    phaserLastOutput = last;

    for (size_t ch = 0; ch < (size_t) NumChannels; ++ch)
    {
        const auto& x = inputs[ch];
        auto& y = outputs[ch];

        for (int i = 0; i < count; ++i)
        {
            const auto k = (size_t) i;
            const auto in = x[k];
            const auto wet = w[chorus][k] * chorusOut[ch][k] + w[flanger][k] * flangerOut[ch][k] + w[phaser][k] * phaserOut[ch][k]
                           + w[tremolo][k] * in * tremoloGains[ch][k];
            const auto mix = r[mixRamp][k] * 0.01f;
            y[k] = finiteOrZero (in + active[k] * (gains[k] * (in + mix * (wet - in)) - in));
        }

        std::copy_n (y.begin(), count, channels[ch] + start);

        for (int i = 0; i < count; ++i)
        {
            peaks[ch] = std::max (peaks[ch], std::abs (x[(size_t) i]));
            peaks[ch + 2] = std::max (peaks[ch + 2], std::abs (y[(size_t) i]));
        }
    }

    chorusLines.advance (count);
    flangerLines.advance (count);

    if (bus.editorOpen.load() != 0)
    {
        constexpr size_t right = NumChannels == 2 ? 1 : 0;
        bus.scope.pushBlock (count, [&] (int index, ModulationBus::ScopeRecord& slot)
        {
            const auto k = (size_t) index;
            slot = { outputs[0][k], outputs[right][k], inputs[0][k], inputs[right][k], lfo[0][k], lfo[right][k] };
        });
    }
}

double ModulationEngine::tailSeconds (const ParameterSnapshot& s) noexcept
{
    const auto value = [&s] (int index) { return (double) finiteOrZero (s[(size_t) index]); };

    if (value (mixIndex) <= 0.0 || value (bypassIndex) > 0.5)
        return 0.02;

    const auto d = std::clamp (value (depthIndex) * 0.01, 0.0, 1.0);

    switch (choiceIndex (s[algorithmIndex], 3))
    {
        case chorus:
        {
            const auto center = value (chorusCenterMsIndex);
            return (std::min (center - 1.0, 8.0) * d + center) * 0.001 + 0.02;
        }

        case flanger:
        {
            const auto center = value (flangerCenterMsIndex);
            const auto fb = std::min (0.9, std::abs (value (flangerFeedbackIndex)) * 0.01);
            const auto repeats = fb > 0.0 ? std::ceil (std::log (0.0001) / std::log (fb)) : 1.0;
            return (std::min (std::max (center - 0.05, 0.0), 5.0) * d + center) * 0.001 * repeats + 0.05;
        }

        case phaser:
        {
            const auto fb = std::clamp (std::abs (value (phaserFeedbackIndex)) * 0.01, 0.0, 0.9);
            const auto f = std::max (std::exp2 (-2.0 * d) * value (phaserCenterHzIndex), 20.0);
            return std::min (72.0 / (f * Frame::pi * (1.0 - fb)) + 0.05, 20.0);
        }

        default:
            return 0.02;
    }
}

} // namespace Modulation
