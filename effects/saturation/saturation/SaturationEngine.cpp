/*
 * Computes the difference that a shaper makes at the oversampled rate and adds it to a delayed dry
 * signal. For each chunk, process() calls intake(), which guards the input, delays the dry copy
 * and records the ramp values; runHighRate(), which replaces the upsampled audio with the filtered
 * difference; and output(), which applies tilt, mix, delta, gain and the bypass fade. The scratch
 * buffer and chunk records carry data between these stages. prepare() has to complete before
 * process() changes any audio, and reset() puts the ramps on their targets.
 */
#include "SaturationEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/FastTanh.h"
#include "frame/dsp/InputGuard.h"

#include <algorithm>
#include <cmath>

namespace Saturation
{

namespace
{
    constexpr double focusLowHz = 350.0;
    constexpr double focusHighHz = 2500.0;
    constexpr double dcBlockerHz = 8.0;
    constexpr double tiltCornerHz = 1500.0;
    constexpr double minSampleRate = 8000.0;
    constexpr double maxSampleRate = 384000.0;

    constexpr double styleAndDriveSeconds = 0.02;
    constexpr double levelSeconds = 0.02;
    constexpr double switchSeconds = 0.005;

    // Half the tone range times this slope gives exactly the limit below: 50 * 0.18 = 9 dB.
    constexpr float tiltDbPerPercent = 0.18f;
    constexpr float maxTiltDb = 9.0f;
    constexpr float fullAmountDriveDb = 6.0f;

    // tanh (0.25) and 1 - tanh (0.25)^2 in float: the tube curve passes through 0 with slope 1.
    constexpr float tubeOffset = 0.24491866f;
    constexpr float tubeSlope = 0.94001484f;

    constexpr float transistorKnee = 0.7f;
    // Knee plus softness is 1, the level the transistor curve approaches. Dividing by the softness
    // inside the tanh and multiplying outside keeps the slope at 1 at the knee, so the two pieces
    // join without a corner.
    constexpr float transistorSoftness = 0.3f;

    // Emphasis e = N z + M y around a one-pole low-pass z of the input y; per focus variant.
    constexpr std::array<float, numFocusVariants> emphasisN { 0.0f, 1.0f, -1.0f };
    // At low frequencies z is close to y and at high ones close to 0. So the low variant doubles
    // the lows and leaves the highs (1 + 1 against 1), high does the reverse (2 - 1 against 2),
    // and flat gives e = y.
    constexpr std::array<float, numFocusVariants> emphasisM { 1.0f, 1.0f, 2.0f };

    using Frame::finiteOrZero;

    int roundedIndex (float v, int last) noexcept
    {
        // The value is made finite before clamping and rounding, since lround has no defined
        // result for NaN. With last = 3, 1.6 gives 2, 9 gives 3 and NaN gives 0.
        return (int) std::lround (juce::jlimit (0.0f, (float) last, finiteOrZero (v)));
    }

    float driveFrom (float driveDb) noexcept
    {
        // NaN, infinities and negative values all become 0 dB, which means no saturation; callers
        // can rely on a range of 0 to maxDriveDb.
        return std::isfinite (driveDb) && driveDb > 0.0f ? std::min (driveDb, maxDriveDb) : 0.0f;
    }

    using Frame::tanhApprox;

