/*
 * Shared helpers for the Clipper's tests: parameter snapshots, test signals and a small rig around
 * the engine. A test usually starts from defaults() or preset(), changes single values through
 * with(), and gives the snapshot to a Rig. The Rig prepares its engine once on construction and
 * processes the caller's vectors in place, so the engine's state carries over from one run to the
 * next. The meter readings come from the bus that the engine was handed and are meant to be read
 * after a run.
 */
#pragma once

#include "Signals.h"
#include "EngineBlocks.h"
#include "effects/saturation/clipper/ClipperEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace ClipperTest
{

constexpr double rate = 48000.0;
constexpr int latency = 61;

/** The parameters' defaults: Hard, no drive, ceiling 0 dB, softness 50 %, mix 100 %, output 0 dB. */
inline Clipper::ParameterSnapshot defaults() { return Frame::defaultSnapshot (Clipper::parameterTable); }

// Works on a copy, so calls can be nested to change several values and the caller's snapshot stays
// as it was.
inline Clipper::ParameterSnapshot with (Clipper::ParameterSnapshot s, int index, float value)
{
    s[(size_t) index] = value;
    return s;
}

/** A built-in preset's values over the defaults. */
inline Clipper::ParameterSnapshot preset (int index)
{
    auto s = defaults();
    const auto& p = Clipper::presetTable.presets[(size_t) index];

    // values[i] belongs to ids[i]; a parameter that is not listed in ids keeps its default.
    for (size_t i = 0; i < Clipper::presetTable.ids.size(); ++i)
        s[(size_t) Frame::findParameterIndex (Clipper::parameterTable, Clipper::presetTable.ids[i])] = p.values[i];

    return s;
}

using TestSignals::binMagnitudes;
using TestSignals::decibels;
using TestSignals::delayed;
using TestSignals::maxDifference;
using TestSignals::peak;
using TestSignals::rms;

inline std::vector<float> sine (int n, double hz, float amplitude, double sampleRate = rate)
{
    return TestSignals::sine ((size_t) n, hz, amplitude, sampleRate);
}

inline std::vector<float> noise (int n, float amplitude, unsigned seed = 1) { return TestSignals::uniformNoise ((size_t) n, amplitude, seed); }

/** An engine with its bus, run on stereo or mono signals in host-sized blocks. */
struct Rig
{
    Clipper::ClipperEngine engine;
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();

    explicit Rig (const Clipper::ParameterSnapshot& s = defaults(), double sampleRate = rate)
    {
        engine.prepare (sampleRate, s);
    }

    // A null right means mono. The snapshot is passed with each run, so it may differ from the one
    // the engine was prepared with, which is how a parameter change is played.
    void run (std::vector<float>& left, std::vector<float>* right, const Clipper::ParameterSnapshot& s,
              int blockSize = 512, bool hostBypass = false)
    {
        const juce::ScopedNoDenormals noDenormals; // as the processor runs it

        TestSupport::inBlocks (left, right, blockSize, [&] (float** channels, int numChannels, int n) {
            engine.process (channels, numChannels, n, s, *bus, hostBypass);
        });
    }

    /** Runs the signal on both channels and returns the left output. */
    std::vector<float> runStereo (std::vector<float> left, const Clipper::ParameterSnapshot& s, int blockSize = 512,
                                  bool hostBypass = false)
    {
        auto right = left;
        run (left, &right, s, blockSize, hostBypass);
        return left;
    }

    float changedPercent() const { return bus->values[0].load(); }
    float reductionDb() const { return bus->values[1].load(); }
};

using TestSignals::thdDb;

} // namespace ClipperTest
