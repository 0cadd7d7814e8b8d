#pragma once

#include "effects/dynamics/hushline/GateEngine.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>
#include <vector>

namespace HushlineTest
{

using Hushline::GateEngine;
using Hushline::GateState;
using Hushline::ParameterSnapshot;
using Signal = std::vector<float>;

constexpr double twoPi = juce::MathConstants<double>::twoPi;

inline float dbToGain (double dB) { return (float) std::pow (10.0, dB / 20.0); }
inline double gainToDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

/** The parameter defaults with the named changes. */
inline ParameterSnapshot settings (std::initializer_list<std::pair<int, float>> changes = {})
{
    auto s = Hushline::defaultSnapshot();
    for (const auto& [index, value] : changes)
        s[(size_t) index] = value;
    return s;
}

/** A built-in preset's values over the defaults ("bypass" stays as it is). */
inline ParameterSnapshot preset (int index)
{
    auto s = Hushline::defaultSnapshot();
    const auto& table = Hushline::presetTable;
    for (size_t i = 0; i < table.ids.size(); ++i)
        s[(size_t) Frame::findParameterIndex (Hushline::parameterTable, table.ids[i])] = table.presets[(size_t) index].values[i];
    return s;
}

inline Signal sine (size_t n, double hz, float amplitude, double fs = 48000.0)
{
    Signal x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float) std::sin (twoPi * hz * (double) i / fs);
    return x;
}

/** A tone whose peak steps through the given levels (dBFS), each held for the given samples. */
inline Signal steppedTone (const std::vector<std::pair<double, size_t>>& steps, double hz = 1000.0, double fs = 48000.0)
{
    Signal x;
    for (const auto& [dB, length] : steps)
        for (size_t i = 0; i < length; ++i)
            x.push_back (dbToGain (dB) * (float) std::sin (twoPi * hz * (double) x.size() / fs));
    return x;
}

inline double rms (const Signal& x, size_t from, size_t count)
{
    double sum = 0.0;
    count = std::min (count, x.size() - std::min (from, x.size()));
    for (size_t i = from; i < from + count; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) std::max<size_t> (count, 1));
}

inline float peak (const Signal& x, size_t from, size_t count)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min (from + count, x.size()); ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

/** What the engine published after each block of a run. */
struct Trace
{
    std::vector<size_t> blockEnds;      // sample index after the block
    std::vector<GateState> states;
    std::vector<float> attenuations;

    /** The first block end at or after a sample whose state is the given one, or SIZE_MAX. */
    size_t firstAt (size_t from, GateState state) const
    {
        for (size_t b = 0; b < blockEnds.size(); ++b)
            if (blockEnds[b] > from && states[b] == state)
                return blockEnds[b];
        return SIZE_MAX;
    }

    /** How often the gate went from open or hold to closed. */
    int closings() const
    {
        int n = 0;
        for (size_t b = 1; b < states.size(); ++b)
            n += states[b] == GateState::closed && states[b - 1] != GateState::closed;
        return n;
    }
};

/** An engine with its bus, run in blocks the way the processor runs it. */
struct Rig
{
    std::unique_ptr<GateEngine> engine = std::make_unique<GateEngine>();
    std::unique_ptr<Frame::AnalysisBus> bus = std::make_unique<Frame::AnalysisBus>();
    ParameterSnapshot snapshot;
    double rate;

    explicit Rig (ParameterSnapshot s = settings(), double fs = 48000.0) : snapshot (s), rate (fs) { engine->prepare (fs, snapshot); }

    /** Processes Main (1 or 2 channels, in place) with an optional sidechain of 0..2 channels. */
    Trace run (std::vector<Signal*> main, std::vector<const Signal*> sidechain = {}, int blockSize = 64, bool hostBypassed = false)
    {
        const juce::ScopedNoDenormals noDenormals; // as the processor runs it
        Trace trace;
        const auto n = main[0]->size();
        for (size_t start = 0; start < n; start += (size_t) blockSize)
        {
            const auto count = (int) std::min ((size_t) blockSize, n - start);
            float* mainPointers[2] {};
            const float* sidechainPointers[2] {};
            for (size_t c = 0; c < main.size(); ++c)
                mainPointers[c] = main[c]->data() + start;
            for (size_t c = 0; c < sidechain.size(); ++c)
                sidechainPointers[c] = sidechain[c]->data() + start;

            Hushline::GateBlock block;
            block.main = mainPointers;
            block.numMain = (int) main.size();
            block.numSamples = count;
            block.sidechain = sidechain.empty() ? nullptr : sidechainPointers;
            block.numSidechain = (int) sidechain.size();
            block.hostBypassed = hostBypassed;
            engine->process (block, snapshot, *bus);

            trace.blockEnds.push_back (start + (size_t) count);
            trace.states.push_back (engine->getState());
            trace.attenuations.push_back (engine->getAttenuationDb());
        }
        return trace;
    }

    /** A mono run that returns the processed copy. */
    Signal processed (Signal x, const Signal* sidechain = nullptr, int blockSize = 64)
    {
        if (sidechain != nullptr)
            run ({ &x }, { sidechain }, blockSize);
        else
            run ({ &x }, {}, blockSize);
        return x;
    }

    std::vector<Frame::AnalysisBus::ScopeRecord> drain()
    {
        std::vector<Frame::AnalysisBus::ScopeRecord> records;
        bus->scope.drain ([&] (const auto& r) { records.push_back (r); });
        return records;
    }
};

} // namespace HushlineTest
