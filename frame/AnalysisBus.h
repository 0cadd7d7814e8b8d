#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace Frame
{

/** What the audio thread publishes for the editor: peak maxima, a few meter values,
    the channel count, the sample rate and, while an editor is open, scope records. */
struct AnalysisBus
{
    static constexpr int scopeCapacity = 8192;
    using ScopeRecord = std::array<float, 4>;

    std::array<std::atomic<float>, 4> peaks {};
    std::atomic<int> channels { 2 };
    std::array<std::atomic<float>, 3> values {};
    std::atomic<float> sampleRate { 48000.0f };
    std::atomic<int> editorOpen { 0 };
    juce::AbstractFifo scopeFifo { scopeCapacity };
    std::array<ScopeRecord, scopeCapacity> scopeSlots {};
};

/** Raises target to v with at most two compare-and-swap attempts; never waits.
    NaN and values not above the current maximum leave it unchanged. */
inline void mergePeak (std::atomic<float>& target, float v) noexcept
{
    auto current = target.load();

    for (int failures = 0; v > current;)
    {
        if (target.compare_exchange_strong (current, v))
            return;

        if (++failures == 2)
            return;
    }
}

/** Merges four block maxima into the bus peaks, in index order. */
inline void mergePeaks (AnalysisBus& bus, const std::array<float, 4>& blockPeaks) noexcept
{
    for (size_t i = 0; i < blockPeaks.size(); ++i)
        mergePeak (bus.peaks[i], blockPeaks[i]);
}

/** Takes a peak for display: the maximum since the last take, leaving 0 behind. */
inline float takePeak (AnalysisBus& bus, int index) noexcept
{
    return bus.peaks[(size_t) index].exchange (0.0f);
}

/** Pushes one scope record while an editor is open; a full ring drops the record. */
inline void pushScopeRecord (AnalysisBus& bus, const AnalysisBus::ScopeRecord& record) noexcept
{
    if (bus.editorOpen.load() == 0)
        return;

    const auto scope = bus.scopeFifo.write (1);

    if (scope.blockSize1 > 0)
        bus.scopeSlots[(size_t) scope.startIndex1] = record;
    else if (scope.blockSize2 > 0)
        bus.scopeSlots[(size_t) scope.startIndex2] = record;
}

/** Drains waiting scope records (at most one ring's worth) into sink; returns how many. */
template <typename Sink>
int drainScopeRecords (AnalysisBus& bus, Sink&& sink)
{
    int count = 0;

    while (count < AnalysisBus::scopeCapacity)
    {
        const auto scope = bus.scopeFifo.read (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
            break;

        sink (bus.scopeSlots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)]);
        ++count;
    }

    return count;
}

/** Republishes the sample rate and clears values and peaks, as every prepare does. */
inline void publishPrepared (AnalysisBus& bus, double sampleRate) noexcept
{
    bus.sampleRate.exchange ((float) sampleRate);

    for (auto& v : bus.values)
        v.exchange (0.0f);

    for (auto& p : bus.peaks)
        p.exchange (0.0f);
}

} // namespace Frame
