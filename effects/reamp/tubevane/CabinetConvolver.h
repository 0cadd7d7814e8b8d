#pragma once

#include "ImpulseResponse.h"

#include <array>
#include <complex>
#include <vector>

namespace Tubevane
{

/** Convolves a stereo signal with a cabinet impulse response without latency. The first 64 taps
    run as a direct filter on every sample; the rest is cut into 64-tap partitions convolved in
    the frequency domain (uniformly partitioned overlap-save on a 128-point FFT of its own), whose
    one block of delay the partitions' offset of 64 taps cancels. The partitions' multiply-adds
    are spread over the block in eight slices, so that apart from the FFTs at each block boundary
    every sample costs about the same. Built off the audio thread for one response at one rate. */
class CabinetConvolver
{
public:
    static constexpr int blockSize = 64;
    static constexpr int fftSize = 128;
    static constexpr int bins = 68; // 65 used, padded for whole vectors
    static constexpr int slices = 8;

    /** Builds everything for the response resampled to sampleRate; the only place it allocates.
        Throws std::bad_alloc when memory runs out. With shouldStop set and returning true the
        build ends early and isComplete() is false. */
    CabinetConvolver (const TV::IR& ir, double sampleRate, const TV::StopCheck& shouldStop = {});

    /** One sample of each channel in, one out. */
    void processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept;

    /** Clears the signal state; the response stays. */
    void reset() noexcept;

    /** The gain that peak-normalises the response: 1 / its largest magnitude before resampling;
        1 for a response that cannot be normalised (silent, or holding a sample that is not finite). */
    float normGain = 1.0f;

    int getLength() const noexcept { return length; }
    int getNumPartitions() const noexcept { return partitions; }
    bool isComplete() const noexcept { return complete; }

    /** The sample position inside the current 64-sample block. */
    int getPosition() const noexcept { return position; }

    /** The normalising gain for a response's samples. */
    static float normGainFor (const TV::IR& ir) noexcept;

    using Complex = std::complex<float>;

    /** The 128-point FFT (radix 2, decimation in time); the inverse scales by 1/128. */
    void fft128 (const Complex* input, Complex* output, bool inverse) const noexcept;

    /** 128 complex values as separate real and imaginary parts, the form the FFT works in. */
    struct SplitBuffer
    {
        alignas (16) std::array<float, fftSize> re {};
        alignas (16) std::array<float, fftSize> im {};
    };

    /** fft128 on split buffers. */
    void fft128 (const SplitBuffer& input, SplitBuffer& output, bool inverse) const noexcept;

private:
    /** Bins 0..64 of a real 128-point FFT: 68 real parts, then 68 imaginary parts. */
    struct PartitionSpectrum
    {
        static_assert (sizeof (float) * 2 * bins % 16 == 0);
        std::array<float, 2 * bins> values {};
    };

    struct Channel
    {
        std::vector<PartitionSpectrum> response, delayLine;
        PartitionSpectrum accumulator;
        SplitBuffer fftInput, fftOutput;
        alignas (16) std::array<float, blockSize> head {};
        alignas (16) std::array<float, 2 * blockSize> ring {};
        std::array<float, blockSize> previousBlock {};
        std::array<float, blockSize> tail {};
    };

    void accumulateSlice (int slice) noexcept;
    void finishBlock (Channel& channel) noexcept;
    static void pack (const SplitBuffer& spectrum, PartitionSpectrum& packed) noexcept;

    void (*sliceKernel) (float*, const float*, const float*, int, int, int, int, int) noexcept = nullptr;
    int length = 0;
    std::array<Complex, fftSize / 2> twiddles {};

    /** The twiddles each stage uses, in the order it uses them: spans 2, 4, .., 128 one after
        the other (1 + 2 + .. + 64 entries); the inverse uses the negated imaginary parts. */
    alignas (16) std::array<float, fftSize> stageRe {}, stageIm {}, stageImInverse {};
    std::array<unsigned char, fftSize> bitReversal {};
    int writeSlot = 0;
    int position = 0;
    int partitions = 0;
    std::array<Channel, 2> channels;
    bool complete = false;
};

} // namespace Tubevane
