#include "CabinetConvolver.h"

#include "frame/dsp/SimdOps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tubevane
{

namespace
{
    /** The dot product of the 64 reversed head taps with the last 64 inputs. */
    inline float headSum (const float* taps, const float* inputs) noexcept
    {
       #if FRAME_SIMD_X86
        auto a = _mm_setzero_ps(), b = _mm_setzero_ps(), c = _mm_setzero_ps(), d = _mm_setzero_ps();

        for (int k = 0; k < CabinetConvolver::blockSize; k += 16)
        {
            a = _mm_add_ps (a, _mm_mul_ps (_mm_load_ps (taps + k), _mm_loadu_ps (inputs + k)));
            b = _mm_add_ps (b, _mm_mul_ps (_mm_load_ps (taps + k + 4), _mm_loadu_ps (inputs + k + 4)));
            c = _mm_add_ps (c, _mm_mul_ps (_mm_load_ps (taps + k + 8), _mm_loadu_ps (inputs + k + 8)));
            d = _mm_add_ps (d, _mm_mul_ps (_mm_load_ps (taps + k + 12), _mm_loadu_ps (inputs + k + 12)));
        }

        const auto sum = _mm_add_ps (_mm_add_ps (a, b), _mm_add_ps (c, d));
        const auto high = _mm_movehl_ps (sum, sum);
        const auto pair = _mm_add_ps (sum, high);
        return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
       #else
        std::array<float, 4> lanes {};

        for (int k = 0; k < CabinetConvolver::blockSize; k += 4)
            for (int l = 0; l < 4; ++l)
                lanes[(size_t) l] += taps[k + l] * inputs[k + l];

        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
       #endif
    }

    /** sum = (add ? sum : 0) + the products of partitions first .. first + partitions - 1 with the
        delay line's spectra slot, slot - 1, .. (wrapping at slots), over the floats from .. to - 1
        of the spectra's real halves (the imaginary halves lie imaginary floats further). Each group
        of bins keeps its sums in registers over all partitions; the real part of the product sums
        in two halves, so that every build can use its multiply-add. A macro so that each register
        width gets its own copy and only the AVX copies are compiled for AVX. */
   #define TUBEVANE_SPECTRUM_KERNEL(Ops)                                                                     \
    void spectrumProducts##Ops (float* sum, const float* inputs, const float* responses, int spectrumFloats, int imaginary, \
                                int slot, int slots, int partitions, int from, int to, bool add) noexcept     \
    {                                                                                                        \
        for (int b = from; b < to; b += Ops::width)                                                          \
        {                                                                                                    \
            auto re = add ? Ops::load (sum + b) : Ops::zero(), reNegative = Ops::zero();                     \
            auto im = add ? Ops::load (sum + imaginary + b) : Ops::zero();                                   \
            auto s = slot;                                                                                   \
                                                                                                             \
            for (int j = 0; j < partitions; ++j)                                                             \
            {                                                                                                \
                const auto* x = inputs + (size_t) s * (size_t) spectrumFloats + b;                           \
                const auto* h = responses + (size_t) j * (size_t) spectrumFloats + b;                        \
                const auto xr = Ops::load (x), xi = Ops::load (x + imaginary);                               \
                const auto hr = Ops::load (h), hi = Ops::load (h + imaginary);                               \
                re = Ops::multiplyAdd (xr, hr, re);                                                          \
                reNegative = Ops::multiplyAdd (xi, hi, reNegative);                                          \
                im = Ops::multiplyAdd (xr, hi, im);                                                          \
                im = Ops::multiplyAdd (xi, hr, im);                                                          \
                s = s == 0 ? slots - 1 : s - 1;                                                              \
            }                                                                                                \
                                                                                                             \
            Ops::store (sum + b, Ops::sub (re, reNegative));                                                 \
            Ops::store (sum + imaginary + b, im);                                                            \
        }                                                                                                    \
    }

    using PlainOps = Frame::SimdOps::Plain;
    TUBEVANE_SPECTRUM_KERNEL (PlainOps)

   #if FRAME_SIMD_X86
    using SseOps = Frame::SimdOps::Sse2;
    TUBEVANE_SPECTRUM_KERNEL (SseOps)
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX
    using AvxOps = Frame::SimdOps::Avx;
    TUBEVANE_SPECTRUM_KERNEL (AvxOps)
    FRAME_SIMD_END_AVX

    FRAME_SIMD_BEGIN_AVX2
    using Avx2Ops = Frame::SimdOps::Avx2;
    TUBEVANE_SPECTRUM_KERNEL (Avx2Ops)
    FRAME_SIMD_END_AVX
   #endif

   #undef TUBEVANE_SPECTRUM_KERNEL

    /** Floats per channel and real or imaginary half of a spectrum of a size-tap partition: bins
        0..size, padded to whole vectors of the widest build. */
    constexpr int strideFor (int size) noexcept { return (size + 1 + 7) / 8 * 8; }

    int log2Of (int n) noexcept
    {
        auto order = 0;

        while ((1 << order) < n)
            ++order;

        return order;
    }

    int largestPowerOfTwoUpTo (double x) noexcept
    {
        auto n = 1;

        while (2 * n <= x)
            n *= 2;

        return n;
    }

    /** Cycles per elementary operation of one segment's work, as measured on a current x86 core.
        Writing samples to bit-reversed places costs more the further the transform outgrows the
        first-level cache, and the products cost more once the delay line and the response spectra
        outgrow the second-level cache. */
    struct Costs
    {
        Costs (int size, int count)
        {
            const auto order = log2Of (size);
            scatter = order <= 10 ? 1.0 : order == 11 ? 1.7 : order == 12 ? 2.0 : 2.5;
            const auto spectraBytes = 2.0 * count * 4.0 * strideFor (size) * sizeof (float);
            product = spectraBytes > 1.5e6 ? 1.3 : 0.6;
        }

        double scatter = 1.0; // one value written to its bit-reversed place
        double product = 0.6; // one complex product of one bin of one channel
        static constexpr double butterfly = 0.75;
        static constexpr double split = 2.4; // one bin of one channel out of its transform
        static constexpr double emit = 1.9;  // one output sample of one channel
        static constexpr double pieceOverhead = 30.0; // a piece's dispatch
        static constexpr double tickOverhead = 40.0;  // a segment's look at its pieces every eighth sample
    };

    // A long partition's block of work runs in pieces of about this many cycles, so that it
    // spreads evenly over the block's samples; the butterflies in steps of this span.
    constexpr double cyclesPerPiece = 1024.0;
    constexpr int butterflySpan = 256;
    constexpr int productGroup = 4;

    /** One block's work of a segment's partitions of size taps, in cycles per sample: per
        channel a size-point transform each way (the 2 x size-point real transform), the samples
        and bins moved in and out of them, and the products. */
    double costPerSample (int size, int count) noexcept
    {
        const Costs costs (size, count);
        const auto pairs = size / 2 + 1;
        const auto work = 4.0 * size * costs.scatter + 2.0 * size * log2Of (size) * Costs::butterfly + 4.0 * pairs * Costs::split
                          + count * 2.0 * strideFor (size) * costs.product + 8.0 * pairs * costs.scatter + 2.0 * size * Costs::emit;
        return work * (1.0 + Costs::pieceOverhead / cyclesPerPiece) / size + Costs::tickOverhead / 8.0;
    }

    /** The segment from offset on of partitions of size taps: as many as reach tap 2 x nextSize
        (the next segment's first start), or the end of the response. */
    CabinetConvolver::Segment segmentFrom (int offset, int size, int nextSize, int length) noexcept
    {
        const auto toEnd = (length - offset + size - 1) / size;
        const auto toNext = nextSize > 0 ? std::max (1, (2 * nextSize - offset + size - 1) / size) : toEnd;
        return { size, std::min (toNext, toEnd), offset };
    }
}

