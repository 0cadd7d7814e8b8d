#pragma once

#include "CabinetConvolver.h"
#include "Parameters.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/InputGuard.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace Tubevane
{

/** The engine's place in the rig while its signal chain is built: it takes the engine's calls
    with the engine's arguments and passes the input through, limited as the engine limits it
    (non-finite samples read as 0, every sample within +-64), with the meters and the oversampling
    instance bookkeeping the processor publishes. It adds no latency. */
class RigEngine
{
public:
    static constexpr int maxChunk = 32;
    static constexpr float sampleLimit = 64.0f;

    /** Takes the rate and the instance the snapshot's "live" value asks for. */
    void prepare (double sampleRate, const RigSnapshot& snapshot) noexcept
    {
        rate = sampleRate;
        jumpToInstance ((int) snapshot[Row::live]);
        resets = 0;
        chunkLog = {};
        chunksLogged = 0;
    }

    /** Restarts from silence; the instance in use stays. */
    void reset() noexcept { ++resets; }

    /** Makes index the instance in use at once, ending any switch. */
    void jumpToInstance (int index) noexcept
    {
        current = std::clamp (index, 0, 3);
        pending = -1;
        switchRemaining = 0;
    }

    /** One chunk of at most 32 samples, in place, through the rig. The convolvers, their
        crossfade ramp and the bypass flag are the engine's; the stand-in passes the input on. */
    void processChunk (float* const* channels, int numChannels, int numSamples, const RigSnapshot& snapshot,
                       CabinetConvolver* newConvolver, CabinetConvolver* oldConvolver, float rampStart, bool forceBypass,
                       std::atomic<float>* meters, bool offline, float rampStep) noexcept
    {
        juce::ignoreUnused (newConvolver, oldConvolver, forceBypass);
        logChunk (numSamples);
        lastRampStart = rampStart;
        lastRampStep = rampStep;
        followWantedInstance ((int) snapshot[offline ? Row::offline : Row::live], numSamples);

        for (int c = 0; c < numChannels; ++c)
        {
            auto peak = 0.0f;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto y = Frame::guardSample (channels[c][i], sampleLimit);
                peak = std::max (peak, std::abs (y));
                channels[c][i] = y;
            }

            Frame::mergePeak (meters[c], peak);
            Frame::mergePeak (meters[2 + c], peak);
        }
    }

    /** The latency every instance is padded to, in samples at the host rate. */
    int maxLatency() const noexcept { return 0; }

    int currentInstance() const noexcept { return current; }
    bool isSwitching() const noexcept { return pending >= 0; }

    /** What the stand-in saw, for tests of the processor. */
    int getResetCount() const noexcept { return resets; }
    double getSampleRate() const noexcept { return rate; }
    int getChunksLogged() const noexcept { return chunksLogged; }
    int getLoggedChunk (int index) const noexcept { return index >= 0 && index < (int) chunkLog.size() ? chunkLog[(size_t) index] : 0; }
    void clearChunkLog() noexcept { chunksLogged = 0; }
    float getLastRampStart() const noexcept { return lastRampStart; }
    float getLastRampStep() const noexcept { return lastRampStep; }

private:
    /** A change of the wanted instance takes 55 ms at the host rate, as the engine's delayed fade does. */
    void followWantedInstance (int wanted, int numSamples) noexcept
    {
        wanted = std::clamp (wanted, 0, 3);

        if (pending < 0 && wanted != current)
        {
            pending = wanted;
            switchRemaining = (int) (rate * 0.03) + (int) (rate * 0.025);
        }

        if (pending >= 0 && (switchRemaining -= numSamples) <= 0)
            jumpToInstance (pending);
    }

    void logChunk (int numSamples) noexcept
    {
        if (chunksLogged < (int) chunkLog.size())
            chunkLog[(size_t) chunksLogged] = numSamples;

        ++chunksLogged;
    }

    double rate = 48000.0;
    int current = 1, pending = -1, switchRemaining = 0;
    int resets = 0;
    std::array<int, 64> chunkLog {};
    int chunksLogged = 0;
    float lastRampStart = 1.0f, lastRampStep = 0.0f;
};

} // namespace Tubevane
