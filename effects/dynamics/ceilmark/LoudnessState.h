#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace Ceilmark
{

/** Ceilmark's loudness measurement after ITU-R BS.1770-4 and EBU R 128: momentary, short-term,
    gated integrated loudness, loudness range, sample and true peak of interleaved float frames.
    Mono and stereo material keeps the energies of the last thirty 100 ms blocks, so every window
    of up to 3 s is summed from at most thirty block energies instead of from the buffered audio.
    Creation allocates; in histogram mode nothing else does. */
class LoudnessState
{
public:
    enum Mode : unsigned int
    {
        modeMomentary = 1,
        modeShortTerm = 2,
        modeIntegrated = 4,
        modeLoudnessRange = 8,
        modeSamplePeak = 16,
        modeTruePeak = 32,
        modeHistogram = 64
    };

    enum Status : int
    {
        success = 0,
        outOfMemory = 1,
        invalidMode = 2,
        invalidChannel = 3
    };

    /** Channel types of the channel map. */
    enum Channel : int
    {
        unused = 0,
        left = 1,
        right = 2,
        centre = 3,
        leftSurround = 4,
        rightSurround = 5,
        dualMono = 6
    };

    static constexpr unsigned int maxChannels = 64;
    static constexpr unsigned long minRate = 16;
    static constexpr unsigned long maxRate = 2822400;
    static constexpr int ringBlocks = 30;

    /** Creates an empty state, replacing any previous one; false (and no state) for invalid
        arguments or when memory runs out. */
    bool create (unsigned int channels, unsigned long sampleRate, unsigned int mode) noexcept;

    /** Frees everything; the state no longer exists. */
    void destroy() noexcept;

    bool exists() const noexcept { return created; }

    /** Measures count interleaved frames; outOfMemory only when a list entry cannot be stored. */
    Status addFrames (const float* frames, size_t count) noexcept;

    /** Loudness of the last 400 ms / 3 s in LUFS; -infinity for silence. */
    Status momentary (double& out) const noexcept;
    Status shortTerm (double& out) const noexcept;

    /** Gated integrated loudness; -infinity when no block passed the gates. */
    Status integrated (double& out) const noexcept;

    /** Loudness range in LU; 0 without short-term blocks. */
    Status loudnessRange (double& out) const noexcept;

    /** Linear peaks of a channel since the last peak reset; the true peak is at least the sample peak. */
    Status samplePeak (unsigned int channel, double& out) const noexcept;
    Status truePeak (unsigned int channel, double& out) const noexcept;

    /** The same peaks for the last addFrames call only. */
    Status previousSamplePeak (unsigned int channel, double& out) const noexcept;
    Status previousTruePeak (unsigned int channel, double& out) const noexcept;

    /** True when a short-term block has been counted, so a loudness range exists. */
    bool hasShortTermBlocks() const noexcept;

    /** Peaks and the true-peak interpolator's memory to 0. */
    void resetPeakState() noexcept;

    /** Restarts filter, timing and block ring; peaks, histograms and buffered audio stay. */
    void resetFilterState() noexcept;

    /** A filter reset, a peak reset and both histograms cleared. */
    void resetFullState() noexcept;

    /** The combined K-weighting filter: numerator b0 .. b4, denominator 1, a1 .. a4. */
    const std::array<double, 5>& numerator() const noexcept { return b; }
    const std::array<double, 5>& denominator() const noexcept { return a; }

    /** Frames of one 100 ms block. */
    size_t framesPerBlock() const noexcept { return blocksIn100ms; }

    /** Energy of the last `frames` frames from the buffered audio, never from the block ring. */
    double bufferedIntervalEnergy (size_t frames) const noexcept;

    /** Energy of the last `frames` frames, from the block ring where it applies. */
    double intervalEnergy (size_t frames) const noexcept;

    static double energyToLoudness (double energy) noexcept;

    /** Samples the true-peak interpolator reaches back beyond the newest; samples per pass. */
    static constexpr int interpolatorReach = 12;
    static constexpr int interpolatorPass = 256;

    /** The largest of peak and the magnitude of every interpolated value of count samples whose
        windows reach back to samples[-interpolatorReach]. */
    using TruePeakKernel = float (*) (const float* taps, const float* samples, int count, float peak) noexcept;

private:

    bool has (unsigned int flags) const noexcept { return (mode & flags) == flags; }
    bool usesBlockRing() const noexcept;
    void designFilter();
    void filterChunk (const float* frames, size_t count) noexcept;

    /** Runs N neighbouring channels from first through the weighting filter into the audio buffer. */
    template <int N>
    void filterChannels (const float* frames, size_t count, unsigned int first) noexcept;
    /** Runs one channel's samples (stride channels) through its 4x interpolator and returns the
        largest of peak and every interpolated magnitude. */
    float interpolatePeak (std::array<float, interpolatorReach>& history, const float* samples, size_t count, float peak) noexcept;
    void accumulateBlockEnergy (size_t firstSample, size_t count) noexcept;
    Status countBlock (double energy, std::vector<unsigned int>& histogram, std::vector<double>& list) noexcept;
    Status peakOf (const std::vector<double>& peaks, unsigned int channel, double& out) const noexcept;

    bool created = false;
    unsigned int mode = 0;
    unsigned int channels = 0;
    unsigned long sampleRate = 0;
    std::vector<int> channelMap;

    size_t blocksIn100ms = 0;
    std::array<double, ringBlocks> blockEnergy {};
    double blockAccumulator = 0.0;
    int blockWriteIndex = 0;
    size_t blockFrames = 0;

    std::vector<double> audio;
    size_t windowFrames = 0;
    size_t audioIndex = 0;
    size_t neededFrames = 0;
    size_t shortTermFrameCounter = 0;

    std::array<double, 5> b {}, a {};
    std::vector<std::array<double, 5>> filterState;

    std::vector<unsigned int> gatingHistogram, shortTermHistogram;
    std::vector<double> gatingList, shortTermList;

    std::vector<double> samplePeaks, previousSamplePeaks, truePeaks, previousTruePeaks;

    std::vector<std::array<float, interpolatorReach>> interpolatorMemory; // per channel, oldest first
    std::array<float, interpolatorReach + interpolatorPass> interpolatorInput {};
    TruePeakKernel truePeakKernel = nullptr;
};

} // namespace Ceilmark
