#pragma once

#include "effects/compressors/tierglide/MultibandEngine.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace TierglideTest
{

using namespace Tierglide;

/** An engine with its monitor, prepared at a rate with given parameter values. */
struct EngineRig
{
    std::unique_ptr<MultibandEngine> engine = std::make_unique<MultibandEngine>();
    std::unique_ptr<MonitorState> monitor = std::make_unique<MonitorState>();
    ParameterSnapshot values = defaultParameterValues;
    double rate = 48000.0;
    bool hostBypassed = false;

    explicit EngineRig (double sampleRate = 48000.0, bool prepareNow = true) : rate (sampleRate)
    {
        if (prepareNow)
            prepare();
    }

    void prepare() { engine->prepare (rate, values, *monitor); }

    float& band (int b, int row) { return values[(size_t) bandIndex (b, row)]; }

    /** Runs left and right through the engine in blocks of blockSize; returns the outputs. */
    std::pair<std::vector<float>, std::vector<float>> run (const std::vector<float>& left, const std::vector<float>& right,
                                                           int blockSize = 512, const std::function<void (size_t)>& beforeBlock = {})
    {
        std::vector<float> l (left), r (right);

        for (size_t start = 0; start < l.size(); start += (size_t) blockSize)
        {
            if (beforeBlock)
                beforeBlock (start);

            const auto n = (int) std::min ((size_t) blockSize, l.size() - start);
            float* channels[2] { l.data() + start, r.data() + start };
            process (channels, 2, n);
        }

        return { l, r };
    }

    void process (float* const* channels, int numChannels, int numSamples)
    {
        MultibandEngine::Block block;
        block.channels = channels;
        block.numChannels = numChannels;
        block.numSamples = numSamples;
        block.hostBypassed = hostBypassed;
        engine->process (block, values, *monitor);
    }

    /** Runs a stereo signal made of f (channel, sample index) for seconds; returns the outputs. */
    std::pair<std::vector<float>, std::vector<float>> runSignal (double seconds, const std::function<float (int, size_t)>& f)
    {
        const auto n = (size_t) (seconds * rate);
        std::vector<float> l (n), r (n);

        for (size_t i = 0; i < n; ++i)
        {
            l[i] = f (0, i);
            r[i] = f (1, i);
        }

        return run (l, r);
    }
};

/** A sine of a peak amplitude at hz, sample i at rate. */
inline float sine (double hz, float amplitude, size_t i, double rate)
{
    return amplitude * (float) std::sin (2.0 * 3.14159265358979323846 * hz * (double) i / rate);
}

inline double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;

    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / (double) std::max<size_t> (to - from, 1));
}

inline double db (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

} // namespace TierglideTest
