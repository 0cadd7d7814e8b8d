#pragma once

#include "AmpCircuit.h"
#include "Biquad.h"
#include "CabinetConvolver.h"
#include "DrivePedal.h"
#include "Parameters.h"
#include "ShaperTables.h"

#include "frame/AnalysisBus.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

namespace Tubevane
{

/** The discrete choices a circuit slot was configured with, packed into one number 0..3023. */
struct CircuitConfig
{
    int topology = 0, position = 0, preStyle = 0, powerStyle = 0, txStyle = 0, pedalStyle = 0;

    static int indexOf (const RigSnapshot& values) noexcept;
    static CircuitConfig decode (int index) noexcept;
};

/** One chunk's inputs from the processor: the buffer processed in place, the cabinets and their
    crossfade ramp, the bypass the host forces, the four meters and the rendering mode. */
struct ChunkContext
{
    float* const* channels = nullptr;
    int numChannels = 0;
    int numSamples = 0;
    const RigSnapshot* snapshot = nullptr;
    CabinetConvolver* newConvolver = nullptr;
    CabinetConvolver* oldConvolver = nullptr;
    float rampStart = 1.0f;
    bool forceBypass = false;
    std::atomic<float>* meters = nullptr; // input left, input right, output left, output right
    bool offline = false;
    float rampStep = 0.0f;
};

/** The drive pedal and the tube amplifier at one oversampling factor (1, 2, 4 or 8): JUCE's
    polyphase IIR oversampler around two circuit slots, between which a change of the circuit's
    discrete choices crossfades, and a delay that pads its latency to the slowest instance's. */
class RigInstance
{
public:
    static constexpr int maxChunk = 32;
    static constexpr int ringSize = 256;

    /** Builds the oversampler (allocates) and configures both slots from the snapshot. */
    void prepare (double hostRate, int index, const RigSnapshot& snapshot, const ShaperTables& tables);

    /** Restarts from silence; coefficients and slot choices stay. */
    void reset() noexcept;

    /** n host-rate samples of both channels through pedal and amplifier into output, delayed to
        the padded latency. values are the engine's smoothed values. */
    void process (const std::array<std::array<float, maxChunk>, 2>& input, std::array<std::array<float, maxChunk>, 2>& output, int n,
                  const RigSnapshot& values) noexcept;

    /** Takes over another instance's circuits, pedals, slot choices and mono flag, at this
        instance's rate; its oversampler's state is not copied. */
    void takeCircuitsFrom (const RigInstance& other) noexcept;

    int getOwnLatency() const noexcept { return ownLatency; }
    void setPaddedLatency (int samples) noexcept { paddedLatency = samples; }
    int getFactor() const noexcept { return factor; }
    bool isMono() const noexcept { return mono; }
    int getActiveSlot() const noexcept { return activeSlot; }
    int getSlotConfig (int slot) const noexcept { return configIndex[(size_t) slot]; }
    bool isCrossfading() const noexcept { return crossfadeCountdown > 0; }
    const AmpCircuit& getCircuit (int slot) const noexcept { return circuits[(size_t) slot]; }

private:
    void configureSlot (int slot, const RigSnapshot& values) noexcept;

    /** One slot's pedal and amplifier over m upsampled samples of the processed channels, from
        x into y, with the per-sample blend gains. */
    void runSlot (int slot, float* const* x, float* const* y, int from, int m, int channels) noexcept;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    std::array<AmpCircuit, 2> circuits;
    std::array<DrivePedal, 2> pedals;
    std::array<int, 2> configIndex {};
    int activeSlot = 0;
    int crossfadeCountdown = 0;
    int factor = 1, ownLatency = 0, paddedLatency = 0;
    double hostRate = 48000.0;
    float ampOn = 1.0f, pedalOn = 0.0f;
    float blendStep = 0.0f; // 1 - exp (-1 / (factor x rate x 0.01))
    int crossfadeLength = 1;
    RigSnapshot cached {};
    bool valuesValid = false;
    bool mono = true;
    std::array<std::array<float, ringSize>, 2> alignment {};
    int alignIndex = 0;
    std::array<std::array<float, maxChunk>, 2> work {};

