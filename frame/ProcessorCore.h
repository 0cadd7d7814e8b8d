#pragma once

#include "AnalysisBus.h"
#include "Buses.h"
#include "ParameterTable.h"
#include "Presets.h"
#include "RealtimeSection.h"
#include "SampleRate.h"
#include "StateRecord.h"
#include "Transport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <string_view>

namespace Frame
{

/** The name of the single program every effect has; hosts and validators expect one. */
inline const juce::String programName { "Default" };

/** Runs an engine's preparation without letting an exception reach the host. False when it
    failed (typically out of memory); the caller then keeps its audio path in pass-through. */
template <typename Prepare>
bool prepareSafely (Prepare&& prepare) noexcept
{
    try
    {
        prepare();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

/** Silences the buffer's channels from index first up to its last. */
inline void clearChannelsFrom (juce::AudioBuffer<float>& buffer, int first) noexcept
{
    for (int c = std::max (0, first); c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());
}

/** How an effect treats the host's sample rate before its engine sees it. */
struct RateGuard
{
    enum Kind
    {
        none,      // the host's rate unchanged
        fallback,  // non-finite or below 8 kHz becomes 48 kHz
        clamp,     // fallback, then limited to minimum..maximum
        limit      // non-finite becomes 48 kHz, then limited to minimum..maximum
    };

    Kind kind = none;
    double minimum = lowestSampleRate;
    double maximum = 384000.0;

    double apply (double rate) const noexcept
    {
        switch (kind)
        {
            case fallback: return guardSampleRate (rate);
            case clamp: return guardSampleRate (rate, minimum, maximum);
            case limit: return std::clamp (std::isfinite (rate) ? rate : fallbackSampleRate, minimum, maximum);
            case none: break;
        }

        return rate;
    }
};

/** Why a block starts with an engine reset; a block may have several reasons at once. */
enum ResetReason : int
{
    hostReset = 1,
    stateLoaded = 2,
    transportJump = 4
};

/** What every effect's traits start from; an effect states only where it differs. */
struct EffectTraits
{
    static constexpr RateGuard rateGuard {};
    static constexpr JumpRule jump {};
    static constexpr BusPlan buses {};
    static constexpr NonFinite nonFinite = NonFinite::zero;
    static constexpr std::string_view bypassId = "bypass";

    /** Read the host's position every block even without following jumps. */
    static constexpr bool readsPosition = false;

    /** Silence buffer channels beyond the processed outputs; false leaves them untouched. */
    static constexpr bool clearsSurplusChannels = true;

    /** Judge position jumps only while the host plays in this block and the last one, and count
        every change of the play state as a jump, with or without a time in samples (the first
        playing block after a preparation too). False leaves it all to the jump rule. */
    static constexpr bool jumpsOnlyWhilePlaying = false;

    /** Blocks before the first successful preparation pass unchanged; an effect whose output is
        muted until its resources are built says true and silences them itself. */
    static constexpr bool silentUntilPrepared = false;

    using Bus = AnalysisBus;
};

/** The glue every effect's processor holds as a member: its parameter tree and snapshot, the
    analysis bus, editor size and extra state integers with their state record, the reset
    request, one prepared state, channel counting, transport-jump detection and presets. The
    effect's traits say where it differs (rate guard, jump rule, buses, state, presets). */
template <typename Traits>
class ProcessorCore
{
public:
    static constexpr size_t numParameters = [] {
        if constexpr (requires { Traits::numParameters; })
            return (size_t) Traits::numParameters;
        else
            return Traits::parameters.size();
    }();

    static constexpr size_t numExtras = Traits::state.extras.size();

    using Snapshot = Frame::Snapshot<numParameters>;
    using Bus = typename Traits::Bus;

    explicit ProcessorCore (juce::AudioProcessor& ownerToUse)
        : parameters (ownerToUse, nullptr, juce::Identifier (juce::String (Traits::state.tag.data(), Traits::state.tag.size())),
                      createLayout()),
          owner (ownerToUse)
    {
        for (size_t i = 0; i < numExtras; ++i)
            extras[i].store (Traits::state.extras[i].defaultValue);

        rawParameters.bind (parameters);

        if constexpr (! Traits::bypassId.empty())
            bypass = parameters.getParameter (juce::String (Traits::bypassId.data(), Traits::bypassId.size()));
    }

    juce::AudioProcessorValueTreeState parameters;
    Bus analysisBus;
    std::atomic<int> editorWidth { Traits::state.defaultWidth };
    std::atomic<int> editorHeight { Traits::state.defaultHeight };
    std::array<std::atomic<int>, numExtras> extras {};
    StateRecord stateRecord { parameters, Traits::state, editorWidth, editorHeight, extras };

    /** Optional: runs on the calling thread after a state load was accepted. */
    std::function<void()> onStateLoaded;

    //==============================================================================
    /** The effect's display name. */
    static juce::String name() { return juce::String (Traits::name.data(), Traits::name.size()); }

    /** The index of an extra state integer by its property name; fails to compile when unknown. */
    static consteval size_t extraIndex (std::string_view property)
    {
        for (size_t i = 0; i < numExtras; ++i)
            if (Traits::state.extras[i].property == property)
                return i;

        throw "no such state property";
    }

    /** An extra state integer by its property name (message thread; unknown names are a bug). */
    std::atomic<int>& extra (std::string_view property) noexcept
    {
        for (size_t i = 0; i < numExtras; ++i)
            if (Traits::state.extras[i].property == property)
                return extras[i];

        jassertfalse;
        return extras[0];
    }

    /** The current parameter values in layout order; lock-free, safe on any thread. */
    Snapshot snapshot() const noexcept { return rawParameters.read (Traits::nonFinite); }

    /** One parameter's raw value at a layout index, without a snapshot of the others. */
    float rawValue (size_t index) const noexcept { return rawParameters.value (index); }

    /** The host parameter at a layout index, for editors and presets. */
    juce::RangedAudioParameter* parameter (size_t index) const noexcept { return rawParameters.parameter (index); }

    /** The effect's bypass parameter, or null; JUCE's client asks for it on the audio thread. */
    juce::AudioProcessorParameter* bypassParameter() const noexcept { return bypass; }

    bool isLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts) const
    {
        return Frame::isLayoutSupported (layouts, Traits::buses);
    }

    //==============================================================================
    /** The rate the engine was last prepared for, after the effect's guard. */
    double sampleRate() const noexcept { return rate; }

    /** False until a preparation succeeded; until then blocks pass unchanged. */
    bool isPrepared() const noexcept { return prepared.load(); }

    /** Prepares the effect: guards the rate, clears any pending reset, forgets the transport,
        runs prepareEngine (rate, snapshot) -> latency in samples without letting an exception
        out, reports the latency (0 when preparing failed) and republishes the bus. */
    template <typename PrepareEngine>
    bool prepare (double hostRate, PrepareEngine&& prepareEngine)
    {
        rate = Traits::rateGuard.apply (hostRate);
        resetRequest.exchange (0);
        jumpDetector.invalidate();
        wasPlaying = false;
        prepared.store (false);

        const auto values = snapshot();
        int latency = 0;
        const auto ok = prepareSafely ([&] { latency = prepareEngine (rate, values); });

        owner.setLatencySamples (ok ? latency : 0);

        if constexpr (requires { analysisBus.sampleRate; analysisBus.values; analysisBus.peaks; })
            publishPrepared (analysisBus, rate);

        bumpGeneration();
        prepared.store (ok);
        return ok;
    }

    /** prepare() for an engine set up from the rate and the current settings alone. Its latency
        is what the prepared engine reports through getLatency(), else its latencySamples
        constant, else none. */
    template <typename Engine>
    bool prepareEngine (double hostRate, Engine& engine)
    {
        return prepare (hostRate, [&engine] (double engineRate, const auto& values) {
            engine.prepare (engineRate, values);

            if constexpr (requires { engine.getLatency(); })
                return (int) engine.getLatency();
            else if constexpr (requires { Engine::latencySamples; })
                return (int) Engine::latencySamples;
            else
                return 0;
        });
    }

    /** The host's reset: asks for an engine reset at the start of the next block. */
    void requestReset (ResetReason reason = hostReset) noexcept { resetRequest.fetch_or (reason); }

    //==============================================================================
    /** The start of one block: denormals flushed and the real-time span marked while it lives,
        the snapshot, the reset reasons (a pending request, a transport jump), the host position
        and the channels the engine processes; channels beyond the processed outputs are cleared. */
    class Block
    {
    public:
        Block (ProcessorCore& core, juce::AudioBuffer<float>& buffer) noexcept
            : snapshot (core.snapshot())
        {
            auto reasons = core.resetRequest.exchange (0);

            if constexpr (Traits::jump.followsTransport() || Traits::readsPosition)
            {
                if (auto* playHead = core.owner.getPlayHead())
                    position = playHead->getPosition();
            }

            if constexpr (Traits::jump.followsTransport())
            {
                if (reasons != 0)
                    core.jumpDetector.invalidate();

                const auto moved = core.jumpDetector.update (position, buffer.getNumSamples());

                if constexpr (Traits::jumpsOnlyWhilePlaying)
                {
                    if (position.hasValue())
                    {
                        const auto playing = position->getIsPlaying();

                        if (playing != core.wasPlaying || (moved && playing))
                            reasons |= transportJump;

                        core.wasPlaying = playing;
                    }
                }
                else if (moved)
                {
                    reasons |= transportJump;
                }
            }

            prepared = core.prepared.load();
            reset = prepared ? reasons : 0;

            if (reset != 0)
                core.bumpGeneration();

            // Inputs count the main bus only: a sidechain's channels follow it in the buffer.
            const auto limit = std::min (buffer.getNumChannels(), 2);
            const auto mainInputs = core.owner.getBusCount (true) > 0 ? core.owner.getChannelCountOfBus (true, 0) : 0;
            inputs = std::max (0, std::min (limit, mainInputs));
            outputs = std::max (0, std::min (limit, core.owner.getTotalNumOutputChannels()));

            if constexpr (Traits::clearsSurplusChannels)
                clearChannelsFrom (buffer, outputs);

            if (runsEngine())
            {
                if constexpr (requires { core.analysisBus.channels; })
                    core.analysisBus.channels.store (outputs);

                buffer.setNotClear();
            }
        }

        Block (const Block&) = delete;
        Block& operator= (const Block&) = delete;

        bool resetDue() const noexcept { return reset != 0; }
        bool runsEngine() const noexcept { return prepared && inputs > 0 && outputs > 0; }

    private:
        const RealtimeSection realtimeSection;
        const juce::ScopedNoDenormals noDenormals;

    public:
        const Snapshot snapshot;
        int reset = 0;
        bool prepared = false;
        int inputs = 0;
        int outputs = 0;
        juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    };

    Block beginBlock (juce::AudioBuffer<float>& buffer) noexcept { return Block (*this, buffer); }

    //==============================================================================
    void saveState (juce::MemoryBlock& destination) const { stateRecord.save (destination); }

    /** Restores a record of this effect and asks for an engine reset; anything else changes nothing. */
    bool loadState (const void* data, int sizeInBytes)
    {
        if (! stateRecord.load (data, sizeInBytes))
            return false;

        if (onStateLoaded)
            onStateLoaded();

        requestReset (stateLoaded);
        return true;
    }

    //==============================================================================
    /** Writes a built-in preset, each parameter as its own host gesture, never the bypass, and
        remembers its index where the state has a "preset" property. False for a bad index. */
    bool applyPreset (int index)
    {
        if constexpr (requires { Traits::presets; })
        {
            static_assert (Traits::bypassId.empty() || ! Traits::presets.writes (Traits::bypassId));
            const auto& table = Traits::presets;

            if (index < 0 || index >= (int) table.presets.size())
                return false;

            const auto& values = table.presets[(size_t) index].values;

            for (size_t i = 0; i < table.ids.size(); ++i)
                setParameterFromUi (parameters, juce::String (table.ids[i].data(), table.ids[i].size()), values[i]);

            if constexpr (hasExtra ("preset"))
                extras[extraIndex ("preset")].store (index);

            return true;
        }
        else
        {
            juce::ignoreUnused (index);
            return false;
        }
    }

    /** The preset box's text: "Presets" until a preset was applied, then its name, marked " *"
        once a value it wrote has moved away from it. */
    juce::String presetText (const Snapshot& values) const
    {
        if constexpr (requires { Traits::presets; } && hasExtra ("preset"))
        {
            const auto index = extras[extraIndex ("preset")].load();
            const auto& table = Traits::presets;

            if (index < 0 || index >= (int) table.presets.size())
                return "Presets";

            const auto& preset = table.presets[(size_t) index];
            return juce::String (preset.name.data(), preset.name.size()) + (isPresetEdited (index, values) ? " *" : "");
        }
        else
        {
            juce::ignoreUnused (values);
            return "Presets";
        }
    }

    /** True when a value a preset writes has moved more than tolerance away from it; false for
        an index that names no preset. */
    bool isPresetEdited (int index, const Snapshot& values, float tolerance = 0.01f) const noexcept
    {
        if constexpr (requires { Traits::presets; })
        {
            const auto& table = Traits::presets;

            if (index < 0 || index >= (int) table.presets.size())
                return false;

            const auto& preset = table.presets[(size_t) index];

            for (size_t i = 0; i < table.ids.size(); ++i)
            {
                const auto at = findParameterIndex (Traits::parameters, table.ids[i]);

                if (at >= 0 && std::abs (values[(size_t) at] - preset.values[i]) > tolerance)
                    return true;
            }
        }

        juce::ignoreUnused (index, values, tolerance);
        return false;
    }

    /** True when the state has an extra integer of that name. */
    static constexpr bool hasExtra (std::string_view property)
    {
        for (const auto& extra : Traits::state.extras)
            if (extra.property == property)
                return true;

        return false;
    }

private:

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        if constexpr (requires { Traits::createLayout(); })
            return Traits::createLayout();
        else
            return Frame::createLayout (Traits::parameters);
    }

    void bumpGeneration() noexcept
    {
        if constexpr (requires { analysisBus.generation; })
            analysisBus.generation.fetch_add (1);
    }

    juce::AudioProcessor& owner;
    RawParameterTable<numParameters> rawParameters;
    juce::AudioProcessorParameter* bypass = nullptr;
    std::atomic<int> resetRequest { 0 };
    std::atomic<bool> prepared { false };
    double rate = fallbackSampleRate;
    TransportJumpDetector jumpDetector { Traits::jump };
    bool wasPlaying = false;
};

} // namespace Frame