std::vector<CabinetConvolver::Segment> CabinetConvolver::planPartitions (int length)
{
    if (length <= blockSize)
        return {};

    // Every set of longer sizes (128 .. 65536 taps, each a segment of its own) is tried; each
    // segment holds as many partitions as reach the next one's start.
    constexpr int longer = 10;
    std::vector<Segment> best;
    auto bestCost = std::numeric_limits<double>::max();

    for (int set = 0; set < (1 << longer); ++set)
    {
        std::vector<int> sizes { blockSize };

        for (int k = 0; k < longer; ++k)
            if ((set >> k) & 1)
                sizes.push_back (blockSize << (k + 1));

        std::vector<Segment> plan;
        auto offset = blockSize;
        auto cost = 0.0;

        for (size_t i = 0; i < sizes.size() && offset < length; ++i)
        {
            const auto segment = segmentFrom (offset, sizes[i], i + 1 < sizes.size() ? sizes[i + 1] : 0, length);
            plan.push_back (segment);
            cost += costPerSample (segment.size, segment.count);
            offset += segment.size * segment.count;
        }

        if (offset >= length && plan.size() == sizes.size() && cost < bestCost)
        {
            bestCost = cost;
            best = std::move (plan);
        }
    }

    return best;
}

float CabinetConvolver::normGainFor (const TV::IR& ir) noexcept
{
    const auto peak = TV::peakMagnitude (ir);
    return std::isfinite (peak) && peak > std::numeric_limits<float>::min() ? 1.0f / peak : 1.0f;
}

