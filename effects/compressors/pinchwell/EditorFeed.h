#pragma once

#include "frame/AnalysisBus.h"

#include <atomic>

namespace Pinchwell
{

/** What the engine publishes for the editor, whether or not an editor is open: one history
    record per 5 ms and the meter values of the latest block. */
struct EditorFeed
{
    /** The fields of a history record: linked-stereo input and output extremes (linear) and the
        largest gain reduction in dB over the record's 5 ms. */
    enum HistoryField
    {
        inputMinimum,
        inputMaximum,
        outputMinimum,
        outputMaximum,
        gainReduction,
        numHistoryFields
    };

    /** 1024 slots: at most 1023 records wait; a full ring drops the new record. */
    using HistoryFifo = Frame::RecordRing<numHistoryFields, 1024>;
    using HistoryRecord = HistoryFifo::Record;

    HistoryFifo history;

    /** Bumped by every prepare and engine reset; the history display clears itself on a change. */
    Frame::GenerationCounter generation { 0 };

    std::atomic<float> gainReductionDb { 0.0f };
    std::atomic<float> saturationPercent { 0.0f };
    std::atomic<float> autoGainDb { 0.0f };
    std::atomic<float> sidechainPeak { 0.0f };
};

} // namespace Pinchwell
