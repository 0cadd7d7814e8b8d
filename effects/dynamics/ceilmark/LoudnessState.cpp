/*
 * Measures the loudness and peaks of interleaved float audio, as momentary, short-term and
 * integrated loudness, loudness range, and sample and true peaks. addFrames cuts its input at 100
 * ms block ends; filterChunk takes peaks from the raw samples, then writes the weighted signal
 * into the audio ring and adds up its energy per block. At each block end, energies over the last
 * 400 ms and 3 s go through countBlock into histograms or lists, which integrated and
 * loudnessRange gate and evaluate on request. The momentary and short-term readings come straight
 * from the most recent energy. create must succeed first, since until then the resets do nothing
 * and the readings report invalidMode.
 */
#include "LoudnessState.h"

#include "frame/dsp/Constants.h"
#include "frame/dsp/Simd.h"
#include "frame/dsp/SimdOps.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>


namespace Ceilmark
{

namespace
{
    using Frame::pi;
    // 1000 bins of 0.1 LU span 100 LU, so a histogram has a fixed size however long the
    // measurement runs.
    constexpr int histogramBins = 1000;
    // Gates multiply a mean energy, so they are power ratios: 10^(-10/10) = 0.1 and 10^(-20/10) =
    // 0.01.
    constexpr double integratedGate = 0.1;     // -10 LU relative gate
    constexpr double loudnessRangeGate = 0.01; // -20 LU relative gate

    /** Histogram boundaries (-70 .. +30 LUFS in 0.1 LU steps) and bin-centre energies. */
    struct HistogramTables
    {
        // One more boundary than bins: bin i reaches from boundary[i] up to, but not including,
        // boundary[i + 1].
        std::array<double, histogramBins + 1> boundary {};
        std::array<double, histogramBins> centre {};

        HistogramTables()
        {
            // Adding 0.691 undoes the offset that energyToLoudness subtracts, so boundary j reads
            // back as j / 10 - 70 LUFS; j = 470 gives -23 LUFS.
            for (int j = 0; j <= histogramBins; ++j)
                boundary[(size_t) j] = std::pow (10.0, ((double) j / 10.0 - 70.0 + 0.691) / 10.0);

            for (int i = 0; i < histogramBins; ++i)
                centre[(size_t) i] = std::pow (10.0, ((double) i / 10.0 - 69.95 + 0.691) / 10.0);
        }

        // upper_bound finds the first boundary above the energy, and the one before it is the
        // bin's lower edge. An energy of -22.96 LUFS lies between boundaries 470 and 471 and lands
        // in bin 470. Energies outside the table are clamped into the first or last bin.
        size_t binOf (double energy) const noexcept
        {
            const auto it = std::upper_bound (boundary.begin(), boundary.end(), energy);
            const auto j = (ptrdiff_t) (it - boundary.begin()) - 1;
            return (size_t) std::clamp<ptrdiff_t> (j, 0, histogramBins - 1);
        }

        /** The first bin at or above a relative threshold. */
        size_t firstBinAbove (double threshold) const noexcept
        {
            if (threshold < boundary[0])
                return 0;

            // A bin passes or fails as a whole, by its centre. Bin 370 covers -33.0 to -32.9 LUFS:
            // a threshold of -32.97 keeps it, one of -32.92 starts at bin 371. Past the last
            // centre the result is histogramBins, and the callers' loops then add nothing.
            auto j = binOf (threshold);
            return threshold > centre[j] ? j + 1 : j;
        }
    };

    const HistogramTables& tables()
    {
        static const HistogramTables instance; // thread-safe one-time initialisation
        return instance;
    }

    /** The 4x true-peak interpolator: 49 Hann-windowed sinc taps (negligible ones left out). Phase 0
        keeps only its centre tap, 1, so it is the sample 6 back itself; phases 1 to 3 have twelve
        taps each, stored phase by phase, newest sample first. */
    struct InterpolatorTaps
    {
        static constexpr int reach = LoudnessState::interpolatorReach;
        static constexpr int centre = 6;
        alignas (32) std::array<float, 3 * reach> phase {};

        InterpolatorTaps()
        {
            for (int j = 0; j < 49; ++j)
            {
                // Distance from the centre tap in input samples, four taps to a sample.
                const auto d = (double) (j - 24) / 4.0;
                const auto sinc = d == 0.0 ? 1.0 : std::sin (pi * d) / (pi * d);
                const auto c = sinc * 0.5 * (1.0 - std::cos (2.0 * pi * j / 48.0));

                // j % 4 picks the phase and j / 4 the age of the sample it multiplies: j = 25 is
                // phase 1, age 6, stored at index 6. The last tap, j = 48, belongs to phase 0, so
                // ages stay within 0 to 11 here.
                if (std::abs (c) > 1e-6 && j % 4 != 0)
                    phase[(size_t) ((j % 4 - 1) * reach + j / 4)] = (float) c;
            }
        }
    };

