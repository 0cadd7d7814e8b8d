/*
 * Shapes attacks and sustains inside a chosen frequency region. configure puts filters, envelopes
 * and ramps into a known state; process then sets the targets once per block and works through it
 * in runs whose length the filter line decides. In each run the parameter rows are filled, the
 * region is isolated, the detector turns it into one gain row for both channels, and mixChannel
 * writes the output over the input. These steps hand data on through the shared run and rows
 * members, so their order is fixed. Envelopes and smoothed gain carry over between runs and
 * blocks.
 */
#include "TransientDsp.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/FastDecibels.h"
#include "frame/dsp/SimdOps.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace Punchcraft
{

namespace
{
    constexpr int centre = Frame::LinearPhase::halfLength - 1;

    /** A snapshot value limited to its parameter's range; a non-finite one reads as the minimum. */
    float clampedSnapshot (const ParameterSnapshot& snapshot, int index) noexcept
    {
        const auto& row = parameterTable[(size_t) index];
        return row.clampValue (snapshot[(size_t) index], row.minimum);
    }

    int focusChoice (const ParameterSnapshot& snapshot) noexcept
    {
        return Frame::OneHotFade<4>::choiceOf (snapshot[focusIndex]);
    }
}

std::pair<float, float> clampFocusRange (float low, float high, double sampleRate) noexcept
{
    // At 44.1 kHz the limit is 0.45 x 44100 = 19845 Hz; at 48 kHz it is 20000 Hz, as 21600 lies
    // above that.
    const auto limit = std::min ((float) (0.45 * Frame::guardSampleRate (sampleRate)), 20000.0f);
    // std::clamp returns a NaN unchanged, so finiteness is tested first; otherwise the NaN would
    // spread to the filter coefficients.
    const auto clampEdge = [limit] (float edge) { return std::isfinite (edge) ? std::clamp (edge, 20.0f, limit) : 20.0f; };
    return { clampEdge (low), clampEdge (high) };
}

void designLowpassFir (double sampleRate, float cutoff, std::array<float, Frame::LinearPhase::halfLength>& kernel) noexcept
{
    const auto rate = Frame::guardSampleRate (sampleRate);
    auto sum = 0.0;

    for (int i = 0; i <= centre; ++i)
    {
        const auto n = (double) (i - centre);
        // n runs from -512 to 0. At n = 0 the sinc would be 0 / 0, so its limit is used: 2 x 1000
        // / 48000, about 0.0417, for 1 kHz at 48 kHz.
        const auto h = i == centre ? 2.0 * cutoff / rate : std::sin (Frame::twoPi * cutoff * n / rate) / (Frame::pi * n);
        kernel[(size_t) i] = (float) (Frame::LinearPhase::blackman (i) * h);
        // A tap before the centre also stands for its mirror image, so it counts twice. The sum
        // uses the rounded floats, since those are what the kernel holds.
        sum += (i == centre ? 1.0 : 2.0) * kernel[(size_t) i];
    }

    // Unity gain at 0 Hz.
    const auto scale = (float) (1.0 / std::max (sum, 0.001));

    for (auto& k : kernel)
        k *= scale;
}

std::pair<float, float> TransientDsp::focusEdges (const ParameterSnapshot& snapshot, double sampleRate) noexcept
{
    auto [low, high] = clampFocusRange (snapshot[focusLowHzIndex], snapshot[focusHighHzIndex], sampleRate);

    // Low and High each follow one edge, so swapping there would move the filter to the other
    // control's frequency. With Band, 5000 and 300 Hz become 300 and 5000.
    if (focusChoice (snapshot) == focusBand && low > high)
        std::swap (low, high);

    return { low, high };
}

//==============================================================================
TransientDsp::TransientDsp() noexcept
{
    configure (Frame::fallbackSampleRate, Frame::defaultSnapshot (parameterTable));
}

void TransientDsp::design (double sampleRate, float low, float high, Line::Kernels& kernels) noexcept
{
    designLowpassFir (sampleRate, low, kernels[belowLow]);
    designLowpassFir (sampleRate, high, kernels[belowHigh]);

    // Filtering is linear, so subtracting taps gives the same region as subtracting the two
    // outputs, which isolateFocus does while the focus changes. Both kernels must already be
    // scaled to unity, so that their difference passes nothing at 0 Hz.
    for (size_t i = 0; i < kernels[between].size(); ++i)
        kernels[between][i] = kernels[belowHigh][i] - kernels[belowLow][i];
}

TransientDsp::RampValues TransientDsp::rampTargets (const ParameterSnapshot& snapshot) noexcept
{
    // The order must match the Ramp enum, whose names index these values in fillParameters.
    // Percentages become factors, so 50 % is 0.5. Output is converted here and ramps as a linear
    // gain, while range stays in dB for detect.
    return { clampedSnapshot (snapshot, attackAmountIndex) / 100.0f, clampedSnapshot (snapshot, sustainAmountIndex) / 100.0f,
             clampedSnapshot (snapshot, attackMsIndex), clampedSnapshot (snapshot, sustainMsIndex),
             clampedSnapshot (snapshot, rangeDbIndex), clampedSnapshot (snapshot, mixIndex) / 100.0f,
             Frame::dbToGain (clampedSnapshot (snapshot, outputDbIndex)) };
}

void TransientDsp::configure (double rate, const ParameterSnapshot& snapshot) noexcept
{
    const auto sampleRate = Frame::guardSampleRate (rate);
    const auto [low, high] = focusEdges (snapshot, sampleRate);
    line.prepare (sampleRate, low, high);

    fastEnvelope = slowEnvelope = smoothedGainDb = 0.0f;
    attackSmoothing = {};
    sustainSmoothing = {};
    attackCoefficient = Frame::onePoleFromTime (0.0005, sampleRate);
    releaseCoefficient = Frame::onePoleFromTime (0.003, sampleRate);
    gainCoefficient = Frame::onePoleFromTime (0.001, sampleRate);

    ramps.prepare (sampleRate, 0.015);
    focusWeights.prepare (sampleRate, 0.01);
    deltaRamp.prepare (sampleRate, 0.005);
    bypassFade.prepare (sampleRate, 0.005);

    // Ramps jump to the snapshot, limited to the ranges the block targets use.
    ramps.reset (rampTargets (snapshot));
    // reset takes the new value at once, where select and setTarget in setTargets start a movement
    // towards it.
    focusWeights.reset (focusChoice (snapshot));
    deltaRamp.reset (snapshot[deltaIndex] > 0.5f ? 1.0f : 0.0f);
    bypassFade.reset (snapshot[bypassIndex] > 0.5f);
}

void TransientDsp::setTargets (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept
{
    ramps.setTargets (rampTargets (snapshot));
    focusWeights.select (focusChoice (snapshot));
    deltaRamp.setTarget (snapshot[deltaIndex] > 0.5f ? 1.0f : 0.0f);
    bypassFade.setBypassed (hostBypassed || snapshot[bypassIndex] > 0.5f);
}

void TransientDsp::process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                            ShaperBus& bus, bool hostBypassed) noexcept
{
    numChannels = std::clamp (numChannels, 0, 2);

    if (numChannels == 0 || numSamples <= 0)
        return;

    setTargets (snapshot, hostBypassed);

    const auto [low, high] = focusEdges (snapshot, line.getSampleRate());
    const auto publishing = bus.editorOpen.load() != 0;
    std::array<float, 4> peaks {};

    // The filter mask is chosen again for each run, so once a focus fade has ended the next run
    // needs one filter at most.
    for (int done = 0; done < numSamples;)
    {
        // A steady focus needs one filter ("Full" none); a changing one mixes all four regions.
        auto kernels = (1u << belowLow) | (1u << belowHigh);

        if (! focusWeights.isFading())
        {
            if (focusWeights.weight (focusFull) >= 1.0f)
                kernels = 0u;
            else if (focusWeights.weight (focusLow) >= 1.0f)
                kernels = 1u << belowLow;
            else if (focusWeights.weight (focusHigh) >= 1.0f)
                kernels = 1u << belowHigh;
            else if (focusWeights.weight (focusBand) >= 1.0f)
                kernels = 1u << between;
        }

        const float* inputs[2] { channels[0] + done, channels[numChannels - 1] + done };
        // The line has to read the input before mixChannel overwrites the same buffer; the later
        // steps work from the copies in run.
        const auto length = line.process (inputs, numChannels, numSamples - done, low, high, run, kernels);

        fillParameters (length);
        isolateFocus (numChannels, length, kernels);
        detect (numChannels, length);

        // peaks holds input left and right, then output left and right. mixChannel raises the
        // input entry through its reference but returns the output peak of this run alone, hence
        // the maximum here. With one channel, entries 1 and 3 stay 0.
        for (int c = 0; c < numChannels; ++c)
            peaks[(size_t) (2 + c)] = std::max (peaks[(size_t) (2 + c)], mixChannel (c, length, channels[c] + done, peaks[(size_t) c]));

        if (publishing)
        {
            const auto last = numChannels - 1;

            for (int i = 0; i < length; ++i)
            {
                const auto k = (size_t) i;
                // The channels already hold the shaped output at this point, so the delayed input
                // has to come from run.dry. With one channel, both sides carry the same values.
                bus.scope.push ({ channels[0][done + i], channels[last][done + i], run.dry[0][k], run.dry[(size_t) last][k],
                                  rows.gainDb[k], rows.transient[k] });
            }
        }

        done += length;
    }

    bus.values[1].store (smoothedGainDb);
    Frame::mergePeaks (bus, peaks);
}

bool TransientDsp::fillParameters (int length) noexcept
{
    const auto sampleRate = line.getSampleRate();
    RampValues v {};
    Frame::OneHotFade<4>::Weights w {};
    auto& r = rows;

    const auto put = [&] (int i) {
        const auto k = (size_t) i;
        r.attack[k] = v[attack];
        r.sustain[k] = v[sustain];
        r.attackCoefficient[k] = attackSmoothing.of (v[attackMs], sampleRate);
        r.sustainCoefficient[k] = sustainSmoothing.of (v[sustainMs], sampleRate);
        r.range[k] = v[range];
        r.mix[k] = v[mix];
        r.outputGain[k] = v[outputGain];
        r.full[k] = w[focusFull];
        r.low[k] = w[focusLow];
        r.high[k] = w[focusHigh];
        r.band[k] = w[focusBand];
    };

    // All four must be at rest, because the short path steps the ramps once and repeats that
    // sample; a moving ramp would turn into one stair per run.
    const auto steady = ! ramps.isRamping() && ! focusWeights.isFading() && ! deltaRamp.isRamping() && ! bypassFade.isFading();

    if (steady)
    {
        ramps.next (v);
        focusWeights.next (w);
        put (0);

        for (auto* row : { &r.attack, &r.sustain, &r.attackCoefficient, &r.sustainCoefficient, &r.range, &r.mix, &r.outputGain,
                           &r.full, &r.low, &r.high, &r.band })
            std::fill_n (row->begin() + 1, std::max (0, length - 1), (*row)[0]);

        std::fill_n (r.delta.begin(), length, deltaRamp.getCurrent());
        std::fill_n (r.bypass.begin(), length, bypassFade.getAmount());
        return true;
    }

    for (int i = 0; i < length; ++i)
    {
        ramps.next (v);
        focusWeights.next (w);
        put (i);
        r.delta[(size_t) i] = deltaRamp.next();
        r.bypass[(size_t) i] = bypassFade.next();
    }

    return false;
}

// The mask from process names the filters that were run, so the cases here must match the masks
// built there. Reading another filter's row would use data this run did not ask for.
void TransientDsp::isolateFocus (int numChannels, int length, unsigned kernels) noexcept
{
    auto& r = rows;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& dry = run.dry[(size_t) c];
        const auto& filtered = run.filtered[(size_t) c];
        auto& focus = r.focus[(size_t) c];

        // "Full" the whole signal, "Low" below the low edge, "High" above the high edge, "Band"
        // between them; a steady choice takes its one filter, a changing one the weighted mix.
        switch (kernels)
        {
            case 0u:
                std::copy_n (dry.begin(), length, focus.begin());
                break;

            case 1u << belowLow:
                std::copy_n (filtered[belowLow].begin(), length, focus.begin());
                break;

            case 1u << belowHigh:
                // Subtracting the low-pass leaves the highs only because run.dry is late by the
                // same 512 samples as the filter's centre.
                for (int i = 0; i < length; ++i)
                    focus[(size_t) i] = dry[(size_t) i] - filtered[belowHigh][(size_t) i];
                break;

            case 1u << between:
                std::copy_n (filtered[between].begin(), length, focus.begin());
                break;

            default:
                for (int i = 0; i < length; ++i)
                {
                    const auto k = (size_t) i;
                    const auto lowLow = filtered[belowLow][k], lowHigh = filtered[belowHigh][k];
                    // Band comes from the two low-passes, since the third filter is not requested
                    // during a change. With full and low at 0.5 each, the result is half the dry
                    // sample plus half the low-pass.
                    focus[k] = r.full[k] * dry[k] + r.low[k] * lowLow + r.high[k] * (dry[k] - lowHigh) + r.band[k] * (lowHigh - lowLow);
                }
                break;
        }

        // A NaN or infinity must stop here: the envelopes in detect feed back on themselves and
        // would keep it.
        for (int i = 0; i < length; ++i)
            focus[(size_t) i] = Frame::FastDecibels::finiteOrZero (focus[(size_t) i]);
    }
}

