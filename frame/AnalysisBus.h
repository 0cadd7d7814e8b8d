#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace Frame
{

/** A single-producer single-consumer ring of fixed-width float records. A full ring drops the
    new record (never the oldest); one slot always stays free. */
template <size_t Width, int Capacity>
class RecordRing
{
public:
    static constexpr int capacity = Capacity;
    using Record = std::array<float, Width>;

    /** Audio thread: appends a record; false when the ring was full and it was dropped. */
    bool push (const Record& record) noexcept
    {
        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
            return false;

        slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = record;
        return true;
    }

    /** Audio thread: appends count records in one reservation, fill (index, record) writing
        each in place; what does not fit is dropped. Returns how many were appended. */
    template <typename Fill>
    int pushBlock (int count, Fill&& fill) noexcept
    {
        const auto scope = fifo.write (count);
        int index = 0;

        for (int i = 0; i < scope.blockSize1; ++i)
            fill (index++, slots[(size_t) (scope.startIndex1 + i)]);

        for (int i = 0; i < scope.blockSize2; ++i)
            fill (index++, slots[(size_t) (scope.startIndex2 + i)]);

        return index;
    }

    /** Message thread: hands waiting records to sink, at most one ring's worth; returns how many. */
    template <typename Sink>
    int drain (Sink&& sink)
    {
        int count = 0;

        while (count < Capacity)
        {
            const auto scope = fifo.read (1);

            if (scope.blockSize1 + scope.blockSize2 == 0)
                break;

            sink (slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)]);
            ++count;
        }

        return count;
    }

    int numReady() const noexcept { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo { Capacity };
    std::array<Record, (size_t) Capacity> slots {};
};

/** An editor-facing counter bumped by every prepare and engine reset; unsigned so it wraps cleanly. */
using GenerationCounter = std::atomic<std::uint32_t>;

/** What the audio thread publishes for the editor: peak maxima, a few meter values, the channel
    count, the sample rate, the generation counter and, while an editor is open, scope records. Effects that publish more
    derive from it and add their fields; effects with other scope records choose the width. */
template <size_t ScopeWidth = 4, int ScopeCapacity = 8192>
struct BasicAnalysisBus
{
    using ScopeRing = RecordRing<ScopeWidth, ScopeCapacity>;
    using ScopeRecord = typename ScopeRing::Record;
    static constexpr int scopeCapacity = ScopeCapacity;

    std::array<std::atomic<float>, 4> peaks {};
    std::atomic<int> channels { 2 };
    std::array<std::atomic<float>, 3> values {};
    std::atomic<float> sampleRate { 48000.0f };
    std::atomic<int> editorOpen { 0 };
    GenerationCounter generation { 0 };
    ScopeRing scope;
};

using AnalysisBus = BasicAnalysisBus<>;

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
template <typename Bus>
void mergePeaks (Bus& bus, const std::array<float, 4>& blockPeaks) noexcept
{
    for (size_t i = 0; i < blockPeaks.size(); ++i)
        mergePeak (bus.peaks[i], blockPeaks[i]);
}

/** Takes a peak for display: the maximum since the last take, leaving 0 behind. */
template <typename Bus>
float takePeak (Bus& bus, int index) noexcept
{
    return bus.peaks[(size_t) index].exchange (0.0f);
}

/** Pushes one scope record while an editor is open; a full ring drops the record. */
template <typename Bus>
void pushScopeRecord (Bus& bus, const typename Bus::ScopeRecord& record) noexcept
{
    if (bus.editorOpen.load() != 0)
        bus.scope.push (record);
}

/** Republishes the sample rate and clears values and peaks, as every prepare does. */
template <typename Bus>
void publishPrepared (Bus& bus, double sampleRate) noexcept
{
    bus.sampleRate.exchange ((float) sampleRate);

    for (auto& v : bus.values)
        v.exchange (0.0f);

    for (auto& p : bus.peaks)
        p.exchange (0.0f);
}

} // namespace Frame