    /** One shaper curve, resolved at compile time for the steady inner loops. */
    template <int Style>
    inline float shape (float x) noexcept
    {
        if constexpr (Style == tube)
        {
            // The shift by 0.25 makes the curve asymmetric, approaching about +0.80 upwards and
            // -1.32 downwards. That adds a constant offset to the signal, which the DC blocker in
            // the high-rate loops removes.
            return (tanhApprox (x + 0.25f) - tubeOffset) / tubeSlope;
        }
        else if constexpr (Style == transformer)
        {
            return x / std::sqrt (1.0f + x * x);
        }
        else if constexpr (Style == transistor)
        {
            const auto magnitude = std::abs (x);

            if (magnitude <= transistorKnee)
                return x;

            // Only the part above the knee is compressed, and the sign is put back afterwards. For
            // x = 1.0 this gives 0.7 + 0.3 * tanh (1), about 0.93.
            return std::copysign (transistorKnee + transistorSoftness * tanhApprox ((magnitude - transistorKnee) / transistorSoftness), x);
        }
        else
        {
            return tanhApprox (x);
        }
    }
}

// Chooses the curve at run time, for the ramping loop and the drawn transfer curve. An unknown
// style gets the tape curve.
float shapeSample (float x, int style) noexcept
{
    switch (style)
    {
        case tube:        return shape<tube> (x);
        case transformer: return shape<transformer> (x);
        case transistor:  return shape<transistor> (x);
        case tape:
        default:          return shape<tape> (x);
    }
}

// Static counterpart of the high-rate loops, without emphasis, filters or ramps; keep the two in
// step or the display stops matching the sound. The effect fades in over the first 6 dB of drive.
// For tape at 3 dB with x = 0.5 and compensation, gain is 1.41, y is 0.61 / 1.41 = 0.43 and amount
// is 0.5, which gives about 0.465.
float saturationTransfer (float x, int style, float driveDb, bool compensation) noexcept
{
    const auto drive = driveFrom (driveDb);
    const auto gain = Frame::dbToGain (drive);
    auto y = shapeSample (gain * x, style);

    if (compensation)
        y /= gain;

    const auto amount = std::min (1.0f, drive / fullAmountDriveDb);
    return x + (y - x) * amount;
}

void SaturationEngine::prepare (double newSampleRate, const ParameterSnapshot& snapshot)
{
    // Cleared first: if preparing throws, the engine is left in pass-through.
    prepared = false;

    sampleRate = Frame::guardSampleRate (newSampleRate, minSampleRate, maxSampleRate);

    oversampler.prepare (maxChunk, 2);
    // Limited to what the dry ring can hold. The dry delay gets the same figure below, so dry and
    // oversampled signals meet at the same sample in output().
    latency = juce::jlimit (0, dryRingSize - 1, oversampler.getLatencyInSamples());
    dryDelay.prepare (2, dryRingSize - 1);
    dryDelay.setLatency (latency);

    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != maxChunk)
        scratch.setSize (2, maxChunk);

    // Emphasis, de-emphasis and DC blocking run inside the oversampled loop, so their coefficients
    // need this rate; the tilt works after downsampling and uses the base rate.
    const auto osRate = sampleRate * oversamplingFactor;
    cLow = Frame::onePoleFromFrequency<float> (focusLowHz, osRate);
    cHigh = Frame::onePoleFromFrequency<float> (focusHighHz, osRate);
    cDC = Frame::onePoleFromFrequency<float> (dcBlockerHz, osRate);

    for (auto& filter : tilt)
        filter.setPole (Frame::onePoleFromFrequency<float> (tiltCornerHz, sampleRate));

    for (auto& channel : focusStates)
        for (size_t k = 0; k < channel.size(); ++k)
        {
            // The flat variant's emphasis low-pass runs at the high corner, though it never uses it.
            const auto pole = k == (size_t) low ? cLow : cHigh;
            channel[k].emphasis.setPole (pole);
            channel[k].deEmphasis.setPole (pole);
        }

    highRateRamps.prepare (osRate, styleAndDriveSeconds);
    baseRateRamps.prepare (sampleRate, levelSeconds);
    // Delta gets its own 5 ms time, set after the general 20 ms call for the base-rate ramps. At
    // 48 kHz, 5 ms is 240 samples.
    baseRateRamps.prepare (deltaRamp, sampleRate, switchSeconds);
    bypassFade.prepare (sampleRate, switchSeconds);

    prepared = true;
    reset (snapshot);
}

void SaturationEngine::reset (const ParameterSnapshot& snapshot) noexcept
{
    for (auto& channel : focusStates)
        for (auto& st : channel)
        {
            st.emphasis.reset();
            st.deEmphasis.reset();
            st.rPrevious = st.q = 0.0f;
        }

    for (auto& filter : tilt)
        filter.reset();

    dryDelay.reset();
    chunk.fill (ChunkRecord {});
    oversampler.reset();

    // Targets are set before the ramps are reset, so the ramps land on the new settings. In the
    // opposite order they would settle on the old targets and then glide.
    updateTargets (snapshot, false);
    highRateRamps.reset();
    baseRateRamps.reset();
    bypassFade.reset (snapshot[bypassIndex] >= 0.5f);
}

