#pragma once

#include "DelayLine.h"
#include "ReverbConfiguration.h"

#include <array>

namespace Reverb
{

/** Per-sample controls for one block of the tank. */
struct TankControls
{
    const float* decaySeconds;
    const float* damping;
    const float* modulation;
    const float* lateBalance;
};

/** Early reflections plus a 16-line feedback delay network with diffused input, modulated
    lines, two-band decay and a Hadamard feedback matrix. Runs in short chunks that no line's
    feedback can reach within, so each stage works over the whole chunk at a time. */
class ReverbTank
{
public:
    /** The longest chunk run at once; longer blocks are split. */
    static constexpr int maxChunk = 32;

    /** Sizes every line for rate fs (allocates). */
    void prepare (double fs);

    /** Takes a configuration and starts silent. */
    void setConfiguration (const ReverbConfiguration& newConfiguration) noexcept;

    /** Silences the tank without allocating; modulation phases restart at fixed offsets. */
    void clear() noexcept;

    /** One stereo sample of the pre-delayed input; writes the tank's output pair. */
    void process (float& outLeft, float& outRight, float inLeft, float inRight, float decaySeconds,
                  float damping, float modulation, double fs, float lateBalance) noexcept;

    /** numSamples stereo samples of the pre-delayed input; writes the tank's output. */
    void processBlock (float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                       int numSamples, const TankControls& controls, double fs) noexcept;

    const ReverbConfiguration& getConfiguration() const noexcept { return configuration; }
    float getLowGain (int line) const noexcept { return lowGains[(size_t) line]; }
    float getHighGain (int line) const noexcept { return highGains[(size_t) line]; }

private:
    void updateGains (float decaySeconds, float damping) noexcept;
    void syncOscillators (double fs) noexcept;
    int chunkLimit (const float* modulation, int numSamples, double fs) const noexcept;
    void processChunk (float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                       int numSamples, const TankControls& controls, double fs) noexcept;
    void earlyReflections (size_t channel, int numSamples) noexcept;
    void diffuse (size_t channel, const float* input, int numSamples) noexcept;
    void readLines (const float* modulation, int numSamples, double fs) noexcept;
    void writeLines (int numSamples) noexcept;

    using Chunk = std::array<float, maxChunk>;

    std::array<DelayLine, numLines> lines;
    std::array<DelayLine, 2> earlyLines;
    std::array<std::array<DelayLine, numAllpasses>, 2> allpassLines;
    std::array<float, numLines> dampingStates {};
    std::array<float, numLines> lowGains {}, highGains {};
    std::array<double, numLines> lfoPhases {};
    // sin and cos of each line's phase, advanced by rotation between exact resyncs.
    std::array<double, numLines> lfoSin {}, lfoCos {}, stepSin {}, stepCos {};
    ReverbConfiguration configuration;
    int gainCounter = 0;
    // Derived from the configuration when it is set: fixed read positions and the
    // feedback routing (source index and signed 0.25 gain per line).
    std::array<std::array<DelayLine::Position, 12>, 2> ownTaps {}, crossTaps {};
    std::array<std::array<DelayLine::Position, numAllpasses>, 2> allpassTaps {};
    std::array<int, numLines> feedbackSource {};
    std::array<float, numLines> feedbackGain {};
    std::array<std::array<double, numLines>, maxChunk> delays {}; // per sample, per line
    std::array<double, numLines> phaseSteps {};
    double stepRate = 0.0; // the rate phaseSteps, stepSin and stepCos were made for
    float gainsDecay = 0.0f, gainsDamping = 0.0f; // the settings lowGains and highGains were made for
    bool gainsValid = false;
    int shortestEarlyTap = 1; // in whole samples, over both channels' own and cross taps
    // Scratch for one chunk: line outputs, their mixed feedback, early and diffused signals.
    std::array<Chunk, numLines> lineOut {}, feedback {};
    std::array<Chunk, 2> early {}, diffused {};
    Chunk lateLeft {}, lateRight {}, tapOwn {}, tapCross {}, lineIn {};
};

} // namespace Reverb
