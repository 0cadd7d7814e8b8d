/*
 * Clips one or two channels at four times the sample rate and mixes the result with a dry signal
 * delayed by the oversampler's latency. For each chunk, process lets takeChunk step the ramps and
 * store audio and settings per sample, clipChunk bend the upsampled signal in place, and
 * writeChunk pair the downsampled result with the record from one latency earlier. Because
 * settings travel in the same record as the audio, mix, delta, output gain and bypass act on the
 * sample they were ramped for. The steps share scratch, chunkRecords and modeMixes, so their order
 * is fixed, and prepare must run before process.
 */
#include "ClipperEngine.h"

#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/OnePole.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Clipper
{

namespace
{
    using Frame::finiteOrZero;

    // The SSE2 path loads this many samples into one four-lane register, so it relies on the value
    // being 4.
    constexpr int factor = Frame::Oversampler4x::factor;

    /** Magnitudes at or below this count as silence for the reduction statistic. */
    constexpr float silence = 0.00000001f;

    /** The mode crossfade comes to rest on its target once it is this close. */
    constexpr float modeRestDistance = 0.000001f;

    /** The ramped dB values of a chunk as gains: once when the ramp rested, else per sample. */
    void gainsOf (const float* decibels, float* gains, int length, bool ramped) noexcept
    {
        // takeChunk passes the same array as source and target. The gain is worked out from the
        // first element before the fill overwrites it, and the loop below reads each element
        // before writing it.
        if (! ramped)
        {
            std::fill (gains, gains + length, Frame::dbToGain (decibels[0]));
            return;
        }

        for (int i = 0; i < length; ++i)
            gains[i] = Frame::dbToGain (decibels[i]);
    }

    /** A sample's magnitude before the clip stage over its magnitude after it, 1 for silence. */
    inline float reductionRatio (float u, float w) noexcept
    {
        // A sample of 1 clipped to 0.5 gives 2, which process reports as about 6 dB. Flooring the
        // divisor keeps it above zero when the output is silent.
        const auto before = std::abs (u);
        return before > silence ? std::max (before, silence) / std::max (std::abs (w), silence) : 1.0f;
    }

    /** exp (-t) for t at or above 0, within 2 ulp: Cody-Waite reduction to |r| <= ln 2 / 2 and
        Cephes' polynomial, in operations that vectorise (no library call, no branch). */
    inline float expOfNegative (float t) noexcept
    {
        constexpr float log2e = 1.44269504088896341f;
        // The floor keeps the exponent valid: at -87, n becomes -126 and n + 127 is 1, the
        // smallest exponent of a normal float.
        const auto x = std::max (-t, -87.0f);
        const auto n = (int) (x * log2e - 0.5f); // x <= 0: truncation rounds to nearest
        const auto fn = (float) n;
        // Subtracts n ln 2 in two parts. The first constant has few significant bits, so its
        // product with n is exact, and the second corrects the remainder. For t = 1, n is -1 and r
        // is -1 + 0.693 = -0.307.
        auto r = x - fn * 0.693359375f;
        r = r - fn * -2.12194440e-4f;

        auto p = 1.9875691500e-4f;
        p = p * r + 1.3981999507e-3f;
        p = p * r + 8.3334519073e-3f;
        p = p * r + 4.1665795894e-2f;
        p = p * r + 1.6666665459e-1f;
        p = p * r + 5.0000001201e-1f;
        const auto e = p * (r * r) + r + 1.0f;

        // Builds 2 to the power n directly in the exponent bits. For t = 1 the polynomial gives
        // about 0.736, and times 0.5 that is 0.368.
        return e * std::bit_cast<float> ((n + 127) << 23);
    }

    /** The soft law with its knee k and 1 / (1 - k) worked out: the identity up to the knee, then
        k + (1 - k) (1 - exp (-(r - k) / (1 - k))) of the ceiling, never beyond it. */
    inline float softLaw (float u, float c, float k, float inverseWidth) noexcept
    {
        // Needs c above zero and k below 1. With c = 1, k = 0.545 and u = 1, t is 1 and g is 0.545
        // + 0.455 x 0.632 = 0.833. The slope just above the knee is 1, so the bend joins the
        // straight part without a corner.
        const auto r = std::abs (u) / c;
        const auto t = std::max (r - k, 0.0f) * inverseWidth;
        const auto g = std::min (1.0f, k + (1.0f - k) * (1.0f - expOfNegative (t)));
        // Below the knee u itself is returned rather than g times c, so rounding cannot alter
        // samples the law should leave alone.
        return r > k ? std::copysign (g * c, u) : u;
    }

    /** The laws an oversampled chunk runs: the hard law at rest, the soft law at rest, or both
        crossfaded while the mode changes. */
    enum class Laws { hard, soft, blend };

    /** What a clip pass counts: samples moved by more than the change threshold, and the largest
        ratio of a sample's magnitude before and after the clip stage. */
    struct PassCounts
    {
        int changed = 0;
        float ratio = 1.0f;
    };

   #if FRAME_SIMD_X86
    /** The four high-rate samples of one base-rate sample share their record: one SSE2 register.
        The same operations in the same order as the plain lanes below, so both give the same bits. */
    struct Lanes
    {
        // -0.0f has just the sign bit set, so and-not with it clears the sign of each lane.
        static __m128 abs (__m128 v) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); }
        // Takes a where the mask is all ones and b where it is zero, standing in for a branch per
        // lane.
        static __m128 select (__m128 mask, __m128 a, __m128 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }

        static __m128 finiteOrZero (__m128 v) noexcept
        {
            // v - v is 0 for finite v and NaN otherwise.
            return _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (v, v), _mm_setzero_ps()), v);
        }

        static __m128 expOfNegative (__m128 t) noexcept
        {
            const auto x = _mm_max_ps (_mm_sub_ps (_mm_setzero_ps(), t), _mm_set1_ps (-87.0f));
            // Truncates toward zero like the int cast of the scalar version. A rounding conversion
            // would pick other values of n.
            const auto n = _mm_cvttps_epi32 (_mm_sub_ps (_mm_mul_ps (x, _mm_set1_ps (1.44269504088896341f)), _mm_set1_ps (0.5f)));
            const auto fn = _mm_cvtepi32_ps (n);
            auto r = _mm_sub_ps (x, _mm_mul_ps (fn, _mm_set1_ps (0.693359375f)));
            r = _mm_sub_ps (r, _mm_mul_ps (fn, _mm_set1_ps (-2.12194440e-4f)));

            auto p = _mm_set1_ps (1.9875691500e-4f);
            p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (1.3981999507e-3f));
            p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (8.3334519073e-3f));
            p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (4.1665795894e-2f));
            p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (1.6666665459e-1f));
            p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (5.0000001201e-1f));
            const auto e = _mm_add_ps (_mm_add_ps (_mm_mul_ps (p, _mm_mul_ps (r, r)), r), _mm_set1_ps (1.0f));

            const auto scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23));
            return _mm_mul_ps (e, scale);
        }

        static __m128 softLaw (__m128 u, __m128 c, __m128 k, __m128 inverseWidth) noexcept
        {
            const auto magnitude = abs (u);
            const auto r = _mm_div_ps (magnitude, c);
            const auto t = _mm_mul_ps (_mm_max_ps (_mm_sub_ps (r, k), _mm_setzero_ps()), inverseWidth);
            const auto one = _mm_set1_ps (1.0f);
            const auto rise = _mm_mul_ps (_mm_sub_ps (one, k), _mm_sub_ps (one, expOfNegative (t)));
            const auto g = _mm_min_ps (one, _mm_add_ps (k, rise));
            // Here g times c is not negative, so or-ing in the sign bit of u does the work of
            // copysign.
            const auto bent = _mm_or_ps (_mm_mul_ps (g, c), _mm_and_ps (u, _mm_set1_ps (-0.0f)));
            return select (_mm_cmpgt_ps (r, k), bent, u);
        }
    };

    // Clips one channel in place: x holds factor x length samples, with one record for each group
    // of four. The law is a template argument, so the loop carries no test of the mode. modeMixes
    // is read by the blend alone.
    template <Laws laws>
    void clipSamples (float* x, int length, const ClipRecord* records, const float* modeMixes, PassCounts& counts) noexcept
    {
        const auto silenceFloor = _mm_set1_ps (silence);
        const auto threshold = _mm_set1_ps (ClipperEngine::changeThreshold);
        auto changed = _mm_setzero_si128();
        // Starts from the ratio found so far, so the maximum carries over from one channel and
        // chunk to the next.
        auto ratio = _mm_set1_ps (counts.ratio);

        for (int i = 0; i < length; ++i)
        {
            const auto cs = std::max (records[i].ceiling, minimumCeiling);
            const auto ks = softKnee (records[i].softness);
            const auto c = _mm_set1_ps (cs);
            const auto k = _mm_set1_ps (ks);
            // softKnee never exceeds 0.99, so the divisor stays near 0.01 or above and the result
            // near 100 or below.
            const auto inverseWidth = _mm_set1_ps (1.0f / (1.0f - ks));
            auto* high = x + factor * i;

            // Non-finite samples become 0 before the law and the statistics see them, so one NaN
            // cannot spoil the ratio for the whole block.
            const auto u = Lanes::finiteOrZero (_mm_loadu_ps (high));
            __m128 w;

            if constexpr (laws == Laws::hard)
            {
                w = _mm_min_ps (_mm_max_ps (u, _mm_sub_ps (_mm_setzero_ps(), c)), c);
                // Under the hard law the ratio is simply the magnitude over the ceiling: 2 against
                // 0.5 gives 4. A sample below the ceiling gives less than 1 and needs no separate
                // test.
                ratio = _mm_max_ps (ratio, _mm_div_ps (Lanes::abs (u), c));
            }
            else
            {
                const auto soft = Lanes::softLaw (u, c, k, inverseWidth);

                if constexpr (laws == Laws::soft)
                {
                    w = soft;
                }
                else
                {
                    const auto hard = _mm_min_ps (_mm_max_ps (u, _mm_sub_ps (_mm_setzero_ps(), c)), c);
                    const auto m = _mm_loadu_ps (modeMixes + factor * i);
                    // A mix of 0 is the hard law and 1 the soft law. Each high-rate sample has its
                    // own mix, so the crossfade moves smoothly within a record too.
                    w = _mm_add_ps (_mm_mul_ps (hard, _mm_sub_ps (_mm_set1_ps (1.0f), m)), _mm_mul_ps (soft, m));
                }

                const auto before = Lanes::abs (u);
                const auto quotient = _mm_div_ps (_mm_max_ps (before, silenceFloor), _mm_max_ps (Lanes::abs (w), silenceFloor));
                // The quotient is computed for all lanes and then replaced by 1 where the input
                // counts as silence.
                ratio = _mm_max_ps (ratio, Lanes::select (_mm_cmpgt_ps (before, silenceFloor), quotient, _mm_set1_ps (1.0f)));
            }

            // A true comparison is all ones: -1 as an integer.
            changed = _mm_sub_epi32 (changed, _mm_castps_si128 (_mm_cmpgt_ps (Lanes::abs (_mm_sub_ps (u, w)), threshold)));
            _mm_storeu_ps (high, w);
        }

        alignas (16) int changedLanes[4];
        alignas (16) float ratioLanes[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (changedLanes), changed);
        _mm_store_ps (ratioLanes, ratio);
        // The lanes counted separately, so the totals are joined here: changed samples are added
        // up, while the ratio takes the largest lane.
        counts.changed += changedLanes[0] + changedLanes[1] + changedLanes[2] + changedLanes[3];
        counts.ratio = std::max ({ ratioLanes[0], ratioLanes[1], ratioLanes[2], ratioLanes[3] });
    }
   #else
    // The same pass one sample at a time, for builds without the SSE2 path. A change to a formula
    // or to the order of operations has to be made in both versions.
    template <Laws laws>
    void clipSamples (float* x, int length, const ClipRecord* records, const float* modeMixes, PassCounts& counts) noexcept
    {
        auto changed = 0;
        auto ratio = counts.ratio;

        for (int i = 0; i < length; ++i)
        {
            const auto c = std::max (records[i].ceiling, minimumCeiling);
            const auto k = softKnee (records[i].softness);
            const auto inverseWidth = 1.0f / (1.0f - k);
            auto* high = x + factor * i;

            for (int q = 0; q < factor; ++q)
            {
                const auto u = finiteOrZero (high[q]);
                float w;

                if constexpr (laws == Laws::hard)
                {
                    w = std::clamp (u, -c, c);
                    ratio = std::max (ratio, std::abs (u) / c);
                }
                else
                {
                    if constexpr (laws == Laws::soft)
                        w = softLaw (u, c, k, inverseWidth);
                    else
                        w = Frame::crossfade (std::clamp (u, -c, c), softLaw (u, c, k, inverseWidth), modeMixes[factor * i + q]);

                    ratio = std::max (ratio, reductionRatio (u, w));
                }

                changed += std::abs (u - w) > ClipperEngine::changeThreshold ? 1 : 0;
                high[q] = w;
            }
        }

        counts.changed += changed;
        counts.ratio = ratio;
    }
   #endif
}

