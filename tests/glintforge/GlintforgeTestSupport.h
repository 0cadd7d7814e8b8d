#pragma once

#include "Signals.h"
#include "EngineBlocks.h"
#include "effects/saturation/glintforge/ExciterEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace GlintforgeTest
{

constexpr double rate = 48000.0;
constexpr int latency = 61;

/** The defaults (the "Neutral" preset): both sections enabled at amount 0. */
inline Glintforge::ExciterSettings neutral() { return {}; }

/** Settings with both sections audible: amount and drive per section. */
inline Glintforge::ExciterSettings excited (float bottomAmount = 50.0f, float airAmount = 50.0f, float drive = 12.0f)
{
    Glintforge::ExciterSettings s;
    s.sections[Glintforge::bottom].amount = bottomAmount;
    s.sections[Glintforge::bottom].drive = drive;
    s.sections[Glintforge::air].amount = airAmount;
    s.sections[Glintforge::air].drive = drive;
    return s;
}

using TestSignals::binMagnitudes;
using TestSignals::decibels;
using TestSignals::delayed;
using TestSignals::maxDifference;
using TestSignals::rms;

inline std::vector<float> sine (int n, double hz, float amplitude, double sampleRate = rate)
{
    return TestSignals::sine ((size_t) n, hz, amplitude, sampleRate);
}

inline std::vector<float> noise (int n, float amplitude, unsigned seed = 1) { return TestSignals::uniformNoise ((size_t) n, amplitude, seed); }

/** An engine with its bus; runs stereo or mono signals in host-sized blocks and keeps the frames
    it published while its editor flag was set. */
struct Rig
{
    Glintforge::ExciterEngine engine;
    std::unique_ptr<Glintforge::ExciterBus> bus = std::make_unique<Glintforge::ExciterBus>();

    explicit Rig (double sampleRate = rate) { engine.prepare (sampleRate); }

    void run (std::vector<float>& left, std::vector<float>* right, const Glintforge::ExciterSettings& s, int blockSize = 512)
    {
        const juce::ScopedNoDenormals noDenormals; // as the processor runs it

        TestSupport::inBlocks (left, right, blockSize, [&] (float** channels, int numChannels, int n) {
            engine.process (channels, numChannels, n, s, *bus);
        });
    }

    /** Runs the signal on both channels and returns the left output. */
    std::vector<float> runStereo (std::vector<float> left, const Glintforge::ExciterSettings& s, int blockSize = 512)
    {
        auto right = left;
        run (left, &right, s, blockSize);
        return left;
    }

    /** Every frame waiting in the bus. */
    std::vector<Glintforge::ExciterBus::ExciterFrame> frames()
    {
        std::vector<Glintforge::ExciterBus::ExciterFrame> all;
        bus->frames.drain ([&] (const auto& f) { all.push_back (f); });
        return all;
    }
};

} // namespace GlintforgeTest
