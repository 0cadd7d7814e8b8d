/*
 * Raises each channel to four times its rate through two interpolating filters, and brings the
 * result back down through two decimating ones. Preparation designs the four filters, computes the
 * plain delay that makes the round trip a whole number of base-rate samples, sizes the buffers and
 * picks the filter routines. Upsampling writes behind the kept history, filters from base to
 * double to quadruple rate, and returns a view of the internal high-rate buffer. Downsampling
 * reads that same buffer, splits it into even and odd samples per stage and filters twice. Both
 * directions share the scratch buffer and keep their histories per channel, so each upsample
 * should be followed by one downsample of the same length.
 */
#include "frame/dsp/Oversampler4x.h"
#include "frame/dsp/SimdOps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// There is no AVX2 build: with fused multiply-adds the levels would no longer round alike.

namespace Frame
{

namespace
{
    /** Outputs per group; blocks are computed in whole groups so that every output sample is the
        same arithmetic whatever the block size and register width. */
    constexpr int groupSize = 8;
    // Four groups make 32 outputs per wide pass. A count of 40 therefore takes one wide pass and
    // then one single group of eight.
    constexpr int groupsPerPass = 4;

    // Rounds up to a multiple of eight: 5 gives 8, 8 stays 8, 9 gives 16 and 0 stays 0. The
    // kernels step by whole groups, so a count that is not a multiple would make them write past
    // it.
    int roundedToGroups (int count) noexcept
    {
        return (count + groupSize - 1) / groupSize * groupSize;
    }

