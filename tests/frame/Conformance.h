/*
 * Puts a processor type through a typed test suite that acts as its host: it prepares, plays
 * blocks, moves parameters, saves and loads state, and compares the results. Each test builds its
 * own rigs, so nothing carries over from one test to the next. The processor's Traits choose the
 * expectations, for instance whether surplus channels are cleared or whether presets exist at all.
 * The helpers before the suite make test signals, edit saved states in either of two formats and
 * compare buffers bit by bit.
 */
#pragma once

// What every effect on the processor core must do as a host sees it. An effect's tests run it
// with one line:  INSTANTIATE_TYPED_TEST_SUITE_P (Delay, Conformance, Delay::Processor);

#include "GestureLog.h"
#include "NumberTexts.h"
#include "ProcessorRig.h"
#include "Signals.h"
#include "dsp/Material.h"
#include "frame/ProcessorCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace ConformanceSupport
{

/** A processor of the effect, prepared at 48 kHz for blocks of up to 512 samples. */
template <typename Processor>
struct Rig : TestSupport::PreparedRig<Processor>
{
    using TestSupport::PreparedRig<Processor>::PreparedRig;
    using TestSupport::PreparedRig<Processor>::processor;

    // Returns a reference, so a test can write the editor size and the extras straight into the
    // live processor.
    auto& core() { return processor->core; }

    /** Runs one block of a test signal through the processor and returns it. */
    juce::AudioBuffer<float> run (int channels, int length, float (*signal) (int channel, int sample))
    {
        // JUCE leaves a new buffer's samples unset, so the loops must write each one. A length of
        // 0 skips them and still sends an empty block through.
        juce::AudioBuffer<float> buffer (channels, length);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, signal (c, i));

        // The base class depends on the template parameter, so the call needs this-> to be found.
        // Processing happens in place, and the same buffer carries the output back.
        this->processBlock (buffer);
        return buffer;
    }

    /** Sets every parameter to a legal value away from its default, as a user would. */
    void moveEveryParameter()
    {
        for (auto* parameter : processor->getParameters())
        {
            // A bypass that is off by default would go to 0.8 and snap to on, and the audio tests
            // would then listen to the bypassed path.
            if (parameter == processor->getBypassParameter())
                continue;

            const auto steps = parameter->getNumSteps();
            // Crosses to the other half of the normalised range: a default of 0 moves to 0.8, a
            // default of 0.5 or more to 0.2.
            const auto away = parameter->getDefaultValue() < 0.5f ? 0.8f : 0.2f;
            // Stepped parameters must land on a real step: with 4 steps, 0.8 becomes round (2.4) /
            // 3 = 0.667. JUCE reports 0x7fffffff steps for a continuous parameter, which keeps the
            // value as it is, and the check for more than one step avoids a division by zero.
            const auto snapped = steps > 1 && steps < 0x7fffffff ? std::round (away * (float) (steps - 1)) / (float) (steps - 1) : away;
            parameter->setValueNotifyingHost (snapped);
        }
    }

    std::vector<float> values()
    {
        // Holds normalised values in the processor's parameter order, bypass included, so an index
        // here matches the same index in getParameters().
        std::vector<float> result;

        for (auto* parameter : processor->getParameters())
            result.push_back (parameter->getValue());

        return result;
    }

    /** Plays seconds of a drum loop at rate through the prepared processor in the host's blocks,
        every input channel fed as a host would (the main pair the loop, further inputs such as a
        sidechain the loop's channels swapped), and returns what came out. */
    juce::AudioBuffer<float> play (double rate, double seconds)
    {
        const auto loop = DspTest::drumLoop (rate, seconds);
        // The block is processed in place, so the buffer needs room for whichever side has more
        // channels.
        const auto channels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> material (channels, (int) loop.left.size());

        // Channels 0 and 1 get left and right; channels 2 and 3 get right and left, so a sidechain
        // differs from the main pair.
        for (int c = 0; c < channels; ++c)
            material.copyFrom (c, 0, (c % 2 == 0) == (c < 2) ? loop.left.data() : loop.right.data(), material.getNumSamples());

        // The run declared in this struct hides the base's run, so the qualified name is needed to
        // reach the one that takes a whole buffer.
        return TestSupport::ProcessorRig<Processor>::run (material);
    }
};

/** The texts of the parameter values a saved state stores: the "value" of every parameter
    element of an XML record, or every entry of "values" in a JSON document. */