    const InterpolatorTaps& interpolatorTaps()
    {
        static const InterpolatorTaps instance;
        return instance;
    }

    /** The largest magnitude of every interpolated value of count samples, whose windows reach
        back to samples[-reach]: three registers of samples at a time, each sum over the taps
        newest first, and the lanes past count left out of the last register. */
   #define CEILMARK_TRUE_PEAK_KERNEL(Ops)                                                                       template <int Groups>                                                                                       inline void truePeakGroups##Ops (const float* taps, const float* samples, Ops::Vector& largest, int valid) noexcept     {                                                                                                               using V = Ops::Vector;                                                                                      constexpr int w = Ops::width, reach = InterpolatorTaps::reach;                                              V sums[3][Groups];                                                                                                                                                                                                      for (int p = 0; p < 3; ++p)                                                                                     for (int g = 0; g < Groups; ++g)                                                                                sums[p][g] = Ops::zero();                                                                                                                                                                                       for (int back = 0; back < reach; ++back)                                                                    {                                                                                                               V x[Groups];                                                                                                for (int g = 0; g < Groups; ++g)                                                                                x[g] = Ops::load (samples + g * w - back);                                                                                                                                                                          for (int p = 0; p < 3; ++p)                                                                                 {                                                                                                               const auto c = Ops::broadcast (taps + p * reach + back);                                                    for (int g = 0; g < Groups; ++g)                                                                                sums[p][g] = Ops::multiplyAdd (c, x[g], sums[p][g]);                                                }                                                                                                       }                                                                                                                                                                                                                       for (int g = 0; g < Groups; ++g)                                                                            {                                                                                                               auto m = Ops::abs (Ops::load (samples + g * w - InterpolatorTaps::centre));                                 for (int p = 0; p < 3; ++p)                                                                                     m = Ops::max (Ops::abs (sums[p][g]), m);                                                                largest = Ops::max (Ops::firstLanes (m, valid - g * w), largest);                                       }                                                                                                       }                                                                                                                                                                                                                       float truePeak##Ops (const float* taps, const float* samples, int count, float peak) noexcept               {                                                                                                               constexpr int w = Ops::width;                                                                               auto largest = Ops::zero();                                                                                 int i = 0;                                                                                                                                                                                                              for (; i + 3 * w <= count; i += 3 * w)                                                                          truePeakGroups##Ops<3> (taps, samples + i, largest, 3 * w);                                                                                                                                                         for (; i < count; i += w)                                                                                       truePeakGroups##Ops<1> (taps, samples + i, largest, count - i);                                                                                                                                                     return std::max (peak, Ops::largestLane (largest));                                                     }

    using Frame::SimdOps::Plain;
    // The plain kernel is built on every platform, so there is one to fall back on where no SIMD
    // version is compiled.
    CEILMARK_TRUE_PEAK_KERNEL (Plain)

   #if FRAME_SIMD_X86
    using Frame::SimdOps::Sse2;
    CEILMARK_TRUE_PEAK_KERNEL (Sse2)
   #endif

   #if FRAME_SIMD_AVX
    using Frame::SimdOps::Avx;
    using Frame::SimdOps::Avx2;

    FRAME_SIMD_BEGIN_AVX
    CEILMARK_TRUE_PEAK_KERNEL (Avx)
    FRAME_SIMD_END_AVX

    FRAME_SIMD_BEGIN_AVX2
    CEILMARK_TRUE_PEAK_KERNEL (Avx2)
    FRAME_SIMD_END_AVX
   #endif

   #undef CEILMARK_TRUE_PEAK_KERNEL

    LoudnessState::TruePeakKernel bestTruePeakKernel() noexcept
    {
        // Each slot is filled under the same condition that compiled its kernel above; the two
        // sets of #if lines have to stay in step.
        Frame::Simd::Kernels<LoudnessState::TruePeakKernel> kernels;
        kernels.plain = truePeakPlain;
       #if FRAME_SIMD_X86
        kernels.sse2 = truePeakSse2;
       #endif
       #if FRAME_SIMD_AVX
        kernels.avx = truePeakAvx;
        kernels.avx2 = truePeakAvx2;
       #endif
        return kernels.pick();
    }