CabinetConvolver::Level::Level (const Segment& s)
    : segment (s), fft (log2Of (s.size)), stride (strideFor (s.size))
{
}

CabinetConvolver::CabinetConvolver (const TV::IR& ir, double sampleRate, const TV::StopCheck& shouldStop)
{
    normGain = normGainFor (ir);

    Frame::Simd::Kernels<SpectrumKernel> kernels { spectrumProductsPlainOps };
   #if FRAME_SIMD_X86
    kernels.sse2 = spectrumProductsSseOps;
   #endif
   #if FRAME_SIMD_AVX
    kernels.avx = spectrumProductsAvxOps;
    kernels.avx2 = spectrumProductsAvx2Ops;
   #endif
    spectrumKernel = kernels.pick();

    // A build that is stopped keeps no partitions, so that nothing half built can run.
    const auto stopped = [&] {
        if (! shouldStop || ! shouldStop())
            return false;

        segments.clear();
        levels.clear();
        return true;
    };

    const auto resampled = TV::resampleIr (ir, sampleRate, shouldStop);

    if (stopped())
        return;

    length = (int) resampled[0].size();

    for (size_t c = 0; c < heads.size(); ++c)
        for (int k = 0; k < std::min (length, blockSize); ++k)
            heads[c].taps[(size_t) (blockSize - 1 - k)] = resampled[c][(size_t) k];

    segments = planPartitions (length);
    levels.reserve (segments.size());
    std::int64_t ringNeed = 0;

    for (const auto& segment : segments)
    {
        auto& level = levels.emplace_back (segment);
        const auto spectrumFloats = (size_t) (4 * level.stride);
        level.responses.assign ((size_t) segment.count * spectrumFloats, 0.0f);
        level.inputs.assign ((size_t) segment.count * spectrumFloats, 0.0f);
        level.sum.assign (spectrumFloats, 0.0f);

        for (size_t c = 0; c < 2; ++c)
        {
            level.re[c].assign ((size_t) segment.size, 0.0f);
            level.im[c].assign ((size_t) segment.size, 0.0f);
        }

        for (int j = 0; j < segment.count; ++j)
        {
            if (stopped())
                return;

            // Each channel's taps zero-padded to twice the partition, even ones as the real part.
            const auto first = segment.offset + j * segment.size;
            const auto count = std::min (segment.size, length - first);
            auto* spectrum = level.spectrum (level.responses, j);

            for (size_t c = 0; c < 2; ++c)
            {
                auto& re = level.re[c];
                auto& im = level.im[c];
                std::fill (re.begin(), re.end(), 0.0f);
                std::fill (im.begin(), im.end(), 0.0f);

                for (int k = 0; k < count; ++k)
                    (k % 2 == 0 ? re : im)[(size_t) (k / 2)] = resampled[c][(size_t) (first + k)];

                level.fft.forwardReal (re.data(), im.data(), level.half (spectrum, (int) c));
            }
        }

        if (segment.size > blockSize)
            buildPieces (level);

        // The input ring reaches back over three blocks of a long partition (the two a block's
        // transform takes in and the one arriving while it runs); the tail ring reaches forward
        // to the partition's end.
        ringNeed = std::max ({ ringNeed, (std::int64_t) 3 * segment.size, (std::int64_t) segment.offset + segment.size });
        tailReach = std::max (tailReach, (std::int64_t) segment.offset + (segment.size > blockSize ? 0 : blockSize));
    }

    if (! levels.empty())
    {
        std::int64_t ringSize = 1;

        while (ringSize <= ringNeed)
            ringSize *= 2;

        ringMask = ringSize - 1;

        for (auto* ring : { &inputRing, &tailRing })
            for (auto& channel : *ring)
                channel.assign ((size_t) ringSize, 0.0f);
    }

    reset();
    complete = true;
}