// Limits x to the ceiling on both sides: 0.8 at a ceiling of 0.5 gives 0.5, and -0.8 gives -0.5.
// NaN and infinity give 0, not the ceiling.
float hardClip (float x, float ceiling) noexcept
{
    const auto c = std::max (ceiling, minimumCeiling);
    return std::isfinite (x) ? std::clamp (x, -c, c) : 0.0f;
}

// Maps softness to the share of the ceiling that stays linear: 0 gives 0.99, 0.5 gives 0.545 and 1
// gives 0.10. It must stay below 1, since the soft law divides by 1 - k.
float softKnee (float softness) noexcept
{
    return 0.99f - 0.89f * std::clamp (softness, 0.0f, 1.0f);
}

// Runs the scalar soft law that the plain clip pass uses, so the editor's curve shows the same
// formula. Softness is 0 to 1 here, not a percentage.
float softClip (float x, float ceiling, float softness) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    const auto k = softKnee (softness);
    return softLaw (x, std::max (ceiling, minimumCeiling), k, 1.0f / (1.0f - k));
}

void ClipperEngine::prepare (double newSampleRate, const ParameterSnapshot& snapshot)
{
    sampleRate = newSampleRate;

    // Both channels always: the host may change a mono layout to stereo between preparations.
    oversampler.prepare (maxChunk, 2);
    // The delay must be shorter than the ring, or writeChunk would read a slot that has already
    // been overwritten.
    latency = std::clamp (oversampler.getLatencyInSamples(), 0, alignRingSize - 1);

    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != maxChunk)
        scratch.setSize (2, maxChunk);

    ramps.prepare (sampleRate, levelRampSeconds);
    ramps.prepare (deltaRamp, sampleRate, switchRampSeconds);
    bypass.prepare (sampleRate, switchRampSeconds);
    // The step is worked out for the oversampled rate, because advanceModeMix moves once per
    // high-rate sample.
    modeStep = Frame::onePoleStepFromTime<float> (modeSeconds, sampleRate * factor);

    reset (snapshot);
}