    /** The symmetric half-band sum for one pass of Groups groups. Each output accumulates its
        pairs in ascending order starting from zero, then adds half its centre sample: the order
        of JUCE's own loops, so results match juce::dsp::Oversampling's filters bit for bit. It is
        a macro so that each register width gets its own copy and only the AVX copy is compiled
        for AVX. */
   #define FRAME_HALF_BAND_KERNEL(Ops)                                                                          \
    template <bool WithCentre, int Groups>                                                                      \
    inline void halfBandPass##Ops (const float* x, const float* centre, float* out,                             \
                                   const float* pairs, int numPairs, int span) noexcept                         \
    {                                                                                                           \
        using V = Ops::Vector;                                                                                  \
        constexpr int vectors = Groups * groupSize / Ops::width;                                                \
        V acc[vectors];                                                                                         \
                                                                                                                \
        for (int v = 0; v < vectors; ++v)                                                                       \
            acc[v] = Ops::zero();                                                                               \
                                                                                                                \
        const auto* older = x - span;                                                                           \
                                                                                                                \
        for (int i = 0; i < numPairs; ++i)                                                                      \
        {                                                                                                       \
            const auto c = Ops::broadcast (pairs + i);                                                          \
                                                                                                                \
            for (int v = 0; v < vectors; ++v)                                                                   \
            {                                                                                                   \
                const auto sum = Ops::add (Ops::load (x + v * Ops::width - i), Ops::load (older + v * Ops::width + i)); \
                acc[v] = Ops::add (acc[v], Ops::mul (c, sum));                                                  \
            }                                                                                                   \
        }                                                                                                       \
                                                                                                                \
        if constexpr (WithCentre)                                                                               \
        {                                                                                                       \
            const auto half = Ops::set (0.5f);                                                                  \
            for (int v = 0; v < vectors; ++v)                                                                   \
                acc[v] = Ops::add (acc[v], Ops::mul (Ops::load (centre + v * Ops::width), half));               \
        }                                                                                                       \
                                                                                                                \
        for (int v = 0; v < vectors; ++v)                                                                       \
            Ops::store (out + v * Ops::width, acc[v]);                                                          \
    }                                                                                                           \
                                                                                                                \
    template <bool WithCentre>                                                                                  \
    void halfBand##Ops (const float* x, const float* centre, float* out, int count,                             \
                        const float* pairs, int numPairs, int span) noexcept                                    \
    {                                                                                                           \
        constexpr int wide = groupsPerPass * groupSize;                                                         \
        int m = 0;                                                                                              \
                                                                                                                \
        for (; m + wide <= count; m += wide)                                                                    \
            halfBandPass##Ops<WithCentre, groupsPerPass> (x + m, WithCentre ? centre + m : nullptr, out + m,    \
                                                          pairs, numPairs, span);                               \
                                                                                                                \
        for (; m < count; m += groupSize)                                                                       \
            halfBandPass##Ops<WithCentre, 1> (x + m, WithCentre ? centre + m : nullptr, out + m,                \
                                              pairs, numPairs, span);                                           \
    }

    using PlainOps = SimdOps::Plain;

    // The macro pastes its argument into function names, which needs a single identifier; that is
    // why each operation set gets a local alias first.
    FRAME_HALF_BAND_KERNEL (PlainOps)

   #if FRAME_SIMD_X86
    using SseOps = SimdOps::Sse2;

    // The same two templates again under names ending in SseOps, so the builds can exist side by
    // side and be chosen at run time.
    FRAME_HALF_BAND_KERNEL (SseOps)
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX

    using AvxOps = SimdOps::Avx;

    // This expansion must stay between the AVX markers. Its functions are reached only through the
    // pointer that prepare selects, so a processor without AVX does not run them. An AVX2 machine
    // uses this build as well.
    FRAME_HALF_BAND_KERNEL (AvxOps)

    FRAME_SIMD_END_AVX
   #endif

   #undef FRAME_HALF_BAND_KERNEL

    /** JUCE's half-band equiripple design, checked for the shape the polyphase filters rely on.
        The pairs carry gain (2 for interpolation, which fills every other sample with zeros). */
    template <typename HalfBand>
    HalfBand designHalfBand (float transitionWidth, float stopbandDb, float gain)
    {
        const auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);

        // The taps are copied because the raw pointer belongs to the coefficient object, which is
        // local to this function.
        HalfBand filter;
        const auto* raw = coefficients->getRawCoefficients();
        filter.taps.assign (raw, raw + coefficients->coefficients.size());

        const auto size = (int) filter.taps.size();
        // A half-band filter here has 4n + 3 taps. Seven taps give n = 1 and centre 3, with
        // nonzero taps at 0, 2, 3, 4 and 6.
        filter.n = (size - 3) / 4;

        // The size tests come first so that the centre tap is read only when it exists. The value
        // must be exactly 0.5 because the kernel and filterUp have that factor built in.
        auto isHalfBand = size >= 3 && size % 4 == 3 && filter.taps[(size_t) filter.centre()] == 0.5f;

        for (int k = 0; isHalfBand && k < size; ++k)
        {
            // Exact equality is needed: the kernel adds two mirrored samples and multiplies them
            // once, so both taps must be the same number. Odd taps other than the centre are never
            // multiplied at all and so must be exactly zero.
            isHalfBand = filter.taps[(size_t) k] == filter.taps[(size_t) (size - 1 - k)];

            if (k % 2 == 1 && k != filter.centre())
                isHalfBand = isHalfBand && filter.taps[(size_t) k] == 0.0f;
        }

        // Going on with another shape would drop or alter taps silently, so preparation fails
        // instead.
        if (! isHalfBand)
            throw std::runtime_error ("JUCE's half-band design no longer has the half-band shape");

        // This gives n + 1 pairs. For seven taps they are taps 0 and 2, standing also for 6 and 4.
        // The gain goes into the pairs alone; the centre path has its own fixed factor.
        for (int i = 0; i <= filter.n; ++i)
            filter.pairs.push_back (gain * filter.taps[(size_t) (2 * i)]);

        return filter;
    }

    // Brings the newest history samples to the front for the next block. With a history of 5 and a
    // block of 3, the buffer holds 8 samples and elements 3 to 7 move to 0 to 4. The ranges may
    // overlap, which a forward copy allows because the destination starts earlier; advance must be
    // positive, and the callers skip empty blocks.
    void moveHistory (std::vector<float>& buffer, int history, int advance) noexcept
    {
        std::copy (buffer.begin() + advance, buffer.begin() + advance + history, buffer.begin());
    }
}

