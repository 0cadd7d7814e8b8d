#pragma once

#include "DelayLine.h"
#include "ReverbConfiguration.h"
#include "ReverbKernels.h"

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
    feedback can reach within, through the vector kernel of the processor's instruction set. */
class ReverbTank
{
public:
    /** The longest chunk run at once; longer blocks are split. */
    static constexpr int maxChunk = maxTankChunk;

    /** Sizes every line for rate fs (allocates) and takes the kernel for an instruction set. */
    void prepare (double fs, Frame::Simd::Level level = Frame::Simd::bestLevel());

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
    float getLowGain (int line) const noexcept { return state.lowGains[(size_t) line]; }
    float getHighGain (int line) const noexcept { return state.highGains[(size_t) line]; }

private:
    void updateGains (float decaySeconds, float damping) noexcept;
    void startStretch (double fs) noexcept;
    int chunkLimit (const float* modulation, int numSamples, double fs) const noexcept;

    TankState state;
    const ReverbKernels* kernels = nullptr;
    ReverbConfiguration configuration;
    std::array<double, numLines> lfoPhases {};
    // sin and cos of each line's phase at the start of the stretch, advanced a stretch at a time
    // by rotation and taken afresh from the phases every resyncStretches stretches.
    std::array<double, numLines> lfoSin {}, lfoCos {}, stretchSin {}, stretchCos {}, stretchPhases {};
    double preparedRate = 48000.0;
    double stepRate = 0.0; // the rate stretchSin, stretchCos and stretchPhases were made for
    int stretchesSinceSync = 0;
    bool oscillatorsSynced = false;
    int gainCounter = 0;
    float gainsDecay = 0.0f, gainsDamping = 0.0f; // the settings lowGains and highGains were made for
    bool gainsValid = false;
    int shortestEarlyTap = 1; // in whole samples, over both channels' own and cross taps
    double shortestLine = 1.0;
    float modulationReach = 0.0f; // the deepest modulation in samples the lines hold
};

} // namespace Reverb
