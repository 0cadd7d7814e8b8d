/*
 * Adds driven harmonics from two source bands to a mono or stereo signal, in place, while an
 * undistorted copy takes a delay line of matching length. process turns the settings into clamped
 * targets once per block, then sends each sub-block through three steps in fixed order:
 * takeSubBlock smooths the controls and splits the bands, shapeSubBlock turns the upsampled bands
 * into residuals, and writeSubBlock filters, scales and mixes them. The steps share the work
 * buffer, the filter states and one record per sample, so the last step sees the control values
 * the first one used. prepare has to run first because the tables, the latency and the oversampler
 * come from it.
 */
#include "ExciterEngine.h"

#include "frame/dsp/Constants.h"
#include "frame/dsp/FastTanh.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/OnePole.h"

#include <algorithm>
#include <cmath>

namespace Glintforge
{

namespace
{
    // residualOf loads the high-rate samples of one input sample into a single four-lane register,
    // so the vector path depends on this factor being 4.
    constexpr int factor = Frame::Oversampler4x::factor;
    constexpr double minimumRate = 8000.0, maximumRate = 384000.0;
    constexpr float sqrtTwo = 1.41421356f;

    struct SectionRange
    {
        float minimum, maximum;     // of the source edges
        float toneBase, toneTop;    // of the tone corner (the air's top also stops at 0.43 x the rate)
        float residualHz;           // the fixed high-pass on the residual
        float addedGain;            // of the filtered residual
    };

    // Indexed by section, so the rows have to stay in the order of the bottom and air constants.
    constexpr std::array<SectionRange, numSections> ranges { {
        { 20.0f, 600.0f, 200.0f, 1500.0f, 18.0f, 2.0f },
        { 1000.0f, 18000.0f, 3000.0f, 20000.0f, 1500.0f, 1.5f },
    } };

    // tanh (0.35), 1 - tanh (0.35)^2, tanh (0.12) and 1 - tanh (0.12)^2 in float: each curve
    // passes through 0 with slope 1 (normalised small-signal gain).
    constexpr float bottomBias = 0.35f, bottomOffset = 0.33637553f, bottomSlope = 0.8868515f;
    constexpr float airBias = 0.12f, airOffset = 0.1194273f, airSlope = 0.98573714f;
    constexpr float edgeGain = 1.5f;

    /** The smoothing step: y moves by a share c of its distance to t and lands on t once a step
        no longer moves it or it is within 1e-6. */
    inline void smoothTowards (float& y, float t, float c) noexcept
    {
        // Landing exactly on t matters because isResting compares with ==. Without the snap a
        // float could stall just short of its target, and the per-sample smoothing would go on for
        // good.
        const auto next = y + (t - y) * c;
        y = next == y || std::abs (next - t) < 1.0e-6f ? t : next;
    }

    /** One step of a trapezoidal one-pole with coefficient g and state z; returns the low-pass. */
    inline float lowpassStep (float x, float g, float& z) noexcept
    {
        // g is the table's already divided coefficient, g / (g + 1), not the raw tangent. From z =
        // 0 with x = 1 and g = 0.5, v is 0.5, the output 0.5 and the new state 1, so a second
        // input of 1 gives exactly 1.
        const auto v = (x - z) * g;
        const auto lp = z + v;
        z = lp + v;
        return lp;
    }

    // The complement of the low-pass: it advances the same state z, so each state may serve only
    // one filter and be stepped once per sample.
    inline float highpassStep (float x, float g, float& z) noexcept
    {
        return x - lowpassStep (x, g, z);
    }

    /** Four chains' coefficients: the bottom one on lanes 0 and 1, the air one on lanes 2 and 3. */
    inline std::array<float, 4> perLane (const std::array<float, numSections>& bySection) noexcept
    {
        // The lane order is 2 x section + channel. The work channels and the filtered results are
        // indexed the same way, so a change here has to be made there too.
        return { bySection[bottom], bySection[bottom], bySection[air], bySection[air] };
    }

