#pragma once

#include "frame/AnalysisBus.h"

#include <array>

namespace Ceilmark
{

/** Fields of one history record, covering 5 ms of audio. */
enum LimiterHistoryField
{
    drivenMinField,       // smallest latency-aligned driven sample, all channels
    drivenMaxField,       // largest such sample
    outputMinField,       // smallest normal output sample (before the delta audition)
    outputMaxField,       // largest such sample
    gainReductionMaxField // largest total gain reduction in dB, weighted by (1 - bypass)
};

using LimiterHistoryRing = Frame::RecordRing<5, 1024>;
using LimiterHistoryRecord = LimiterHistoryRing::Record;

} // namespace Ceilmark