void CabinetConvolver::buildPieces (Level& level)
{
    // Each piece does its part for both channels.
    const Costs costs (level.segment.size, level.segment.count);
    const auto size = level.segment.size;
    const auto span = std::min (butterflySpan, size);
    const auto pairs = size / 2 + 1;
    std::int64_t cost = 0;

    const auto push = [&] (Task task, int from, int to, int partition, double work) {
        level.pieces.push_back ({ task, from, to, partition, cost });
        cost += (std::int64_t) std::ceil (work + Costs::pieceOverhead);
    };

    // Pieces of a power of two elements out of count, each element costing perElement cycles.
    const auto add = [&] (Task task, int count, double perElement) {
        const auto length = largestPowerOfTwoUpTo (cyclesPerPiece / perElement);

        for (int from = 0; from < count; from += length)
            push (task, from, std::min (count, from + length), 0, (std::min (count, from + length) - from) * perElement);
    };

    const auto butterflies = [&] (Task task) {
        const auto parts = size / span;

        for (int step = 0; step < level.fft.getNumButterflySteps (span); ++step)
            push (task, step, step + 1, 0, 2.0 * (step < parts ? log2Of (span) : 1) * (span / 2) * Costs::butterfly);
    };

    // The products run over the real halves of both channels' bins at once, a few partitions at
    // a time over runs of bins of about equal length in whole vectors, so that each piece streams
    // through memory in long runs.
    const auto products = [&] {
        const auto floats = 2 * level.stride;
        const auto runs = std::max (1, (int) std::lround (floats * productGroup * costs.product / cyclesPerPiece));

        for (int run = 0; run < runs; ++run)
        {
            const auto from = floats / 8 * run / runs * 8, to = floats / 8 * (run + 1) / runs * 8;

            for (int first = 0; first < level.segment.count; first += productGroup)
                push (Task::multiply, from, to, first, (to - from) * std::min (productGroup, level.segment.count - first) * costs.product);
        }
    };

    add (Task::gather, size, 4.0 * costs.scatter);
    butterflies (Task::forward);
    add (Task::split, pairs, 4.0 * Costs::split);
    products();
    add (Task::join, pairs, 8.0 * costs.scatter);
    butterflies (Task::inverse);
    add (Task::emit, size, 2.0 * Costs::emit);
    level.totalCost = cost;
}

int CabinetConvolver::getNumPartitions() const noexcept
{
    auto count = 0;

    for (const auto& segment : segments)
        count += segment.count;

    return count;
}