void Oversampler4x::prepare (int maxBlock, int numChannels, Simd::Level level)
{
    // Emptying the channels first makes isPrepared false, so an exception further down leaves the
    // object unprepared. They are filled again only once everything that can throw is done.
    channels.clear();
    highPointers.clear();

    // The settings juce::dsp::Oversampling gives its FIR stages at maximum quality: transition
    // widths 0.10 (up) and 0.12 (down), halved for the first stage, and stopbands of -90 and
    // -75 dB, 10 dB less demanding per later stage.
    for (size_t s = 0; s < stages.size(); ++s)
    {
        const auto first = s == 0;
        // Stage 0 thus gets width 0.05 at -90 dB and stage 1 width 0.10 at -80 dB. Gain 2 makes up
        // for the inserted zeros.
        stages[s].up = designHalfBand<HalfBand> (0.10f * (first ? 0.5f : 1.0f), -90.0f + 10.0f * (float) s, 2.0f);
        stages[s].down = designHalfBand<HalfBand> (0.12f * (first ? 0.5f : 1.0f), -75.0f + 10.0f * (float) s, 1.0f);
    }

    // The whole latency as JUCE reports it with integer latency: the stages' delays in base-rate
    // samples, plus the fraction that tops them up (a whole sample more when that fraction would
    // be below 0.618).
    const auto& s0 = stages[0];
    const auto& s1 = stages[1];
    // A symmetric filter delays by half its length less one, which is its centre index. Stage 0
    // runs at twice the base rate and stage 1 at four times, hence the divisions by 2 and 4.
    const auto filterDelay = (float) (s0.up.taps.size() + s0.down.taps.size() - 2) * 0.5f / 2.0f
                           + (float) (s1.up.taps.size() + s1.down.taps.size() - 2) * 0.5f / 4.0f;
    // A delay of 59.5 gives a fraction of 0.5, which is below 0.618 and becomes 1.5, so the
    // latency is 61. A delay that is already whole gives 1 here and is set to 0 next.
    auto fraction = 1.0f - (filterDelay - std::floor (filterDelay));

    if (juce::approximatelyEqual (fraction, 1.0f))
        fraction = 0.0f;
    else if (fraction < 0.618f)
        fraction += 1.0f;

    // Rounding rather than truncating keeps a tiny float error in the sum from losing a whole
    // sample.
    latency = (int) std::lround (filterDelay + fraction);

    // The filters' delays in high-rate samples; the rest is made up by plain delay there.
    const auto highRateDelay = 2 * s0.up.centre() + s1.up.centre() + s1.down.centre() + 2 * s0.down.centre();
    // Counted in integers, one stage 0 sample is two high-rate samples. With 59.5 base-rate
    // samples of filter delay this is 4 x 61 - 238 = 6.
    const auto missing = factor * latency - highRateDelay;

    if (missing < 0 || missing % 2 != 0)
        throw std::runtime_error ("the oversampler's delay cannot be made whole");

    // The delay is applied to even and odd samples together, so six high-rate samples become three
    // pairs. This is why an odd remainder is refused above.
    padding = missing / 2;
    maxBlockSize = std::max (1, maxBlock);
    // At least one channel is made, since isPrepared judges by the channel list being non-empty.
    const auto count = std::max (1, numChannels);

    // The oldest sample a pair sum reads lies centre() samples back, so that is the history each
    // pair input needs.
    baseHistory = s0.up.centre();
    twiceHistory = s1.up.centre();
    highEvenHistory = s1.down.centre() + padding;
    // The centre sample of a decimator lies n + 1 odd samples back, which is all the history the
    // odd stream needs, plus the padding.
    highOddHistory = s1.down.n + 1 + padding;
    twiceEvenHistory = s0.down.centre();
    twiceOddHistory = s0.down.n + 1;

    // The extra group covers the rounding of a block to whole groups of eight: the kernel then
    // reads, and in scratch also writes, up to seven samples past the block.
    const auto room = [this] (int history, int rate) { return (size_t) (history + rate * maxBlockSize + groupSize); };

    std::vector<Channel> newChannels ((size_t) count);

    for (auto& c : newChannels)
    {
        c.base.resize (room (baseHistory, 1));
        c.twice.resize (room (twiceHistory, 2));
        c.high.resize (room (0, 4));
        c.highEven.resize (room (highEvenHistory, 2));
        c.highOdd.resize (room (highOddHistory, 2));
        c.twiceEven.resize (room (twiceEvenHistory, 1));
        c.twiceOdd.resize (room (twiceOddHistory, 1));
    }

    std::vector<float*> newPointers;
    // The pointers stay valid when the channel vector is moved into the member below, because the
    // move keeps each buffer where it is.
    for (auto& c : newChannels)
        newPointers.push_back (c.high.data());

    scratch.assign (room (0, 2), 0.0f);

    // Interpolation uses the kernel without a centre term, since its odd outputs are plain copies.
    // Decimation adds the centre to every output.
    Simd::Kernels<Kernel> up { halfBandPlainOps<false> }, down { halfBandPlainOps<true> };
   #if FRAME_SIMD_X86
    up.sse2 = halfBandSseOps<false>;
    down.sse2 = halfBandSseOps<true>;
   #endif
   #if FRAME_SIMD_AVX
    up.avx = halfBandAvxOps<false>;
    down.avx = halfBandAvxOps<true>;
   #endif

    // Never above what this machine runs, whatever was asked.
    const auto usable = std::min (level, Simd::bestLevel());
    upKernel = up.pick (usable);
    downKernel = down.pick (usable);
    // A build that was not compiled in stays null and cannot equal the chosen pointer, so this
    // reports what really runs. A request for AVX2 reports AVX.
    kernelLevel = upKernel == up.avx ? Simd::Level::avx : upKernel == up.sse2 ? Simd::Level::sse2 : Simd::Level::plain;

    channels = std::move (newChannels);
    highPointers = std::move (newPointers);
    reset();
}

