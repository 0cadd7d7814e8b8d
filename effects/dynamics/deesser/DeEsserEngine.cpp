/*
 * Isolates the sibilance band, measures it and turns down either that band or the whole signal.
 * Each block first sets the ramp targets, then goes through in runs whose length the filter line
 * decides: the line fills run with the delayed dry signal and the filtered band, detect turns the
 * band into per-sample gains and weights in values, and mix combines the three. detect has to come
 * before mix, which reads both the gains and the cleaned band. The envelope and the smoothed
 * reduction carry over from run to run and from block to block until prepare clears them.
 */
#include "DeEsserEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/FastDecibels.h"
#include "frame/dsp/SimdOps.h"
#include "frame/dsp/InputGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace DeEsser
{

namespace
{
    constexpr float sqrtTwo = 1.4142135f;
    // Index of the middle tap, 512 with 513 stored coefficients. The taps after it mirror those
    // before it, so they are not stored.
    constexpr int centre = Frame::LinearPhase::halfLength - 1;

    /** A snapshot value limited to its parameter's range; a non-finite one reads as the minimum. */
    float clampedSnapshot (const ParameterSnapshot& snapshot, int index) noexcept
    {
        const auto& row = parameterTable[(size_t) index];
        return row.clampValue (snapshot[(size_t) index], row.minimum);
    }
}

std::pair<float, float> constrainDeEsserBand (float a, float b, double sampleRate) noexcept
{
    // The same guard as in prepare, so the band limits belong to the rate the filter really runs
    // at.
    const auto rate = Frame::guardSampleRate (sampleRate);
    a = std::isfinite (a) ? a : 0.0f;
    b = std::isfinite (b) ? b : 0.0f;

    const auto top = std::min ((float) (0.45 * rate), 18000.0f);
    const auto m = std::min (a, b), M = std::max (a, b);
    // The lower edge stops half an octave below the top so that the upper edge still fits. At 48
    // kHz the top is 18000 Hz, which holds the lower edge to about 12728 Hz.
    const auto low = m < 1000.0f ? 1000.0f : std::min (top / sqrtTwo, m);
    // A band that is too narrow grows upwards from its lower edge: 5000 and 5500 Hz become 5000
    // and about 7071 Hz.
    const auto high = low * sqrtTwo > M ? low * sqrtTwo : std::min (top, M);
    return { low, high };
}

void designBandpassFir (double sampleRate, float low, float high, std::array<float, Frame::LinearPhase::halfLength>& taps) noexcept
{
    const auto rate = Frame::guardSampleRate (sampleRate);
    std::array<double, Frame::LinearPhase::halfLength> h {};

    for (int i = 0; i <= centre; ++i)
    {
        const auto k = (double) (i - centre);
        // The ideal band-pass is one low-pass response minus another. At the centre that formula
        // would be 0 / 0, so its limit is used: 4000 to 10000 Hz at 48 kHz gives 2 x 6000 / 48000
        // = 0.25.
        const auto ideal = i == centre ? 2.0 * ((double) high - (double) low) / rate
                                       : (std::sin (Frame::twoPi * high * k / rate) - std::sin (Frame::twoPi * low * k / rate)) / (Frame::pi * k);
        h[(size_t) i] = ideal * Frame::LinearPhase::blackman (i);
    }

    // Unit gain at the geometric centre of the band.
    const auto f0 = std::sqrt ((double) low * (double) high);
    // The centre tap counts once; each earlier tap counts twice in the sum below, for itself and
    // its mirror image, whose sine parts cancel.
    auto response = h[(size_t) centre];

    for (int j = 0; j < centre; ++j)
        response += 2.0 * h[(size_t) j] * std::cos ((double) (j - centre) * Frame::twoPi * f0 / rate);

    // The floor of 0.1 keeps a tiny or negative response from blowing up or inverting the taps;
    // the scale is at most 10.
    const auto scale = 1.0 / std::max (response, 0.1);

    for (int i = 0; i <= centre; ++i)
        taps[(size_t) i] = (float) (h[(size_t) i] * scale);
}

//==============================================================================
DeEsserEngine::DeEsserEngine() noexcept
{
    prepare (Frame::fallbackSampleRate, Frame::defaultSnapshot (parameterTable));
}

void DeEsserEngine::design (double sampleRate, float low, float high, Line::Kernels& kernels) noexcept
{
    // The line calls this whenever it needs a filter; Line carries a single band, so there is one
    // kernel to fill.
    designBandpassFir (sampleRate, low, high, kernels[0]);
}

float DeEsserEngine::softKneeDb (float over) noexcept
{
    // detect works out the same curve in vectors, so the two have to change together. At the
    // threshold itself the knee gives 9 / 12 = 0.75 dB, and at +3 dB it gives 36 / 12 = 3, where
    // it meets the straight line.
    if (over <= -3.0f)
        return 0.0f;

    if (over < 3.0f)
        return (over + 3.0f) * (over + 3.0f) / 12.0f;

    return over;
}

float DeEsserEngine::targetReductionDb (float levelDb, float thresholdDb, float ratioValue, float rangeDb) noexcept
{
    // At -12 dB with a threshold of -24 and a ratio of 4 the overshoot is 12 dB, the slope 0.75
    // and the result 9 dB, which a range of 6 cuts to 6. A ratio of 1 gives no reduction at any
    // level.
    return std::min ((1.0f - 1.0f / ratioValue) * softKneeDb (levelDb - thresholdDb), rangeDb);
}

void DeEsserEngine::prepare (double rate, const ParameterSnapshot& snapshot) noexcept
{
    const auto sampleRate = Frame::guardSampleRate (rate);
    // The band values skip clampedSnapshot because this function does its own limiting and copes
    // with non-finite values.
    const auto [low, high] = constrainDeEsserBand (snapshot[bandLowHzIndex], snapshot[bandHighHzIndex], sampleRate);
    line.prepare (sampleRate, low, high);

    gainReductionDb = 0.0f;
    envelope = 0.0f;
    // This time is in seconds, unlike the attack and release parameters, which stay in
    // milliseconds. The factor depends on the rate, so it is worked out again at each prepare.
    envelopeDecay = Frame::onePoleFromTime (0.003, sampleRate);
    attackSmoothing = {};
    releaseSmoothing = {};

    ramps.prepare (sampleRate, 0.015);
    splitWeight.prepare (sampleRate, 0.01);
    auditions.prepare (sampleRate, 0.005);
    bypassFade.prepare (sampleRate, 0.005);

    // Every ramp snaps to the snapshot, limited to its range like the block targets: a ratio
    // of 0 (a non-finite value reads as 0) would otherwise start the gain computer on -inf.
    ramps.reset (rampTargets (snapshot));
    // The mode is a weight, 1 for split and 0 for wideband, so that a later change of mode glides
    // in mix instead of clicking.
    splitWeight.reset (snapshot[modeIndex] < 0.5f ? 1.0f : 0.0f);
    auditions.reset (Frame::OneHotFade<3>::choiceOf (snapshot[auditionIndex]));
    bypassFade.reset (snapshot[bypassIndex] > 0.5f);
}

DeEsserEngine::RampValues DeEsserEngine::rampTargets (const ParameterSnapshot& snapshot) noexcept
{
    // The order has to match the Ramp enum, by which detect reads the values. The output level
    // becomes a linear gain before it enters the ramp, so it glides in gain and mix can multiply
    // by it directly.
    return { clampedSnapshot (snapshot, thresholdDbIndex), clampedSnapshot (snapshot, ratioIndex),
             clampedSnapshot (snapshot, rangeDbIndex), clampedSnapshot (snapshot, attackMsIndex),
             clampedSnapshot (snapshot, releaseMsIndex), Frame::dbToGain (clampedSnapshot (snapshot, outputDbIndex)) };
}

void DeEsserEngine::setTargets (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept
{
    ramps.setTargets (rampTargets (snapshot));
    splitWeight.setTarget (snapshot[modeIndex] < 0.5f ? 1.0f : 0.0f);
    auditions.select (Frame::OneHotFade<3>::choiceOf (snapshot[auditionIndex]));
    // Either bypass is enough, and both go through the same fade.
    bypassFade.setBypassed (hostBypassed || snapshot[bypassIndex] > 0.5f);
}

void DeEsserEngine::process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                             Frame::AnalysisBus& bus, bool hostBypassed) noexcept
{
    // Channels past the second are left untouched.
    numChannels = std::clamp (numChannels, 0, 2);

    if (numChannels == 0 || numSamples <= 0)
        return;

    setTargets (snapshot, hostBypassed);

    const auto [low, high] = constrainDeEsserBand (snapshot[bandLowHzIndex], snapshot[bandHighHzIndex], line.getSampleRate());
    const auto publishing = bus.editorOpen.load() != 0;
    // Entries 0 and 1 hold the input peaks, 2 and 3 the output peaks; with one channel, 1 and 3
    // stay 0.
    std::array<float, 4> peaks {};

    for (int done = 0; done < numSamples;)
    {
        // With one channel both pointers name that same channel.
        const float* inputs[2] { channels[0] + done, channels[numChannels - 1] + done };
        // The line may take fewer samples than it is offered, so the loop advances by the length
        // it returns.
        const auto length = line.process (inputs, numChannels, numSamples - done, low, high, run);

        detect (numChannels, length);

        for (int c = 0; c < numChannels; ++c)
            peaks[(size_t) (2 + c)] = std::max (peaks[(size_t) (2 + c)], mix (c, length, channels[c] + done, peaks[(size_t) c]));

        if (publishing)
        {
            const auto last = numChannels - 1;

            // The output is paired with the delayed dry signal, not the fresh input, so both
            // halves of a record describe the same moment. With one channel its values fill both
            // places of each pair.
            for (int i = 0; i < length; ++i)
                bus.scope.push ({ channels[0][done + i], channels[last][done + i], run.dry[0][(size_t) i], run.dry[(size_t) last][(size_t) i] });
        }

        done += length;
    }

    bus.values[1].store (gainReductionDb);
    Frame::mergePeaks (bus, peaks);
}

void DeEsserEngine::detect (int numChannels, int length) noexcept
{
    const auto sampleRate = line.getSampleRate();
    const auto steady = ! ramps.isRamping() && ! splitWeight.isRamping() && ! auditions.isFading() && ! bypassFade.isFading();
    RampValues v {};
    Frame::OneHotFade<3>::Weights weights {};
    auto& d = detector;

    // The parameters per sample: constant rows while nothing moves.
    if (steady)
    {
        // One step is enough to read the values, since the ramps are known to be at rest. The
        // moving case below has to advance each ramp once per sample.
        ramps.next (v);
        weights = { auditions.weight (auditionOff), auditions.weight (auditionListen), auditions.weight (auditionDelta) };
        values.fill (length, splitWeight.getCurrent(), weights, v[outputGain], bypassFade.getAmount());
        std::fill_n (d.threshold.begin(), length, v[threshold]);
        std::fill_n (d.slope.begin(), length, 1.0f - 1.0f / v[ratio]);
        std::fill_n (d.range.begin(), length, v[range]);
        std::fill_n (d.attack.begin(), length, attackSmoothing.of (v[attack], sampleRate));
        std::fill_n (d.release.begin(), length, releaseSmoothing.of (v[release], sampleRate));
    }
    else
    {
        for (int i = 0; i < length; ++i)
        {
            const auto k = (size_t) i;
            ramps.next (v);
            auditions.next (weights);
            values.set (i, splitWeight.next(), weights, v[outputGain], bypassFade.next());
            d.threshold[k] = v[threshold];
            d.slope[k] = 1.0f - 1.0f / v[ratio];
            d.range[k] = v[range];
            d.attack[k] = attackSmoothing.of (v[attack], sampleRate);
            d.release[k] = releaseSmoothing.of (v[release], sampleRate);
        }
    }

    // Instant attack, 3 ms release, linked across the channels.
    for (int i = 0; i < length; ++i)
    {
        auto largest = 0.0f;

        for (int c = 0; c < numChannels; ++c)
        {
            // A reference, so the cleaned sample goes back into run and mix reads it too. A NaN or
            // infinity let through here could also lodge in the envelope and spoil later blocks.
            auto& b = run.filtered[(size_t) c][0][(size_t) i];
            b = Frame::FastDecibels::finiteOrZero (b);
            largest = std::max (largest, std::abs (b));
        }

        envelope = std::max (envelopeDecay * envelope, largest);
        d.target[(size_t) i] = envelope;
    }

    // The soft-knee computer over the run in vectors (the parabola meets the line at +3 dB and
    // lies above it below, so the knee is the larger of the two).
    using Vectors = juce::FloatVectorOperations;
    auto* level = d.target.data();
    auto* knee = d.knee.data();
    // Silence would have no finite level in dB; this floor puts it at -240 dB.
    Vectors::max (level, level, 1.0e-12f, length);
    Frame::FastDecibels::gainToDb (level, level, length);
    Vectors::subtract (level, d.threshold.data(), length);
    // Limiting to +-3 dB first lets one parabola serve every sample. An overshoot of -10 gives 0,
    // 0 gives 0.75, and 12 gives 3, which the later maximum with the unclipped level raises to 12.
    Vectors::clip (knee, level, -3.0f, 3.0f, length);
    Vectors::add (knee, 3.0f, length);
    Vectors::multiply (knee, knee, length);
    Vectors::multiply (knee, 1.0f / 12.0f, length);
    Vectors::max (knee, knee, level, length);
    Vectors::multiply (knee, d.slope.data(), length);
    Vectors::min (level, knee, d.range.data(), length);

    for (int i = 0; i < length; ++i)
    {
        const auto k = (size_t) i;
        const auto target = d.target[k];
        // 1 while the reduction has to grow, 0 otherwise; used as a factor, it picks the attack or
        // the release pole without a branch.
        const auto rising = (float) (target > gainReductionDb);
        const auto c = d.release[k] + (d.attack[k] - d.release[k]) * rising;
        // Moves from the old value towards the target: with c = 0.9, going from 0 towards 6 gives
        // 0.9 x (0 - 6) + 6 = 0.6. The result lies between the two, so it keeps to the range limit
        // that the target already obeys.
        gainReductionDb = c * (gainReductionDb - target) + target;
        d.target[k] = -gainReductionDb;
    }

    // Reductions lie within 0 .. 18 dB.
    Frame::FastDecibels::dbToGainInRange (d.target.data(), values.gain.data(), length);
}

float DeEsserEngine::mix (int channel, int length, float* output, float& inputPeak) noexcept
{
    const auto& dry = run.dry[(size_t) channel];
    const auto& band = run.filtered[(size_t) channel][0];

    // Plain arithmetic, so the loop runs in vectors. Every term is finite (inputs limited to
    // +-32, gains at most 1, weights 0 .. 1), so at a bypass amount of 1 the crossfade is the dry
    // sample exactly, as BypassFade::apply makes it; the last step still turns anything
    // non-finite into 0.
    for (int i = 0; i < length; ++i)
    {
        const auto k = (size_t) i;
        const auto d = dry[k], b = band[k], g = values.gain[k], w = values.split[k];
        // In split mode only the band's share is taken away, in wideband mode a share of
        // everything. With d = 0.5, b = 0.2 and g = 0.5, split gives 0.5 - 0.1 = 0.4 and wideband
        // gives 0.25.
        const auto p = d - (b * w + d * (1.0f - w)) * (1.0f - g);
        // The three audition weights blend the band, the result and the removed part; d - p is 0.1
        // in the split example above.
        const auto a = b * values.listen[k] + p * values.off[k] + (d - p) * values.delta[k];
        // The output gain comes before the bypass crossfade, so it also scales the auditions but
        // leaves the bypassed signal alone.
        output[i] = Frame::FastDecibels::finiteOrZero (Frame::crossfade (a * values.outputGain[k], d, values.bypass[k]));
    }

    inputPeak = Frame::largestMagnitude (run.input[(size_t) channel].data(), length, inputPeak);
    return Frame::largestMagnitude (output, length);
}

} // namespace DeEsser