void CabinetConvolver::reset() noexcept
{
    for (auto& head : heads)
        head.ring.fill (0.0f);

    // Only the tail ahead of the clock can hold anything: every sample read is cleared.
    if (! levels.empty())
        for (auto& channel : tailRing)
            for (std::int64_t t = clock; t < clock + std::min (tailReach, ringMask + 1); ++t)
                channel[(size_t) (t & ringMask)] = 0.0f;

    // The delay lines are not cleared: a partition multiplies only spectra from after the reset,
    // and the gathering reads no input from before it.
    for (auto& level : levels)
    {
        std::fill (level.sum.begin(), level.sum.end(), 0.0f);
        level.slot = 0;
        level.filled = 0;
        level.next = level.pieces.size();
    }

    clock = 0;
}

void CabinetConvolver::processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept
{
    const auto position = (size_t) (clock & (blockSize - 1));
    const float inputs[2] { inLeft, inRight };
    float outputs[2] {};

    for (size_t c = 0; c < 2; ++c)
    {
        auto& head = heads[c];
        head.ring[position] = inputs[c];
        head.ring[position + blockSize] = inputs[c];
        outputs[c] = headSum (head.taps.data(), head.ring.data() + position + 1);
    }

    if (! levels.empty())
    {
        const auto at = (size_t) (clock & ringMask);

        for (size_t c = 0; c < 2; ++c)
        {
            inputRing[c][at] = inputs[c];
            outputs[c] += tailRing[c][at];
            tailRing[c][at] = 0.0f;
        }
    }

    outLeft = outputs[0];
    outRight = outputs[1];

    if ((++clock & 7) == 0 && ! levels.empty())
        advance();
}

void CabinetConvolver::advance() noexcept
{
    // The 64-tap partitions: the products of all but the first with older input blocks, an eighth
    // every eight samples; the block's own transforms at its end.
    auto& shortLevel = levels.front();
    const auto position = (int) (clock & (blockSize - 1));
    const auto slice = ((position + blockSize - 1) & (blockSize - 1)) / 8;
    // Input blocks from before the last reset are left out: partition i needs i blocks since.
    const auto older = shortLevel.segment.count - 1;
    const auto from = older * slice / 8 + 1, to = std::min (older * (slice + 1) / 8 + 1, shortLevel.filled + 1);
    multiply (shortLevel, from, to, 0, 2 * shortLevel.stride, true);

    if (position == 0)
        finishShortBlock (shortLevel);

    for (size_t l = 1; l < levels.size(); ++l)
        runPieces (levels[l]);
}

void CabinetConvolver::finishShortBlock (Level& level) noexcept
{
    // The input spectrum goes into the slot the partitions' products of this block already
    // assumed (partition i met the spectrum i blocks back).
    level.filled = std::min (level.filled + 1, level.segment.count);
    level.blockEnd = clock;
    gather (level, 0, blockSize);
    auto* newest = level.spectrum (level.inputs, level.slot);

    for (size_t c = 0; c < 2; ++c)
        level.fft.forwardReal (level.re[c].data(), level.im[c].data(), level.half (newest, (int) c), Frame::Fft::Order::bitReversed);

    multiply (level, 0, 1, 0, 2 * level.stride, true);

    for (size_t c = 0; c < 2; ++c)
        level.fft.inverseReal (level.half (level.sum.data(), (int) c), level.re[c].data(), level.im[c].data(), 1.0f / (float) blockSize);

    emit (level, 0, blockSize);
    std::fill (level.sum.begin(), level.sum.end(), 0.0f);
    level.slot = (level.slot + 1) % level.segment.count;
}

void CabinetConvolver::runPieces (Level& level) noexcept
{
    const auto size = level.segment.size;
    const auto phase = (int) (clock & (size - 1));

    if (phase == 0)
    {
        // A block ended: its work runs over the next block and ends before the first sample of
        // its output is read.
        level.slot = (level.slot + 1) % level.segment.count;
        level.filled = std::min (level.filled + 1, level.segment.count);
        level.blockEnd = clock;
        level.next = 0;
    }

    // The work keeps off the 64-sample boundaries, where the 64-tap partitions do theirs: of the
    // eight looks in 64 samples it takes the seven others, the last at the block's last one.
    const auto within = phase & (blockSize - 1);

    if (within == 0)
        return;

    const auto looks = size / blockSize * 7;
    const auto look = phase / blockSize * 7 + within / 8;
    const auto budget = level.totalCost * look / looks;

    while (level.next < level.pieces.size() && level.pieces[level.next].cost < budget)
        runPiece (level, level.pieces[level.next++]);
}

