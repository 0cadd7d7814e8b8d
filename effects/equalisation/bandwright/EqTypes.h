#pragma once

#include "Parameters.h"

#include "frame/dsp/AnalyserRings.h"

#include <array>
#include <atomic>

namespace Bandwright
{

/** One slot's settings for a block, as plain values (the engine guards the floats). */
struct EqBandSettings
{
    bool active = false;
    bool bypass = false;
    bool dynamics = false;
    bool upward = false;
    bool saturation = false;
    int shape = bell;
    int slope = 1;
    int scope = global;
    int saturationType = 0;
    double frequencyHz = 1000.0;
    double gainDb = 0.0;
    double q = 1.0;
    double thresholdDb = -24.0;
    double ratio = 2.0;
    double attackMs = 10.0;
    double releaseMs = 150.0;
    double driveDb = 0.0;
};

/** The settings of every slot for one block, and whether the block is bypassed. */
struct EqSettings
{
    std::array<EqBandSettings, (size_t) numSlots> bands {};
    bool bypassed = false;
};

/** The settings record of a parameter snapshot: switches are on from 0.5, choices round to the
    nearest index (ties to even) within their range, floats are copied as they are. Non-finite
    values read as the parameter's default. */
EqSettings settingsFromSnapshot (const ParameterSnapshot& snapshot) noexcept;

/** What the engine is using for one slot, published at the end of every block. */
struct EqBandDisplay
{
    std::atomic<float> frequencyHz { 1000.0f };
    std::atomic<float> gainDb { 0.0f };
    std::atomic<float> q { 1.0f };
    std::atomic<float> activity { 0.0f };
    std::atomic<float> dynamicGainDb { 0.0f };
    std::atomic<float> dynamicsAmount { 0.0f };
    std::atomic<float> levelDb { -120.0f };
    std::atomic<int> shape { bell };
    std::atomic<int> slope { 1 };
    std::atomic<int> scope { global };
};

/** Everything the engine publishes for the editor: per slot what it runs, the guarded rate,
    the bypass fade, the channels processed and the analyser rings (dry left, dry right, output
    left, output right) with their running sample count. */
struct EqDisplayState
{
    std::array<EqBandDisplay, (size_t) numSlots> bands {};
    std::atomic<float> sampleRate { 48000.0f };
    std::atomic<float> wetAmount { 1.0f };
    std::atomic<int> channelCount { 2 };
    Frame::AnalyserRings<4, 8192> analyser;
};

} // namespace Bandwright