void SaturationEngine::updateTargets (const ParameterSnapshot& snapshot, bool hostBypass) noexcept
{
    decltype (highRateRamps)::Values highRate {};

    const auto style = roundedIndex (snapshot[styleIndex], numStyles - 1);
    // Styles and focus variants are weights, with 1 for the chosen one and 0 for the rest. A
    // change from tape to tube therefore crossfades the two curves instead of switching abruptly.
    highRate[(size_t) (firstStyleRamp + style)] = 1.0f;

    const auto focus = roundedIndex (snapshot[focusIndex], numFocusVariants - 1);
    highRate[(size_t) (firstFocusRamp + focus)] = 1.0f;

    highRate[driveRamp] = driveFrom (snapshot[driveDbIndex]);
    highRate[compensationRamp] = snapshot[compensationIndex] >= 0.5f ? 1.0f : 0.0f;
    highRateRamps.setTargets (highRate);

    const auto tone = finiteOrZero (snapshot[toneIndex]);
    const auto outputDb = juce::jlimit (minOutputDb, maxOutputDb, finiteOrZero (snapshot[outputDbIndex]));

    // These values are positional and must match the ramp indices that intake() reads: mix, output
    // gain, tilt, delta. A mix of 50 becomes 0.5 and a tone of 75 becomes +4.5 dB.
    baseRateRamps.setTargets ({
        juce::jlimit (0.0f, 1.0f, finiteOrZero (snapshot[mixIndex]) * 0.01f),
        Frame::dbToGain (outputDb),
        juce::jlimit (-maxTiltDb, maxTiltDb, (tone - 50.0f) * tiltDbPerPercent),
        snapshot[deltaIndex] >= 0.5f ? 1.0f : 0.0f,
    });

    bypassFade.setBypassed (hostBypass || snapshot[bypassIndex] >= 0.5f);
}

void SaturationEngine::process (float* const* channels, int numChannels, int numSamples,
                                const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus, bool hostBypass) noexcept
{
    // Until prepare() has finished, the buffer is left as it came in.
    if (! prepared || numChannels < 1)
        return;

    const auto c = std::min (numChannels, 2);
    // Targets change once per call, before the first chunk, so they stay fixed while the chunks
    // run; the ramps spread the change over single samples.
    updateTargets (snapshot, hostBypass);
    std::array<float, 4> peaks {};

    juce::dsp::AudioBlock<float> scratchBlock (scratch);

    // The scratch buffer, chunk records and oversampler are sized for maxChunk, so longer host
    // blocks are split. A block of maxChunk + 1 samples runs as maxChunk and then 1.
    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        const auto length = std::min (maxChunk, numSamples - offset);
        intake (channels, c, offset, length);

        // A view into scratch, not a copy: upsampling reads what intake() stored there, and
        // downsampling overwrites it with the difference that output() reads.
        const auto baseBlock = scratchBlock.getSubBlock (0, (size_t) length);
        auto highBlock = oversampler.upsample (baseBlock);
        runHighRate (highBlock);
        oversampler.downsample (baseBlock);

        output (channels, c, offset, length, bus, peaks);
    }

    Frame::mergePeaks (bus, peaks);
}

void SaturationEngine::intake (float* const* channels, int numChannels, int offset, int length) noexcept
{
    const Frame::InputGuard guard { inputLimit };

    for (int i = 0; i < length; ++i)
    {
        auto& record = chunk[(size_t) i];
        decltype (baseRateRamps)::Values values;
        // Ramps advance once per base-rate sample here and are stored, because output() needs the
        // values only after the whole chunk has been oversampled.
        baseRateRamps.next (values);
        record.mix = values[mixRamp];
        record.outputGain = values[outputGainRamp];
        record.tiltDb = values[tiltRamp];
        record.delta = values[deltaRamp];
        record.bypass = bypassFade.next();

        // Both channels run even for mono input, with silence on the right, because the
        // oversampler and the high-rate loops work on two channels.
        for (int j = 0; j < 2; ++j)
        {
            const auto x = guard (j < numChannels ? channels[j][offset + i] : 0.0f);
            scratch.setSample (j, i, x);
            record.dry[(size_t) j] = dryDelay.process (j, x);
        }
    }
}

bool SaturationEngine::highRateRampsAreSteady() const noexcept
{
    return ! highRateRamps.isRamping();
}