inline juce::StringArray storedValues (const juce::MemoryBlock& state)
{
    juce::StringArray texts;

    // getXmlFromBinary gives null for data without JUCE's binary XML header, and only then is the
    // state read as JSON. Data that is neither yields an empty list.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        for (const auto* child : xml->getChildIterator())
            if (child->hasAttribute ("value"))
                texts.add (child->getStringAttribute ("value"));
    }
    else if (const auto document = juce::JSON::parse (state.toString()); auto* values = document.getProperty ("values", {}).getDynamicObject())
    {
        for (const auto& value : values->getProperties())
            texts.add (value.value.toString());
    }

    return texts;
}

/** True for a state kept as a JSON document rather than an XML record. */
inline bool isJsonState (const juce::MemoryBlock& state)
{
    // Decided by exclusion: whatever does not decode as an XML record counts as JSON, so this is
    // meant for states the processor itself has saved.
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()) == nullptr;
}

/** A saved state with every stored parameter value replaced by text. */
inline juce::MemoryBlock withEveryValue (const juce::MemoryBlock& state, const juce::String& text)
{
    // The edit is made on a parsed copy, so the caller's state can be damaged again with another
    // text.
    juce::MemoryBlock edited;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        for (auto* child : xml->getChildIterator())
            if (child->hasAttribute ("value"))
                child->setAttribute ("value", text);

        juce::AudioProcessor::copyXmlToBinary (*xml, edited);
        return edited;
    }

    auto document = juce::JSON::parse (state.toString());

    // Walks a copy of the property set, because setProperty changes the live one during the loop.
    // Each value becomes a string, whatever type it had before.
    if (auto* values = document.getProperty ("values", {}).getDynamicObject())
        for (const auto& value : juce::NamedValueSet (values->getProperties()))
            values->setProperty (value.name, text);

    const auto json = juce::JSON::toString (document);
    // The byte count leaves out the terminating zero, so the block holds the JSON text alone.
    edited.append (json.toRawUTF8(), json.getNumBytesAsUTF8());
    return edited;
}

/** Samples of a and b whose bits differ, and the largest difference. */
struct Difference
{
    int samples = 0;
    float largest = 0.0f;
};

inline Difference difference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    Difference d;

    // Only the channels and samples that both buffers have are compared.
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
        {
            const auto x = a.getSample (c, i), y = b.getSample (c, i);

            // Comparing bits is stricter than ==: 0.0 and -0.0 count as different, while two NaNs
            // with the same bits count as equal.
            if (std::memcmp (&x, &y, sizeof (float)) != 0)
            {
                ++d.samples;
                // If the difference is NaN, std::max keeps the earlier value, so such a sample
                // shows up in the count but not here.
                d.largest = std::max (d.largest, std::abs (x - y));
            }
        }

    return d;
}

// Stops at the first NaN or infinity. An empty buffer passes, which the zero-length block in the
// odd sizes test relies on.
inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}

// A pure function of channel and sample that stays within about 0.6 either way, so a test can work
// out the expected input again instead of storing it. The slow sine runs faster on higher
// channels, which keeps the channels distinct.
inline float noise (int channel, int sample)
{
    return 0.5f * std::sin (0.05f * (float) sample * (float) (channel + 1)) + 0.1f * std::sin (1.7f * (float) sample);
}

using TestSupport::GestureLog;

} // namespace ConformanceSupport

// The fixture holds no rig, because some tests need an unprepared one and others need two.
template <typename Processor>
class Conformance : public ::testing::Test
{
};

TYPED_TEST_SUITE_P (Conformance);

TYPED_TEST_P (Conformance, DeclaresMainBusesOneProgramAndItsBypass)
{
    ConformanceSupport::Rig<TypeParam> rig;
    auto& p = *rig.processor;
    using Traits = typename TypeParam::Traits;

    // The name is passed with its length, so the comparison does not depend on a terminating zero.
    EXPECT_EQ (p.getName(), juce::String (Traits::name.data(), Traits::name.size()));
    // These two counts are asserted because the next lines dereference bus 0 on each side.
    ASSERT_GE (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    EXPECT_EQ (p.getBusCount (true), 1 + (int) Traits::buses.extraInputs.size());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_FALSE (p.acceptsMidi());

    // An effect with an empty bypass id must report no bypass to the host; otherwise the host must
    // get the very object that the core's parameter tree holds under that id.
    if constexpr (Traits::bypassId.empty())
    {
        EXPECT_EQ (p.getBypassParameter(), nullptr);
    }
    else
        EXPECT_EQ (p.getBypassParameter(), p.core.parameters.getParameter (juce::String (Traits::bypassId.data(), Traits::bypassId.size())));

    for (auto* parameter : p.getParameters())
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (parameter)->getVersionHint(), 1);
}