// Jumps to the given settings without any fade. setTargets comes first, since the ramps settle on
// the targets it sets and it may leave a mode distance that is then cleared.
void ClipperEngine::reset (const ParameterSnapshot& snapshot) noexcept
{
    setTargets (snapshot, false);
    ramps.reset();
    bypass.reset (snapshot[bypassIndex] > 0.5f);
    modeDistance = 0.0f;

    // Silence at the settings the ramps now rest on, so that the first latency's worth of output
    // already mixes, auditions and bypasses as set (a bypassed start is exactly the delayed input).
    ClipRecord rest;
    // These conversions must match those in takeChunk, as writeChunk reads both kinds of record
    // alike.
    rest.ceiling = Frame::dbToGain (ramps[ceilingRamp].getTarget());
    rest.softness = ramps[softnessRamp].getTarget() * 0.01f;
    rest.mix = ramps[mixRamp].getTarget() * 0.01f;
    rest.outputGain = Frame::dbToGain (ramps[outputRamp].getTarget());
    rest.delta = ramps[deltaRamp].getTarget();
    rest.bypass = bypass.getAmount();

    chunkRecords.fill (rest);
    alignRing.fill (rest);
    writeIndex = 0;

    oversampler.reset();
}

void ClipperEngine::setTargets (const ParameterSnapshot& snapshot, bool hostBypass) noexcept
{
    const auto value = [&snapshot] (int index, float minimum, float maximum) {
        // Non-finite values are replaced first because clamp would pass a NaN through.
        return std::clamp (finiteOrZero (snapshot[(size_t) index]), minimum, maximum);
    };

    // The list is positional: its order has to match the ramp indices used by reset and takeChunk.
    ramps.setTargets ({
        value (driveDbIndex, 0.0f, 24.0f),
        value (ceilingDbIndex, -24.0f, 0.0f),
        value (softnessIndex, 0.0f, 100.0f),
        value (mixIndex, 0.0f, 100.0f),
        value (outputDbIndex, -24.0f, 0.0f),
        snapshot[deltaIndex] > 0.5f ? 1.0f : 0.0f,
    });

    bypass.setBypassed (hostBypass || snapshot[bypassIndex] > 0.5f);

    if (const auto target = snapshot[modeIndex] > 0.5f ? 1.0f : 0.0f; target != modeTarget)
    {
        // Measured before modeTarget is replaced, so a switch during a fade goes on from the
        // current mix. At a mix of 0.3 on the way to 1, switching back gives a distance of -0.3
        // from target 0, which is still a mix of 0.3.
        modeDistance = target - getModeMix();
        modeTarget = target;
    }
}

