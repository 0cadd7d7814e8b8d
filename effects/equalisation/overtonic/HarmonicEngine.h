#pragma once

#include "FundamentalTracker.h"
#include "HarmonicBank.h"
#include "HarmonicTypes.h"

#include "frame/dsp/StateVariableFilter.h"

#include <array>
#include <complex>
#include <cstdint>
#include <limits>

namespace Overtonic
{

/** A bell's coefficients at a rate, frequency (held to 10 Hz .. 0.45 fs), Q (0.1..20) and gain
    (-32..32 dB, A = 10^(dB / 40)): a trapezoidal state-variable section with the output x + m1 bp. */
Frame::FilterSection designBell (double sampleRate, double frequencyHz, double q, double gainDb) noexcept;

/** The band-pass of a 0 dB bell at the same frequency and Q: k bp, with a 0 dB peak. */
Frame::FilterSection designUnityBell (double sampleRate, double frequencyHz, double q) noexcept;

/** The exact response of a bell or band-pass section at a frequency. */
std::complex<double> bellResponse (const Frame::FilterSection& section, double frequencyHz, double sampleRate) noexcept;

/** One band's smoothed values and what its filters were last designed from. Its bell,
    band-passes and dynamics run in the engine's HarmonicBank beside the other bands'. */
struct HarmonicBandState
{
    double frequencyHz = 220.0;
    double gainDb = 0.0;
    double q = 1.0;
    double thresholdDb = -24.0;
    double ratio = 2.0;
    double soloWeight = 0.0;
    bool inRange = false;

    /** What the last designs and coefficients were made from (none yet after a reset); a
        settled band is not designed again. */
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();
    double designedHz = none, designedQ = none, designedGainDb = none;
    double attackMs = none, releaseMs = none, powerOfThresholdDb = none, slopeOfRatio = none;
    double prewarped = 0.0, amplitude = 1.0, damping = 1.0, slope = 0.0;
};

/** The channels of one block: the main ones processed in place, and the sidechain's. */
struct HarmonicBlock
{
    float* const* main = nullptr;
    int numMain = 0;
    const float* const* sidechain = nullptr;
    int numSidechain = 0;
    int numSamples = 0;
};

/** Overtonic's signal engine. It feeds the louder main (or sidechain) channel to its
    FundamentalTracker, locks the fundamental when results are believable, runs the main signal
    through ten bells in series at fixed multiples of the smoothed fundamental (each with its own
    downward dynamics, solo and bypass), crossfades to a solo sum and to the dry input, fades the
    bands out when the pitch is lost, and publishes into a HarmonicDisplayState. A control step
    every 16 samples designs the filters; the coefficients in use move to them linearly over
    the following 16 samples. Plain C++: it knows nothing of the host. */
class HarmonicEngine
{
public:
    static constexpr int controlInterval = 16;

    /** Chooses the kernels of this processor's best instruction set (which reads its features once). */
    HarmonicEngine() noexcept;

    /** Runs the bands with a given instruction set's build (or the best below it); every build
        computes the same samples. */
    void useInstructionSet (Frame::Simd::Level level) noexcept;

    /** Prepares for a host rate (non-finite or below 8 kHz reads as 48 kHz) and resets. */
    void prepare (double sampleRate) noexcept;

    /** Back to no lock, bands at 220 Hz and 0 dB, fades at rest, tracker empty; the rate and the
        analyser count stay. */
    void reset() noexcept;

    /** Processes the main channels (1 or 2 are used) in place and publishes. */
    void process (const HarmonicBlock& block, const HarmonicSettings& settings, HarmonicDisplayState& display) noexcept;

    double sampleRate() const noexcept { return rate; }
    double lockedHz() const noexcept { return locked; }
    double smoothedHz() const noexcept { return smoothed; }
    double holdSeconds() const noexcept { return hold; }
    double lockAmount() const noexcept { return lock; }
    double wetAmount() const noexcept { return wet; }
    double soloAmount() const noexcept { return solo; }
    int trackingStatus() const noexcept { return status; }
    int detectorChannel() const noexcept { return detector; }
    const HarmonicBandState& band (int index) const noexcept { return bands[(size_t) index]; }
    double reductionDb (int index) const noexcept { return bank.reduction[(size_t) index]; }
    Frame::FilterSection bandPass (int index) const noexcept { return bank.bandPass (index); }
    const FundamentalTracker& tracker() const noexcept { return pitchTracker; }

    /** Counts accepted tracker results since construction (measurements read it). */
    std::uint64_t acceptedResults() const noexcept { return accepted; }

    /** Judges one tracker result as the engine does with each one (public for tests): a result
        within 0.08 octave of a fresh lock is taken whatever its confidence; a new pitch needs two
        results in a row with a confidence of at least 0.97 - 0.23 x sensibility / 100 within
        0.06 octave of each other. Results without pitch only set the status while nothing is
        locked: "No signal" below a level of 1e-5, else "Searching". */
    void acceptResult (const PitchResult& result, double sensibility) noexcept;

private:
    struct Chunk;

    void updateHarmonicControls (const HarmonicSettings& settings) noexcept;
    void track (const HarmonicBlock& block, int start, int length, const HarmonicSettings& settings) noexcept;
    void runBands (Chunk& chunk, int length) noexcept;
    void publish (const HarmonicSettings& settings, HarmonicDisplayState& display) const noexcept;

    std::array<HarmonicBandState, (size_t) numBands> bands {};
    HarmonicBank bank;
    BankKernel runBank = nullptr;
    FundamentalTracker pitchTracker;
    double rate = 48000.0;
    double locked = 0.0;
    double smoothed = 220.0;
    double hold = 1.0;
    double lock = 0.0;
    double wet = 1.0;
    double solo = 0.0;
    double slowCoefficient = 0.0;
    double fastCoefficient = 0.0;
    double fadeCoefficient = 0.0;
    double envelopeCoefficient = 0.0;
    std::array<double, 2> channelEnergy {};
    int detector = 0;
    int controlPhase = 0;
    int lastDetectorSource = -1;
    int candidateCount = 0;
    double candidateHz = 0.0;
    int status = searching;
    std::uint32_t ringWriteCount = 0;
    std::uint64_t accepted = 0;
};

} // namespace Overtonic
