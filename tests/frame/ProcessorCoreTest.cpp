/*
 * Runs small effects on the shared processor core and checks what the core decides for them:
 * channel layouts, sample rates, engine runs and resets, presets and saved state. An effect gives
 * its constants in a Traits type and passes core.prepare a callback that returns its latency. Each
 * processBlock leads to processAudio, which asks core.beginBlock for the channel counts and reset
 * reasons before it touches the audio. Until a preparation has succeeded, the engine does not run
 * and audio passes unchanged. Rig moves a fake play head on after each block, so the transport
 * looks continuous unless a test shifts it.
 */
#include "frame/ProcessorCore.h"
#include "FakePlayHead.h"
#include "GestureLog.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace CoreTest
{
// The tests address snapshots and gestures by these positions: gain 0, mix 1, bypass 2.
constexpr std::array table {
    Frame::floatParameter ("gainDb", "Gain (dB)", -24, 24, 0),
    Frame::floatParameter ("mix", "Mix (%)", 0, 100, 100),
    Frame::boolParameter ("bypass", "Bypass", false),
};

// One integer is saved beside the parameters. The core keeps the index of the applied preset in
// it.
constexpr std::array<Frame::StateInteger, 1> extras { { { "preset", -1, 7, -1 } } };

constexpr Frame::StateRecordFormat format {
    .tag = "VelmoraState", .defaultWidth = 1600, .defaultHeight = 1000, .minWidth = 1000, .minHeight = 700, .extras = extras
};

// Each preset lists its values in the order of the identifiers given first, so "Quiet" means a
// gain of -6 and a mix of 80. Bypass is not listed, so applying a preset leaves it alone.
constexpr Frame::PresetTable<2, 2> presets { { "gainDb", "mix" }, { { { "Loud", { 6.0f, 50.0f } }, { "Quiet", { -6.0f, 80.0f } } } } };

struct Traits : Frame::EffectTraits
{
    static constexpr std::string_view name = "Core Test";
    static constexpr auto& parameters = table;
    static constexpr auto& state = format;
    // The qualified name is needed because the member hides the constant of the same name.
    static constexpr auto& presets = CoreTest::presets;
    // A position that is 3 or more samples away from the predicted one counts as a jump.
    static constexpr Frame::JumpRule jump { 3 };
    static constexpr Frame::BusPlan buses { Frame::MainLayout::monoToStereoToo };
};

/** The smallest effect on the core: it counts what the core asks of its engine. */
class Processor final : public juce::AudioProcessor
{
public:
    using Traits = CoreTest::Traits;

    Processor() : juce::AudioProcessor (Frame::Buses::of (Traits::buses)) {}

    // Supplies the remaining overrides that JUCE requires, among them processBlock, which hands
    // the audio to processAudio.
    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int) override
    {
        // The core calls this back with the sample rate to use and takes the returned number as
        // the latency in samples.
        core.prepare (sampleRate, [this] (double rate, const auto&) {
            preparedRate = rate;

            // Imitates an engine that runs out of memory, so that a test can watch the core fall
            // back to passing audio through.
            if (failPreparation)
                throw std::bad_alloc();

            return 7;
        });
    }

    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    Frame::ProcessorCore<Traits> core { *this };
    bool failPreparation = false;
    double preparedRate = 0.0;
    int resets = 0, blocks = 0, lastReasons = 0, lastInputs = 0, lastOutputs = 0;

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool) noexcept
    {
        // Has to come before any work on the buffer, since its result says whether the engine may
        // run, on how many channels and whether it must be reset first.
        const auto block = core.beginBlock (buffer);
        lastReasons = block.reset;

        if (block.resetDue())
            ++resets;

        // False when the last preparation failed or none has happened; the buffer is then left as
        // it came.
        if (block.runsEngine())
        {
            ++blocks;
            lastInputs = block.inputs;
            lastOutputs = block.outputs;

            // Halving the level marks processed audio: a sample of 1 comes out as 0.5 if the
            // engine ran and as 1 if it did not.
            for (int c = 0; c < block.outputs; ++c)
                buffer.applyGain (c, 0, buffer.getNumSamples(), 0.5f);
        }
    }
};

using TestSupport::FakePlayHead;

// The JUCE initialiser is the first member, so it is set up before the processor and torn down
// after it.
struct Rig
{
    juce::ScopedJuceInitialiser_GUI juce;
    Processor processor;
    FakePlayHead playHead;
    juce::MidiBuffer midi;