// Works in place on the first two channels and leaves further ones untouched. Targets are set once
// per block and the ramps spread the change over samples. If the engine is unprepared or the block
// is empty, neither audio nor statistics are changed.
void ClipperEngine::process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                             Frame::AnalysisBus& bus, bool hostBypass) noexcept
{
    if (! oversampler.isPrepared() || numChannels < 1 || numSamples < 1)
        return;

    const auto n = std::min (numChannels, 2);
    setTargets (snapshot, hostBypass);

    Statistics statistics;
    std::array<float, 4> peaks {};
    // Read once so that all chunks of this block agree on whether records are pushed.
    const auto pushScope = bus.editorOpen.load() != 0;
    juce::dsp::AudioBlock<float> scratchBlock (scratch);

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const auto length = std::min (maxChunk, numSamples - start);
        takeChunk (channels, n, start, length);

        // Views into scratch limited to this chunk: upsample reads the driven signal from it, and
        // downsample writes the clipped signal back over it for writeChunk.
        const auto base = scratchBlock.getSubBlock (0, (size_t) length).getSubsetChannelBlock (0, (size_t) n);
        auto high = oversampler.upsample (base);
        clipChunk (high, n, length, statistics);
        oversampler.downsample (base);

        writeChunk (channels, n, start, length, peaks, bus, pushScope);
    }

    Frame::mergePeaks (bus, peaks);

    const auto changedPercent = statistics.total > 0 ? (float) statistics.changed * 100.0f / (float) statistics.total : 0.0f;
    bus.values[0].exchange (changedPercent);
    // A ratio of 2 becomes about 6.02 dB. A ratio of 1 gives 0, meaning no reduction.
    bus.values[1].exchange (std::max (0.0f, 20.0f * std::log10 (statistics.largestRatio)));
}

