#pragma once

#include "DelayLine.h"
#include "ReverbConfiguration.h"

#include <array>

namespace Reverb
{

/** Early reflections plus a 16-line feedback delay network with diffused input, modulated
    lines, two-band decay and a Hadamard feedback matrix; one stereo sample per call. */
class ReverbTank
{
public:
    /** Sizes every line for rate fs (allocates). */
    void prepare (double fs);

    /** Takes a configuration and starts silent. */
    void setConfiguration (const ReverbConfiguration& newConfiguration) noexcept;

    /** Silences the tank without allocating; modulation phases restart at fixed offsets. */
    void clear() noexcept;

    /** One stereo sample of the pre-delayed input; writes the tank's output pair. */
    void process (float& outLeft, float& outRight, float inLeft, float inRight, float decaySeconds,
                  float damping, float modulation, double fs, float lateBalance) noexcept;

    const ReverbConfiguration& getConfiguration() const noexcept { return configuration; }
    float getLowGain (int line) const noexcept { return lowGains[(size_t) line]; }
    float getHighGain (int line) const noexcept { return highGains[(size_t) line]; }

private:
    void updateGains (float decaySeconds, float damping) noexcept;
    void syncOscillators (double fs) noexcept;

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
};

} // namespace Reverb