    Rig()
    {
        // Gives the play head a position in samples, without which there would be nothing to
        // compare between blocks.
        playHead.samples = 0;
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (48000.0, 256);
    }

    void block (int length = 256)
    {
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        processor.processBlock (buffer, midi);
        // Moved on only after processing, so the next block starts exactly where the core expects
        // it.
        playHead.advance (length, 48000.0);
    }
};
}

using CoreTest::Rig;

TEST (ProcessorCore, LayoutsFollowTheBusPlan)
{
    using Set = juce::AudioChannelSet;
    // Both plans refuse stereo into mono. They differ on mono into stereo, which only
    // monoToStereoToo accepts. Surround and disabled main buses are refused.
    const struct { Set in, out; Frame::MainLayout plan; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), Frame::MainLayout::sameMonoOrStereo, true },
        { Set::stereo(), Set::stereo(), Frame::MainLayout::sameMonoOrStereo, true },
        { Set::stereo(), Set::mono(), Frame::MainLayout::sameMonoOrStereo, false },
        { Set::mono(), Set::stereo(), Frame::MainLayout::sameMonoOrStereo, false },
        { Set::mono(), Set::stereo(), Frame::MainLayout::monoToStereoToo, true },
        { Set::stereo(), Set::mono(), Frame::MainLayout::monoToStereoToo, false },
        { Set::create5point1(), Set::create5point1(), Frame::MainLayout::sameMonoOrStereo, false },
        { Set::disabled(), Set::disabled(), Frame::MainLayout::sameMonoOrStereo, false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (Frame::isLayoutSupported (layout, { c.plan }), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (ProcessorCore, ASidechainIsAcceptedDisabledMonoOrStereo)
{
    static constexpr std::array<Frame::ExtraInput, 1> sidechain { Frame::sidechainInput };
    const Frame::BusPlan plan { Frame::MainLayout::sameMonoOrStereo, sidechain };
    using Set = juce::AudioChannelSet;

    // The main buses stay stereo, so the sidechain alone decides the outcome.
    for (const auto& [set, accepted] : { std::pair { Set::disabled(), true }, std::pair { Set::mono(), true },
                                         std::pair { Set::stereo(), true }, std::pair { Set::quadraphonic(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (Set::stereo());
        layout.inputBuses.add (set);
        layout.outputBuses.add (Set::stereo());
        EXPECT_EQ (Frame::isLayoutSupported (layout, plan), accepted) << set.getDescription();
    }

    // Input 0 is the main bus and input 1 the sidechain, which stays off until the host enables
    // it.
    const auto properties = Frame::Buses::of (plan);
    ASSERT_EQ (properties.inputLayouts.size(), 2);
    EXPECT_EQ (properties.inputLayouts[1].busName, "Sidechain");
    EXPECT_FALSE (properties.inputLayouts[1].isActivatedByDefault);
}

TEST (ProcessorCore, SampleRateGuardsReplaceUnusableRates)
{
    const Frame::RateGuard none, fallback { Frame::RateGuard::fallback }, clamp { Frame::RateGuard::clamp, 22050.0, 384000.0 };
    // The fallback guard replaces a rate that is not finite or lies below 8000 with 48000. The
    // clamp guard does the same and then limits the rest to its range, so 7999 becomes 48000 while
    // 8000 becomes 22050.
    const struct { double in, none, fallback, clamped; } cases[] = {
        { 44100.0, 44100.0, 44100.0, 44100.0 },
        { 0.0, 0.0, 48000.0, 48000.0 },
        { 7999.0, 7999.0, 48000.0, 48000.0 },
        { 8000.0, 8000.0, 8000.0, 22050.0 },
        { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 48000.0, 48000.0 },
        { 768000.0, 768000.0, 768000.0, 384000.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (none.apply (c.in), c.none) << c.in;
        EXPECT_EQ (fallback.apply (c.in), c.fallback) << c.in;
        EXPECT_EQ (clamp.apply (c.in), c.clamped) << c.in;
    }

    // Tested apart from the table because the unguarded column would have to expect NaN, which
    // never equals itself.
    EXPECT_EQ (Frame::RateGuard { Frame::RateGuard::fallback }.apply (std::numeric_limits<double>::quiet_NaN()), 48000.0);

    // The limit guard only replaces non-finite rates; every finite one is limited to the range.
    const Frame::RateGuard limit { Frame::RateGuard::limit, 8000.0, 768000.0 };
    // Zero shows the difference from clamp: here it is raised to 8000, while clamp replaces it
    // with 48000. Infinity is replaced and not cut to the nearest end.
    const struct { double in, out; } limited[] = {
        { 4000.0, 8000.0 }, { 0.0, 8000.0 }, { -5.0, 8000.0 }, { 44100.0, 44100.0 }, { 1.0e6, 768000.0 },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0 }, { -std::numeric_limits<double>::infinity(), 48000.0 },
    };

    for (const auto& c : limited)
        EXPECT_EQ (limit.apply (c.in), c.out) << c.in;
}

TEST (ProcessorCore, PrepareSafelyTurnsAnAllocationFailureIntoFalse)
{
    EXPECT_TRUE (Frame::prepareSafely ([] {}));
    EXPECT_FALSE (Frame::prepareSafely ([] { throw std::bad_alloc(); }));
    // Exceptions of other types, even a plain int, are turned into false as well.
    EXPECT_FALSE (Frame::prepareSafely ([] { throw 3; }));
}

TEST (ProcessorCore, PreparationReportsTheLatencyOrPassesAudioThroughWhenItFailed)
{
    Rig rig;
    EXPECT_TRUE (rig.processor.core.isPrepared());
    // This is the number the preparation callback returned.
    EXPECT_EQ (rig.processor.getLatencySamples(), 7);
    EXPECT_EQ (rig.processor.core.analysisBus.sampleRate.load(), 48000.0f);

    rig.processor.failPreparation = true;
    // The same processor is prepared again, so the failure also has to undo the earlier success:
    // the latency falls from 7 to 0, as audio that passes through is not delayed.
    rig.processor.prepareToPlay (96000.0, 256);
    EXPECT_FALSE (rig.processor.core.isPrepared());
    EXPECT_EQ (rig.processor.getLatencySamples(), 0);

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, 1.0f);
    rig.processor.processBlock (buffer, rig.midi);
    // An engine run would have left 0.5 here.
    EXPECT_EQ (buffer.getSample (0, 3), 1.0f);
    EXPECT_EQ (rig.processor.blocks, 0);
}

TEST (ProcessorCore, ABlockBeforeAnyPreparationPassesUntouched)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // Rig is not used because its constructor already prepares the processor.
    CoreTest::Processor processor;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    buffer.setSample (1, 0, 0.25f);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (1, 0), 0.25f);
    EXPECT_EQ (processor.blocks, 0);
}

TEST (ProcessorCore, TwoResetsBeforeABlockCauseOneEngineReset)
{
    // The resets are counted from construction on, so the final 1 also shows that the first block
    // after the preparation caused none.
    Rig rig;
    rig.block();
    const auto generation = rig.processor.core.analysisBus.generation.load();
    rig.processor.reset();
    rig.processor.reset();
    // The first of these blocks answers both requests with one reset. The second shows that the
    // request does not linger.
    rig.block();
    rig.block();
    EXPECT_EQ (rig.processor.resets, 1);
    EXPECT_EQ (rig.processor.core.analysisBus.generation.load(), generation + 1);
}

TEST (ProcessorCore, TransportJumpsFollowTheEffectsThreshold)
{
    // The threshold is 3, so 2 samples off is tolerated and 3 is not, in either direction.
    const struct { const char* name; std::int64_t move; bool playing; bool resets; } cases[] = {
        { "on time while playing", 0, true, false },
        { "two samples late", 2, true, false },
        { "three samples late", 3, true, true },
        { "three samples early", -3, true, true },
        { "far away", 1 << 20, true, true },
        { "stopped in place", 0, false, false },
    };

    for (const auto& c : cases)
    {
        // A new rig for each case starts the reset count at 0.
        Rig rig;
        rig.playHead.playing = c.playing;
        // Two undisturbed blocks give the detector a position to predict from before the play head
        // is shifted.
        rig.block();
        rig.block();
        *rig.playHead.samples += c.move;
        rig.block();
        EXPECT_EQ (rig.processor.resets, c.resets ? 1 : 0) << c.name;
        // The whole value is compared, so any further reset reason would fail the test too.
        EXPECT_EQ (rig.processor.lastReasons, c.resets ? (int) Frame::transportJump : 0) << c.name;
    }
}

TEST (ProcessorCore, JumpDetectionWrapsAtTheLimitsOfSixtyFourBits)
{
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    constexpr auto bottom = std::numeric_limits<std::int64_t>::min();

    Frame::TransportJumpDetector detector ({ 3 });
    // The first update has nothing to compare with; it only stores the position and the
    // prediction.
    EXPECT_FALSE (detector.update (top - 100, true, 512));
    // top - 100 + 512 passes the largest value by 412, which wraps to bottom + 411.
    EXPECT_FALSE (detector.update (bottom + 411, true, 512)) << "the position wrapped exactly as the block predicted";
    EXPECT_TRUE (detector.update (top, true, 512));
    // The prediction was top + 512, wrapped to bottom + 511, so this position is 511 samples
    // early.
    EXPECT_TRUE (detector.update (bottom, true, 512));
    // The transport stops here, and under this rule the block in which the play state changes is
    // not compared.
    EXPECT_FALSE (detector.update (bottom, false, 512));
    // A stopped transport is expected to stay where it is. The distance from bottom to top is one
    // sample once wrapped, below the threshold.
    EXPECT_FALSE (detector.update (top, false, 512)) << "one sample before the lowest position, wrapped";
    EXPECT_TRUE (detector.update (0, false, 512));
    EXPECT_FALSE (detector.update (0, false, 512));
}

TEST (ProcessorCore, PlayStateChangesFollowTheJumpRule)
{
    using Change = Frame::PlayStateChange;
    // The rule governs the one block in which the play state flips: its position is ignored,
    // compared with the prediction, or the flip itself counts as a jump.
    const struct { Change rule; std::int64_t next; bool jumps; } cases[] = {
        { Change::notCompared, 5000, false },
        { Change::compared, 1000, false },
        { Change::compared, 5000, true },
        { Change::isJump, 1512, true },
    };

    for (const auto& c : cases)
    {
        // Playing at 1000 with blocks of 512, then stopped at the next position.
        Frame::TransportJumpDetector detector ({ 2, c.rule });
        detector.update (1000, true, 512);
        // A next of 1000 in the table stands for the predicted position, 1000 + 512 = 1512. The
        // isJump row uses 1512 too and still jumps.
        EXPECT_EQ (detector.update (c.next == 1000 ? 1512 : c.next, false, 512), c.jumps) << (int) c.rule;
    }
}

TEST (ProcessorCore, SurplusChannelsAreClearedAndMonoFeedsStereo)
{
    Rig rig;
    // The effect has two outputs, so channels 2 and 3 are surplus. The engine halves the first two
    // and the core clears the others.
    juce::AudioBuffer<float> four (4, 64);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill (four.getWritePointer (c), 1.0f, 64);
    rig.processor.processBlock (four, rig.midi);
    EXPECT_EQ (four.getSample (0, 10), 0.5f);
    EXPECT_EQ (four.getMagnitude (2, 0, 64), 0.0f);
    EXPECT_EQ (four.getMagnitude (3, 0, 64), 0.0f);
    EXPECT_EQ (rig.processor.core.analysisBus.channels.load(), 2);

    rig.processor.releaseResources();
    // The channel layout changes between releasing and preparing again, so that the new
    // preparation sees one input and two outputs.
    rig.processor.setPlayConfigDetails (1, 2, 48000.0, 64);
    rig.processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> two (2, 64);
    rig.processor.processBlock (two, rig.midi);
    EXPECT_EQ (rig.processor.lastInputs, 1);
    EXPECT_EQ (rig.processor.lastOutputs, 2);
}

namespace CoreTest
{
// Inherits the other constants and hides just this one. The core reads it through the effect's own
// Traits.
struct UntouchedTraits : Traits
{
    static constexpr bool clearsSurplusChannels = false;
};

/** The core test's effect, leaving channels it does not process as they are. */
class LeavesSurplusChannels final : public juce::AudioProcessor
{
public:
    using Traits = UntouchedTraits;

    LeavesSurplusChannels() : juce::AudioProcessor (Frame::Buses::of (Traits::buses)) {}

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int) override { core.prepare (sampleRate, [] (double, const auto&) { return 0; }); }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    Frame::ProcessorCore<Traits> core { *this };

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool) noexcept
    {
        const auto block = core.beginBlock (buffer);

        // The engine condition is part of the loop, so an unprepared effect changes no channel.
        for (int c = 0; block.runsEngine() && c < block.outputs; ++c)
            buffer.applyGain (c, 0, buffer.getNumSamples(), 0.5f);
    }
};
}