TYPED_TEST_P (Conformance, StateRoundTripsEveryParameterSizeAndExtra)
{
    ConformanceSupport::Rig<TypeParam> source;
    source.moveEveryParameter();
    // Moves the width off its starting value, so a load that ignored the size would leave the
    // target 17 short.
    source.core().editorWidth = source.core().editorWidth.load() + 17;

    for (size_t i = 0; i < source.core().numExtras; ++i)
        source.core().extras[i] = TypeParam::Traits::state.extras[i].maximum;

    juce::MemoryBlock saved;
    source.processor->getStateInformation (saved);

    // The target starts from its defaults, so matching values can only have come from the saved
    // block.
    ConformanceSupport::Rig<TypeParam> target;
    target.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (target.values(), source.values());
    EXPECT_EQ (target.core().editorWidth.load(), source.core().editorWidth.load());

    for (size_t i = 0; i < source.core().numExtras; ++i)
        EXPECT_EQ (target.core().extras[i].load(), source.core().extras[i].load()) << i;

    // Damaged blocks change nothing.
    const auto before = target.values();
    // Three kinds of damage follow: a real state cut in half, foreign text of 11 characters, and a
    // null pointer with size 0. The values are compared once after all three.
    auto truncated = saved;
    truncated.setSize (saved.getSize() / 2);
    target.processor->setStateInformation (truncated.getData(), (int) truncated.getSize());
    target.processor->setStateInformation ("not a state", 11);
    target.processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (target.values(), before);
}

TYPED_TEST_P (Conformance, NonFiniteStoredValuesLoadAsDefaultsAndAreNeverSavedAgain)
{
    // A project damaged elsewhere (or by an older build) may hold "nan" or "inf" for a value.
    ConformanceSupport::Rig<TypeParam> source;
    source.moveEveryParameter();
    juce::MemoryBlock saved;
    source.processor->getStateInformation (saved);
    // With nothing stored, the edit below would change nothing and the loads would prove nothing.
    ASSERT_GT (ConformanceSupport::storedValues (saved).size(), 0);

    // 1e39 is finite as a double but above the float limit of about 3.4e38, so it turns infinite
    // only once it is narrowed to float.
    for (const auto* text : { "nan", "inf", "-inf", "1e39" })
    {
        ConformanceSupport::Rig<TypeParam> target;
        // Moving the target off its defaults first lets the test tell a value that was kept from
        // one that was reset.
        target.moveEveryParameter();
        const auto before = target.values();
        const auto damaged = ConformanceSupport::withEveryValue (saved, text);
        target.processor->setStateInformation (damaged.getData(), (int) damaged.getSize());

        // A JSON document (Tubevane's) refuses a value that is not a finite number as a whole and
        // keeps what the instance had; a record of the frame loads such a value as the default
        // (through its plain value, so a skewed range may round it by an ulp).
        const auto refusedWhole = ConformanceSupport::isJsonState (saved);
        const auto& parameters = target.processor->getParameters();
        auto nonFinite = 0, notExpected = 0;

        for (int i = 0; i < parameters.size(); ++i)
        {
            const auto value = parameters[i]->getValue();
            // Counts NaN, infinities and anything outside the normalised range of 0 to 1.
            nonFinite += std::isfinite (value) && value >= 0.0f && value <= 1.0f ? 0 : 1;
            const auto expected = refusedWhole ? before[(size_t) i] : parameters[i]->getDefaultValue();
            // Written as a test for being close, so a NaN, which fails every comparison, is
            // counted as unexpected.
            notExpected += std::abs (value - expected) <= 1.0e-6f ? 0 : 1;
        }

        juce::MemoryBlock again;
        target.processor->getStateInformation (again);
        auto savedNonFinite = 0;

        // The cast to float matters: a saved 1e39 would pass as a double and still load as
        // infinity.
        for (const auto& stored : ConformanceSupport::storedValues (again))
            savedNonFinite += std::isfinite ((float) stored.getDoubleValue()) ? 0 : 1;

        std::printf ("  every stored value \"%s\": %d of %d parameters not a number in 0..1, %d not at their %s, "
                     "%d non-finite values saved again\n", text, nonFinite, parameters.size(), notExpected,
                     refusedWhole ? "value before the load" : "default", savedNonFinite);

        EXPECT_EQ (nonFinite, 0) << text;
        EXPECT_EQ (notExpected, 0) << text;
        EXPECT_EQ (savedNonFinite, 0) << text;
    }
}