// Fast path for a chunk with no high-rate ramp in motion. The filter states are worked on in local
// copies and written back at the end; without that, each chunk would restart from stale states and
// click.
template <int Style>
void SaturationEngine::runSteady (juce::dsp::AudioBlock<float>& block, int focus, float gain, float compGain, float amount) noexcept
{
    // The same arithmetic as the general loop with one style and one focus variant at weight 1;
    // the other variants' emphasis low-passes keep running, their other states stay 0. Both
    // channels share the loop so that their filter recursions overlap.
    const auto k = (size_t) focus;
    const auto pole = focus == low ? cLow : cHigh;
    const auto n = emphasisN[k];
    const auto m = emphasisM[k];
    // De-emphasis solves the emphasis equation for r. With z = pole * zOld + (1 - pole) * r, d = n
    // * z + m * r gives r = (d - n * pole * zOld) / ((1 - pole) * n + m). For flat, n = 0 and m =
    // 1, so r = d.
    const auto inverseDenominator = 1.0f / ((1.0f - pole) * n + m);
    const auto numSamples = block.getNumSamples();

    std::array<float*, 2> samples { block.getChannelPointer (0), block.getChannelPointer (1) };
    std::array<FocusState, 2> flatState { focusStates[0][flat], focusStates[1][flat] };
    std::array<FocusState, 2> lowState { focusStates[0][low], focusStates[1][low] };
    std::array<FocusState, 2> highState { focusStates[0][high], focusStates[1][high] };
    auto& active = focus == flat ? flatState : focus == low ? lowState : highState;

    for (size_t i = 0; i < numSamples; ++i)
    {
        for (size_t ch = 0; ch < 2; ++ch)
        {
            // Cleaned before it reaches the recursive filters, where one NaN would stay in the
            // state for good.
            const auto y = finiteOrZero (samples[ch][i]);
            flatState[ch].emphasis.process (y);
            lowState[ch].emphasis.process (y);
            highState[ch].emphasis.process (y);

            auto& st = active[ch];
            const auto e = n * st.emphasis.getState() + m * y;
            // Only the change made by the shaper goes on, not the signal itself, so with zero
            // drive the dry path in output() is not coloured by the oversampling filters.
            const auto d = amount > 0.0f ? (shape<Style> (gain * e) * compGain - e) * amount : 0.0f;

            const auto r = (d - n * pole * st.deEmphasis.getState()) * inverseDenominator;
            st.deEmphasis.process (r);
            // DC blocker: a constant r adds nothing through (r - rPrevious), so q decays towards 0
            // at the rate set by cDC.
            st.q = cDC * st.q + (r - st.rPrevious);
            st.rPrevious = r;
            samples[ch][i] = finiteOrZero (st.q);
        }
    }

    for (size_t ch = 0; ch < 2; ++ch)
    {
        focusStates[ch][flat] = flatState[ch];
        focusStates[ch][low] = lowState[ch];
        focusStates[ch][high] = highState[ch];
    }
}

void SaturationEngine::runHighRate (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (highRateRampsAreSteady())
    {
        const auto m = highRateRamps[driveRamp].getTarget();
        const auto t = highRateRamps[compensationRamp].getTarget();
        const auto gain = Frame::dbToGain (m);
        // Blends between full compensation and none. At 6 dB the gain is about 2, so t = 1 gives
        // 0.5, t = 0 gives 1 and t = 0.5 gives 0.75.
        const auto compGain = t / gain + (1.0f - t);
        const auto amount = std::min (1.0f, m / fullAmountDriveDb);

        // With the ramps at rest one weight is 1 and the others 0, so the search finds the active
        // variant; style is found the same way.
        int focus = flat;
        for (int k = 0; k < numFocusVariants; ++k)
            if (highRateRamps[(size_t) (firstFocusRamp + k)].getCurrent() > 0.0f)
                focus = k;

        int style = tape;
        for (int k = 0; k < numStyles; ++k)
            if (highRateRamps[(size_t) (firstStyleRamp + k)].getCurrent() > 0.0f)
                style = k;

        switch (style)
        {
            case tube:        runSteady<tube> (block, focus, gain, compGain, amount); break;
            case transformer: runSteady<transformer> (block, focus, gain, compGain, amount); break;
            case transistor:  runSteady<transistor> (block, focus, gain, compGain, amount); break;
            default:          runSteady<tape> (block, focus, gain, compGain, amount); break;
        }

        return;
    }

    // Ordered flat, low, high, and must agree with the poles set in prepare(); otherwise the
    // de-emphasis would be solved for a different filter from the one that runs.
    const std::array<float, numFocusVariants> poles { cHigh, cLow, cHigh };
    std::array<float, numFocusVariants> inverseDenominators {};

    for (size_t k = 0; k < poles.size(); ++k)
        inverseDenominators[k] = 1.0f / ((1.0f - poles[k]) * emphasisN[k] + emphasisM[k]);

    std::array<float*, 2> samples { block.getChannelPointer (0), block.getChannelPointer (1) };
    const auto numSamples = block.getNumSamples();

    // Drive is never negative, so -1 forces the gain to be computed on the first sample; after
    // that it is recomputed only when drive moves.
    float gainDrive = -1.0f, gain = 1.0f;
    decltype (highRateRamps)::Values ramped {};
    std::array<float, numStyles> w {};
    std::array<float, numFocusVariants> f {};

    for (size_t i = 0; i < numSamples; ++i)
    {
        highRateRamps.next (ramped);
        const auto m = ramped[driveRamp];
        const auto t = ramped[compensationRamp];

        if (m != gainDrive)
        {
            gainDrive = m;
            gain = Frame::dbToGain (m);
        }

        const auto compGain = t / gain + (1.0f - t);
        const auto amount = std::min (1.0f, m / fullAmountDriveDb);

        for (size_t s = 0; s < w.size(); ++s)
            w[s] = ramped[(size_t) firstStyleRamp + s];
        for (size_t k = 0; k < f.size(); ++k)
            f[k] = ramped[(size_t) firstFocusRamp + k];

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto y = finiteOrZero (samples[ch][i]);
            auto acc = 0.0f;

            for (size_t k = 0; k < f.size(); ++k)
            {
                auto& st = focusStates[ch][k];
                const auto pole = poles[k];
                st.emphasis.process (y);

                // A silent variant keeps its emphasis low-pass following the input, so it is ready
                // when its weight rises, while its other states are held at 0 so that it fades in
                // without leftovers. This also sets up what runSteady() relies on.
                if (f[k] == 0.0f)
                {
                    st.deEmphasis.reset();
                    st.rPrevious = st.q = 0.0f;
                    continue;
                }

                const auto e = emphasisN[k] * st.emphasis.getState() + emphasisM[k] * y;
                auto d = 0.0f;

                // With no drive the difference is zero whatever the shaper gives, so skip it.
                if (amount > 0.0f)
                {
                    auto shaped = 0.0f;

                    // During a style change more than one curve has weight and their outputs are
                    // summed; curves at zero weight are skipped to save the work.
                    for (int s = 0; s < numStyles; ++s)
                        if (w[(size_t) s] > 0.0f)
                            shaped += w[(size_t) s] * shapeSample (gain * e, s);

                    d = (shaped * compGain - e) * amount;
                }

                const auto r = (d - emphasisN[k] * pole * st.deEmphasis.getState()) * inverseDenominators[k];
                st.deEmphasis.process (r);
                st.q = cDC * st.q + (r - st.rPrevious);
                st.rPrevious = r;
                acc += f[k] * st.q;
            }

            samples[ch][i] = finiteOrZero (acc);
        }
    }
}