TEST (ProcessorCore, AnEffectMayLeaveSurplusChannelsUntouched)
{
    juce::ScopedJuceInitialiser_GUI juce;
    CoreTest::LeavesSurplusChannels processor;
    processor.prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    // One channel more than the effect processes: the first two are halved and the third keeps its
    // level.
    juce::AudioBuffer<float> three (3, 64);

    for (int c = 0; c < 3; ++c)
        juce::FloatVectorOperations::fill (three.getWritePointer (c), 1.0f, 64);

    processor.processBlock (three, midi);
    EXPECT_EQ (three.getSample (0, 10), 0.5f);
    EXPECT_EQ (three.getSample (1, 10), 0.5f);
    EXPECT_EQ (three.getMagnitude (2, 0, 64), 1.0f);
    EXPECT_EQ (three.getSample (2, 0), 1.0f);
}

namespace CoreTest
{
constexpr std::array<Frame::ExtraInput, 1> keyInput { Frame::ExtraInput { "Sidechain", true } };

// Also inherits the setting that leaves surplus channels alone, and narrows the main buses to
// equal mono or stereo.
struct KeyedTraits : UntouchedTraits
{
    static constexpr Frame::BusPlan buses { Frame::MainLayout::sameMonoOrStereo, keyInput };
};

/** The core test's effect with a sidechain enabled by default: it notes the channels it is given. */
class Keyed final : public juce::AudioProcessor
{
public:
    using Traits = KeyedTraits;

