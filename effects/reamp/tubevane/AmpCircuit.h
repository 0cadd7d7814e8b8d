#pragma once

#include "AmpTopologies.h"
#include "Biquad.h"
#include "Parameters.h"
#include "ShaperTables.h"
#include "ToneStack.h"

#include "frame/dsp/OnePoleStep.h"
#include "frame/dsp/Simd.h"

#include <array>

namespace Tubevane
{

/** Everything one channel of the amplifier remembers between samples. A constructed state is all
    zero with every section the identity. */
struct AmpChannelState
{
    using OnePole = Frame::OnePoleStep<float>;

    struct Stage
    {
        OnePole coupling, bleed, slew, gridFeedback;
        float gridBias = 0.0f;
    };

    std::array<Stage, 6> stages {};
    OnePole inputBlocker, bright, resonanceSense, presenceSense, preampOutputBlocker, outputBlocker, transformerBlocker,
        transformerLowPass;
    ToneStack toneStack;
    Biquad resonancePeak, resonanceBandPass, presenceShelf, lowShelf, midPeak, highShelf, peak290, shelf4200;
    float sagEnvelope = 0.0f, previousPowerOutput = 0.0f, transformerFlux = 0.0f;
    Biquad cleanPreEmphasis, cleanDeEmphasis;
};

/** The tube amplifier: 2 to 6 triode stages with the tone stack between them, a push-pull power
    stage with negative feedback and supply sag, the output transformer and the voicing that gives
    each topology its level and colour. One circuit serves both channels of a slot at the
    oversampled rate. Every exponential and power is evaluated in configure; per sample there are
    one-pole steps, table reads, the tone stack's matrix product, ten sections and a few roots. */
class AmpCircuit
{
public:
    static constexpr int maxStages = 6;

    /** The circuit's per-stage settings. */
    struct StageSettings
    {
        float gain = 0.0f;
        float bleed = 0.0f;         // N: how much of the bleed path is added back
        float gridFeedback = 0.0f;  // D: depth of the modern stages' grid feedback
        float slew = 0.0f;          // E: how strongly large steps slow the slew follower
        int shaperTable = 0;
    };

    /** The tables the stages read (owned by the engine) and the oversampled rate; both channel
        states return to their constructed state. */
    void prepare (const ShaperTables& shaperTables, double oversampledRate) noexcept;

    /** Sets every setting and coefficient from the values, in which "preStyle", "powerStyle" and
        "txStyle" hold the slot's choices, for the given topology and tone-stack position. Signal
        states are kept, except the clean sections, which restart when the topology becomes 0. */
    void configure (const RigSnapshot& values, int topology, int position) noexcept;

    /** Both channel states back to their constructed state (all zero, every section the
        identity): the coefficients go with them until the next configure. */
    void resetSignal() noexcept { channels = {}; }

    /** The oversampled rate the next configure designs for. */
    void setRate (double oversampledRate) noexcept { rate = oversampledRate; }

    /** Copies one channel's state (signal and coefficients) over the other's. */
    void copyChannel (int from, int to) noexcept { channels[(size_t) to] = channels[(size_t) from]; }

    /** n oversampled samples of both channels in place, worked side by side in vector registers
        where the processor has them; the same results as processSample on each channel. */
    void processBlock (float* left, float* right, int n) noexcept;

    /** n oversampled samples of channel 0 alone, in place. */
    void processBlock (float* samples, int n) noexcept;

    /** One oversampled sample of channel 0 or 1 through the whole amplifier. */
    float processSample (float x, int channel) noexcept;

    /** One oversampled sample of each channel, the two worked side by side; the same results as
        processSample on each. */
    void processStereo (float& left, float& right) noexcept;

    /** The instruction set processBlock runs both channels with; prepare picks the best this
        processor has (never above it, whatever is asked). */
    void setSimdLevel (Frame::Simd::Level level) noexcept;
    Frame::Simd::Level getSimdLevel() const noexcept { return simdLevel; }

    /** The power stage's headroom after the sag of channel c: never below 0.35 of its nominal value. */
    float headroomAfterSag (int channel) const noexcept;

    int getTopology() const noexcept { return topology; }
    int getStageCount() const noexcept { return stageCount; }
    int getToneStackSlot() const noexcept { return toneStackSlot; }
    bool isModern() const noexcept { return modern; }
    const StageSettings& getStage (int i) const noexcept { return stages[(size_t) i]; }
    float getMasterGain() const noexcept { return masterGain; }
    float getFeedbackAmount() const noexcept { return feedbackAmount; }
    float getSagDepth() const noexcept { return sagDepth; }
    float getPowerHeadroom() const noexcept { return powerHeadroom; }
    const AmpChannelState& getChannelState (int channel) const noexcept { return channels[(size_t) channel]; }
    double getRate() const noexcept { return rate; }

private:
    template <size_t Lanes>
    void process (std::array<float, Lanes>& x, int firstChannel) noexcept;

    using StereoKernel = void (*) (AmpCircuit&, float*, float*, int) noexcept;
    static void stereoPlain (AmpCircuit&, float* left, float* right, int n) noexcept;
   #if FRAME_SIMD_X86
    static void stereoSse2 (AmpCircuit&, float* left, float* right, int n) noexcept;
   #endif
   #if FRAME_SIMD_AVX
    static void stereoAvx (AmpCircuit&, float* left, float* right, int n) noexcept;
   #endif

    StereoKernel stereoKernel = stereoPlain;
    Frame::Simd::Level simdLevel = Frame::Simd::Level::plain;

    std::array<AmpChannelState, 2> channels {};
    double rate = 48000.0;
    int topology = 0, toneStackSlot = 0, preStyle = 0, powerStyle = 0, txStyle = 0;
    std::array<StageSettings, maxStages> stages {};
    float tightFactor = 1.0f, modernGridFactor = 0.65f;
    int stageCount = 2;
    bool modern = false;
    float bleedBase = 0.0f, outputGain = 1.0f, powerBias = 0.5f, powerHeadroom = 1.0f, powerGain = 1.0f, feedbackAmount = 0.0f,
          sagDepth = 0.0f, sagRecovery = 0.0f, sagAttack = 0.0f, gridAttack = 0.0f, gridRelease = 0.0f, fluxCoefficient = 0.0f,
          cleanLimiterFactor = 0.0f, presenceShelfDb = 0.0f, presenceFeedbackFactor = 0.0f, resonanceFactor = 0.0f,
          masterGain = 0.0f, brightAmount = 0.0f, transformerDrive = 0.0f;

    // Derived once per configure for the per-sample path.
    float pushPullNormaliser = 1.0f, transformerFluxGain = 0.0f, transformerDepth = 0.0f;

    const ShaperTables* tables = nullptr;
};

} // namespace Tubevane