void Oversampler4x::reset() noexcept
{
    // Scratch needs no clearing, since each use writes it before reading it.
    for (auto& c : channels)
        for (auto* buffer : { &c.base, &c.twice, &c.high, &c.highEven, &c.highOdd, &c.twiceEven, &c.twiceOdd })
            std::fill (buffer->begin(), buffer->end(), 0.0f);
}

// Doubles the rate: count inputs give 2 x count outputs. The input must have centre() samples of
// history before it, and count may be at most twice the prepared block, the size of scratch.
void Oversampler4x::filterUp (const HalfBand& filter, const float* input, int count, float* output) noexcept
{
    // The sums go to scratch because they are produced in whole groups and must still be
    // interleaved; the surplus beyond count is ignored.
    upKernel (input, nullptr, scratch.data(), roundedToGroups (count), filter.pairs.data(), filter.n + 1, filter.centre());

    // The odd outputs fall on the centre tap alone: the input n samples back, times 2 x 0.5.
    const auto* centre = input - filter.n;

    // With n = 1 the centre tap is 3, so output 1 looks back to position -2 of the zero-filled
    // signal, which is input sample -1, or centre[0].
    for (int m = 0; m < count; ++m)
    {
        output[2 * m] = scratch[(size_t) m];
        output[2 * m + 1] = centre[m];
    }
}

// Halves the rate by summing the even samples in pairs and adding half of the centre sample. The
// output must have room for count rounded up to eight, so callers pass scratch and not the
// caller's own block.
void Oversampler4x::filterDown (const HalfBand& filter, const float* even, const float* centre, int count, float* output) noexcept
{
    downKernel (even, centre, output, roundedToGroups (count), filter.pairs.data(), filter.n + 1, filter.centre());
}

