#pragma once

#include "frame/AnalysisBus.h"

#include <array>
#include <atomic>

namespace Reverb
{

inline constexpr int numEarlyTaps = 12;
inline constexpr int levelFifoCapacity = 2048;

/** Levels over one 1/200 s stretch: input peak, wet peak and the largest ducking depth in dB. */
using LevelRing = Frame::RecordRing<3, levelFifoCapacity>;
using LevelRecord = LevelRing::Record;
enum LevelField { levelInput, levelWet, levelDuckDb };

/** The Reverb's analysis bus. Peaks are input 1, input 2, output 1, output 2; scope records are
    wet 1, wet 2, dry 1, dry 2 per sample. The frame's three meter values are unused: the named
    fields below carry the Reverb's readings. */
struct ReverbBus : Frame::AnalysisBus
{
    std::atomic<float> duckDb { 0.0f };
    std::atomic<float> wetLevel { 0.0f };
    std::atomic<bool> spaceTransition { false };
    std::array<std::atomic<float>, numEarlyTaps> earlyTapMs {};
    LevelRing levelFifo;
};

} // namespace Reverb