void CabinetConvolver::runPiece (Level& level, const Piece& piece) noexcept
{
    auto* newest = level.spectrum (level.inputs, level.slot);
    auto* sum = level.sum.data();
    const auto eachChannel = [&] (auto&& work) {
        for (int c = 0; c < 2; ++c)
            work (level.re[(size_t) c].data(), level.im[(size_t) c].data(), c);
    };

    switch (piece.task)
    {
        case Task::gather:
            gather (level, piece.from, piece.to);
            break;

        case Task::forward:
            eachChannel ([&] (float* re, float* im, int) { level.fft.butterflyStep (re, im, butterflySpan, piece.from); });
            break;

        case Task::split:
            eachChannel ([&] (float* re, float* im, int c) { level.fft.splitReal (re, im, level.half (newest, c), piece.from, piece.to); });
            break;

        case Task::multiply:
            // Only spectra from after the last reset; the first group starts the sum.
            multiply (level, piece.partition, std::min (piece.partition + productGroup, level.filled), piece.from, piece.to, piece.partition > 0);
            break;

        case Task::join:
            eachChannel ([&] (float* re, float* im, int c) {
                level.fft.joinReal (level.half (sum, c), re, im, 1.0f / (float) level.segment.size, piece.from, piece.to);
            });
            break;

        case Task::inverse:
            eachChannel ([&] (float* re, float* im, int) { level.fft.butterflyStep (im, re, butterflySpan, piece.from); });
            break;

        case Task::emit:
            emit (level, piece.from, piece.to);
            break;
    }
}

void CabinetConvolver::gather (Level& level, int from, int to) noexcept
{
    // Input samples blockEnd - 2 x size .. blockEnd - 1 of each channel, the even ones as real and
    // the odd ones as imaginary parts, straight into bit-reversed order; samples from before the
    // last reset are zero.
    const auto* reversal = level.fft.bitReversalTable();
    const auto start = level.blockEnd - 2 * level.segment.size;

    for (size_t c = 0; c < 2; ++c)
    {
        const auto& input = inputRing[c];
        auto* re = level.re[c].data();
        auto* im = level.im[c].data();

        for (int m = from; m < to; ++m)
        {
            const auto t = start + 2 * m;
            re[reversal[m]] = t >= 0 ? input[(size_t) (t & ringMask)] : 0.0f;
            im[reversal[m]] = t >= 0 ? input[(size_t) ((t + 1) & ringMask)] : 0.0f;
        }
    }
}

void CabinetConvolver::emit (Level& level, int from, int to) noexcept
{
    // The second half of the inverse transform, samples size .. 2 size - 1 (even ones in the real
    // parts), is the block's output; it belongs offset taps after the block's input, samples
    // blockEnd - size .. blockEnd - 1, so from blockEnd - size + offset on.
    const auto size = level.segment.size;
    const auto start = level.blockEnd - size + level.segment.offset;

    for (size_t c = 0; c < 2; ++c)
    {
        auto& tail = tailRing[c];
        const auto* re = level.re[c].data() + size / 2;
        const auto* im = level.im[c].data() + size / 2;

        for (int n = from; n < to; ++n)
            tail[(size_t) ((start + n) & ringMask)] += (n % 2 == 0 ? re : im)[n / 2];
    }
}

void CabinetConvolver::multiply (Level& level, int firstPartition, int lastPartition, int from, int to, bool add) noexcept
{
    // Partition j meets the spectrum j blocks before the newest.
    if (firstPartition >= lastPartition)
        return;

    const auto count = level.segment.count;
    spectrumKernel (level.sum.data(), level.inputs.data(), level.spectrum (level.responses, firstPartition), 4 * level.stride, 2 * level.stride,
                    ((level.slot - firstPartition) % count + count) % count, count, lastPartition - firstPartition, from, to, add);
}

} // namespace Tubevane
