/*
 * Splits stereo input into four bands that add back up to a delayed copy of the input, using three
 * lowpass filters run as partitioned convolution on spectra. split() hands out the previous
 * block's filter results while it collects the current block. Once that is full,
 * processFilterBlock() transforms it, stores the spectrum in a ring and convolves the ring with
 * the active filter set. New sets arrive from the designer as slots, are crossfaded in and then
 * take over, and the old slot is released. prepare() must run first: it sizes the buffers and
 * picks the kernel.
 */
#include "BandSplitter.h"

#include "frame/dsp/Simd.h"

#include <algorithm>

namespace Tierglide
{

namespace
{
    // One entry holds four rows of binStride floats: left real, left imaginary, right real, right
    // imaginary.
    constexpr int historyFloats = 4 * binStride;

    /** The newest history entry pairs with partition 0, the one before with partition 1, and so
        on; these are the history indices of partitions from..to-1 without a modulo per step. */
    template <typename Body>
    inline void forEachPartition (int ringPos, int numPartitions, Body&& body) noexcept
    {
        // With ringPos 1 and four partitions the entries are visited in the order 1, 0, 3, 2.
        // ringPos must be below numPartitions.
        int entry = ringPos;

        for (int j = 0; j < numPartitions; ++j)
        {
            body (j, entry);
            entry = entry == 0 ? numPartitions - 1 : entry - 1;
        }
    }

    // Multiplies each stored spectrum by its partition of the three filters and sums over the
    // partitions. Filter f and channel c get their real part in row (f * 2 + c) * 2 and the
    // imaginary part in the next, so filter 1, right channel, starts at row 6. convolve() relies
    // on this layout.
    void accumulatePlain (const float* history, int ringPos, int numPartitions, const float* filters, float* acc) noexcept
    {
        std::fill (acc, acc + 12 * binStride, 0.0f);

        forEachPartition (ringPos, numPartitions, [&] (int j, int entry)
        {
            const float* x = history + (size_t) entry * historyFloats;
            const float* h = filters + (size_t) j * FilterSlot::partitionFloats;

            for (int f = 0; f < 3; ++f)
            {
                const float* __restrict hr = h + f * 2 * binStride;
                const float* __restrict hi = hr + binStride;

                for (int c = 0; c < 2; ++c)
                {
                    const float* __restrict xr = x + c * 2 * binStride;
                    const float* __restrict xi = xr + binStride;
                    float* __restrict ar = acc + (f * 2 + c) * 2 * binStride;
                    float* __restrict ai = ar + binStride;

                    for (int k = 0; k < binStride; ++k)
                    {
                        ar[k] += xr[k] * hr[k] - xi[k] * hi[k];
                        ai[k] += xr[k] * hi[k] + xi[k] * hr[k];
                    }
                }
            }
        });
    }

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX2

    /** Eight bins at a time with the twelve sums of both channels and all three filters held
        over every partition, so that each partition's spectra are read once. */
    void accumulateAvx2 (const float* history, int ringPos, int numPartitions, const float* filters, float* acc) noexcept
    {
        // There is no tail loop, so binStride must be a multiple of 8, or the last loads and
        // stores would run past their rows.
        for (int k = 0; k < binStride; k += 8)
        {
            __m256 a[12];

            for (auto& v : a)
                v = _mm256_setzero_ps();

            forEachPartition (ringPos, numPartitions, [&] (int j, int entry)
            {
                const float* x = history + (size_t) entry * historyFloats + k;
                const float* h = filters + (size_t) j * FilterSlot::partitionFloats + k;
                const auto lr = _mm256_loadu_ps (x), li = _mm256_loadu_ps (x + binStride);
                const auto rr = _mm256_loadu_ps (x + 2 * binStride), ri = _mm256_loadu_ps (x + 3 * binStride);

                for (int f = 0; f < 3; ++f)
                {
                    const auto hr = _mm256_loadu_ps (h + f * 2 * binStride);
                    const auto hi = _mm256_loadu_ps (h + f * 2 * binStride + binStride);
                    auto* s = a + f * 4;
                    // Real part: add lr * hr, then subtract li * hi. Fused steps round once, so
                    // the last bits can differ from accumulatePlain.
                    s[0] = _mm256_fnmadd_ps (li, hi, _mm256_fmadd_ps (lr, hr, s[0]));
                    s[1] = _mm256_fmadd_ps (li, hr, _mm256_fmadd_ps (lr, hi, s[1]));
                    s[2] = _mm256_fnmadd_ps (ri, hi, _mm256_fmadd_ps (rr, hr, s[2]));
                    s[3] = _mm256_fmadd_ps (ri, hr, _mm256_fmadd_ps (rr, hi, s[3]));
                }
            });

            // a[f * 4 + c * 2 + part] goes to row (f * 2 + c) * 2 + part: the same index.
            for (int row = 0; row < 12; ++row)
                _mm256_storeu_ps (acc + row * binStride + k, a[row]);
        }
    }

