#pragma once

#include "frame/AnalysisBus.h"

#include <atomic>

namespace Modulation
{

/** What the sync status says about the LFO's clock. */
enum SyncStatus
{
    freeRunning = 0,   // "sync" off
    positionSync = 1,  // host tempo and position
    tempoOnly = 2,     // host tempo, the LFO's own phase
    tempoFallback = 3  // no usable host tempo: 120 BPM
};

/** The Modulation's analysis bus: the frame's peaks (input L, input R, output L, output R),
    channels and rate, records of six floats (output L, output R, input L, input R, LFO L,
    LFO R; one per sample while an editor is open), and the LFO's rate and sync status of the
    last block. The frame's three meter values stay 0. */
struct ModulationBus : Frame::BasicAnalysisBus<6>
{
    std::atomic<float> lfoRateHz { 0.5f };
    std::atomic<int> syncStatus { freeRunning };
};

} // namespace Modulation
