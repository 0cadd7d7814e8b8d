#pragma once

// What every effect on the processor core must do as a host sees it. An effect's tests run it
// with one line:  INSTANTIATE_TYPED_TEST_SUITE_P (Delay, Conformance, Delay::Processor);

#include "GestureLog.h"
#include "ProcessorRig.h"
#include "frame/ProcessorCore.h"

#include <gtest/gtest.h>

#include <cmath>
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

    auto& core() { return processor->core; }

    /** Runs one block of a test signal through the processor and returns it. */
    juce::AudioBuffer<float> run (int channels, int length, float (*signal) (int channel, int sample))
    {
        juce::AudioBuffer<float> buffer (channels, length);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, signal (c, i));

        this->processBlock (buffer);
        return buffer;
    }

    /** Sets every parameter to a legal value away from its default, as a user would. */
    void moveEveryParameter()
    {
        for (auto* parameter : processor->getParameters())
        {
            if (parameter == processor->getBypassParameter())
                continue;

            const auto steps = parameter->getNumSteps();
            const auto away = parameter->getDefaultValue() < 0.5f ? 0.8f : 0.2f;
            const auto snapped = steps > 1 && steps < 0x7fffffff ? std::round (away * (float) (steps - 1)) / (float) (steps - 1) : away;
            parameter->setValueNotifyingHost (snapped);
        }
    }

    std::vector<float> values()
    {
        std::vector<float> result;

        for (auto* parameter : processor->getParameters())
            result.push_back (parameter->getValue());

        return result;
    }
};

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}

inline float noise (int channel, int sample)
{
    return 0.5f * std::sin (0.05f * (float) sample * (float) (channel + 1)) + 0.1f * std::sin (1.7f * (float) sample);
}

using TestSupport::GestureLog;

} // namespace ConformanceSupport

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

    EXPECT_EQ (p.getName(), juce::String (Traits::name.data(), Traits::name.size()));
    ASSERT_GE (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    EXPECT_EQ (p.getBusCount (true), 1 + (int) Traits::buses.extraInputs.size());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_FALSE (p.acceptsMidi());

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
    source.core().editorWidth = source.core().editorWidth.load() + 17;

    for (size_t i = 0; i < source.core().numExtras; ++i)
        source.core().extras[i] = TypeParam::Traits::state.extras[i].maximum;

    juce::MemoryBlock saved;
    source.processor->getStateInformation (saved);

    ConformanceSupport::Rig<TypeParam> target;
    target.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (target.values(), source.values());
    EXPECT_EQ (target.core().editorWidth.load(), source.core().editorWidth.load());

    for (size_t i = 0; i < source.core().numExtras; ++i)
        EXPECT_EQ (target.core().extras[i].load(), source.core().extras[i].load()) << i;

    // Damaged blocks change nothing.
    const auto before = target.values();
    auto truncated = saved;
    truncated.setSize (saved.getSize() / 2);
    target.processor->setStateInformation (truncated.getData(), (int) truncated.getSize());
    target.processor->setStateInformation ("not a state", 11);
    target.processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (target.values(), before);
}

TYPED_TEST_P (Conformance, SurplusChannelsComeOutSilent)
{
    ConformanceSupport::Rig<TypeParam> rig;

    // An effect may leave channels it does not process untouched instead.
    const auto expected = TypeParam::Traits::clearsSurplusChannels ? 0.0f : 0.25f;

    for (int block = 0; block < 4; ++block)
    {
        const auto out = rig.run (4, 256, [] (int, int i) { return 0.25f + 0.0f * (float) i; });
        EXPECT_EQ (out.getMagnitude (2, 0, 256), expected);
        EXPECT_EQ (out.getMagnitude (3, 0, 256), expected);
    }
}

TYPED_TEST_P (Conformance, BlocksBeforePreparationPassUnchangedAndOddSizesStayFinite)
{
    ConformanceSupport::Rig<TypeParam> unprepared (false);
    const auto untouched = unprepared.run (2, 128, ConformanceSupport::noise);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (untouched.getSample (c, i), TypeParam::Traits::silentUntilPrepared ? 0.0f : ConformanceSupport::noise (c, i));

    ConformanceSupport::Rig<TypeParam> rig;

    for (const auto length : { 1, 0, 7, 511, 512, 33 })
        EXPECT_TRUE (ConformanceSupport::allFinite (rig.run (2, length, ConformanceSupport::noise))) << length;
}

TYPED_TEST_P (Conformance, NonFiniteInputGivesFiniteOutput)
{
    ConformanceSupport::Rig<TypeParam> rig;

    for (int block = 0; block < 8; ++block)
    {
        const auto out = rig.run (2, 256, [] (int c, int i) {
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

    if constexpr (requires { Traits::presets; })
    {
        ConformanceSupport::Rig<TypeParam> rig;
        auto& p = *rig.processor;
        const auto* bypass = p.getBypassParameter();

        for (int index = 0; index < (int) Traits::presets.presets.size(); ++index)
        {
            ConformanceSupport::GestureLog log;
            p.addListener (&log);
            EXPECT_TRUE (rig.core().applyPreset (index));
            p.removeListener (&log);

            EXPECT_EQ (log.begun.size(), Traits::presets.ids.size()) << index;
            EXPECT_EQ (log.ended, log.begun) << index;

            for (const auto parameterIndex : log.begun)
                EXPECT_NE (p.getParameters()[parameterIndex], bypass) << index;

            if constexpr (std::remove_reference_t<decltype (rig.core())>::hasExtra ("preset"))
            {
                EXPECT_EQ (rig.core().presetText (rig.core().snapshot()),
                           juce::String (Traits::presets.presets[(size_t) index].name.data(), Traits::presets.presets[(size_t) index].name.size()))
                    << index;
            }
        }

        EXPECT_FALSE (rig.core().applyPreset ((int) Traits::presets.presets.size()));
    }
    else
    {
        GTEST_SKIP() << "no built-in presets";
    }
}

REGISTER_TYPED_TEST_SUITE_P (Conformance,
                             DeclaresMainBusesOneProgramAndItsBypass,
                             StateRoundTripsEveryParameterSizeAndExtra,
                             SurplusChannelsComeOutSilent,
                             BlocksBeforePreparationPassUnchangedAndOddSizesStayFinite,
                             NonFiniteInputGivesFiniteOutput,
                             PresetsWriteOneGesturePerParameterAndNeverBypass);