   #if FRAME_SIMD_X86
    /** lowpassStep and highpassStep on four lanes: the same operations, the same bits. */
    inline __m128 lowpassLanes (__m128 x, __m128 g, __m128& z) noexcept
    {
        const auto v = _mm_mul_ps (_mm_sub_ps (x, z), g);
        const auto lp = _mm_add_ps (z, v);
        z = _mm_add_ps (lp, v);
        return lp;
    }

    inline __m128 highpassLanes (__m128 x, __m128 g, __m128& z) noexcept
    {
        return _mm_sub_ps (x, lowpassLanes (x, g, z));
    }

    inline __m128 load (const std::array<float, 4>& lanes) noexcept { return _mm_loadu_ps (lanes.data()); }
   #endif

    /** Raises a bus peak to v with at most three compare-and-swap attempts. */
    void mergePeak (std::atomic<float>& target, float v) noexcept
    {
        // A failed exchange reloads current, so the loop also ends once another thread has stored
        // something at least as high. After three failures the value is dropped, which bounds the
        // time spent on the audio thread.
        auto current = target.load();

        for (int attempt = 0; attempt < 3 && v > current; ++attempt)
            if (target.compare_exchange_strong (current, v))
                return;
    }

    /** The two curves of a section for one lane: the symmetric tanh (g x) / g, and the
        asymmetric, biased curve. */
    template <int section>
    inline float shapeSample (float x, float g, float style) noexcept
    {
        // g is a divisor below and must not be 0. The drive targets start at 0 dB, a gain of 1,
        // and smoothing stays between such values.
        const auto gx = g * x;

        if constexpr (section == bottom)
        {
            // The curves are lambdas so that a settled style evaluates only the one it needs; both
            // run only while style is moving between 0 and 1. With g = 2 and x = 0.5 the symmetric
            // curve gives tanh (1) / 2, about 0.38, so the residual before scaling is about -0.12.
            const auto a = [&] { return Frame::tanhApprox (gx) / g; };
            const auto b = [&] { return (Frame::tanhApprox (gx + bottomBias) - bottomOffset) / (g * bottomSlope); };

            if (style == 0.0f)
                return b();

            if (style == 1.0f)
                return a();

            const auto warm = b();
            return warm + style * (a() - warm);
        }
        else
        {
            // The style 0 curve is a fixed mix of 35 % symmetric and 65 % biased. Both parts have
            // slope 1 at 0 and the shares add up to 1, so the mix keeps that slope.
            const auto silk = [&] {
                const auto a = Frame::tanhApprox (gx) / g;
                const auto b = (Frame::tanhApprox (gx + airBias) - airOffset) / (g * airSlope);
                return 0.35f * a + 0.65f * b;
            };
            // The brackets around edgeGain * g fix the order of the multiplications. shapeLanes
            // forms the same product first, and regrouping either one could change the last bits.
            const auto edge = [&] { return Frame::tanhApprox ((edgeGain * g) * x) / (edgeGain * g); };

            if (style == 0.0f)
                return silk();

            if (style == 1.0f)
                return edge();

            const auto s = silk();
            return s + style * (edge() - s);
        }
    }

   #if FRAME_SIMD_X86
    /** shapeSample on the four high-rate samples of one base-rate sample: the same operations
        in the same order, so the same bits. */
    template <int section>
    inline __m128 shapeLanes (__m128 x, float gs, float style) noexcept
    {
        const auto g = _mm_set1_ps (gs);
        const auto gx = _mm_mul_ps (g, x);

        if constexpr (section == bottom)
        {
            const auto a = [&] { return _mm_div_ps (Frame::tanhApprox (gx), g); };
            const auto b = [&] {
                // gs * bottomSlope is multiplied as scalars before it is spread over the lanes,
                // matching the divisor in shapeSample.
                return _mm_div_ps (_mm_sub_ps (Frame::tanhApprox (_mm_add_ps (gx, _mm_set1_ps (bottomBias))), _mm_set1_ps (bottomOffset)),
                                   _mm_set1_ps (gs * bottomSlope));
            };

            if (style == 0.0f)
                return b();

            if (style == 1.0f)
                return a();

            const auto warm = b();
            return _mm_add_ps (warm, _mm_mul_ps (_mm_set1_ps (style), _mm_sub_ps (a(), warm)));
        }
        else
        {
            const auto silk = [&] {
                const auto a = _mm_div_ps (Frame::tanhApprox (gx), g);
                const auto b = _mm_div_ps (_mm_sub_ps (Frame::tanhApprox (_mm_add_ps (gx, _mm_set1_ps (airBias))), _mm_set1_ps (airOffset)),
                                           _mm_set1_ps (gs * airSlope));
                return _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.35f), a), _mm_mul_ps (_mm_set1_ps (0.65f), b));
            };
            const auto edge = [&] {
                const auto h = _mm_set1_ps (edgeGain * gs);
                return _mm_div_ps (Frame::tanhApprox (_mm_mul_ps (h, x)), h);
            };