    // Per upsampled sample of one call: blend gains and the slot crossfade; the slots' outputs.
    static constexpr int maxUpsampled = maxChunk * 8;
    std::array<float, maxUpsampled> pedalGains {}, ampGains {}, fades {};
    std::array<std::array<float, maxUpsampled>, 2> pedalOut {}, slotOut {}, slotA {}, slotB {};
};

/** Tubevane's signal chain: input guard and meters, noise gate, input gain, ten-band equaliser,
    the pedal and amplifier in one of four oversampling instances (crossfading when "live" or
    "offline" changes), the cabinet convolvers with their crossfade, low and high cut, IR and
    output gain, and the global bypass against the input delayed by the reported latency. */
class RigEngine
{
public:
    static constexpr int maxChunk = RigInstance::maxChunk;
    static constexpr int numInstances = 4;
    static constexpr float sampleLimit = 64.0f; // every sample entering, inside and leaving the engine

    /** Builds the triode tables and all four instances (allocates); latency is the slowest's. */
    void prepare (double sampleRate, const RigSnapshot& snapshot);

    /** Restarts every signal state from silence; coefficients and the instance in use stay. */
    void reset() noexcept;

    /** Makes index (clamped to 0..3) the instance in use at once, ending any switch. */
    void jumpToInstance (int index) noexcept;

    /** One chunk in place; more than 32 samples are taken 32 at a time. */
    void processChunk (const ChunkContext& context) noexcept;

    /** The latency every instance is padded to, in samples at the host rate (below 256). */
    int maxLatency() const noexcept { return latency; }

    int currentInstance() const noexcept { return current; }
    bool isSwitching() const noexcept { return pending >= 0; }
    double getSampleRate() const noexcept { return rate; }
    const RigInstance& getInstance (int index) const noexcept { return instances[(size_t) index]; }
    float getGateGain() const noexcept { return gateGain; }

private:
    void processPart (const ChunkContext& context, int offset, int n) noexcept;
    void requestWantedInstance (const RigSnapshot& snapshot, bool offline) noexcept;
    void smooth (const RigSnapshot& snapshot, int n) noexcept;
    void designFilters() noexcept;
    void updateGains() noexcept;

    std::unique_ptr<ShaperTables> shaperTables = std::make_unique<ShaperTables>();
    std::array<RigInstance, numInstances> instances;
    std::array<std::array<Biquad, 10>, 2> equaliser {};
    std::array<Biquad, 2> lowCut {}, highCut {};
    std::array<std::array<float, maxChunk>, 2> equalised {}, currentOut {}, pendingOut {};
    RigSnapshot smoothed = defaultRigSnapshot();
    double rate = 48000.0;
    int current = 1, pending = -1, switchDelay = 0, switchCountdown = 0;
    int latency = 0;
    RigSnapshot cachedValues {};
    bool coefficientsValid = false;
    std::array<std::array<float, 256>, 2> dryRing {};
    int dryIndex = 0;
    float gateGain = 0.0f, gateMix = 0.0f;
    int gateHold = 0;
    float eqOn = 0.0f, bypassGain = 0.0f, irOn = 1.0f, lowCutOn = 0.0f, highCutOn = 0.0f;
    bool prepared = false;

    /** Gains and steps from the smoothed values, worked out again only when those move. */
    struct Gains
    {
        std::array<float, 5> from {};
        float input = 1.0f, output = 1.0f, ir = 1.0f, threshold = 0.0f, gateOpen = 0.0f, gateClose = 0.0f, k10 = 0.0f;
        bool valid = false;
    } gains;
};

} // namespace Tubevane
