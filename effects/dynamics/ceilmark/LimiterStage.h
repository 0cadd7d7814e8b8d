#pragma once

#include "BoxAverage.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace Ceilmark
{

/** A pair of linked channel samples. */
using StereoPair = std::array<float, 2>;

/** One lookahead peak limiter: delays a linked pair and applies the one gain that brings every
    detector peak inside its lookahead window down to the ceiling before that peak leaves. */
class LimiterStage
{
public:
    /** Sizes the rings for a delay of delaySamples and a detector that arrives latencySamples late.
        A stage that never adapts its release (always adaptive 0) keeps no reduction average. */
    void prepare (double sampleRate, int delaySamples, int latencySamples, bool adapts = true);

    /** Clears the rings, the window maximum and the gain state; allocates nothing. */
    void reset() noexcept;

    /** Enters a pair with its (late) detector value and returns the pair leaving the stage.
        lookahead is in samples, ceiling linear, adaptive 0 .. 1. */
    StereoPair process (StereoPair input, float detector, float lookahead, double ceiling,
                        float releaseMs, float adaptive) noexcept;

    /** The values of count consecutive samples, one array per argument of process. */
    struct Block
    {
        const float* left;
        const float* right;
        const float* detector;
        const float* lookahead;
        const float* ceiling;
        const float* releaseMs;
        const float* adaptive;
        int count;
    };

    /** count calls of process at once: writes the outputs and the gain after each sample. While
        the gain rests at 1 and nothing within reach of the block exceeds its ceiling, the block
        takes a short way to the same outputs and the same state. */
    void processBlock (const Block& block, float* outLeft, float* outRight, double* gains) noexcept;

    /** The longest block processBlock takes. */
    static constexpr int maxBlock = 256;

    /** The gain applied to the last output. */
    double getGain() const noexcept { return gain; }

    /** The release time (ms) in force after the last sample. */
    float getRelease() const noexcept { return cachedRelease; }

    int getDelay() const noexcept { return delay; }

private:
    struct WindowEntry
    {
        std::int64_t index;
        float value;
    };

    static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();

    /** Gains above this (1 - 2^-26) round to a float gain of exactly 1. */
    static constexpr double unityBelow = 1.0 - 1.0 / 67108864.0;

    /** The level a gain of 1e-8 or less counts as in the reduction average. */
    static constexpr float gainFloorDb = -160.0f;

    float windowMaximum (std::int64_t first, std::int64_t newest) noexcept;
    bool runIdle (const Block& block, float* outLeft, float* outRight, double* gains) noexcept;
    void rebuildWindow() noexcept;
    /** The lookahead rounded half away from zero, worked out again only when it moves. */
    int rounded (float lookahead) noexcept
    {
        if (lookahead != lastLookahead)
        {
            lastLookahead = lookahead;
            lastRounded = (int) std::lround (lookahead);
        }

        return lastRounded;
    }

    void updateReductionAverage() noexcept;
    void updateRelease (float adaptive, float releaseMs) noexcept;
    float largestDetector (std::int64_t first, std::int64_t last) const noexcept;
    float largestInput (std::int64_t first, std::int64_t last) const noexcept;

    /** i modulo size for 0 <= i < 2 size. */
    int wrap (int i) const noexcept { return i >= size ? i - size : i; }

    /** The ring slot of sample index i, which lies less than size samples before count or
        less than size - (count - i) after it. */
    int slotOf (std::int64_t i) const noexcept
    {
        auto s = slot - (int) (count - i);
        s += s < 0 ? size : 0;
        return s >= size ? s - size : s;
    }

    std::vector<StereoPair> pairRing;
    std::vector<float> detectorRing;
    std::vector<WindowEntry> deque;
    int dequeHead = 0, dequeCount = 0;
    bool dequeStale = false;      // an idle block left the window maximum to be rebuilt
    std::int64_t quietSamples = 0; // consecutive samples that fed no reduction to the averages

    std::int64_t count = 0;
    int slot = 0; // count modulo size
    std::int64_t lastPushed = none;
    int delay = 0, latency = 0, size = 32;
    int lastRounded = 0;
    float lastLookahead = -1.0f;
    double sampleRate = 48000.0;

    BoxAverage smoothA, smoothB;
    double gain = 1.0, envelope = 1.0;
    bool adapts = true;
    float reductionAverage = 0.0f;
    float reductionGain = 1.0f, reductionDb = -0.0f; // the last gain the average took and its reduction
    float averageCoefficient = 0.0f;
    float cachedRelease = -1.0f;
    float releaseCoefficient = 0.0f;
};

} // namespace Ceilmark