void TransientDsp::detect (int numChannels, int length) noexcept
{
    auto& r = rows;
    const auto& left = r.focus[0];
    const auto& right = r.focus[(size_t) numChannels - 1];

    for (int i = 0; i < length; ++i)
    {
        const auto k = (size_t) i;

        // Linked stereo: the larger region sample of the channels.
        const auto p = std::max (std::abs (left[k]), std::abs (right[k]));
        // The coefficient is the share of the old distance that remains, so a smaller one follows
        // faster: from 0 towards p = 1 with 0.9, the envelope reaches 0.1.
        fastEnvelope = p + (fastEnvelope - p) * (p > fastEnvelope ? attackCoefficient : releaseCoefficient);
        // The slow envelope trails the fast one, not the signal. A longer attack time leaves it
        // behind for longer, so the onset measure lasts longer.
        const auto c = fastEnvelope > slowEnvelope ? r.attackCoefficient[k] : r.sustainCoefficient[k];
        slowEnvelope = fastEnvelope + (slowEnvelope - fastEnvelope) * c;

        // Near 1 while an onset lifts the fast envelope above the slow one, 0 while it decays.
        const auto t = std::clamp ((fastEnvelope - slowEnvelope) / std::max (fastEnvelope, 1.0e-9f), 0.0f, 1.0f);

        // No shaping below -100 dBFS, full shaping above -80 dBFS.
        const auto gate = std::clamp ((fastEnvelope - 0.00001f) / 0.00009f, 0.0f, 1.0f);
        // With fast 0.5 and slow 0.1, t is 0.8; attack 1, sustain 0, range 12 and a full gate then
        // give 9.6 dB. The range must not be negative, as std::clamp needs ordered bounds.
        const auto target = std::clamp ((r.sustain[k] * (1.0f - t) + r.attack[k] * t) * r.range[k] * gate, -r.range[k], r.range[k]);
        smoothedGainDb = target + (smoothedGainDb - target) * gainCoefficient;
        r.transient[k] = t;
        r.gainDb[k] = smoothedGainDb;
    }

    // Gains lie within +-12 dB.
    Frame::FastDecibels::dbToGainInRange (r.gainDb.data(), r.gain.data(), length);
}