void ClipperEngine::takeChunk (float* const* channels, int numChannels, int start, int length) noexcept
{
    std::array<bool, numRamps> ramped {};

    for (size_t k = 0; k < (size_t) numRamps; ++k)
    {
        // Has to be asked before fill: a ramp that ends within this chunk could already report
        // rest afterwards, and gainsOf would then spread its first value over the whole chunk.
        ramped[k] = ramps[k].isRamping();
        ramps.fill (k, rampValues[k].data(), length);
    }

    // The dB ramps become gains in place: drive, ceiling and output gain.
    for (const auto k : { driveRamp, ceilingRamp, outputRamp })
        gainsOf (rampValues[(size_t) k].data(), rampValues[(size_t) k].data(), length, ramped[(size_t) k]);

    const auto& driveGain = rampValues[driveRamp];

    for (int i = 0; i < length; ++i)
    {
        auto& r = chunkRecords[(size_t) i];
        r.ceiling = rampValues[ceilingRamp][(size_t) i];
        r.softness = rampValues[softnessRamp][(size_t) i] * 0.01f;
        r.mix = rampValues[mixRamp][(size_t) i] * 0.01f;
        r.outputGain = rampValues[outputRamp][(size_t) i];
        r.delta = rampValues[deltaRamp][(size_t) i];
        // Stepped once per sample here, outside the channel loop, so both channels share one fade
        // position.
        r.bypass = bypass.next();
    }

    for (int j = 0; j < numChannels; ++j)
    {
        auto* driven = scratch.getWritePointer (j);

        for (int i = 0; i < length; ++i)
        {
            auto& r = chunkRecords[(size_t) i];
            const auto x = finiteOrZero (channels[j][start + i]);
            r.dry[(size_t) j] = x;
            // A finite sample can still overflow when multiplied by the drive gain, hence the
            // second check. The driven value is kept in the record because the delta output and
            // the scope need it unclipped.
            r.driven[(size_t) j] = finiteOrZero (x * driveGain[(size_t) i]);
            driven[i] = r.driven[(size_t) j];
        }
    }
}

// Fills modeMixes for the next count high-rate samples and carries the distance over to the next
// chunk.
void ClipperEngine::advanceModeMix (int count) noexcept
{
    // The one-pole mix += (target - mix) x step, run on the distance to the target: in float the
    // mix itself stalls some 3e-5 short of 1, where a step no longer moves it, while the distance
    // shrinks on down to the rest threshold.
    auto distance = modeDistance;
    const auto keep = 1.0f - modeStep;

    for (int i = 0; i < count; ++i)
    {
        distance *= keep;

        // The distance must become exactly 0, as clipChunk tests for that to return to a single
        // law.
        if (std::abs (distance) < modeRestDistance)
            distance = 0.0f;

        modeMixes[(size_t) i] = modeTarget - distance;
    }

    modeDistance = distance;
}