    Keyed() : juce::AudioProcessor (Frame::Buses::of (Traits::buses)) {}

    VELMORA_PROCESSOR_COMMON_ANSWERS

    void prepareToPlay (double sampleRate, int) override { core.prepare (sampleRate, [] (double, const auto&) { return 0; }); }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    Frame::ProcessorCore<Traits> core { *this };
    // Starting at -1 makes it visible if processAudio was never called.
    int inputs = -1, outputs = -1;

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool) noexcept
    {
        const auto block = core.beginBlock (buffer);
        inputs = block.inputs;
        outputs = block.outputs;
    }
};
}

TEST (ProcessorCore, InputsCountTheMainBusAloneBesideASidechain)
{
    juce::ScopedJuceInitialiser_GUI juce;
    CoreTest::Keyed processor;
    juce::MidiBuffer midi;
    using Set = juce::AudioChannelSet;

    // The sidechain is stereo in both cases, so the processor has 3 or 4 input channels in total
    // while the main bus has 1 or 2.
    for (const auto& [main, expected] : { std::pair { Set::mono(), 1 }, std::pair { Set::stereo(), 2 } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (main);
        layout.inputBuses.add (Set::stereo());
        layout.outputBuses.add (main);
        // The layout has to be set before the preparation.
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (48000.0, 64);

        // Main and sidechain channels share one buffer, so it must have room for the sum of both.
        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), 64);
        buffer.clear();
        processor.processBlock (buffer, midi);
        EXPECT_EQ (processor.inputs, expected) << main.getDescription();
        EXPECT_EQ (processor.outputs, expected) << main.getDescription();
    }
}