            if (style == 0.0f)
                return silk();

            if (style == 1.0f)
                return edge();

            const auto s = silk();
            return _mm_add_ps (s, _mm_mul_ps (_mm_set1_ps (style), _mm_sub_ps (edge(), s)));
        }
    }
   #endif

    /** Replaces one section's band signal by its residual, (shaped - x) x driveAmount, and 0 where
        the drive amount or the sample is 0. */
    template <int section>
    void residualOf (float* x, int count, const ExciterEngine::SampleControl* records) noexcept
    {
        for (int n = 0; n < count; ++n)
        {
            // The control record belongs to the input sample, so its drive and style are held for
            // all four high-rate samples made from it.
            const auto& control = records[n].sections[(size_t) section];
            auto* high = x + factor * n;

            // With no drive amount the product would be 0 anyway, so the curve is skipped. The
            // zeros are still written, because the buffer holds the band signal and would
            // otherwise pass it on as residual.
            if (control.driveAmount == 0.0f)
            {
                std::fill (high, high + factor, 0.0f);
                continue;
            }

           #if FRAME_SIMD_X86
            const auto in = _mm_loadu_ps (high);
            const auto shaped = shapeLanes<section> (in, control.driveGain, control.style);
            const auto residual = _mm_mul_ps (_mm_sub_ps (shaped, in), _mm_set1_ps (control.driveAmount));
            // The biased curves subtract a rounded offset and may leave a tiny rest at an input of
            // 0. The mask clears those lanes, so digital silence produces a residual of exactly 0.
            const auto zero = _mm_cmpeq_ps (in, _mm_setzero_ps());
            _mm_storeu_ps (high, _mm_andnot_ps (zero, residual));
           #else
            for (int q = 0; q < factor; ++q)
            {
                const auto in = high[q];
                high[q] = in == 0.0f ? 0.0f : (shapeSample<section> (in, control.driveGain, control.style) - in) * control.driveAmount;
            }
           #endif
        }
    }
}

// Low is settled first and High then gives way to it. For the bottom section at 48 kHz, a request
// of 100 to 110 Hz becomes 100 to about 141.4 Hz, while 500 to 550 Hz becomes about 424.3 to 600
// Hz, since Low must leave half an octave below the upper limit.
std::pair<float, float> effectiveSourceRange (float low, float high, bool isAir, double sampleRate) noexcept
{
    const auto& range = ranges[isAir ? air : bottom];
    const auto nyquistShare = (float) (0.45 * sampleRate);
    auto upper = std::min (range.maximum, nyquistShare);
    // The factor 1.415 is just above the square root of 2, so upper / sqrtTwo cannot fall below
    // the section's minimum and the bounds for Low stay in order.
    upper = std::max (upper, 1.415f * range.minimum);

    if (! std::isfinite (low))
        low = range.minimum;

    const auto lowEffective = low < range.minimum ? range.minimum : std::min (upper / sqrtTwo, low);

    if (! std::isfinite (high))
        high = upper;

    const auto highEffective = high < lowEffective * sqrtTwo ? lowEffective * sqrtTwo : std::min (upper, high);
    return { lowEffective, highEffective };
}

float ExciterEngine::frequencyToIndex (float hz) const noexcept
{
    // Equal steps on this axis are equal frequency ratios, so smoothing an index glides evenly in
    // pitch. At 48 kHz the axis ends at 21600 Hz and 1000 Hz lies near 2835. The divisor
    // lnMaxFrequency has to be set by prepare beforehand.
    const auto position = std::log (std::max (hz, 1.0f)) * (float) tableSteps / lnMaxFrequency;
    return std::clamp (position, 0.0f, (float) tableSteps);
}