TYPED_TEST_P (Conformance, AnInstancePreparedAgainAtAnotherRateSoundsExactlyLikeAFreshOne)
{
    // One run: the rate the reused instance plays at first, the rate both are compared at, and
    // whether the parameters leave their defaults.
    struct Case
    {
        double from, to;
        bool moved;
    };

    for (const auto& c : { Case { 44100.0, 96000.0, false }, Case { 96000.0, 48000.0, false },
                           Case { 44100.0, 96000.0, true }, Case { 96000.0, 48000.0, true } })
    {
        // Both rigs start unprepared, so the parameters can move before the first preparation and
        // the reused rig can choose its first rate.
        ConformanceSupport::Rig<TypeParam> reused (false), fresh (false);

        if (c.moved)
        {
            reused.moveEveryParameter();
            fresh.moveEveryParameter();
        }

        reused.prepare (c.from);
        // Half a second of drums fills the effect's internal state at the old rate. Whatever the
        // second preparation fails to clear or resize shows up in the comparison.
        reused.play (c.from, 0.5);
        reused.processor->releaseResources();
        reused.prepare (c.to);
        fresh.prepare (c.to);

        // Both rigs now get the same loop at the same rate, so the only thing that differs between
        // them is their history.
        const auto again = reused.play (c.to, 0.5);
        const auto first = fresh.play (c.to, 0.5);
        const auto d = ConformanceSupport::difference (again, first);
        const auto what = juce::String (c.from / 1000.0) + " -> " + juce::String (c.to / 1000.0) + " kHz"
                          + (c.moved ? ", every parameter moved" : ", defaults");

        std::printf ("  %s: output peak %.1f dBFS; %d samples differ from a fresh instance's%s\n", what.toRawUTF8(),
                     TestSignals::decibels (first.getMagnitude (0, first.getNumSamples())), d.samples,
                     d.samples > 0 ? (", by up to " + juce::String (TestSignals::decibels (d.largest), 1) + " dBFS").toRawUTF8() : "");

        // There is no tolerance: a single differing bit in one sample fails the case.
        EXPECT_EQ (d.samples, 0) << what;
    }
}

TYPED_TEST_P (Conformance, SurplusChannelsComeOutSilent)
{
    ConformanceSupport::Rig<TypeParam> rig;

    // An effect may leave channels it does not process untouched instead.
    const auto expected = TypeParam::Traits::clearsSurplusChannels ? 0.0f : 0.25f;

    for (int block = 0; block < 4; ++block)
    {
        // The constant 0.25 makes the exact comparison possible, since an untouched channel has a
        // magnitude of exactly 0.25. Channels 2 and 3 lie beyond the main stereo pair.
        const auto out = rig.run (4, 256, [] (int, int i) { return 0.25f + 0.0f * (float) i; });
        EXPECT_EQ (out.getMagnitude (2, 0, 256), expected);
        EXPECT_EQ (out.getMagnitude (3, 0, 256), expected);
    }
}

TYPED_TEST_P (Conformance, BlocksBeforePreparationPassUnchangedAndOddSizesStayFinite)
{
    ConformanceSupport::Rig<TypeParam> unprepared (false);
    // Without preparation the output must equal the input sample for sample, or be all zeros if
    // the effect's traits say it stays silent until prepared.
    const auto untouched = unprepared.run (2, 128, ConformanceSupport::noise);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (untouched.getSample (c, i), TypeParam::Traits::silentUntilPrepared ? 0.0f : ConformanceSupport::noise (c, i));

    ConformanceSupport::Rig<TypeParam> rig;

    // One rig takes all the sizes in turn, so its state has to survive each change: a single
    // sample, an empty block, the full 512 it was prepared for, and lengths that are no power of
    // two.
    for (const auto length : { 1, 0, 7, 511, 512, 33 })
        EXPECT_TRUE (ConformanceSupport::allFinite (rig.run (2, length, ConformanceSupport::noise))) << length;
}

