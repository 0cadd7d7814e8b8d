#pragma once

#include "ebur128.h"

#include <cstddef>
#include <vector>

namespace Loudness
{

/** One libebur128 state owned by value: the loudness state the meter runs on in Gaugeview.
    Creation allocates; every other operation is real-time safe and accepts a missing state. */
class Ebur128State
{
public:
    /** Momentary, short-term, sample peak, true peak, histogram. */
    static constexpr int liveMode = 115;
    /** Momentary, short-term, integrated, loudness range, histogram. */
    static constexpr int measurementMode = 79;

    Ebur128State() = default;
    ~Ebur128State();
    Ebur128State (const Ebur128State&) = delete;
    Ebur128State& operator= (const Ebur128State&) = delete;

    /** Creates the state, replacing any previous one; false when the library could not. */
    bool create (unsigned int channels, unsigned long sampleRate, int mode) noexcept;
    void destroy() noexcept;
    bool exists() const noexcept { return state != nullptr; }

    /** K-weights and accumulates interleaved frames; afterwards the previous-call peaks describe them. */
    void addFrames (const float* interleaved, size_t frames) noexcept;

    /** Loudness queries: false when the value is not available; −∞ is a valid result. */
    bool momentary (double& lufs) const noexcept;
    bool shortTerm (double& lufs) const noexcept;
    bool integrated (double& lufs) const noexcept;
    bool loudnessRange (double& lu) const noexcept;

    /** Linear peaks of one channel: since the last peak reset, or of the last addFrames call. */
    bool samplePeak (unsigned int channel, double& peak) const noexcept;
    bool truePeak (unsigned int channel, double& peak) const noexcept;
    bool previousSamplePeak (unsigned int channel, double& peak) const noexcept;
    bool previousTruePeak (unsigned int channel, double& peak) const noexcept;

    /** True when any short-term block has entered the loudness-range histogram. */
    bool hasShortTermEntries() const noexcept;

    /** Running and previous-call peaks to 0, true-peak interpolator cleared. */
    void resetPeaks() noexcept;
    /** Filter memory and block assembly restart; histograms and peaks stay. */
    void resetFilters() noexcept;
    /** Filter and peak reset, both histograms cleared. */
    void resetFull() noexcept;

private:
    ebur128_state* state = nullptr;
    // Energy sums of the filtered audio per 100 ms, so the 400 ms and 3 s windows read every
    // 100 ms cost a few additions instead of a pass over 3 s of audio.
    std::vector<double> slotSums;
};

} // namespace Loudness