TEST (ProcessorCore, PresetsWriteOneGestureEachRememberTheirIndexAndNeverTouchBypass)
{
    TestSupport::GestureLog gestures;

    Rig rig;
    auto& core = rig.processor.core;
    // Done before the log is attached, so that this gesture is not counted among the preset's.
    Frame::setParameterFromUi (core.parameters, "bypass", 1.0f);
    rig.processor.addListener (&gestures);
    EXPECT_TRUE (core.applyPreset (1));
    rig.processor.removeListener (&gestures);

    // The preset opens one gesture for the gain and one for the mix; index 2, the bypass, does not
    // appear.
    EXPECT_EQ (gestures.begun, (std::vector<int> { 0, 1 }));
    EXPECT_EQ (gestures.ended, gestures.begun);
    EXPECT_EQ (core.snapshot()[0], -6.0f);
    EXPECT_EQ (core.snapshot()[2], 1.0f);
    EXPECT_EQ (core.extra ("preset").load(), 1);
    EXPECT_EQ (core.presetText (core.snapshot()), "Quiet");

    // The preset holds 80, so the value is off by 0.04. That is within the tolerance of 0.05 given
    // first, but counts as an edit under the default tolerance.
    Frame::setParameterFromUi (core.parameters, "mix", 80.04f);
    EXPECT_FALSE (core.isPresetEdited (1, core.snapshot(), 0.05f));
    EXPECT_TRUE (core.isPresetEdited (1, core.snapshot()));
    // An index without a preset is never reported as edited.
    EXPECT_FALSE (core.isPresetEdited (5, core.snapshot()));

    Frame::setParameterFromUi (core.parameters, "mix", 70.0f);
    // The star marks values that no longer match the remembered preset.
    EXPECT_EQ (core.presetText (core.snapshot()), "Quiet *");

    // There are two presets, so 2 and -1 are both out of range. They are refused and the
    // remembered index stays 1.
    EXPECT_FALSE (core.applyPreset (2));
    EXPECT_FALSE (core.applyPreset (-1));
    EXPECT_EQ (core.extra ("preset").load(), 1);
}

