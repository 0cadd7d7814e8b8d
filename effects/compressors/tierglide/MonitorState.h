#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Tierglide
{

/** 256 samples of what the engine heard and played, with the band gains, crossovers and peaks
    at the frame's end. Copied whole through the monitor's ring. */
struct AnalysisFrame
{
    static constexpr int length = 256;

    float inputLeft[length];
    float inputRight[length];
    float outputLeft[length];
    float outputRight[length];
    float bandGainDb[4];
    float crossoverHz[3];
    float inputPeak;
    float outputPeak;
    std::int32_t generation;
};

static_assert (sizeof (AnalysisFrame) == 4136);

/** What the engine publishes for the editor, written by the audio thread whether or not an
    editor is open: readings as atomics and a single-producer single-consumer ring of frames. */
struct MonitorState
{
    static constexpr int ringSize = 128;

    /** Bumped by every preparation and engine reset; frames of older generations are ignored. */
    std::atomic<std::int32_t> generation { 1 };

    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<std::int32_t> latency { 0 };
    std::atomic<std::int32_t> firLength { 0 };

    /** True while the crossover designer could not be started: the input passes delayed. */
    std::atomic<bool> designerMissing { false };

    std::array<std::atomic<float>, 4> bandGainDb {};
    std::array<std::atomic<float>, 3> crossoverHz { { 120.0f, 1000.0f, 6000.0f } };
    std::array<std::array<std::atomic<float>, 256>, 3> response {};
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };

    std::array<AnalysisFrame, ringSize> frames {};
    std::atomic<std::int32_t> readIndex { 0 };
    std::atomic<std::int32_t> writeIndex { 0 };
};

/** Audio thread: copies the frame into the ring; false (dropped) when 127 frames wait. */
inline bool pushAnalysisFrame (MonitorState& monitor, const AnalysisFrame& frame) noexcept
{
    const auto w = monitor.writeIndex.load (std::memory_order_relaxed);
    const auto next = (w + 1) % MonitorState::ringSize;

    if (next == monitor.readIndex.load (std::memory_order_acquire))
        return false;

    monitor.frames[(size_t) w] = frame;
    monitor.writeIndex.store (next, std::memory_order_release);
    return true;
}

/** Editor: copies the oldest waiting frame out; false when none waits. */
inline bool popAnalysisFrame (MonitorState& monitor, AnalysisFrame& frame) noexcept
{
    const auto r = monitor.readIndex.load (std::memory_order_relaxed);

    if (r == monitor.writeIndex.load (std::memory_order_acquire))
        return false;

    frame = monitor.frames[(size_t) r];
    monitor.readIndex.store ((r + 1) % MonitorState::ringSize, std::memory_order_release);
    return true;
}

} // namespace Tierglide