// Picks the law once per chunk. The mixes are advanced before the channel loop, so both channels
// fade together and the fade does not run twice as fast in stereo. The chunk in which the fade
// ends is still blended.
void ClipperEngine::clipChunk (juce::dsp::AudioBlock<float>& high, int numChannels, int length, Statistics& statistics) noexcept
{
    const auto highLength = factor * length;
    auto laws = Laws::blend;

    if (modeDistance == 0.0f)
        laws = modeTarget > 0.5f ? Laws::soft : Laws::hard;
    else
        advanceModeMix (highLength);

    PassCounts counts { 0, statistics.largestRatio };

    for (int j = 0; j < numChannels && j < (int) high.getNumChannels(); ++j)
    {
        auto* x = high.getChannelPointer ((size_t) j);

        switch (laws)
        {
            case Laws::hard:  clipSamples<Laws::hard> (x, length, chunkRecords.data(), modeMixes.data(), counts); break;
            case Laws::soft:  clipSamples<Laws::soft> (x, length, chunkRecords.data(), modeMixes.data(), counts); break;
            case Laws::blend: clipSamples<Laws::blend> (x, length, chunkRecords.data(), modeMixes.data(), counts); break;
        }
    }

    statistics.changed += counts.changed;
    statistics.largestRatio = counts.ratio;

    // Counts high-rate samples over all channels, like the changed count: 64 stereo samples add 4
    // x 64 x 2 = 512.
    statistics.total += highLength * numChannels;
}

void ClipperEngine::writeChunk (float* const* channels, int numChannels, int start, int length, std::array<float, 4>& peaks,
                                Frame::AnalysisBus& bus, bool pushScope) noexcept
{
    constexpr int mask = alignRingSize - 1;
    static_assert ((alignRingSize & mask) == 0);

    for (int i = 0; i < length; ++i)
    {
        alignRing[(size_t) writeIndex] = chunkRecords[(size_t) i];
        // Masking wraps a negative index: in a ring of 8, position 2 with a latency of 5 gives -3,
        // which masks to 5. The current record is stored first, so a latency of 0 reads this very
        // sample.
        const auto& a = alignRing[(size_t) ((writeIndex - latency) & mask)];

        for (int j = 0; j < numChannels; ++j)
        {
            auto* clipped = scratch.getWritePointer (j);
            const auto v = finiteOrZero (clipped[i]);
            const auto dry = a.dry[(size_t) j];
            const auto mixed = Frame::mixDryWet (dry, v, a.mix);
            // Both sides are aligned in time, so the difference holds what clipping removed and
            // not a delay effect.
            const auto difference = a.driven[(size_t) j] - v;
            const auto e = Frame::crossfade (mixed, difference, a.delta) * a.outputGain;
            // The fade sits after the output gain and goes to the delayed dry sample, so full
            // bypass ignores mix, delta and gain while keeping the latency.
            const auto o = finiteOrZero (Frame::BypassFade::apply (e, dry, a.bypass));

            clipped[i] = v;
            alignedDriven[(size_t) j][(size_t) i] = a.driven[(size_t) j];
            channels[j][start + i] = o;
            // The input peak uses the delayed sample, so input and output peaks describe the same
            // stretch of sound.
            peaks[(size_t) j] = std::max (peaks[(size_t) j], std::abs (dry));
            peaks[(size_t) j + 2] = std::max (peaks[(size_t) j + 2], std::abs (o));
        }

        writeIndex = (writeIndex + 1) & mask;
    }

    // Peaks are already collected at this point, so they stay current even when no scope records
    // are wanted.
    if (! pushScope)
        return;

    // A mono signal fills the right-hand fields with the left channel, so a record has four valid
    // values either way.
    const auto right = numChannels > 1 ? 1 : 0;
    const auto* clippedLeft = scratch.getReadPointer (0);
    const auto* clippedRight = scratch.getReadPointer (right);

    bus.scope.pushBlock (length, [&] (int i, Frame::AnalysisBus::ScopeRecord& record)
    {
        record = { clippedLeft[i], clippedRight[i], alignedDriven[0][(size_t) i], alignedDriven[(size_t) right][(size_t) i] };
    });
}

} // namespace Clipper