juce::dsp::AudioBlock<float> Oversampler4x::upsample (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    if (! isPrepared())
        return {};

    const auto numChannels = std::min ((int) input.getNumChannels(), getNumChannels());
    jassert ((int) input.getNumSamples() <= maxBlockSize);
    // A longer block stops a debug build at the assertion; otherwise only its first maxBlockSize
    // samples are taken.
    const auto n = std::min ((int) input.getNumSamples(), maxBlockSize);

    for (int ch = 0; ch < numChannels && n > 0; ++ch)
    {
        auto& c = channels[(size_t) ch];
        const auto* source = input.getChannelPointer ((size_t) ch);
        std::copy (source, source + n, c.base.begin() + baseHistory);

        // The result lands directly behind the second stage's history and so serves as its input
        // without another copy. Filtering must come before the history moves, which overwrites the
        // oldest samples it reads.
        filterUp (stages[0].up, c.base.data() + baseHistory, n, c.twice.data() + twiceHistory);
        moveHistory (c.base, baseHistory, n);

        filterUp (stages[1].up, c.twice.data() + twiceHistory, 2 * n, c.high.data());
        moveHistory (c.twice, twiceHistory, 2 * n);
    }

    // The view refers to the buffers allocated by prepare, so changes made through it are what
    // downsample reads.
    return { highPointers.data(), (size_t) numChannels, 0, (size_t) (factor * n) };
}

void Oversampler4x::downsample (const juce::dsp::AudioBlock<float>& output) noexcept
{
    if (! isPrepared())
        return;

    // Output channels beyond the prepared count are left untouched.
    const auto numChannels = std::min ((int) output.getNumChannels(), getNumChannels());
    jassert ((int) output.getNumSamples() <= maxBlockSize);
    const auto n = std::min ((int) output.getNumSamples(), maxBlockSize);
    const auto& s0 = stages[0].down;
    const auto& s1 = stages[1].down;

    for (int ch = 0; ch < numChannels && n > 0; ++ch)
    {
        auto& c = channels[(size_t) ch];

        // The second stage sees its input `padding` pairs late: that is the delay that makes the
        // round trip whole.
        for (int m = 0; m < 2 * n; ++m)
        {
            // Decimation keeps every other result, so the filter can work on the even and odd
            // samples as separate half-rate streams. Both are written behind their own history.
            c.highEven[(size_t) (highEvenHistory + m)] = c.high[(size_t) (2 * m)];
            c.highOdd[(size_t) (highOddHistory + m)] = c.high[(size_t) (2 * m + 1)];
        }

        // Output m needs the centre sample at 2m - 2n - 1, which the odd stream holds at index m -
        // n - 1; hence the extra step back by n + 1. For n = 1 and m = 0 that is sample -3, odd
        // index -2. Both pointers step back by the same padding, so the streams stay aligned.
        filterDown (s1, c.highEven.data() + highEvenHistory - padding, c.highOdd.data() + highOddHistory - padding - (s1.n + 1),
                    2 * n, scratch.data());
        moveHistory (c.highEven, highEvenHistory, 2 * n);
        moveHistory (c.highOdd, highOddHistory, 2 * n);

        for (int m = 0; m < n; ++m)
        {
            // The double-rate result is split out of scratch before the next filter runs, because
            // that filter writes its output to scratch too.
            c.twiceEven[(size_t) (twiceEvenHistory + m)] = scratch[(size_t) (2 * m)];
            c.twiceOdd[(size_t) (twiceOddHistory + m)] = scratch[(size_t) (2 * m + 1)];
        }

        // No padding here: the whole extra delay was already applied at the high rate.
        filterDown (s0, c.twiceEven.data() + twiceEvenHistory, c.twiceOdd.data() + twiceOddHistory - (s0.n + 1), n, scratch.data());
        moveHistory (c.twiceEven, twiceEvenHistory, n);
        moveHistory (c.twiceOdd, twiceOddHistory, n);

        // Only the n valid samples are copied, leaving the rounded-up tail in scratch.
        std::copy (scratch.begin(), scratch.begin() + n, output.getChannelPointer ((size_t) ch));
    }
}

} // namespace Frame