/** Declares the answers every effect's processor gives the same way, forwarding to its member
    `core` and to its own `processAudio (buffer, hostBypassed)`. The effect still writes its
    constructor, prepareToPlay, processAudio, getTailLengthSeconds and createEditor. */
#define VELMORA_PROCESSOR_COMMON_ANSWERS                                                                       \
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override { return core.isLayoutSupported (layouts); } \
    void releaseResources() override {}                                                                         \
    void reset() override { core.requestReset(); }                                                              \
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { processAudio (buffer, false); } \
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { processAudio (buffer, true); } \
    using juce::AudioProcessor::processBlock;                                                                   \
    using juce::AudioProcessor::processBlockBypassed;                                                           \
    juce::AudioProcessorParameter* getBypassParameter() const override { return core.bypassParameter(); }       \
    bool hasEditor() const override { return true; }                                                            \
    const juce::String getName() const override { return core.name(); }                                         \
    bool acceptsMidi() const override { return false; }                                                         \
    bool producesMidi() const override { return false; }                                                        \
    bool isMidiEffect() const override { return false; }                                                        \
    int getNumPrograms() override { return 1; }                                                                 \
    int getCurrentProgram() override { return 0; }                                                              \
    void setCurrentProgram (int) override {}                                                                    \
    const juce::String getProgramName (int) override { return Frame::programName; }                             \
    void changeProgramName (int, const juce::String&) override {}                                               \
    void getStateInformation (juce::MemoryBlock& destination) override { core.saveState (destination); }        \
    void setStateInformation (const void* data, int sizeInBytes) override { core.loadState (data, sizeInBytes); }