TYPED_TEST_P (Conformance, NonFiniteInputGivesFiniteOutput)
{
    ConformanceSupport::Rig<TypeParam> rig;

    // Eight blocks in a row show whether a bad sample lodges in the effect's state and spoils
    // later output.
    for (int block = 0; block < 8; ++block)
    {
        const auto out = rig.run (2, 256, [] (int c, int i) {
            // Hits samples 3, 20, 37 and so on, with NaN on the left and infinity on the right.
            // The lambda captures nothing, which lets it convert to the function pointer that run
            // takes.
            if (i % 17 == 3)
                return c == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            return ConformanceSupport::noise (c, i);
        });

        EXPECT_TRUE (ConformanceSupport::allFinite (out)) << "block " << block;
    }
}

TYPED_TEST_P (Conformance, PresetsWriteOneGesturePerParameterAndNeverBypass)
{
    using Traits = typename TypeParam::Traits;

    // Effects whose Traits have no presets member compile to the skip below, so the preset code is
    // never instantiated for them.
    if constexpr (requires { Traits::presets; })
    {
        ConformanceSupport::Rig<TypeParam> rig;
        auto& p = *rig.processor;
        const auto* bypass = p.getBypassParameter();

        for (int index = 0; index < (int) Traits::presets.presets.size(); ++index)
        {
            // A fresh log listens only while the preset is applied, so it holds the gestures of
            // this preset alone.
            ConformanceSupport::GestureLog log;
            p.addListener (&log);
            EXPECT_TRUE (rig.core().applyPreset (index));
            p.removeListener (&log);

            // One gesture is expected for each parameter id in the preset table. Equal lists below
            // mean that each gesture begun was also ended, in the same order.
            EXPECT_EQ (log.begun.size(), Traits::presets.ids.size()) << index;
            EXPECT_EQ (log.ended, log.begun) << index;

            for (const auto parameterIndex : log.begun)
                EXPECT_NE (p.getParameters()[parameterIndex], bypass) << index;

            // Asks the type rather than the object, because if constexpr needs a constant
            // expression. Only an effect with a "preset" extra can name the preset it was given.
            if constexpr (std::remove_reference_t<decltype (rig.core())>::hasExtra ("preset"))
            {
                EXPECT_EQ (rig.core().presetText (rig.core().snapshot()),
                           juce::String (Traits::presets.presets[(size_t) index].name.data(), Traits::presets.presets[(size_t) index].name.size()))
                    << index;
            }
        }

        // The first index past the end must be refused.
        EXPECT_FALSE (rig.core().applyPreset ((int) Traits::presets.presets.size()));
    }
    else
    {
        GTEST_SKIP() << "no built-in presets";
    }
}

TYPED_TEST_P (Conformance, NoValueTextSignsAZero)
{
    // A host shows a parameter's text in its automation lane and generic editor: an Output of
    // -0.04 dB must read 0.0, not -0.0, and no value near any zero may read with a sign.
    ConformanceSupport::Rig<TypeParam> rig;
    int parameters = 0, texts = 0;
    juce::StringArray failing;

    for (auto* parameter : rig.processor->getParameters())
    {
        // getParameters() hands out the base type, while the text check and the parameter id need
        // the ranged one.
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        ++parameters;

        // texts keeps adding up over all parameters. For each failing parameter only the first bad
        // text is quoted, along with how many there were.
        if (const auto found = TestSupport::signedZeroValueTexts (*ranged, &texts); ! found.empty())
            failing.add (ranged->getParameterID() + " (\"" + found.front().second + "\" at " + juce::String (found.front().first, 6)
                         + ", " + juce::String ((int) found.size()) + " texts)");
    }

    std::printf ("  value texts: %d parameters, %d texts read, %d parameters with a signed zero%s%s\n", parameters, texts,
                 failing.size(), failing.isEmpty() ? "" : ": ", failing.joinIntoString (", ").toRawUTF8());
    EXPECT_EQ (failing.size(), 0) << failing.joinIntoString ("\n");
}

// GoogleTest checks this list against the tests defined above, so adding or renaming a test means
// changing it here too.
REGISTER_TYPED_TEST_SUITE_P (Conformance,
                             DeclaresMainBusesOneProgramAndItsBypass,
                             StateRoundTripsEveryParameterSizeAndExtra,
                             NonFiniteStoredValuesLoadAsDefaultsAndAreNeverSavedAgain,
                             AnInstancePreparedAgainAtAnotherRateSoundsExactlyLikeAFreshOne,
                             SurplusChannelsComeOutSilent,
                             BlocksBeforePreparationPassUnchangedAndOddSizesStayFinite,
                             NonFiniteInputGivesFiniteOutput,
                             PresetsWriteOneGesturePerParameterAndNeverBypass,
                             NoValueTextSignsAZero);