    // The weight applies to a channel's energy, not its amplitude: 1.41 raises a channel by about
    // 1.5 dB, and 2 counts a single channel as if two speakers played it, about 3 dB more.
    double loudnessWeight (int type) noexcept
    {
        if (type == LoudnessState::dualMono)
            return 2.0;

        if (type == LoudnessState::leftSurround || type == LoudnessState::rightSurround || (type >= 9 && type <= 12))
            return 1.41;

        return 1.0;
    }
}

double LoudnessState::energyToLoudness (double energy) noexcept
{
    // Silence has no logarithm and becomes minus infinity. An energy of 1 gives -0.691 LUFS, one
    // of 0.1 gives -10.691 LUFS.
    return energy > 0.0 ? 10.0 * std::log10 (energy) - 0.691 : -std::numeric_limits<double>::infinity();
}

bool LoudnessState::create (unsigned int numChannels, unsigned long rate, unsigned int newMode) noexcept
{
    // Any earlier state goes first, so a call that fails leaves nothing of the old measurement
    // behind.
    destroy();

    if (numChannels == 0 || numChannels > maxChannels || rate < minRate || rate > maxRate || (newMode & modeMomentary) == 0)
        return false;

    try
    {
        // Both tables are built on first use, so touching them here keeps that work out of the
        // later measuring calls.
        tables();
        interpolatorTaps();
        truePeakKernel = bestTruePeakKernel();

        mode = newMode;
        channels = numChannels;
        sampleRate = rate;

        // The default order leaves its fourth position unused, which would drop a real channel of
        // a 4- or 5-channel layout; these two get maps of their own.
        if (channels == 4)
            channelMap = { left, right, leftSurround, rightSurround };
        else if (channels == 5)
            channelMap = { left, right, centre, leftSurround, rightSurround };
        else
        {
            // Channels past the sixth stay unused: they add nothing to the loudness, but their
            // peaks are still measured.
            channelMap.assign (channels, unused);
            const int defaults[] { left, right, centre, unused, leftSurround, rightSurround };

            for (unsigned int c = 0; c < std::min (channels, 6u); ++c)
                channelMap[c] = defaults[c];
        }

        // Rounded to the nearest whole frame; at 48000 Hz a block is 4800 frames.
        blocksIn100ms = (sampleRate + 5) / 10;
        // The ring holds 3 s (144000 frames at 48000 Hz) or 400 ms. Either is a whole number of
        // 100 ms blocks, and chunks stop at block ends, so no chunk ever runs past the end of the
        // ring. filterChannels relies on this, as it writes without wrapping.
        windowFrames = blocksIn100ms * (has (modeMomentary | modeShortTerm) ? 30 : 4);
        audio.assign (windowFrames * channels, 0.0);
        filterState.assign (channels, std::array<double, 5> {});

        if (has (modeHistogram))
        {
            gatingHistogram.assign (histogramBins, 0);
            shortTermHistogram.assign (histogramBins, 0);
        }

        samplePeaks.assign (channels, 0.0);
        previousSamplePeaks.assign (channels, 0.0);
        truePeaks.assign (channels, 0.0);
        previousTruePeaks.assign (channels, 0.0);
        interpolatorMemory.assign (channels, {});

        designFilter();
        // Must be set before the reset, which returns at once while created is false and would
        // leave neededFrames and the ring positions unset.
        created = true;
        resetFullState();
        return true;
    }
    catch (...)
    {
        // An allocation can fail halfway through, so the members already sized are emptied again
        // and the state counts as not created.
        destroy();
        return false;
    }
}

void LoudnessState::destroy() noexcept
{
    created = false;
    mode = 0;
    channels = 0;
    channelMap = {};
    audio = {};
    filterState = {};
    gatingHistogram = {};
    shortTermHistogram = {};
    gatingList = {};
    shortTermList = {};
    samplePeaks = {};
    previousSamplePeaks = {};
    truePeaks = {};
    previousTruePeaks = {};
    interpolatorMemory = {};
}

// Derives two second-order filters from the sample rate and multiplies them into the one
// fourth-order filter that filterChannels runs. Depends on sampleRate being set.
void LoudnessState::designFilter()
{
    const auto rate = (double) sampleRate;

    // Pre-filter: a high shelf of about +4 dB, designed by the bilinear transform with pre-warping.
    auto k = std::tan (5284.078578647628 / rate);
    auto q = 0.7071752369554196;
    // vh is the shelf's amplitude gain at high frequencies, 20 * 0.19999 = 4 dB or about 1.585;
    // vb, close to its square root, shapes the transition.
    const auto vh = std::pow (10.0, 0.19999219269866736);
    const auto vb = std::pow (vh, 0.4996667741545416);
    auto n = 1.0 + k / q + k * k;
    // At 0 Hz the numerator and denominator both sum to 4 k^2 / n, for a gain of 1; at half the
    // sample rate their ratio is vh.
    const auto pb0 = (vh + vb * k / q + k * k) / n;
    const auto pb1 = 2.0 * (k * k - vh) / n;
    const auto pb2 = (vh - vb * k / q + k * k) / n;
    const auto pa1 = 2.0 * (k * k - 1.0) / n;
    const auto pa2 = (1.0 - k / q + k * k) / n;

    // RLB weighting: a second-order high-pass near 38 Hz.
    k = std::tan (119.8061151453059 / rate);
    q = 0.5003270373238773;
    n = 1.0 + k / q + k * k;
    const auto ra1 = 2.0 * (k * k - 1.0) / n;
    const auto ra2 = (1.0 - k / q + k * k) / n;

    // The high-pass has the numerator 1, -2, 1, so b is the shelf's numerator convolved with it,
    // and a is the product of the two denominators. A change to either filter has to pass through
    // both lines.
    b = { pb0, pb1 - 2.0 * pb0, pb0 - 2.0 * pb1 + pb2, pb1 - 2.0 * pb2, pb2 };
    a = { 1.0, pa1 + ra1, pa1 * ra1 + pa2 + ra2, pa1 * ra2 + pa2 * ra1, pa2 * ra2 };
}

void LoudnessState::resetPeakState() noexcept
{
    if (! created)
        return;

    for (auto* peaks : { &samplePeaks, &previousSamplePeaks, &truePeaks, &previousTruePeaks })
        std::fill (peaks->begin(), peaks->end(), 0.0);

    // The interpolator's history goes too, or samples from before the reset would show up in the
    // next true peak.
    for (auto& h : interpolatorMemory)
        h.fill (0.0f);
}

void LoudnessState::resetFilterState() noexcept
{
    if (! created)
        return;

    for (auto& s : filterState)
        s.fill (0.0);

    // The write position, the block sums and the countdown to the next block end restart together;
    // the code relies on them staying aligned.
    audioIndex = 0;
    blockEnergy.fill (0.0);
    blockAccumulator = 0.0;
    blockWriteIndex = 0;
    blockFrames = 0;
    // The first gating block needs a full 400 ms. After it addFrames asks for only 100 ms more
    // each time, so successive gating blocks overlap by 300 ms.
    neededFrames = 4 * blocksIn100ms;
    shortTermFrameCounter = 0;
}

void LoudnessState::resetFullState() noexcept
{
    if (! created)
        return;

    resetFilterState();
    resetPeakState();
    // The counted blocks are what integrated loudness and loudness range remember; the two partial
    // resets leave them alone.
    std::fill (gatingHistogram.begin(), gatingHistogram.end(), 0u);
    std::fill (shortTermHistogram.begin(), shortTermHistogram.end(), 0u);
    gatingList.clear();
    shortTermList.clear();
}

// True only for plain mono and stereo, where each channel has weight 1 and a block's energy is
// simply the sum of all its squares. Other layouts, such as a single channel mapped as dualMono,
// need weights per channel and go through bufferedIntervalEnergy.
bool LoudnessState::usesBlockRing() const noexcept
{
    return (channels == 1 && channelMap[0] == left)
        || (channels == 2 && channelMap[0] == left && channelMap[1] == right);
}

void LoudnessState::accumulateBlockEnergy (size_t firstSample, size_t count) noexcept
{
    if (! usesBlockRing())
        return;

    const auto* y = audio.data() + firstSample;

    while (count > 0)
    {
        // Splits the run at block ends. With 4800-frame blocks and an empty block, 10000 frames
        // are taken as 4800, 4800 and 400, and the last part waits in blockAccumulator for the
        // next call.
        const auto k = std::min (count, blocksIn100ms - blockFrames);
        double sum = 0.0;

        for (size_t i = 0; i < k * channels; ++i)
            sum += y[i] * y[i];

        blockAccumulator += sum;
        blockFrames += k;
        y += k * channels;
        count -= k;

        if (blockFrames == blocksIn100ms)
        {
            // Stored as a plain sum of squares; intervalEnergy divides by the frames once it has
            // added the blocks up. After the step below, blockWriteIndex points at the oldest
            // block.
            blockEnergy[(size_t) blockWriteIndex] = blockAccumulator;
            blockWriteIndex = (blockWriteIndex + 1) % ringBlocks;
            blockFrames = 0;
            blockAccumulator = 0.0;
        }
    }
}

// history carries the channel's newest samples from call to call, so a peak between the last
// sample of one call and the first of the next is still found. samples points at the channel's
// first sample in the interleaved data.
float LoudnessState::interpolatePeak (std::array<float, interpolatorReach>& history, const float* samples,
                                      size_t count, float peak) noexcept
{
    // Each pass gathers the channel's samples behind the reach of history they need.
    auto* input = interpolatorInput.data();
    std::copy (history.begin(), history.end(), input);

    while (count > 0)
    {
        const auto n = (int) std::min (count, (size_t) interpolatorPass);

        for (int i = 0; i < n; ++i)
            input[interpolatorReach + i] = samples[(size_t) i * channels];

        // The kernel loads whole registers and may read beyond the n samples; those lanes are left
        // out of the result, but the buffer must have room for them.
        peak = truePeakKernel (interpolatorTaps().phase.data(), input + interpolatorReach, n, peak);
        // Moves the newest samples to the front as history for the next pass. With a reach of 12
        // and n = 5, entries 5 to 16 become 0 to 11; older history survives a pass shorter than
        // the reach.
        std::copy_n (input + n, interpolatorReach, input);
        samples += (size_t) n * channels;
        count -= (size_t) n;
    }

    std::copy_n (input, interpolatorReach, history.begin());
    return peak;
}

template <int N>
void LoudnessState::filterChannels (const float* frames, size_t count, unsigned int first) noexcept
{
    std::array<std::array<double, 5>, N> s;

    for (int j = 0; j < N; ++j)
        s[(size_t) j] = filterState[first + (unsigned int) j];

    // The filtered samples keep the interleaved layout of the input, starting at the ring's write
    // position.
    auto* out = audio.data() + audioIndex + first;

    for (size_t i = 0; i < count; ++i)
    {
        for (int j = 0; j < N; ++j)
        {
            auto& t = s[(size_t) j];
            const auto x = (double) frames[i * channels + first + (unsigned int) j];
            // Direct form II: u is the input after feedback, and one delay line of the past four u
            // in t[1] to t[4] serves both a and b. t[0] takes no part.
            const auto u = x - a[1] * t[1] - a[2] * t[2] - a[3] * t[3] - a[4] * t[4];
            const auto y = b[0] * u + b[1] * t[1] + b[2] * t[2] + b[3] * t[3] + b[4] * t[4];
            // Shifted from the oldest end, so that each value is copied before it is overwritten.
            t[4] = t[3];
            t[3] = t[2];
            t[2] = t[1];
            t[1] = u;
            out[i * channels + (unsigned int) j] = y;
        }
    }

    for (int j = 0; j < N; ++j)
    {
        // A decaying filter would otherwise run into denormals.
        for (auto& v : s[(size_t) j])
            if (std::abs (v) < std::numeric_limits<double>::min())
                v = 0.0;

        filterState[first + (unsigned int) j] = s[(size_t) j];
    }
}

void LoudnessState::filterChunk (const float* frames, size_t count) noexcept
{
    if (has (modeMomentary | modeSamplePeak))
    {
        for (unsigned int c = 0; c < channels; ++c)
        {
            // Continues from the value of the chunk before: addFrames zeroes it once per call, so
            // at the end it covers the whole call.
            auto peak = previousSamplePeaks[c];

            for (size_t i = 0; i < count; ++i)
                peak = std::max (peak, (double) std::abs (frames[i * channels + c]));

            previousSamplePeaks[c] = peak;
        }
    }

    if (has (modeMomentary | modeSamplePeak | modeTruePeak))
    {
        // Peaks come from float samples, so the running peak is exactly a float.
        for (unsigned int c = 0; c < channels; ++c)
            previousTruePeaks[c] = (double) interpolatePeak (interpolatorMemory[c], frames + c, count, (float) previousTruePeaks[c]);
    }

    // Neighbouring channels run through the filter together, so their recursions overlap.
    for (unsigned int c = 0; c < channels;)
    {
        // Unused channels are never filtered or written to the ring. Six default channels run as
        // the pair 0 and 1, then 2 alone, then the pair 4 and 5, with 3 skipped.
        if (channelMap[c] == unused)
            ++c;
        else if (c + 1 < channels && channelMap[c + 1] != unused)
        {
            filterChannels<2> (frames, count, c);
            c += 2;
        }
        else
        {
            filterChannels<1> (frames, count, c);
            ++c;
        }
    }

    // Reads back what the filters have just written, so it belongs after them and before addFrames
    // moves audioIndex on.
    accumulateBlockEnergy (audioIndex, count);
}

LoudnessState::Status LoudnessState::countBlock (double energy, std::vector<unsigned int>& histogram, std::vector<double>& list) noexcept
{
    // The absolute gate: a block below -70 LUFS is dropped here for good and takes no part in the
    // later means either.
    if (energy < tables().boundary[0])
        return success;

    if (has (modeHistogram))
    {
        // Only raises a counter, whereas the list below may have to allocate. If that fails, the
        // block is lost but measuring goes on.
        ++histogram[tables().binOf (energy)];
        return success;
    }

    try
    {
        list.push_back (energy);
    }
    catch (...)
    {
        return outOfMemory;
    }

    return success;
}

LoudnessState::Status LoudnessState::addFrames (const float* frames, size_t count) noexcept
{
    if (! created)
        return invalidMode;

    const juce::ScopedNoDenormals noDenormals;
    auto status = success;

    std::fill (previousSamplePeaks.begin(), previousSamplePeaks.end(), 0.0);
    std::fill (previousTruePeaks.begin(), previousTruePeaks.end(), 0.0);

    while (count > 0)
    {
        // A chunk ends at the latest where the next block does. At 48000 Hz with calls of 512
        // frames, 37 calls leave 256 of the first 19200 frames to come, so the 38th is split into
        // 256 and 256.
        const auto k = std::min (count, neededFrames);
        filterChunk (frames, k);
        frames += k * channels;
        count -= k;
        audioIndex += k * channels;

        // audioIndex has already moved past the chunk, so the intervals measured below end with
        // its last sample.
        if (k == neededFrames)
        {
            if (has (modeMomentary | modeIntegrated))
                if (countBlock (intervalEnergy (4 * blocksIn100ms), gatingHistogram, gatingList) != success)
                    status = outOfMemory;

            if (has (modeMomentary | modeShortTerm | modeLoudnessRange))
            {
                shortTermFrameCounter += k;

                // Chunks stop at block ends, so the counter meets 30 blocks exactly. A 400 ms ring
                // cannot hold the 3 s interval and counts no short-term blocks.
                if (shortTermFrameCounter == 30 * blocksIn100ms && windowFrames >= 30 * blocksIn100ms)
                {
                    if (countBlock (intervalEnergy (30 * blocksIn100ms), shortTermHistogram, shortTermList) != success)
                        status = outOfMemory;

                    // One block short of the full 3 s, so the next short-term value follows 100 ms
                    // later and shares 2.9 s with this one.
                    shortTermFrameCounter = 29 * blocksIn100ms;
                }
            }

            neededFrames = blocksIn100ms;
        }
        else
        {
            if (has (modeMomentary | modeShortTerm | modeLoudnessRange))
                shortTermFrameCounter += k;

            neededFrames -= k;
        }

        // Wraps only after the energies are taken; until then audioIndex may equal the ring's
        // size, which bufferedIntervalEnergy can handle.
        if (audioIndex >= audio.size())
            audioIndex = 0;
    }

    for (unsigned int c = 0; c < channels; ++c)
    {
        samplePeaks[c] = std::max (samplePeaks[c], previousSamplePeaks[c]);
        truePeaks[c] = std::max (truePeaks[c], previousTruePeaks[c]);
    }

    return status;
}

double LoudnessState::bufferedIntervalEnergy (size_t frames) const noexcept
{
    if (! created || frames == 0)
        return 0.0;

    // Clamped before the division at the end as well, so the mean is over the frames actually
    // summed.
    frames = std::min (frames, windowFrames);
    const auto totalFrames = audio.size() / channels;
    const auto endFrame = audioIndex / channels;
    double energy = 0.0;

    for (unsigned int c = 0; c < channels; ++c)
    {
        if (channelMap[c] == unused)
            continue;

        double sum = 0.0;
        auto frame = endFrame;

        for (size_t i = 0; i < frames; ++i)
        {
            // Steps back before reading, so an end position of 0 or of totalFrames both start at
            // the ring's last frame.
            frame = frame == 0 ? totalFrames - 1 : frame - 1;
            const auto y = audio[frame * channels + c];
            sum += y * y;
        }

        energy += sum * loudnessWeight (channelMap[c]);
    }

    // Divided by frames, not samples: the channels' energies add up rather than being averaged.
    return energy / (double) frames;
}

double LoudnessState::intervalEnergy (size_t frames) const noexcept
{
    // The stored block sums fit only when the interval ends exactly at a block end and consists of
    // whole blocks. In between, the samples themselves are summed, which costs more but ends at
    // the newest frame.
    if (created && usesBlockRing() && blockFrames == 0 && frames > 0 && frames % blocksIn100ms == 0
        && frames / blocksIn100ms <= (size_t) ringBlocks)
    {
        const auto n = (int) (frames / blocksIn100ms);
        double sum = 0.0;

        // Goes back from the newest block; adding ringBlocks keeps the index from going negative.
        // A blockWriteIndex of 2 and i = 4 pick slot ringBlocks - 2.
        for (int i = 1; i <= n; ++i)
            sum += blockEnergy[(size_t) ((blockWriteIndex - i + ringBlocks) % ringBlocks)];

        return sum / (double) frames;
    }

    return bufferedIntervalEnergy (frames);
}

LoudnessState::Status LoudnessState::momentary (double& out) const noexcept
{
    if (! created || windowFrames < 4 * blocksIn100ms)
        return invalidMode;

    out = energyToLoudness (intervalEnergy (4 * blocksIn100ms));
    return success;
}

LoudnessState::Status LoudnessState::shortTerm (double& out) const noexcept
{
    // The 3 s reading needs a ring of that length, besides the mode.
    if (! created || ! has (modeMomentary | modeShortTerm) || windowFrames < 30 * blocksIn100ms)
        return invalidMode;

    out = energyToLoudness (intervalEnergy (30 * blocksIn100ms));
    return success;
}

LoudnessState::Status LoudnessState::integrated (double& out) const noexcept
{
    if (! created || ! has (modeMomentary | modeIntegrated))
        return invalidMode;

    const auto& t = tables();
    const auto minusInfinity = -std::numeric_limits<double>::infinity();

    if (has (modeHistogram))
    {
        // First pass: the mean energy of all counted blocks, each taken at its bin's centre. The
        // second pass repeats it above the relative gate that this mean sets.
        double power = 0.0;
        double count = 0.0;

        for (size_t i = 0; i < histogramBins; ++i)
        {
            power += gatingHistogram[i] * t.centre[i];
            count += gatingHistogram[i];
        }

        if (count == 0.0)
        {
            // No block has passed the absolute gate yet: a valid reading of minus infinity, not an
            // error.
            out = minusInfinity;
            return success;
        }

        const auto first = t.firstBinAbove (integratedGate * power / count);
        power = 0.0;
        count = 0.0;

        for (size_t i = first; i < histogramBins; ++i)
        {
            power += gatingHistogram[i] * t.centre[i];
            count += gatingHistogram[i];
        }

        out = count == 0.0 ? minusInfinity : energyToLoudness (power / count);
        return success;
    }

    if (gatingList.empty())
    {
        out = minusInfinity;
        return success;
    }

    double mean = 0.0;
    for (auto e : gatingList)
        mean += e;
    // With as many blocks at -20 as at -40 LUFS, the mean is about -23 LUFS and the gate about -33
    // LUFS. The quieter half falls out and the result is -20 LUFS.
    const auto threshold = integratedGate * mean / (double) gatingList.size();

    double power = 0.0;
    size_t count = 0;
    for (auto e : gatingList)
        if (e >= threshold)
        {
            power += e;
            ++count;
        }

    out = count == 0 ? minusInfinity : energyToLoudness (power / (double) count);
    return success;
}

// The distance in LU between the 10th and 95th percentiles of the short-term blocks that pass a
// gate 20 LU below their mean. With no blocks it is 0, since it is a difference and not a level.
LoudnessState::Status LoudnessState::loudnessRange (double& out) const noexcept
{
    if (! created || ! has (modeMomentary | modeShortTerm | modeLoudnessRange))
        return invalidMode;

    const auto& t = tables();

    if (has (modeHistogram))
    {
        double power = 0.0;
        double total = 0.0;

        for (size_t i = 0; i < histogramBins; ++i)
        {
            power += shortTermHistogram[i] * t.centre[i];
            total += shortTermHistogram[i];
        }

        if (total == 0.0)
        {
            out = 0.0;
            return success;
        }

        const auto first = t.firstBinAbove (loudnessRangeGate * power / total);
        size_t n = 0;
        for (size_t i = first; i < histogramBins; ++i)
            n += shortTermHistogram[i];

        if (n == 0)
        {
            out = 0.0;
            return success;
        }

        // Zero-based ranks, rounded to the nearest: n = 101 gives ranks 10 and 95, and n = 1 gives
        // 0 for both.
        const auto low = (size_t) ((double) (n - 1) * 0.1 + 0.5);
        const auto high = (size_t) ((double) (n - 1) * 0.95 + 0.5);
        size_t accumulated = 0;
        auto j = first;

        // Adds up bins until they hold more than low blocks; the last one added, j - 1, contains
        // that rank. accumulated starts at 0, so at least one bin is read and j - 1 is valid.
        while (accumulated <= low && j < histogramBins)
            accumulated += shortTermHistogram[j++];
        const auto lowEnergy = t.centre[j - 1];

        // Carries on from the same running count. If the bin of the low rank already covers the
        // high one, nothing is added and the range is 0.
        while (accumulated <= high && j < histogramBins)
            accumulated += shortTermHistogram[j++];
        const auto highEnergy = t.centre[j - 1];

        out = energyToLoudness (highEnergy) - energyToLoudness (lowEnergy);
        return success;
    }

    if (shortTermList.empty())
    {
        out = 0.0;
        return success;
    }

    double mean = 0.0;
    for (auto e : shortTermList)
        mean += e;
    const auto threshold = loudnessRangeGate * mean / (double) shortTermList.size();

    // Sorting a copy allocates; lists only serve non-real-time use.
    std::vector<double> gated;
    try
    {
        for (auto e : shortTermList)
            if (e >= threshold)
                gated.push_back (e);
    }
    catch (...)
    {
        // out is left as it was, so callers have to check the status before using it.
        return outOfMemory;
    }

    if (gated.empty())
    {
        out = 0.0;
        return success;
    }

    // Sorted by energy, which orders the blocks just as loudness would, so only the two chosen
    // values need a logarithm.
    std::sort (gated.begin(), gated.end());
    const auto n = gated.size();
    const auto low = (size_t) ((double) (n - 1) * 0.1 + 0.5);
    const auto high = (size_t) ((double) (n - 1) * 0.95 + 0.5);
    out = energyToLoudness (gated[high]) - energyToLoudness (gated[low]);
    return success;
}

// Shared by the four peak readings, which hand in their own vector. Values are linear magnitudes,
// and out is written only on success.
LoudnessState::Status LoudnessState::peakOf (const std::vector<double>& peaks, unsigned int channel, double& out) const noexcept
{
    if (! created || ! has (modeMomentary | modeSamplePeak))
        return invalidMode;

    if (channel >= channels)
        return invalidChannel;

    out = peaks[channel];
    return success;
}

LoudnessState::Status LoudnessState::samplePeak (unsigned int channel, double& out) const noexcept
{
    return peakOf (samplePeaks, channel, out);
}

LoudnessState::Status LoudnessState::previousSamplePeak (unsigned int channel, double& out) const noexcept
{
    return peakOf (previousSamplePeaks, channel, out);
}

LoudnessState::Status LoudnessState::truePeak (unsigned int channel, double& out) const noexcept
{
    if (! has (modeMomentary | modeSamplePeak | modeTruePeak))
        return invalidMode;

    const auto status = peakOf (truePeaks, channel, out);

    // The interpolator looks 6 samples back, so the newest samples have not reached its centre tap
    // yet. Taking in the sample peak keeps the true peak from reading lower than a sample already
    // seen. peakOf has checked the channel by then.
    if (status == success)
        out = std::max (out, samplePeaks[channel]);

    return status;
}

LoudnessState::Status LoudnessState::previousTruePeak (unsigned int channel, double& out) const noexcept
{
    if (! has (modeMomentary | modeSamplePeak | modeTruePeak))
        return invalidMode;

    const auto status = peakOf (previousTruePeaks, channel, out);

    // Compared with the sample peak of the same call, for the same reason.
    if (status == success)
        out = std::max (out, previousSamplePeaks[channel]);

    return status;
}

// Looks at the histogram only, so a state that keeps lists answers false however much it has
// measured. Otherwise true once a 3 s block has reached -70 LUFS, until the next full reset.
bool LoudnessState::hasShortTermBlocks() const noexcept
{
    return created && ! shortTermHistogram.empty()
        && std::any_of (shortTermHistogram.begin(), shortTermHistogram.end(), [] (unsigned int n) { return n != 0; });
}

} // namespace Ceilmark
