#pragma once

#include "BandFilters.h"
#include "BandSaturation.h"
#include "EqTypes.h"

#include "frame/dsp/Simd.h"

#include <array>
#include <cstdint>

namespace Bandwright
{

namespace SlotKernels
{

/** The samples of one run of the slots, in double, left and right interleaved: the dry input
    and the running signal, working space of the slot kernels, and the cascade outputs of the
    slots whose band filters run after the signal path. A run is one control chunk, or a longer
    span while every slot stands still. */
struct Chunk
{
    static constexpr size_t capacity = 256;
    alignas (16) std::array<double, 2 * capacity> dry {};
    alignas (16) std::array<double, 2 * capacity> run {};
    alignas (16) std::array<double, 2 * capacity> spare {};
    alignas (16) std::array<double, 2 * capacity + 2> shaperInput {};
    alignas (16) std::array<std::array<double, 2 * capacity>, (size_t) numSlots> bandSignals {};

    double& dryL (size_t i) noexcept { return dry[2 * i]; }
    double& dryR (size_t i) noexcept { return dry[2 * i + 1]; }
    double& left (size_t i) noexcept { return run[2 * i]; }
    double& right (size_t i) noexcept { return run[2 * i + 1]; }
};

} // namespace SlotKernels

/** One slot's running state: the structure it was started with, its smoothed settings, fades,
    detector and dynamic gain, and its filter and shaper memories for two lanes. */
struct EqBandState
{
    EqBandSettings settings;          // shape, slope and scope are the structure the slot runs with
    bool initialised = false;
    double frequencyHz = 1000.0, gainDb = 0.0, q = 1.0;
    double activity = 0.0;            // existence fade
    double dynamicGainDb = 0.0;
    double dynamicsAmount = 0.0;      // fade of the dynamics switch
    double detectorPower = 0.0;       // smoothed mean square of the detector signal
    double thresholdDb = -24.0, ratio = 2.0;
    double driveDb = 0.0;
    double saturationAmount = 0.0;    // fade of the saturation switch
    double attackCoefficient = 0.0, releaseCoefficient = 0.0;
    double targetGainDb = 0.0;
    double cutDepth = 0.0;
    double levelDb = -120.0;
    double driveGain = 1.0;
    std::array<double, 3> typeWeights { 1.0, 0.0, 0.0 };
    std::array<CascadeState, 2> cascadeState {};
    std::array<SectionState, 2> detectorInState {};
    std::array<SectionState, 2> bandOutState {};
    std::array<SaturationState, 2> saturation {};
    FilterCascade cascade {};
    FilterSection detector {};

    /** Nothing has touched the slot since it was last put back to these initial values. */
    bool pristine = true;

    /** What the filters, drive gain and attack and release coefficients were last derived from. */
    bool designed = false;
    double designedFrequencyHz = 0.0, designedQ = 0.0, designedGainDb = 0.0;
    double prewarped = 0.0; // tan (pi f / fs) of the designed frequency
    double attackMs = 0.0, releaseMs = 0.0;

    /** Every glide but the shaper weights' stood still in the last full control step, for
        settledFor; the weights stood still in their last glide. */
    bool settled = false, weightsSettled = false;
    EqBandSettings settledFor;

    /** The detector's mean square at the last control step, whose level in dB is still to be
        taken (at the end of the block) while the slot's dynamics are off. */
    double levelPower = 0.0;
    bool levelPending = false;
};

/** Bandwright's signal engine: 20 slots of filters with dynamics and saturation on the stereo
    signal or its mid, side, left or right part, a control step every 16 samples (fades, glides,
    dynamic gain targets, filter designs), the bypass fade and the analyser rings. Plain C++:
    it knows nothing of the host and publishes into an EqDisplayState. */
class EqEngine
{
public:
    static constexpr int controlInterval = 16;
    static constexpr double minimumRate = 8000.0;
    static constexpr double maximumRate = 768000.0;

    /** Chooses the best instruction set this processor runs (which reads its features once). */
    EqEngine() noexcept;

    /** Runs the slots with a given instruction set's build (or the best below it); every build
        computes the same samples. The plain build is the reference: each slot sample by sample
        with all its filters in line, every control step in full and no short way through
        chunks in which no slot runs. */
    void useInstructionSet (Frame::Simd::Level level) noexcept;

    /** Guards the rate (non-finite 48 kHz, then 8 kHz .. 768 kHz), derives the glide, fade,
        detector and DC-blocker coefficients and resets. */
    void prepare (double sampleRate) noexcept;

    /** Every slot back to its initial state, the control step due at the next sample and the
        bypass fade fully processed. The rate, coefficients and analyser count stay. */
    void reset() noexcept;

    /** Processes channels 0 and 1 (numChannels clamped to 1..2) in place and publishes. */
    void process (float* const* channels, int numChannels, int numSamples, const EqSettings& settings,
                  EqDisplayState& display) noexcept;

    double sampleRate() const noexcept { return rate; }

    /** Blocks that ran in long spans because every slot stood still (for tests and benchmarks). */
    int steadyBlockCount() const noexcept { return steadyBlocks; }
    double wetAmount() const noexcept { return wet; }
    const EqBandState& band (int slot) const noexcept { return bands[(size_t) slot]; }

    /** The frequency a slot runs at for a requested one: non-finite 1000 Hz, then limited to
        20 Hz .. min (0.45 x rate, 20 kHz). */
    double guardFrequency (double hz) const noexcept;

private:
    void updateBandControls (const EqSettings& settings) noexcept;
    void followLevel (EqBandState& s, const EqBandSettings& b) noexcept;
    bool glideWeights (EqBandState& s, const EqBandSettings& b) const noexcept;
    void processChunk (float* const* channels, int lanes, int start, int length, bool bypassed, EqDisplayState& display) noexcept;
    void passChunk (float* left, float* right, int length, bool bypassed, EqDisplayState& display) noexcept;
    void publish (EqDisplayState& display, int lanes, const EqSettings& settings) const noexcept;
    bool isSteady (const EqBandState& s, const EqBandSettings& b) const noexcept;
    void processSteady (float* const* channels, int lanes, int numSamples, const EqSettings& settings, EqDisplayState& display) noexcept;

    std::array<EqBandState, (size_t) numSlots> bands {};
    SlotKernels::Chunk chunk;
    bool (*chunkSlots) (std::array<EqBandState, (size_t) numSlots>&, int, int, double, double, SlotKernels::Chunk&) noexcept = nullptr;
    double rate = 48000.0;
    double slowCoefficient = 0.0;
    double fastCoefficient = 0.0;
    double wetCoefficient = 0.0;
    double levelCoefficient = 0.0;
    double dcCoefficient = 0.0;
    double wet = 1.0;
    std::uint32_t ringWriteCount = 0;
    int controlPhase = 0;
    bool shortcuts = true;
    int steadyBlocks = 0;
    std::array<std::uint8_t, (size_t) numSlots> live {};
    size_t liveCount = 0;
};

} // namespace Bandwright
