#pragma once

#include "ImpulseResponse.h"

#include "frame/dsp/Fft.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Tubevane
{

/** Convolves a stereo signal with a cabinet impulse response without latency. The first 64 taps
    run as a direct filter on every sample; the rest is cut into partitions convolved in the
    frequency domain (non-uniformly partitioned overlap-save on the frame's FFT, each channel in
    transforms of its own, so that a mono source gives two identical channels). The first
    partitions hold 64 taps and are computed at each 64-sample boundary, whose one block of delay
    their offset of 64 taps cancels; later partitions grow, and one of B taps starts at least 2B
    taps in, so that the transforms and products of each of its blocks can be spread over the B
    samples that follow it. That work runs in small pieces at fixed samples away from the 64-sample
    boundaries, so that no stretch of samples costs much more than another. Built off the audio
    thread for one response at one rate. */
class CabinetConvolver
{
public:
    static constexpr int blockSize = 64;

    /** Partitions of one length: count of them, the first starting at tap offset. */
    struct Segment
    {
        int size = 0;
        int count = 0;
        int offset = 0;
    };

    /** Builds everything for the response resampled to sampleRate, the partition plan included;
        the only place it allocates. Throws std::bad_alloc when memory runs out. With shouldStop
        set and returning true the build ends early and isComplete() is false. */
    CabinetConvolver (const TV::IR& ir, double sampleRate, const TV::StopCheck& shouldStop = {});

    /** One sample of each channel in, one out. */
    void processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept;

    /** Clears the signal state; the response stays. */
    void reset() noexcept;

    /** The gain that peak-normalises the response: 1 / its largest magnitude before resampling;
        1 for a response that cannot be normalised (silent, or holding a sample that is not finite). */
    float normGain = 1.0f;

    int getLength() const noexcept { return length; }
    int getNumPartitions() const noexcept;
    const std::vector<Segment>& getSegments() const noexcept { return segments; }
    bool isComplete() const noexcept { return complete; }

    /** The sample position inside the current 64-sample block. */
    int getPosition() const noexcept { return (int) (clock & (blockSize - 1)); }

    /** The normalising gain for a response's samples. */
    static float normGainFor (const TV::IR& ir) noexcept;

private:
    /** The cheapest partitioning of taps 64 .. length - 1: 64-tap partitions from tap 64, then
        longer ones, each of B taps starting at tap 2B or later; the last covers the end. */
    static std::vector<Segment> planPartitions (int length);

    /** One piece of a long partition's work for one block. */
    enum class Task : std::uint8_t
    {
        gather,   // input samples into the transforms, in bit-reversed order
        forward,  // butterflies of the forward transforms
        split,    // bins of both channels' spectra into the delay line
        multiply, // bins of the sum of products with the response
        join,     // bins of the sum into the inverse transforms
        inverse,  // butterflies of the inverse transforms
        emit      // output samples added to the tail
    };

    /** Elements from .. to - 1 of a task (the butterflies: step from; the products: of a group of
        partitions from partition on). */
    struct Piece
    {
        Task task;
        int from, to;
        int partition;
        std::int64_t cost; // the work of the pieces before this one, in cycles
    };

    /** The partitions of one segment. A spectrum holds bins 0..size of both channels' 2 x size-
        point transforms in split form, padded to whole vectors: left real, right real, left
        imaginary, right imaginary, stride floats each. */
    struct Level
    {
        explicit Level (const Segment& s);

        float* spectrum (std::vector<float>& v, int slot) noexcept { return v.data() + (size_t) slot * 4 * (size_t) stride; }
        Frame::HalfSpectrum half (float* spectrum, int channel) const noexcept { return { spectrum + channel * stride, spectrum + (2 + channel) * stride }; }

        Segment segment;
        Frame::Fft fft; // size points: each channel's block of twice that as a real transform
        int stride = 0;
        std::vector<float> responses, inputs, sum;
        std::array<std::vector<float>, 2> re, im; // each channel's transform
        int slot = 0;   // the delay line's newest spectrum
        int filled = 0; // spectra in the delay line since the last reset

        // Long partitions: the pieces of one block's work, run over the block after it.
        std::vector<Piece> pieces;
        std::int64_t totalCost = 0;
        size_t next = 0;
        std::int64_t blockEnd = 0;
    };

    void buildPieces (Level& level);
    void advance() noexcept;
    void finishShortBlock (Level& level) noexcept;
    void runPieces (Level& level) noexcept;
    void runPiece (Level& level, const Piece& piece) noexcept;
    void gather (Level& level, int from, int to) noexcept;
    void emit (Level& level, int from, int to) noexcept;
    void multiply (Level& level, int firstPartition, int lastPartition, int from, int to, bool add) noexcept;

    struct Head
    {
        alignas (16) std::array<float, blockSize> taps {};
        alignas (16) std::array<float, 2 * blockSize> ring {};
    };

    using SpectrumKernel = void (*) (float* sum, const float* inputs, const float* responses, int spectrumFloats, int imaginary,
                                     int slot, int slots, int partitions, int from, int to, bool add) noexcept;

    SpectrumKernel spectrumKernel = nullptr;
    int length = 0;
    std::vector<Segment> segments;
    std::vector<Level> levels;
    std::array<Head, 2> heads;
    std::array<std::vector<float>, 2> inputRing, tailRing;
    std::int64_t ringMask = 0;
    std::int64_t tailReach = 0; // how far ahead of the clock any partition writes the tail
    std::int64_t clock = 0;     // samples since the last reset
    bool complete = false;
};

} // namespace Tubevane
