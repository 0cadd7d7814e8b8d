#pragma once

#include "frame/AnalysisBus.h"

#include <array>
#include <atomic>

namespace Delay
{

/** The Delay's analysis bus: the frame's peaks, channels, rate and meter FIFO (records of
    return peak, ducking dB, input peak, 0), plus the times, tempo and meter values of the
    last block. The frame's three generic meter values stay unused. */
struct DelayBus : Frame::AnalysisBus
{
    std::array<std::atomic<float>, 2> timeMs { 500.0f, 250.0f };
    std::array<std::atomic<float>, 2> requestedMs { 500.0f, 250.0f };
    std::atomic<float> tempoBpm { 120.0f };
    std::atomic<float> beatsPerBar { 4.0f };
    std::atomic<float> duckDb { 0.0f };
    std::atomic<float> returnPeak { 0.0f };
    std::atomic<float> dspSeconds { 0.0f };
    std::atomic<bool> tempoFallback { true };
};

} // namespace Delay