float ExciterEngine::coefficientAt (float index) const noexcept
{
    // The clamp stops just short of the last entry, so i is at most tableSteps - 1 and the read at
    // i + 1 stays inside the table.
    const auto position = std::clamp (index, 0.0f, (float) tableSteps - 0.001f);
    const auto i = (int) position;
    const auto fraction = position - (float) i;
    return coefficientTable[(size_t) i] + (coefficientTable[(size_t) i + 1] - coefficientTable[(size_t) i]) * fraction;
}

float ExciterEngine::gainForDecibels (float dB) const noexcept
{
    // The table has ten entries per decibel starting at -24 dB: 6 dB gives position 300 and a gain
    // of about 1.995. The upper clamp keeps i + 1 at 480, the last index.
    const auto position = std::clamp ((dB + 24.0f) * 10.0f, 0.0f, 479.999f);
    const auto i = (int) position;
    const auto fraction = position - (float) i;
    return gainTable[(size_t) i] + (gainTable[(size_t) i + 1] - gainTable[(size_t) i]) * fraction;
}

void ExciterEngine::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, minimumRate, maximumRate) : 48000.0;

    oversampler.prepare (maxChunk, 4);
    // The delay is read from a ring of dryRingSize samples, so a latency beyond dryRingSize - 1
    // could not be represented.
    latency = std::clamp (oversampler.getLatencyInSamples(), 0, dryRingSize - 1);

    // The buffer is sized only when its shape differs, so preparing again does not allocate it
    // anew.
    if (work.getNumChannels() != 4 || work.getNumSamples() != maxChunk)
        work.setSize (4, maxChunk);

    lnMaxFrequency = (float) std::log (0.45 * sampleRate);

    for (int i = 0; i <= tableSteps; ++i)
    {
        const auto f = std::exp ((double) lnMaxFrequency * i / tableSteps);
        // The tangent compensates for the frequency warping of the trapezoidal rule. The axis
        // stops at 0.45 x the rate, where the tangent is about 6.3 and the stored value about
        // 0.86; at 0.5 x the rate the tangent would have its pole.
        const auto g = std::tan (Frame::pi * f / sampleRate);
        coefficientTable[(size_t) i] = (float) (g / (g + 1.0));
    }

    for (size_t j = 0; j < gainTable.size(); ++j)
        gainTable[j] = (float) std::pow (10.0, (0.1 * (double) j - 24.0) / 20.0);

    // The slow step moves Mix, Output, the frequency indices and the drive. The fast one moves
    // bypass, the mixing weights, style and amount.
    slowCoefficient = Frame::onePoleStepFromTime<float> (0.02, sampleRate);
    fastCoefficient = Frame::onePoleStepFromTime<float> (0.005, sampleRate);

    // This reads coefficientTable and lnMaxFrequency, so it has to come after both are filled.
    for (int s = 0; s < numSections; ++s)
        residualCoefficient[(size_t) s] = coefficientAt (frequencyToIndex (ranges[(size_t) s].residualHz));

    reset();
}

void ExciterEngine::reset() noexcept
{
    filterState = {};

    current.fill (SectionControl {});

    for (auto& line : dryDelay)
        line.fill (0.0f);

    dryWriteIndex = 0;
    // Makes the next process call snap to its targets, so the control values set here are
    // placeholders and are not faded from.
    firstBlock = true;
    mix = outputGain = dryWeight = bottomWeight = airWeight = 1.0f;
    bypass = 0.0f;
    oversampler.reset();
}

