/*
 * Derives a key from the main input or the sidechain, turns it into a smoothed attenuation in dB
 * and applies that to the main channels in place. prepare has to run first, because it sets the
 * sample rate that the coefficients, hold and history spacing depend on. Each process call
 * retargets the ramps, then works in chunks of at most 32 samples: ramps and coefficients,
 * filtered keys, linked envelope with state decision and attenuation, and finally the output mix.
 * Filter memories, envelope, attenuation and counters carry over from block to block, so the
 * result follows one continuous stream.
 */
#include "GateEngine.h"

#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/OnePole.h"

#include <cfloat>
#include <cmath>

namespace Hushline
{

namespace
{
    /** finiteOrZero in a form the compiler vectorises: NaN and both infinities fail the test. */
    inline float finiteOrSilent (float x) noexcept
    {
        return std::abs (x) <= FLT_MAX ? x : 0.0f;
    }

    // A NaN or infinite rate becomes 48000, while finite ones are limited, so 0 or a negative rate
    // gives 8000. Later divisions by the rate therefore never meet zero.
    double guardRate (double rate) noexcept
    {
        return std::isfinite (rate) ? std::clamp (rate, 8000.0, 384000.0) : 48000.0;
    }
}

// The ramp loops use one index for both the ramp and the parameter, so reordering the table has to
// stop the build here instead of feeding, say, the hold time into the attack ramp.
static_assert (modeIndex == 0 && thresholdDbIndex == 1 && hysteresisDbIndex == 2 && ratioIndex == 3 && attackMsIndex == 4
                   && holdMsIndex == 5 && releaseMsIndex == 6 && rangeDbIndex == 7 && highpassHzIndex == 8 && lowpassHzIndex == 9,
               "the engine's ramps follow the first ten parameters in layout order");

std::pair<float, float> GateEngine::keyFilterCorners (float highpass, float lowpass, double rate) noexcept
{
    const auto hp = std::min (0.4 * rate, (double) highpass);
    const auto lp = (double) lowpass < 1.05 * hp ? 1.05 * hp : std::min (0.45 * rate, (double) lowpass);
    return { (float) hp, (float) lp };
}

void GateEngine::prepare (double rate, const ParameterSnapshot& snapshot) noexcept
{
    sampleRate = guardRate (rate);

    ramps.prepare (sampleRate, parameterRampSeconds);
    sourceWeight.prepare (sampleRate, switchRampSeconds);
    listenWeight.prepare (sampleRate, switchRampSeconds);
    activeWeight.prepare (sampleRate, switchRampSeconds);

    for (size_t k = 0; k < numRamps; ++k)
        ramps[k].reset (clampParameter (snapshot, k));

    sourceWeight.reset (snapshot[sourceIndex] > 0.5f ? 1.0f : 0.0f);
    listenWeight.reset (snapshot[listenIndex] > 0.5f ? 1.0f : 0.0f);
    // The weight is the inverse of the bypass switch: 1 means processed, 0 means dry. Host bypass
    // is not known here and only enters through setTargets.
    activeWeight.reset (snapshot[bypassIndex] > 0.5f ? 0.0f : 1.0f);

    for (auto& channel : keyFilters)
        for (auto& stage : channel)
            stage.reset();

    envelope = 0.0f;
    envelopeRelease = Frame::onePoleFromTime (envelopeReleaseSeconds, sampleRate);
    attenuationDb = 0.0f;
    // This pair is gainFor's cache and must agree: 0 dB belongs to a gain of 1.
    gainAttenuation = 0.0f;
    gain = 1.0f;
    stateMachine.reset();
    lastState = GateState::closed;
    // Zero makes the first chunk compute the coefficients, which prepare itself leaves untouched
    // apart from the envelope's.
    coefficientCounter = 0;
    historyCounter = 0;
    // 48000 gives 240 samples and 44100 gives 220, the fraction being dropped. The guarded minimum
    // of 8000 still gives 40.
    historyInterval = (int) (sampleRate / historyRecordsPerSecond);
    markerPending = true;
}

void GateEngine::setTargets (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept
{
    for (size_t k = 0; k < numRamps; ++k)
        ramps[k].setTarget (clampParameter (snapshot, k));

    sourceWeight.setTarget (snapshot[sourceIndex] > 0.5f ? 1.0f : 0.0f);
    listenWeight.setTarget (snapshot[listenIndex] > 0.5f ? 1.0f : 0.0f);
    activeWeight.setTarget (hostBypassed || snapshot[bypassIndex] > 0.5f ? 0.0f : 1.0f);
}

void GateEngine::updateCoefficients (float highpass, float lowpass, float attackMs, float releaseMs) noexcept
{
    const auto [hp, lp] = keyFilterCorners (highpass, lowpass, sampleRate);
    highpassHz = hp;
    lowpassHz = lp;
    highpassCoefficient = Frame::onePoleFromFrequency<float> (hp, sampleRate);
    lowpassCoefficient = Frame::onePoleFromFrequency<float> (lp, sampleRate);

    for (auto& channel : keyFilters)
    {
        channel[0].setPole (highpassCoefficient);
        channel[1].setPole (highpassCoefficient);
        channel[2].setPole (lowpassCoefficient);
        channel[3].setPole (lowpassCoefficient);
    }

    // The smoothing covers 90 % of a step in the attack or release time.
    const auto ln10 = std::log (10.0);
    // An attack of 2 ms at 48 kHz spans 96 samples, so the coefficient is about 0.9763 and its
    // 96th power is 0.1, the part of the step still left. The table's minimum times keep the
    // divisor above zero.
    attackCoefficient = (float) std::exp (-ln10 / ((double) attackMs * sampleRate / 1000.0));
    releaseCoefficient = (float) std::exp (-ln10 / ((double) releaseMs * sampleRate / 1000.0));
}

float GateEngine::gainFor (float attenuation) noexcept
{
    if (attenuation != gainAttenuation)
    {
        gainAttenuation = attenuation;
        gain = Frame::dbToGain (-attenuation);
    }

    return gain;
}

void GateEngine::process (const GateBlock& block, const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus) noexcept
{
    setTargets (snapshot, block.hostBypassed);

    // Sent ahead of the early return and whether or not the editor is open, so even an empty block
    // delivers the marker, once per preparation.
    if (std::exchange (markerPending, false))
        Frame::pushScopeRecord (bus, resetMarker);

    const auto numMain = block.main != nullptr ? std::clamp (block.numMain, 0, maxChannels) : 0;
    const auto numSide = block.sidechain != nullptr ? std::clamp (block.numSidechain, 0, maxChannels) : 0;
    const auto numSamples = std::max (block.numSamples, 0);

    // A block without samples leaves the published state as it stands.
    if (numMain == 0 || numSamples == 0)
        return;

    const auto editorOpen = bus.editorOpen.load() != 0;
    std::array<float, 4> peaks {}; // input 1, input 2, output 1, output 2

    // The index counts from the start of the block, not the chunk. A missing sidechain reads as 0,
    // and a mono one serves both main channels.
    const auto sidechainLevel = [&] (int index) noexcept {
        auto largest = 0.0f;

        for (int j = 0; j < numMain && numSide > 0; ++j)
            largest = std::max (largest, std::abs (Frame::finiteOrZero (block.sidechain[std::min (j, numSide - 1)][index])));

        return largest;
    };

    for (int start = 0; start < numSamples;)
    {
        // Chunks end where the coefficients are due again, so they stay constant within one.
        const auto update = coefficientCounter % coefficientInterval == 0;
        int length;

        // The counter outlives the block, so the update spacing does not depend on the host's
        // block size. Two blocks of 50 samples from a fresh start split into 32 and 18, then 14,
        // 32 and 4, with updates at the chunks of 32 and at those of 18 and 4.
        if (update)
        {
            length = std::min (numSamples - start, coefficientInterval);
            coefficientCounter = length;
        }
        else
        {
            length = std::min (numSamples - start, coefficientInterval - coefficientCounter);
            coefficientCounter += length;
        }

        float values[numRamps][maxChunk];
        float source[maxChunk], listen[maxChunk], active[maxChunk];

        for (size_t k = 0; k < numRamps; ++k)
            ramps.fill (k, values[k], length);

        sourceWeight.fill (source, length);
        listenWeight.fill (listen, length);
        activeWeight.fill (active, length);

        // Filter corners and time constants take the chunk's first ramp value, which is why the
        // ramps are filled beforehand. Threshold, hysteresis, hold, ratio, range and mode are read
        // per sample instead.
        if (update)
            updateCoefficients (values[highpassRamp][0], values[lowpassRamp][0], values[attackRamp][0], values[releaseRamp][0]);

        // The filtered key of each channel and the largest key magnitude per sample.
        float keys[maxChannels][maxChunk];
        float keyPeak[maxChunk] {};

        for (int j = 0; j < numMain; ++j)
        {
            auto* x = block.main[j] + start;
            const auto* c = numSide > 0 ? block.sidechain[std::min (j, numSide - 1)] + start : nullptr;
            auto filter = keyFilters[(size_t) j]; // a local copy stays in registers
            auto* key = keys[j];
            auto inputPeak = peaks[(size_t) j];

            for (int i = 0; i < length; ++i)
            {
                const auto xv = Frame::finiteOrZero (x[i]);
                // Written back because the gain stage reads this buffer again for the dry and
                // gated signals.
                x[i] = xv;
                inputPeak = std::max (inputPeak, std::abs (xv));

                const auto cv = c != nullptr ? Frame::finiteOrZero (c[i]) : 0.0f;
                // A weight of 0 keys from the main input and 1 from the sidechain, with a
                // crossfade between. If the sidechain is chosen but absent, the key fades to
                // silence.
                const auto mixed = xv + (cv - xv) * source[i];
                const auto h1 = filter[0].processHighpass (mixed);
                const auto h2 = filter[1].processHighpass (h1);
                auto k = filter[3].process (filter[2].process (h2));

                // An overflow must not leave the key filter stuck on a non-finite state.
                if (! std::isfinite (k))
                {
                    k = 0.0f;

                    for (auto& stage : filter)
                        stage.reset();
                }

                key[i] = k;
                keyPeak[i] = std::max (keyPeak[i], std::abs (k));
            }

            keyFilters[(size_t) j] = filter;
            peaks[(size_t) j] = inputPeak;
        }

        // The linked envelope, the state machine and the smoothed attenuation, sample by sample.
        float gains[maxChunk];

        for (int i = 0; i < length; ++i)
        {
            // The envelope jumps to a louder key at once and decays exponentially otherwise. One
            // value serves both channels, so they receive the same gain.
            envelope = std::max (envelopeRelease * envelope, keyPeak[i]);
            const auto level = 20.0f * std::log10 (std::max (envelope, levelFloor));
            const auto threshold = values[thresholdRamp][i];
            const auto close = threshold - values[hysteresisRamp][i];
            const auto holdSamples = (int) ((double) values[holdRamp][i] * 0.001 * sampleRate);
            const auto state = stateMachine.update (level, threshold, close, holdSamples);

            // With a close threshold of -43, a level of -49 is 6 dB deep and the knee gives 4.5.
            // At ratio 2 and range 24 the expander heads for 4.5 dB and the gate for 24 dB. During
            // the hold the target stays 0.
            const auto target = stateMachine.isOpen()
                                    ? 0.0f
                                    : closedAttenuation (close - level, values[ratioRamp][i], values[rangeRamp][i], values[modeRamp][i]);
            // Falling attenuation means the gate is opening, so it takes the attack time; rising
            // attenuation takes the release.
            const auto coefficient = attenuationDb > target ? attackCoefficient : releaseCoefficient;
            attenuationDb = (attenuationDb - target) * coefficient + target;
            gains[i] = gainFor (attenuationDb);
            lastState = state;

            // Counting goes on while the editor is closed; only the push is skipped.
            if (++historyCounter >= historyInterval)
            {
                historyCounter = 0;

                if (editorOpen)
                    Frame::pushScopeRecord (bus, { level, attenuationDb, (float) state, sidechainLevel (start + i) });
            }
        }

        // Gain, listen and bypass: ((k - x g) m + x g - x) n + x.
        for (int j = 0; j < numMain; ++j)
        {
            auto* x = block.main[j] + start;
            const auto* key = keys[j];
            auto outputPeak = peaks[(size_t) (2 + j)];

            for (int i = 0; i < length; ++i)
            {
                const auto xv = x[i];
                const auto gated = xv * gains[i];
                // With listen 0 and active 1 this yields the gated signal, with both at 1 the
                // filtered key, and with active 0 the input. Bypass fades only this mix, so the
                // envelope and gate keep tracking underneath.
                const auto y = finiteOrSilent (((key[i] - gated) * listen[i] + gated - xv) * active[i] + xv);
                x[i] = y;
                outputPeak = std::max (outputPeak, std::abs (y));
            }

            peaks[(size_t) (2 + j)] = outputPeak;
        }

        start += length;
    }

    Frame::mergePeaks (bus, peaks);
    // These are the values after the block's last sample, not a block maximum.
    bus.values[1].store (attenuationDb);
    bus.values[2].store ((float) lastState);
}

} // namespace Hushline
