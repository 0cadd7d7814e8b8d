/*
 * Runs a limiter engine on whole signals without a plug-in processor around it. The rig owns the
 * engine and everything it publishes into, prepares it on construction, and then cuts a signal
 * into blocks that are processed in place. The readouts, meters and history keep their contents
 * between calls to process, so consecutive calls act as one continuous stream.
 */
#pragma once

#include "effects/dynamics/ceilmark/LimiterEngine.h"
#include "effects/dynamics/ceilmark/Parameters.h"

#include <cmath>
#include <memory>
#include <vector>

namespace CeilmarkTest
{

/** A signal as two channels of samples. */
struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (size_t n = 0) : left (n), right (n) {}
    size_t size() const { return left.size(); }
};

/** The limiter's default settings as a snapshot, changed per test. */
inline Ceilmark::ParameterSnapshot defaultSnapshot() { return Frame::defaultSnapshot (Ceilmark::parameterTable); }

/** An engine with everything it publishes into, prepared at a rate. */
struct EngineRig
{
    std::unique_ptr<Ceilmark::LimiterEngine> engine = std::make_unique<Ceilmark::LimiterEngine>();
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();
    std::unique_ptr<Ceilmark::LoudnessReadout> input = std::make_unique<Ceilmark::LoudnessReadout>();
    std::unique_ptr<Ceilmark::LoudnessReadout> output = std::make_unique<Ceilmark::LoudnessReadout>();
    std::unique_ptr<Ceilmark::LimiterHistoryRing> history = std::make_unique<Ceilmark::LimiterHistoryRing>();
    std::atomic<float> gainReductionDb { 0.0f }, ceilingDb { 0.0f };
    Ceilmark::ParameterSnapshot snapshot = defaultSnapshot();
    double rate;
    int resetCounter = 0;

    explicit EngineRig (double sampleRate = 48000.0, int channels = 2, Ceilmark::ParameterSnapshot s = defaultSnapshot())
        : snapshot (s), rate (sampleRate)
    {
        // Uses the snapshot given to the constructor. Changes a test makes to the member later
        // reach the engine only through process.
        engine->prepare (rate, channels, snapshot, *input, *output);
    }

    int latency() const { return engine->getLatency(); }

    /** Processes a signal in place in blocks of blockSize. */
    void process (Stereo& signal, int blockSize = 512, int channels = 2, bool hostBypass = false)
    {
        // The last block takes what is left: 1200 samples at 512 run as 512, 512 and 176.
        // blockSize must be above zero, or the loop would not advance.
        for (size_t offset = 0; offset < signal.size(); offset += (size_t) blockSize)
        {
            const auto n = (int) std::min ((size_t) blockSize, signal.size() - offset);
            float* pointers[] { signal.left.data() + offset, signal.right.data() + offset };
            engine->process (pointers, channels, n, snapshot, hostBypass, *bus,
                             { *input, *output, gainReductionDb, ceilingDb, *history }, resetCounter);
        }
    }
};

// Half scale gives about -6.02; zero gives minus infinity.
inline float decibels (double linear) { return (float) (20.0 * std::log10 (linear)); }
inline float gainOf (double dB) { return (float) std::pow (10.0, dB / 20.0); }

} // namespace CeilmarkTest