// Brings the settings into the ranges the tables and curves expect. Non-finite numbers fall back
// to a fixed value, and the switches and style are compared with >= 0.5, which reads NaN as off or
// 0.
ExciterEngine::Targets ExciterEngine::targetsOf (const ExciterSettings& settings) const noexcept
{
    Targets t;

    for (int s = 0; s < numSections; ++s)
    {
        const auto& in = settings.sections[(size_t) s];
        const auto& range = ranges[(size_t) s];
        auto& out = t.sections[(size_t) s];

        const auto [lowEffective, highEffective] = effectiveSourceRange (in.low, in.high, s == air, sampleRate);
        out.lowIndex = frequencyToIndex (lowEffective);
        out.highIndex = frequencyToIndex (highEffective);

        const auto tone = std::isfinite (in.tone) ? std::clamp (in.tone / 100.0f, 0.0f, 1.0f) : 0.0f;
        // The cap matters for the air section at lower rates: at 44.1 kHz the top is about 18963
        // Hz instead of 20000 Hz, while at 48 kHz the full 20000 Hz applies.
        const auto toneTop = s == air ? std::min ((float) (0.43 * sampleRate), range.toneTop) : range.toneTop;
        const auto base = frequencyToIndex (range.toneBase);
        // Tone moves along the logarithmic axis, so 50 % is the geometric middle: about 548 Hz for
        // the bottom section's 200 to 1500 Hz.
        out.toneIndex = base + tone * (frequencyToIndex (toneTop) - base);

        const auto drive = std::isfinite (in.drive) ? std::clamp (in.drive, 0.0f, 24.0f) : 0.0f;
        out.driveGain = gainForDecibels (drive);
        // Drive sets both the gain into the curve and the share of residual kept. At 12 dB the
        // gain is about 3.98 and the amount 0.5; at 0 dB the section adds nothing.
        out.driveAmount = drive / 24.0f;
        out.style = in.style >= 0.5f ? 1.0f : 0.0f;
        // A disabled section is expressed as amount 0, so enabling and disabling fade through the
        // amount's smoothing.
        out.amount = in.enable >= 0.5f && std::isfinite (in.amount) ? std::clamp (in.amount / 100.0f, 0.0f, 1.0f) : 0.0f;

        t.audition[(size_t) s] = in.audition >= 0.5f;
    }

    t.anyAudition = t.audition[bottom] || t.audition[air];
    t.mix = std::isfinite (settings.mix) ? std::clamp (settings.mix / 100.0f, 0.0f, 1.0f) : 1.0f;
    t.outputGain = gainForDecibels (std::isfinite (settings.output) ? std::clamp (settings.output, -24.0f, 12.0f) : 0.0f);
    t.bypass = settings.bypass ? 1.0f : 0.0f;
    return t;
}

void ExciterEngine::snapTo (const Targets& t) noexcept
{
    current = t.sections;
    mix = t.mix;
    outputGain = t.outputGain;
    bypass = t.bypass;
    // Auditioning either section mutes the dry signal and gives auditioned sections weight 1 and
    // the other 0, leaving Mix out. Otherwise dry stays at 1 and both sections take Mix as their
    // weight. isResting and smooth repeat these rules and have to change with them.
    dryWeight = t.anyAudition ? 0.0f : 1.0f;
    bottomWeight = t.anyAudition ? (t.audition[bottom] ? 1.0f : 0.0f) : t.mix;
    airWeight = t.anyAudition ? (t.audition[air] ? 1.0f : 0.0f) : t.mix;
}

// True once every smoothed value equals its target exactly. A new smoothed control has to be
// compared here as well, or takeSubBlock would stop smoothing before that control has arrived.
bool ExciterEngine::isResting (const Targets& t) const noexcept
{
    const auto same = [] (const SectionControl& a, const SectionControl& b) {
        return a.lowIndex == b.lowIndex && a.highIndex == b.highIndex && a.toneIndex == b.toneIndex && a.driveGain == b.driveGain
            && a.driveAmount == b.driveAmount && a.style == b.style && a.amount == b.amount;
    };

    return same (current[bottom], t.sections[bottom]) && same (current[air], t.sections[air]) && mix == t.mix
        && outputGain == t.outputGain && bypass == t.bypass && dryWeight == (t.anyAudition ? 0.0f : 1.0f)
        && bottomWeight == (t.anyAudition ? (t.audition[bottom] ? 1.0f : 0.0f) : t.mix)
        && airWeight == (t.anyAudition ? (t.audition[air] ? 1.0f : 0.0f) : t.mix);
}

