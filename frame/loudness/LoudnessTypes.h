#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace Loudness
{

/** How the measurement state is driven; the index of the "measurementMode" choice. */
enum MeasurementMode : int
{
    manual = 0,
    followTransport = 1,
    singlePass = 2
};

/** What the measurement did in the last call. */
enum MeasurementStatus : int
{
    paused = 0,
    running = 1,
    completed = 2,
    positionUnavailable = 3
};

/** The host transport as the processor read it for one block. */
struct TransportState
{
    bool hasInfo = false;
    bool isPlaying = false;
    bool positionValid = false;
    std::int64_t position = 0;
};

/** Requests from the editor; counters act once however often they moved between two calls. */
struct MeterControls
{
    std::atomic<bool> running { true };
    std::atomic<std::int32_t> resetLoudnessRequests { 0 };
    std::atomic<std::int32_t> resetPeakRequests { 0 };
    std::atomic<std::int32_t> startRequests { 0 };
};

/** A plain copy of the controls, taken once per block so every chunk sees the same requests. */
struct ControlsCopy
{
    bool running = true;
    std::int32_t resetLoudnessRequests = 0;
    std::int32_t resetPeakRequests = 0;
    std::int32_t startRequests = 0;

    static ControlsCopy of (const MeterControls& controls) noexcept
    {
        return { controls.running.load(), controls.resetLoudnessRequests.load(),
                 controls.resetPeakRequests.load(), controls.startRequests.load() };
    }
};

/** One history record: momentary, short-term and integrated loudness of a 100 ms block. */
using HistoryRecord = std::array<float, 3>;

/** The meter's published readings; each field is atomic on its own, not mutually consistent. */
struct LoudnessReadings
{
    static constexpr int historyCapacity = 1024;
    static constexpr float none = std::numeric_limits<float>::quiet_NaN();

    std::atomic<float> momentary { none };
    std::atomic<float> shortTerm { none };
    std::atomic<float> integrated { none };
    std::atomic<float> loudnessRange { none };
    std::atomic<float> maxMomentary { none };
    std::atomic<float> maxShortTerm { none };
    std::atomic<float> samplePeakDb { none };
    std::atomic<float> truePeakDb { none };
    std::atomic<float> correlation { none };
    std::atomic<float> measuredSeconds { 0.0f };
    std::atomic<std::int32_t> status { paused };
    std::atomic<std::int32_t> resetGeneration { 0 };

    juce::AbstractFifo historyFifo { historyCapacity };
    std::array<HistoryRecord, (size_t) historyCapacity> history = makeEmptyHistory();

    /** Editor: hands waiting history records to sink in order; returns how many. */
    template <typename Sink>
    int drainHistory (Sink&& sink)
    {
        const auto scope = historyFifo.read (historyFifo.getNumReady());

        for (int i = 0; i < scope.blockSize1; ++i)
            sink (history[(size_t) (scope.startIndex1 + i)]);

        for (int i = 0; i < scope.blockSize2; ++i)
            sink (history[(size_t) (scope.startIndex2 + i)]);

        return scope.blockSize1 + scope.blockSize2;
    }

private:
    static std::array<HistoryRecord, (size_t) historyCapacity> makeEmptyHistory() noexcept
    {
        std::array<HistoryRecord, (size_t) historyCapacity> records {};

        for (auto& r : records)
            r = { none, none, none };

        return records;
    }
};

} // namespace Loudness