void SaturationEngine::output (float* const* channels, int numChannels, int offset, int length,
                               Frame::AnalysisBus& bus, std::array<float, 4>& peaks) noexcept
{
    // Starts at no tilt, where both gains are 1. At +9 dB, a is about 0.35 and b about 2.8: lows
    // are cut and highs raised. The gains are recomputed only when the tilt differs from the
    // previous sample's.
    float tiltDb = 0.0f, a = 1.0f, b = 1.0f;

    for (int i = 0; i < length; ++i)
    {
        const auto& record = chunk[(size_t) i];

        if (record.tiltDb != tiltDb)
        {
            tiltDb = record.tiltDb;
            a = Frame::dbToGain (-tiltDb);
            b = Frame::dbToGain (tiltDb);
        }

        std::array<float, 2> out {};

        for (int j = 0; j < numChannels; ++j)
        {
            const auto dry = record.dry[(size_t) j];
            const auto u = dry + scratch.getSample (j, i);
            // Runs even without tilt, so its state is current when Tone starts to move.
            const auto lp = tilt[(size_t) j].process (u);

            // a lp + b (u - lp), arranged so that no tilt passes u bit for bit.
            const auto tilted = u + (a - 1.0f) * lp + (b - 1.0f) * (u - lp);
            // dry + mix (tilted - dry) rather than Frame::mixDryWet: the two round differently,
            // and this form is what saved projects have always rendered.
            const auto mixed = dry + record.mix * (tilted - dry);
            // Delta removes the dry signal before the output gain, so the gain applies to the
            // difference: dry 0.5 and mixed 0.45 give -0.05. Bypass is applied last and fades to
            // the delayed dry signal, so timing stays the same in both states.
            const auto result = Frame::BypassFade::apply ((mixed - record.delta * dry) * record.outputGain, dry, record.bypass);

            out[(size_t) j] = finiteOrZero (result);
            channels[j][offset + i] = out[(size_t) j];
            // Input is measured on the guarded, delayed signal. For mono, slots 1 and 3 stay 0.
            peaks[(size_t) j] = std::max (peaks[(size_t) j], std::abs (dry));
            peaks[(size_t) j + 2] = std::max (peaks[(size_t) j + 2], std::abs (out[(size_t) j]));
        }

        // Mono repeats the left channel in the right slots, so the editor receives full stereo
        // records in the order it expects: output pair, then input pair.
        const auto right = numChannels > 1 ? 1 : 0;
        Frame::pushScopeRecord (bus, { out[0], out[(size_t) right], record.dry[0], record.dry[(size_t) right] });
    }
}

} // namespace Saturation