void ExciterEngine::smooth (const Targets& t) noexcept
{
    smoothTowards (mix, t.mix, slowCoefficient);
    smoothTowards (outputGain, t.outputGain, slowCoefficient);
    smoothTowards (bypass, t.bypass, fastCoefficient);
    smoothTowards (dryWeight, t.anyAudition ? 0.0f : 1.0f, fastCoefficient);
    // Outside audition the section weights follow the already smoothed mix rather than its target,
    // so mix has to be stepped before them. They come to rest only after mix has.
    smoothTowards (bottomWeight, t.anyAudition ? (t.audition[bottom] ? 1.0f : 0.0f) : mix, fastCoefficient);
    smoothTowards (airWeight, t.anyAudition ? (t.audition[air] ? 1.0f : 0.0f) : mix, fastCoefficient);

    for (size_t s = 0; s < (size_t) numSections; ++s)
    {
        auto& c = current[s];
        const auto& target = t.sections[s];
        smoothTowards (c.lowIndex, target.lowIndex, slowCoefficient);
        smoothTowards (c.highIndex, target.highIndex, slowCoefficient);
        smoothTowards (c.toneIndex, target.toneIndex, slowCoefficient);
        smoothTowards (c.driveGain, target.driveGain, slowCoefficient);
        smoothTowards (c.driveAmount, target.driveAmount, slowCoefficient);
        smoothTowards (c.style, target.style, fastCoefficient);
        smoothTowards (c.amount, target.amount, fastCoefficient);
    }
}

void ExciterEngine::process (float* const* channels, int numChannels, int numSamples, const ExciterSettings& settings,
                             ExciterBus& bus) noexcept
{
    if (! oversampler.isPrepared())
        return;

    const auto channelCount = std::clamp (numChannels, 0, 2);
    const auto targets = targetsOf (settings);

    if (firstBlock)
    {
        snapTo (targets);
        firstBlock = false;
    }

    // Peaks are gathered locally over the whole block and merged once at the end, so the shared
    // atomics are not touched for each sample.
    std::array<float, 4> peaks {};
    const auto pushFrames = bus.editorOpen.load();
    const juce::dsp::AudioBlock<float> workBlock (work);

    // Work, records and frames hold maxChunk samples, so longer blocks are split: 600 samples run
    // as 256, 256 and 88.
    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const auto count = std::min (maxChunk, numSamples - start);
        // Rest is tested again for each sub-block, so a long block can change to the cheaper path
        // as soon as the controls have settled.
        takeSubBlock (channels, channelCount, start, count, targets, isResting (targets));

        // A view of the work buffer's first count samples. takeSubBlock has filled it with the
        // bands, and after downsample it holds the residuals that writeSubBlock reads.
        const auto base = workBlock.getSubBlock (0, (size_t) count);
        const auto high = oversampler.upsample (base);
        shapeSubBlock (high, count);
        oversampler.downsample (base);

        writeSubBlock (channels, channelCount, start, count, peaks, bus, pushFrames);
    }

    bus.sampleRate.store ((float) sampleRate);

    for (size_t i = 0; i < peaks.size(); ++i)
        mergePeak (bus.peaks[i], peaks[i]);
}

