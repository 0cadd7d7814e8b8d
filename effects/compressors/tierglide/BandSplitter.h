#pragma once

#include "CrossoverDesign.h"

#include <array>
#include <vector>

namespace Tierglide
{

/** The linear-phase four-band split: the three low-passes of the filter set in use run as
    uniformly partitioned FFT convolutions in blocks of 256 samples, and the bands are the
    differences of their outputs (high = delayed input - highest low-pass), so the four bands
    always add up to the input delayed by H + 256 samples. A new set from the designer is faded
    in sample by sample over F blocks while both sets run. Audio thread only, after prepare. */
class BandSplitter
{
public:
    static constexpr int blockSize = splitBlockSize;

    explicit BandSplitter (CrossoverDesigner& designerToUse) noexcept : designer (designerToUse) {}

    /** Sizes the histories and delay lines for the geometry (allocates), takes slot 0 as the set
        in use and shows its crossovers and responses; then clears the signal state. */
    void prepare (const FirGeometry& geometry);

    /** Clears the signal state; a crossfade under way completes at once. */
    void reset() noexcept;

    /** Where a run of samples goes, per channel: the four bands interleaved (sample i of band b
        at 4 i + b) and the delayed input. */
    struct Output
    {
        float* bands[2];
        float* dry[2];
    };

    /** Splits n samples (at most samplesToBlockEnd()) of each channel; at the end of a block
        the next block's filter outputs are computed before returning. Offline, a block that may
        take a new filter set waits for the set of the newest request, so a render comes out the
        same however fast it runs; otherwise it takes whatever set is ready and never waits. */
    void split (const float* left, const float* right, int n, const Output& out, bool offline = false) noexcept;

    /** Samples until the current 256-sample block is complete. */
    int samplesToBlockEnd() const noexcept { return blockSize - blockPos; }

    /** The crossovers and responses in effect, moving in F steps during a crossfade. */
    const Crossovers& displayedHz() const noexcept { return shownHz; }
    const Responses& displayedResponse() const noexcept { return shownResponse; }

    int getActiveSlot() const noexcept { return activeSlot; }
    int getIncomingSlot() const noexcept { return incomingSlot; }
    int getCrossfadeProgress() const noexcept { return crossfadeProgress; }

    /** The sum of partition products of one filter set for both channels, and its kernels. */
    using AccumulateKernel = void (*) (const float* history, int ringPos, int numPartitions, const float* filters,
                                       float* accumulators) noexcept;

private:
    /** Rows of the accumulators: for filter f, channel c, real (0) or imaginary (1) parts at row
        (f * 2 + c) * 2 + part. */
    static constexpr int accumulatorRows = 12;

    void processFilterBlock (bool offline) noexcept;
    void convolve (int slot, float* accumulators, std::array<std::array<std::array<float, blockSize>, 3>, 2>& result) noexcept;

    CrossoverDesigner& designer;
    FirGeometry geometry;

    std::array<std::vector<float>, 2> dryDelay;
    int delayLength = 0;
    int delayIndex = 0;
    int blockPos = 0;
    std::array<std::array<float, blockSize>, 2> previousBlock {}, currentBlock {};
    std::array<std::array<std::array<float, blockSize>, 3>, 2> lowpassOut {}, incomingOut {};
    std::vector<float> spectrumHistory;  // P entries, each rows of left re, left im, right re, right im
    int ringPos = 0;

    alignas (32) std::array<float, 2 * blockSize> fftRe {}, fftIm {};
    alignas (32) std::array<float, accumulatorRows * binStride> accumulators {};

    int activeSlot = 0;
    int incomingSlot = -1;
    int crossfadeProgress = 0;
    Crossovers shownHz { 120.0f, 1000.0f, 6000.0f };
    Responses shownResponse {};

    Frame::Fft fft { splitFftOrder };
    AccumulateKernel accumulate = nullptr;
};

} // namespace Tierglide
