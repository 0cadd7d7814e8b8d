#pragma once

#include "DelayLine.h"
#include "Parameters.h"
#include "ReverbBus.h"
#include "ReverbConfiguration.h"
#include "ReverbTank.h"

#include "frame/dsp/DryWet.h"
#include "frame/dsp/Ducker.h"
#include "frame/dsp/OnePole.h"
#include "frame/dsp/RampBank.h"

#include <array>

namespace Reverb
{

/** Corner frequencies of the wet high-pass and low-pass in Hz. */
struct WetFilterCorners
{
    double highpass = 0.0, lowpass = 0.0;
};

/** The Reverb's signal path around its tanks: input limiting, ducking, pre-delay with a
    crossfade between read positions, a 250 ms crossfade between two tanks when character or
    size change, wet filters, width, mix, output gain and the bypass ramp. Publishes levels and
    analysis records into the bus. */
class ReverbEngine
{
public:
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 384000.0;
    static constexpr float inputLimit = 32.0f;
    static constexpr float maxDuckDb = 18.0f;
    static constexpr float duckFullDepthLevel = 0.12589253f; // -18 dBFS

    /** Allocates for the host rate (clamped to 8..384 kHz), builds the table and resets; the
        vector kernels are those of the given instruction set. Until it has completed, process
        leaves the audio unchanged. */
    void prepare (double hostRate, const ParameterSnapshot& snapshot, Frame::Simd::Level level = Frame::Simd::bestLevel());

    /** Silences everything and snaps every ramp and the configuration to the snapshot. */
    void reset (const ParameterSnapshot& snapshot) noexcept;

    /** One block in place: numInputs (1 or 2) channels in, numOutputs (1 or 2) out. */
    void process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                  const ParameterSnapshot& snapshot, ReverbBus& bus, bool hostBypass) noexcept;

    /** Wet filter corners for the given settings: the low-pass never falls below 1.1 x the high-pass. */
    static WetFilterCorners wetFilterCorners (double highpassHz, double lowpassHz, double fs) noexcept;

    /** Character and size index a snapshot selects (rounded half to even, clamped). */
    static std::pair<int, int> configurationIndex (const ParameterSnapshot& snapshot) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getTankFadeLength() const noexcept { return tankFadeLength; }
    int getPreDelayFadeLength() const noexcept { return preDelayFadeLength; }
    int getMeterInterval() const noexcept { return meterInterval; }
    bool isTransitioning() const noexcept { return tankFade > 0; }
    bool isPreDelayFading() const noexcept { return preDelayFade > 0; }
    double getPreDelaySamples() const noexcept { return preDelayNew; }
    WetFilterCorners getWetFilterCorners() const noexcept { return corners; }
    const ReverbConfiguration& getConfiguration (int c, int k) const noexcept { return table.get (c, k); }

    /** The configuration that is heard: the incoming one while a crossfade runs. */
    const ReverbConfiguration& heardConfiguration() const noexcept;

private:
    enum Ramp { decayRamp, lateBalanceRamp, dampingRamp, highpassRamp, lowpassRamp, modulationRamp,
                widthRamp, duckRamp, mixRamp, outputGainRamp, numRamps };

    void updateTargets (const ParameterSnapshot& snapshot, bool hostBypass) noexcept;
    void selectConfiguration (const ParameterSnapshot& snapshot, bool immediate) noexcept;
    void clear() noexcept;
    void setPreDelayTarget (double samples) noexcept;
    void updateFilterCoefficients (float highpassHz, float lowpassHz) noexcept;
    void readControls (int start, int numSamples, float* const* channels, bool stereoIn) noexcept;
    void feedTanks (int numSamples, const ParameterSnapshot& snapshot) noexcept;
    void runTanks (int numSamples) noexcept;
    /** Filters and widens the chunk's tank output in place: tankLeft and tankRight become the wet signal. */
    void filterWet (int numSamples) noexcept;
    /** Follows the chunk's meter maxima, pushing level records while publishing; returns the wet peak. */
    float publishMeters (int numSamples, ReverbBus& bus, bool publishing) noexcept;
    double preDelayFromSnapshot (const ParameterSnapshot& snapshot) const noexcept;
    float preDelayedSample (int channel, float x) noexcept;

    static constexpr int maxChunk = ReverbTank::maxChunk;
    using Chunk = std::array<float, maxChunk>;

    /** One chunk's per-sample ramp values, input and tank signals; bypass is the bypass fade's
        amount (0 processing, 1 bypassed) and weight the share of the processed path, 1 - bypass. */
    struct ChunkSignals
    {
        std::array<Chunk, numRamps> ramps {};
        Chunk bypass {}, weight {}, inLeft {}, inRight {}, inputPeak {}, duckDb {}, duckGain {};
        Chunk tankInLeft {}, tankInRight {}, tankLeft {}, tankRight {}, otherLeft {}, otherRight {}, monoWet {};
    };

    const ReverbKernels* kernels = nullptr;
    ConfigurationTable table;
    ChunkSignals chunk;
    std::array<ReverbTank, 2> tanks;
    std::array<DelayLine, 2> preDelayLines;
    std::array<Frame::OnePoleLowpass<float>, 2> highpassFilters, lowpassFilters; // the high-pass is x minus its low-pass
    Frame::RampBank<numRamps> ramps;
    Frame::BypassFade bypassFade;
    // The value a resting ramp (or the fade) has written throughout its chunk array; NaN when not.
    std::array<float, numRamps> steadyValues {};
    float steadyBypass = 0.0f;
    Frame::Ducker ducker;
    double sampleRate = 48000.0;
    double preDelayOld = 0.0, preDelayNew = 0.0, preDelayTarget = 0.0;
    int preDelayFade = 0, preDelayFadeLength = 1;
    int tankFade = 0, tankFadeLength = 1;
    int activeTank = 0;
    int coefficientCounter = 0;
    int meterCounter = 0, meterInterval = 240;
    WetFilterCorners corners;
    float coefficientsHighpassHz = -1.0f, coefficientsLowpassHz = -1.0f; // the settings the poles were made for
    float inputPeakMax = 0.0f, wetPeakMax = 0.0f, duckDbMax = 0.0f;
    bool cleared = true;
    bool prepared = false;
};

} // namespace Reverb