TEST (ProcessorCore, AnAcceptedStateAsksForAResetAndCallsTheEffect)
{
    Rig rig;
    auto calls = 0;
    rig.processor.core.onStateLoaded = [&] { ++calls; };

    juce::MemoryBlock saved;
    rig.processor.getStateInformation (saved);
    // Runs before the load, so that the reasons read afterwards belong to the loaded state.
    rig.block();
    rig.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    rig.block();
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (rig.processor.lastReasons, (int) Frame::stateLoaded);

    // Data that is not a saved state is refused: no callback and no reset. The reasons of 0 also
    // show that the earlier request was used up by one block.
    rig.processor.setStateInformation ("junk", 4);
    rig.block();
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (rig.processor.lastReasons, 0);
}

namespace CoreTest
{
struct PlayingTraits : CoreTest::Traits
{
    // The tolerance is one sample, and starting or stopping is itself a jump.
    static constexpr Frame::JumpRule jump { 2, Frame::PlayStateChange::isJump };
    // Positions are compared only while playing, so moving a stopped transport causes no reset.
    static constexpr bool jumpsOnlyWhilePlaying = true;
};

/** The core test's effect with the playing-only jump rule. */
struct PlayingEffect final : juce::AudioProcessor
{
    using Traits = PlayingTraits;
    PlayingEffect() : juce::AudioProcessor (Frame::Buses::of (Traits::buses)) {}
    VELMORA_PROCESSOR_COMMON_ANSWERS
    void prepareToPlay (double rate, int) override { core.prepare (rate, [] (double, const auto&) { return 0; }); }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    Frame::ProcessorCore<Traits> core { *this };
    int lastReasons = 0;

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool) noexcept { lastReasons = core.beginBlock (buffer).reset; }
};
}

TEST (ProcessorCore, JumpsOnlyWhilePlayingIgnoresAStoppedTransportAndCountsEveryPlayStateChange)
{
    juce::ScopedJuceInitialiser_GUI juce;
    CoreTest::PlayingEffect effect;
    CoreTest::FakePlayHead head;
    effect.setPlayHead (&head);
    effect.prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;

    // Sets the transport, runs one silent block and tells whether the core gave any reset reason.
    // An empty position stands for a host that reports no time in samples.
    const auto block = [&] (std::optional<juce::int64> samples, bool playing) {
        head.samples = samples;
        head.playing = playing;
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        effect.processBlock (buffer, midi);
        return effect.lastReasons != 0;
    };

    EXPECT_TRUE (block (0, true)) << "the first playing block after a preparation";
    EXPECT_FALSE (block (64, true));
    // The prediction was 128. The next one starts from the actual position, 129 + 64 = 193, so 195
    // is two samples late.
    EXPECT_FALSE (block (129, true)) << "one sample late";
    EXPECT_TRUE (block (195, true)) << "two samples late";
    // The position is exactly as predicted, 195 + 64 = 259, so the stop alone causes the reset.
    EXPECT_TRUE (block (259, false)) << "stopping";
    EXPECT_FALSE (block (259, false));
    EXPECT_FALSE (block (48000, false)) << "located while stopped";
    EXPECT_TRUE (block ({}, true)) << "started without a time in samples";
    // Without a position there is nothing to compare, so only changes of the play state can still
    // cause a reset.
    EXPECT_FALSE (block ({}, true));
    EXPECT_TRUE (block ({}, false));
}