float TransientDsp::mixChannel (int channel, int length, float* output, float& inputPeak) noexcept
{
    const auto& r = rows;
    const auto& dry = run.dry[(size_t) channel];
    const auto& focus = r.focus[(size_t) channel];

    // The gain acts on the region alone; "mix" scales the change, "delta" leaves only the change.
    // Every term is finite, so at a bypass amount of 1 the crossfade is the dry sample exactly, as
    // BypassFade::apply makes it; the last step still turns anything non-finite into 0.
    for (int i = 0; i < length; ++i)
    {
        const auto k = (size_t) i;
        // With gain 2, focus 0.25, dry 0.4 and mix 0.5 the change is 0.125, so the sum is 0.525,
        // or 0.125 with delta at 1. Output gain scales this, but the bypass crossfade takes dry
        // unscaled.
        const auto processed = ((r.gain[k] - 1.0f) * focus[k] * r.mix[k] + (1.0f - r.delta[k]) * dry[k]) * r.outputGain[k];
        output[i] = Frame::FastDecibels::finiteOrZero (Frame::crossfade (processed, dry[k], r.bypass[k]));
    }

    // By now the output has replaced the channel's samples, so the input peak is measured on the
    // copy in run. It continues from earlier runs, while the returned peak covers this run only.
    inputPeak = Frame::largestMagnitude (run.input[(size_t) channel].data(), length, inputPeak);
    return Frame::largestMagnitude (output, length);
}

} // namespace Punchcraft