    FRAME_SIMD_END_AVX
   #endif
}

// Allocates memory, so it does not belong in the audio callback. The designer must already have a
// filter set in slot 0, which becomes the active one.
void BandSplitter::prepare (const FirGeometry& geometryToUse)
{
    geometry = geometryToUse;
    // The dry signal waits for the filters' own delay plus one block, since a block's filter
    // results are played during the next one. Without this match, subtracting a lowpass from dry
    // would not leave the top band.
    delayLength = geometry.halfLength + blockSize;

    for (auto& line : dryDelay)
        line.assign ((size_t) delayLength, 0.0f);

    spectrumHistory.assign ((size_t) geometry.partitions * historyFloats, 0.0f);

    Frame::Simd::Kernels<AccumulateKernel> kernels { accumulatePlain };
   #if FRAME_SIMD_AVX
    kernels.avx2 = accumulateAvx2;
   #endif
    accumulate = kernels.pick();

    activeSlot = 0;
    // Set before reset(), which would otherwise take a leftover incoming slot for a running
    // crossfade and swap to it.
    incomingSlot = -1;
    shownHz = designer.slot (0).crossoverHz;
    shownResponse = designer.slot (0).response;
    reset();
}

void BandSplitter::reset() noexcept
{
    for (auto& line : dryDelay)
        std::fill (line.begin(), line.end(), 0.0f);

    std::fill (spectrumHistory.begin(), spectrumHistory.end(), 0.0f);
    previousBlock = {};
    currentBlock = {};
    lowpassOut = {};
    delayIndex = 0;
    blockPos = 0;
    ringPos = 0;

    // With the history cleared there is no old sound to fade from, so a pending crossfade is
    // finished at once and the old slot is released.
    if (incomingSlot >= 0)
    {
        designer.release (activeSlot);
        activeSlot = incomingSlot;
        incomingSlot = -1;
        shownHz = designer.slot (activeSlot).crossoverHz;
        shownResponse = designer.slot (activeSlot).response;
    }

    crossfadeProgress = 0;
}

// n must not exceed blockSize - blockPos: a call may end a block but not cross into the next.
// out.dry must not be the input buffer, because each dry sample is written before the input sample
// is read.
void BandSplitter::split (const float* left, const float* right, int n, const Output& out, bool offline) noexcept
{
    const float* input[2] { left, right };

    for (int c = 0; c < 2; ++c)
    {
        const auto& lp = lowpassOut[(size_t) c];
        auto* line = dryDelay[(size_t) c].data();
        auto* block = currentBlock[(size_t) c].data() + blockPos;
        const auto* x = input[c];
        float* bands = out.bands[c];
        float* dry = out.dry[c];

        // The delay line in at most two runs, each read before it is overwritten.
        for (int done = 0, w = delayIndex; done < n;)
        {
            // With a line of 10 samples, delayIndex 8 and n = 4, the runs are 2 samples at the end
            // and 2 at the start.
            const auto run = std::min (n - done, delayLength - w);

            for (int i = 0; i < run; ++i)
            {
                dry[done + i] = line[w + i];
                line[w + i] = x[done + i];
            }

            done += run;
            w = 0;
        }

        std::copy (x, x + n, block);

        const auto* l0 = lp[0].data() + blockPos;
        const auto* l1 = lp[1].data() + blockPos;
        const auto* l2 = lp[2].data() + blockPos;

        for (int i = 0; i < n; ++i)
        {
            // The differences cancel when summed, leaving dry whatever the filters do, apart from
            // rounding. Lowpasses of 0.2, 0.5 and 0.9 with dry 1.0 give bands 0.2, 0.3, 0.4 and
            // 0.1.
            bands[4 * i] = l0[i];
            bands[4 * i + 1] = l1[i] - l0[i];
            bands[4 * i + 2] = l2[i] - l1[i];
            bands[4 * i + 3] = dry[i] - l2[i];
        }
    }

    delayIndex += n;

    if (delayIndex >= delayLength)
        delayIndex -= delayLength;

    blockPos += n;

    // The whole filter cost falls on the call that completes a block. lowpassOut is replaced just
    // as blockPos returns to 0, so the next call reads the new results from their start.
    if (blockPos >= blockSize)
    {
        blockPos = 0;
        processFilterBlock (offline);
    }
}

void BandSplitter::convolve (int slot, float* acc, std::array<std::array<std::array<float, blockSize>, 3>, 2>& result) noexcept
{
    accumulate (spectrumHistory.data(), ringPos, geometry.partitions, designer.slot (slot).partitions.data(), acc);

    for (int f = 0; f < 3; ++f)
    {
        const auto* left = acc + (f * 2) * 2 * binStride;
        const auto* right = acc + (f * 2 + 1) * 2 * binStride;
        // The left channel returns in fftRe and the right in fftIm. The factor undoes the gain of
        // a forward and inverse transform of 2 * blockSize points.
        fft.inverseRealPair ({ left, left + binStride }, { right, right + binStride }, fftRe.data(), fftIm.data(),
                             1.0f / (float) (2 * blockSize));

        // Overlap-save: the second half is the current block's linear convolution.
        std::copy (fftRe.begin() + blockSize, fftRe.end(), result[0][(size_t) f].begin());
        std::copy (fftIm.begin() + blockSize, fftIm.end(), result[1][(size_t) f].begin());
    }
}

void BandSplitter::processFilterBlock (bool offline) noexcept
{
    // A new set is fetched only when no crossfade is running, so at most two slots are in use here
    // and later sets wait their turn.
    if (incomingSlot < 0)
    {
        incomingSlot = offline ? designer.takeNewest (designer.slot (activeSlot).request) : designer.takeReady();
        crossfadeProgress = 0;
    }

    // Both channels' blocks in one transform: the previous block, then the one just completed,
    // placed straight into the bit-reversed order the transform starts from.
    const auto* reversal = fft.bitReversalTable();

    for (int k = 0; k < blockSize; ++k)
    {
        const auto early = (size_t) reversal[k], late = (size_t) reversal[k + blockSize];
        fftRe[early] = previousBlock[0][(size_t) k];
        fftIm[early] = previousBlock[1][(size_t) k];
        fftRe[late] = currentBlock[0][(size_t) k];
        fftIm[late] = currentBlock[1][(size_t) k];
    }

    // Saved before split() starts overwriting currentBlock; this becomes the first half of the
    // next transform.
    previousBlock = currentBlock;
    auto* entry = spectrumHistory.data() + (size_t) ringPos * historyFloats;
    fft.forwardRealPair (fftRe.data(), fftIm.data(), { entry, entry + binStride }, { entry + 2 * binStride, entry + 3 * binStride },
                         Frame::Fft::Order::bitReversed);

    convolve (activeSlot, accumulators.data(), lowpassOut);

    if (incomingSlot >= 0)
    {
        convolve (incomingSlot, accumulators.data(), incomingOut);
        const auto total = (float) (geometry.crossfadeBlocks * blockSize);
        const auto start = crossfadeProgress * blockSize;

        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < 3; ++f)
            {
                auto& out = lowpassOut[(size_t) c][(size_t) f];
                const auto& in = incomingOut[(size_t) c][(size_t) f];

                // The weight rises across blocks and reaches 1 on the last sample. With 4 blocks
                // of 64 samples, the first block runs from 1/256 to 64/256 and the last ends at
                // 256/256, so playing the new slot alone afterwards makes no jump.
                for (int k = 0; k < blockSize; ++k)
                    out[(size_t) k] += ((float) (start + k + 1) / total) * (in[(size_t) k] - out[(size_t) k]);
            }

        const auto& active = designer.slot (activeSlot);
        const auto& incoming = designer.slot (incomingSlot);
        // Equals the audio weight at this block's last sample, so the displayed crossovers and
        // responses move with the sound: 0.25, 0.5, 0.75 and 1 over four blocks.
        const auto v = (float) (crossfadeProgress + 1) / (float) geometry.crossfadeBlocks;

        for (size_t i = 0; i < 3; ++i)
        {
            shownHz[i] = active.crossoverHz[i] + v * (incoming.crossoverHz[i] - active.crossoverHz[i]);

            for (size_t k = 0; k < (size_t) responsePoints; ++k)
                shownResponse[i][k] = active.response[i][k] + v * (incoming.response[i][k] - active.response[i][k]);
        }

        if (++crossfadeProgress >= geometry.crossfadeBlocks)
        {
            // Released only after the last reads of the old slot above, since the designer may
            // then reuse it.
            designer.release (activeSlot);
            activeSlot = incomingSlot;
            incomingSlot = -1;
        }
    }

    // Advanced last, because both convolutions need ringPos to point at the newest spectrum.
    ringPos = ringPos + 1 == geometry.partitions ? 0 : ringPos + 1;
}

} // namespace Tierglide