void ExciterEngine::takeSubBlock (float* const* channels, int channelCount, int start, int count, const Targets& targets,
                                  bool resting) noexcept
{
    std::array<float, numLanes> lowLanes {}, highLanes {};

    const auto designBands = [&]
    {
        lowLanes = perLane ({ coefficientAt (current[bottom].lowIndex), coefficientAt (current[air].lowIndex) });
        highLanes = perLane ({ coefficientAt (current[bottom].highIndex), coefficientAt (current[air].highIndex) });
    };

    // At rest the coefficients cannot change within the sub-block, so one calculation serves it.
    // Otherwise they are worked out again after every smoothing step.
    if (resting)
        designBands();

    std::array<float*, 4> band {};
    for (int k = 0; k < 4; ++k)
        band[(size_t) k] = work.getWritePointer (k);

    for (int n = 0; n < count; ++n)
    {
        if (! resting)
        {
            smooth (targets);
            designBands();
        }

        // The output is computed only after the whole sub-block has been taken, when current
        // already holds the values of its last sample. The record keeps the ones that belong to
        // this sample.
        auto& record = records[(size_t) n];
        record.sections = current;
        record.dryWeight = dryWeight;
        record.bottomWeight = bottomWeight;
        record.airWeight = airWeight;
        record.outputGain = outputGain;
        record.bypass = bypass;

        // A channel that is not there is fed as 0, so a mono signal still runs through four lanes
        // with the right-hand ones silent.
        for (int c = 0; c < 2; ++c)
            record.input[(size_t) c] = c < channelCount ? Frame::guardSample (channels[c][start + n], inputLimit) : 0.0f;

        const auto [xL, xR] = record.input;
        auto& z = filterState.stage;

       #if FRAME_SIMD_X86
        const auto gLow = load (lowLanes), gHigh = load (highLanes);
        auto z0 = load (z[0]), z1 = load (z[1]), z2 = load (z[2]), z3 = load (z[3]);
        // Two high-pass steps at the low edge and two low-pass steps at the high edge make up the
        // band. The states z0 to z3 are written back below, so the next sample continues from
        // them.
        auto y = highpassLanes (_mm_setr_ps (xL, xR, xL, xR), gLow, z0);
        y = highpassLanes (y, gLow, z1);
        y = lowpassLanes (y, gHigh, z2);
        y = lowpassLanes (y, gHigh, z3);
        _mm_storeu_ps (z[0].data(), z0);
        _mm_storeu_ps (z[1].data(), z1);
        _mm_storeu_ps (z[2].data(), z2);
        _mm_storeu_ps (z[3].data(), z3);

        // _mm_store_ps requires a 16-byte aligned address.
        alignas (16) float lanes[numLanes];
        _mm_store_ps (lanes, y);
       #else
        float lanes[numLanes];

        for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        {
            auto y = highpassStep (lane % 2 == 0 ? xL : xR, lowLanes[lane], z[0][lane]);
            y = highpassStep (y, lowLanes[lane], z[1][lane]);
            y = lowpassStep (y, highLanes[lane], z[2][lane]);
            lanes[lane] = lowpassStep (y, highLanes[lane], z[3][lane]);
        }
       #endif

        for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
            band[lane][n] = lanes[lane];

        for (int c = 0; c < channelCount; ++c)
        {
            auto& line = dryDelay[(size_t) c];
            // The sample is written before the delayed one is read, so a latency of 0 returns the
            // current input. Adding dryRingSize keeps the index from going negative: position 10
            // with a latency of 60 reads 462.
            line[(size_t) dryWriteIndex] = record.input[(size_t) c];
            record.dry[(size_t) c] = line[(size_t) ((dryWriteIndex - latency + dryRingSize) % dryRingSize)];
        }

        dryWriteIndex = (dryWriteIndex + 1) % dryRingSize;
    }
}

void ExciterEngine::shapeSubBlock (const juce::dsp::AudioBlock<float>& high, int count) noexcept
{
    for (size_t c = 0; c < 2; ++c)
    {
        // Channels are numbered 2 x section + channel, as in work. Each is overwritten in place,
        // which is what the following downsample call relies on.
        residualOf<bottom> (high.getChannelPointer (2 * bottom + c), count, records.data());
        residualOf<air> (high.getChannelPointer (2 * air + c), count, records.data());
    }
}

