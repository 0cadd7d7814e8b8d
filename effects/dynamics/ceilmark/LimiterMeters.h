#pragma once

#include "LoudnessState.h"

#include "frame/loudness/LoudnessMeter.h"

namespace Ceilmark
{

/** The values one loudness meter publishes for the editor. */
using LoudnessReadout = Loudness::LoudnessReadings;

/** Ceilmark's LoudnessState in the shape the shared loudness meter drives. */
class MeterLoudnessState
{
public:
    static constexpr int liveMode = 115;
    static constexpr int measurementMode = 79;

    bool create (unsigned int channels, unsigned long sampleRate, int mode) noexcept
    {
        return state.create (channels, sampleRate, (unsigned int) mode);
    }

    void destroy() noexcept { state.destroy(); }
    bool exists() const noexcept { return state.exists(); }

    void addFrames (const float* interleaved, size_t frames) noexcept
    {
        if (state.exists())
            state.addFrames (interleaved, frames);
    }

    bool momentary (double& lufs) const noexcept { return state.momentary (lufs) == LoudnessState::success; }
    bool shortTerm (double& lufs) const noexcept { return state.shortTerm (lufs) == LoudnessState::success; }
    bool integrated (double& lufs) const noexcept { return state.integrated (lufs) == LoudnessState::success; }
    bool loudnessRange (double& lu) const noexcept { return state.loudnessRange (lu) == LoudnessState::success; }

    bool samplePeak (unsigned int c, double& peak) const noexcept { return state.samplePeak (c, peak) == LoudnessState::success; }
    bool truePeak (unsigned int c, double& peak) const noexcept { return state.truePeak (c, peak) == LoudnessState::success; }
    bool previousSamplePeak (unsigned int c, double& peak) const noexcept { return state.previousSamplePeak (c, peak) == LoudnessState::success; }
    bool previousTruePeak (unsigned int c, double& peak) const noexcept { return state.previousTruePeak (c, peak) == LoudnessState::success; }

    bool hasShortTermEntries() const noexcept { return state.hasShortTermBlocks(); }

    void resetPeaks() noexcept { state.resetPeakState(); }
    void resetFilters() noexcept { state.resetFilterState(); }
    void resetFull() noexcept { state.resetFullState(); }

private:
    LoudnessState state;
};

/** The shared loudness meter running on Ceilmark's own loudness code. */
using LimiterLoudnessMeter = Loudness::BasicLoudnessMeter<MeterLoudnessState>;

/** The input and output loudness meters of the limiter, always measuring in manual mode;
    a change of the reset counter clears their loudness values and peak holds. */
class LimiterMeters
{
public:
    /** Creates both meters' measurement states for the rate; throws when memory runs out. */
    void prepare (double sampleRate, int channels, LoudnessReadout& input, LoudnessReadout& output);

    /** Restarts both meters completely. */
    void resetAll (LoudnessReadout& input, LoudnessReadout& output) noexcept;

    /** Measures interleaved frames of the conditioned input. */
    void measureInput (const float* interleaved, int frames, int resetCounter, LoudnessReadout& readout) noexcept;

    /** Measures interleaved frames of the normal output. */
    void measureOutput (const float* interleaved, int frames, int resetCounter, LoudnessReadout& readout) noexcept;

private:
    LimiterLoudnessMeter inputMeter, outputMeter;
};

} // namespace Ceilmark
