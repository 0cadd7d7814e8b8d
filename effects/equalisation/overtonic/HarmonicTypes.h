#pragma once

#include "Parameters.h"

#include "frame/dsp/AnalyserRings.h"

#include <array>
#include <atomic>

namespace Overtonic
{

/** One band's settings for a block, as plain values (the engine clamps what it uses). */
struct HarmonicBandSettings
{
    double gainDb = 0.0;
    double q = 1.0;
    double thresholdDb = -24.0;
    double ratio = 2.0;
    double attackMs = 10.0;
    double releaseMs = 150.0;
    bool bypass = false;
    bool solo = false;
    bool dynamics = false;
};

/** The settings of every band for one block, the tracker's sensibility in percent, whether the
    block is bypassed and whether the sidechain feeds the tracker. */
struct HarmonicSettings
{
    std::array<HarmonicBandSettings, (size_t) numBands> bands {};
    double sensibility = 65.0;
    bool bypassed = false;
    bool useSidechain = false;
};

/** The settings record of a parameter snapshot: non-finite values read as the parameter's
    default, switches are on from 0.5, the sensibility is limited to 0..100 and the other floats
    are copied as they are. */
HarmonicSettings settingsFromSnapshot (const ParameterSnapshot& snapshot) noexcept;

/** What the engine is doing with one band, published at the end of every block. */
struct BandDisplayState
{
    std::atomic<float> targetHz { 0.0f };      // multiple x smoothed F0 while an F0 is locked, else 0
    std::atomic<float> frequencyHz { 220.0f }; // the frequency the band's filter uses
    std::atomic<float> gainDb { 0.0f };        // the gain the bell applies now
    std::atomic<float> q { 1.0f };
    std::atomic<float> reductionDb { 0.0f };   // dynamic reduction while the band's dynamics are on
    std::atomic<float> soloWeight { 0.0f };
    std::atomic<bool> engaged { false };       // in range, F0 fresh and not bypassed
};

/** Tracking states as published. */
enum TrackingStatus : int
{
    searching = 0,
    tracking = 1,
    held = 2,
    noSignal = 3
};

/** Everything the engine publishes for the editor: the tracker's reading, the guarded rate, the
    bypass and solo fades, each band's state and the analyser rings (dry left, dry right, output
    left, output right) with their running sample count. */
struct HarmonicDisplayState
{
    std::atomic<float> fundamentalHz { 0.0f };
    std::atomic<float> confidence { 0.0f };
    std::atomic<float> sampleRate { 48000.0f };
    std::atomic<float> wetAmount { 1.0f };
    std::atomic<float> soloAmount { 0.0f };
    std::atomic<int> trackingStatus { searching };
    std::atomic<bool> soloInactive { false };
    std::array<BandDisplayState, (size_t) numBands> bands {};
    Frame::AnalyserRings<4, 8192> analyser;
};

} // namespace Overtonic