void ExciterEngine::writeSubBlock (float* const* channels, int channelCount, int start, int count, std::array<float, 4>& peaks,
                                   ExciterBus& bus, bool pushFrames) noexcept
{
    // The residual high-pass corner is fixed, so its coefficients are fetched once; the tone
    // coefficients follow each sample's record.
    const auto residualLanes = perLane (residualCoefficient);
    std::array<const float*, numLanes> residuals {};

    for (int k = 0; k < numLanes; ++k)
        residuals[(size_t) k] = work.getReadPointer (k);

    auto& z = filterState.stage;

    for (int n = 0; n < count; ++n)
    {
        const auto& record = records[(size_t) n];
        auto& frame = frames[(size_t) n];
        const auto toneLanes = perLane ({ coefficientAt (record.sections[bottom].toneIndex), coefficientAt (record.sections[air].toneIndex) });

        // The residuals of both sections and channels through their fixed high-pass and tone low-pass.
       #if FRAME_SIMD_X86
        const auto gResidual = load (residualLanes), gTone = load (toneLanes);
        // Stages 4 to 7 belong to this step and 0 to 3 to takeSubBlock, so the two passes over the
        // sub-block do not disturb each other's states.
        auto z4 = load (z[4]), z5 = load (z[5]), z6 = load (z[6]), z7 = load (z[7]);
        auto r = _mm_setr_ps (residuals[0][n], residuals[1][n], residuals[2][n], residuals[3][n]);
        r = highpassLanes (r, gResidual, z4);
        r = highpassLanes (r, gResidual, z5);
        r = lowpassLanes (r, gTone, z6);
        r = lowpassLanes (r, gTone, z7);
        _mm_storeu_ps (z[4].data(), z4);
        _mm_storeu_ps (z[5].data(), z5);
        _mm_storeu_ps (z[6].data(), z6);
        _mm_storeu_ps (z[7].data(), z7);

        alignas (16) float filtered[numLanes];
        _mm_store_ps (filtered, r);
       #else
        float filtered[numLanes];

        for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
        {
            auto r = highpassStep (residuals[lane][n], residualLanes[lane], z[4][lane]);
            r = highpassStep (r, residualLanes[lane], z[5][lane]);
            r = lowpassStep (r, toneLanes[lane], z[6][lane]);
            filtered[lane] = lowpassStep (r, toneLanes[lane], z[7][lane]);
        }
       #endif

        for (int c = 0; c < channelCount; ++c)
        {
            std::array<float, numSections> added {};

            for (size_t s = 0; s < (size_t) numSections; ++s)
            {
                const auto& control = record.sections[s];
                const auto r = filtered[2 * s + (size_t) c];
                // The filters above run even when a section is silent, so their states are current
                // when it fades in. With amount 0.5, a filtered residual of 0.1 and the bottom
                // gain of 2, the added signal is 0.1.
                added[s] = control.amount == 0.0f || control.driveAmount == 0.0f ? 0.0f : control.amount * r * ranges[s].addedGain;
                // Taken before the weights and output gain, so these peaks do not depend on Mix,
                // Output or Bypass. Index s relies on the bus listing bottom first and air second.
                peaks[s] = std::max (peaks[s], std::abs (added[s]));
            }

            const auto dry = record.dry[(size_t) c];
            const auto wet = (dry * record.dryWeight + added[bottom] * record.bottomWeight + added[air] * record.airWeight) * record.outputGain;
            // Full bypass returns the delayed dry sample itself, without rounding from the
            // crossfade. In between the two are blended: at 0.25 the result is three quarters wet
            // and one quarter dry.
            const auto out = Frame::finiteOrZero (record.bypass == 1.0f ? dry : wet + (dry - wet) * record.bypass);

            // Overwriting the caller's buffer is possible here because takeSubBlock has already
            // copied this sub-block's input into the records and the delay line.
            channels[c][start + n] = out;
            peaks[2 + (size_t) c] = std::max (peaks[2 + (size_t) c], std::abs (out));

            frame[(size_t) (inputLeft + c)] = dry;
            frame[(size_t) (outputLeft + c)] = out;
            frame[(size_t) (bottomAddedLeft + c)] = added[bottom];
            frame[(size_t) (airAddedLeft + c)] = added[air];
        }

        // Depends on FrameField placing each right value directly after its left one.
        if (channelCount == 1)
            for (const auto left : { inputLeft, outputLeft, bottomAddedLeft, airAddedLeft })
                frame[(size_t) left + 1] = frame[(size_t) left];
    }

    // With no channels the loop above writes nothing into frames, so pushing them would publish
    // values from an earlier sub-block.
    if (pushFrames && channelCount > 0)
        bus.frames.pushBlock (count, [this] (int i, ExciterBus::ExciterFrame& slot) { slot = frames[(size_t) i]; });
}

} // namespace Glintforge
