#pragma once

#include "DelayBus.h"
#include "Parameters.h"

#include "frame/dsp/DelayLines.h"
#include "frame/dsp/DryWet.h"
#include "frame/dsp/Ducker.h"
#include "frame/dsp/OnePole.h"
#include "frame/dsp/RampBank.h"

#include <array>
#include <vector>

namespace Delay
{

/** The Delay's signal path: two lines of up to 30 s read at free or tempo-synced times with a
    crossfade on every time change, sinusoidal time modulation, a filtered and saturating
    feedback path, stereo or ping-pong feed, ducking of the wet signal by the input, dry/wet
    mix, output gain and a 5 ms bypass ramp after which the wet path is cleared. */
class DelayEngine
{
public:
    static constexpr double lowestRate = 8000.0;
    static constexpr double highestRate = 384000.0;
    static constexpr double maxTimeMs = 30000.0;
    static constexpr double lineSeconds = 30.02;
    static constexpr double fadeSeconds = 0.03;
    static constexpr double rampSeconds = 0.02;
    static constexpr double activeRampSeconds = 0.005;
    static constexpr int coefficientInterval = 16;
    static constexpr float inputLimit = 32.0f;
    static constexpr float maxDuckDb = 18.0f;

    /** The most samples the wet path runs as one chunk. */
    static constexpr int maxChunk = 128;

    /** The crossfade state of one channel's read position, in samples. */
    struct DelayTime
    {
        double previousDelay = 1.0, currentDelay = 1.0, pendingDelay = 1.0;
        int fadeCountdown = 0;
    };

    /** Clamps the rate, allocates both lines for 30 s, sets ramp and crossfade lengths and resets.
        Throws only when the lines cannot be allocated; the engine then stays unprepared. */
    void prepare (double sampleRate, const ParameterSnapshot& snapshot);

    /** Restarts clocks, filters and meters and snaps every ramp to the snapshot; the lines read
        as silence again and the next block sets its times without a crossfade. */
    void reset (const ParameterSnapshot& snapshot) noexcept;

    /** Processes one block in place and publishes its meter values into the bus. */
    void process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                  const ParameterSnapshot& snapshot, DelayBus& bus, bool hostBypassed,
                  double tempoBpm, bool tempoFallback, double beatsPerBar) noexcept;

    /** The time a channel asks for in ms, before the 30 s cap. */
    static double requestedTimeMs (int channel, const ParameterSnapshot& snapshot,
                                   double tempoBpm, double beatsPerBar) noexcept;

    int getLineLength() const noexcept { return lines.length(); }
    int getFadeLength() const noexcept { return fadeLength; }
    double getSampleRate() const noexcept { return sampleRate; }
    const DelayTime& getDelayTime (int channel) const noexcept { return delay[(size_t) channel]; }
    bool isWetCleared() const noexcept { return cleared; }
    float getLowpassHz() const noexcept { return lowpassHz; }

private:
    enum Ramp { feedbackRamp, highpassRamp, lowpassRamp, colorRamp, modRateRamp, modDepthRamp,
                duckRamp, mixRamp, pingPongRamp, outputGainRamp, numRamps };

    using RampValues = Frame::RampBank<numRamps>::Values;

    /** The block's peaks (input 1, input 2, output 1, output 2) and its return peak. */
    struct BlockMeters
    {
        std::array<float, 4> peaks {};
        float returnPeak = 0.0f;
        float duckDb = 0.0f; // the depth of the last sample
    };

    void setTargets (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept;
    void updateCoefficients (float highpassValue, float lowpassValue) noexcept;
    int readDistance() const noexcept;
    void fillPlainTaps (int channel, float* taps, int count) const noexcept;
    void runChunk (float* const* channels, int start, int count, int numInputs, int numOutputs,
                   DelayBus& bus, BlockMeters& meters) noexcept;
    void runBypassedSample (float* const* channels, int index, int numInputs, int numOutputs,
                            DelayBus& bus, BlockMeters& meters) noexcept;
    void recordMeters (const float* input, const float* returned, const float* duckDb, int count, DelayBus& bus) noexcept;
    /** A line read for a sample that writes at writePosition, with written samples since the last clear. */
    float readTap (int channel, double delaySamples, double offset, int writePosition, int written) const noexcept;
    float crossfadedRead (int channel, double offset, int writePosition, int written) noexcept;
    void retargetDelay (int channel, double delaySamples) noexcept;
    void clearWet() noexcept;

    Frame::DelayLines<2> lines;
    std::array<DelayTime, 2> delay {};
    std::array<Frame::OnePoleLowpass<float>, 2> highpass {}, lowpass {};
    Frame::RampBank<numRamps> ramps;
    Frame::LinearRamp<float> bypass; // 0 processing, 1 bypassed; blended by Frame::BypassFade::apply
    Frame::Ducker ducker;
    int filled = 0;
    int fadeLength = 1;
    int coefficientCounter = 0;
    int meterCounter = 0;
    int meterInterval = 240;
    double sampleRate = 48000.0;
    double lfoPhase = 0.0;
    double dspSeconds = 0.0;
    float lowpassHz = 0.0f;
    std::array<float, 2> coefficientsFor {}; // the highpass and lowpass values the poles were made from
    float meterInputPeak = 0.0f, meterReturnPeak = 0.0f, meterDuckDb = 0.0f;
    bool cleared = true;
    bool firstBlock = true;
};

} // namespace Delay
