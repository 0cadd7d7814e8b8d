/*
 * Exercises the helpers that build a parameter layout at run time, with one add call for each
 * parameter. Each test makes its own processor from layout() and then checks value texts, text
 * parsing, version hints, snapshots or UI writes on the live parameters. The ids array, not the
 * layout, fixes which snapshot slot belongs to which parameter.
 */
#include "TestProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Builds a fresh layout on every call, because a JUCE layout owns its parameters and is moved into
// the processor that takes it.
juce::AudioProcessorValueTreeState::ParameterLayout layout()
{
    Frame::ParameterList list;
    // The last argument is the step, and 0 leaves the range continuous.
    Frame::addFloat (list, "continuous", "Continuous (dB)", -24, 24, 0, 0);
    Frame::addFloat (list, "stepped", "Stepped (dB)", -24, 24, 0, 1);
    Frame::addFloat (list, "half", "Half (ms)", 0, 10, 2, 0.5f);
    Frame::addFloat (list, "fine", "Fine", 0, 1, 0.5f, 0.01f);
    Frame::addFloat (list, "coarse", "Coarse (ms)", 0, 100, 10, 5);
    Frame::addBool (list, "bypass", "Bypass", false);
    Frame::addChoice (list, "mode", "Mode", { "One", "Two", "Three" }, 1);
    return Frame::toLayout (std::move (list));
}

// The position in this array is the index used in the raw table and the snapshot: "half" is 2 and
// "mode" is 6.
constexpr std::array<std::string_view, 7> ids { "continuous", "stepped", "half", "fine", "coarse", "bypass", "mode" };

/** Records the gestures and values a host would see. */
struct GestureRecorder final : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float v) override { values.push_back (v); }
    void parameterGestureChanged (int, bool starting) override { gestures.push_back (starting); }

    std::vector<float> values;
    std::vector<bool> gestures;
};
}

TEST (Parameters, ValueTextHasOneDecimalBelowAStepOfOneAndNoneFromOne)
{
    TestProcessor p (layout());
    // The number of decimals depends on the step alone: one for steps of 0, 0.5 and 0.01, none for
    // 1 and 5. So 0.26 is rounded to 0.3.
    const struct { const char* id; float value; const char* text; } cases[] = {
        { "continuous", 6.0f, "6.0" },
        { "stepped", 6.0f, "6" },
        { "half", 2.5f, "2.5" },
        { "fine", 0.26f, "0.3" },
        { "coarse", 15.0f, "15" },
    };

    for (const auto& c : cases)
    {
        auto* parameter = p.parameters.getParameter (c.id);
        ASSERT_NE (parameter, nullptr) << c.id;
        EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (c.value), 0), juce::String (c.text)) << c.id;
    }
}

TEST (Parameters, TextToValueTakesTheLeadingNumber)
{
    TestProcessor p (layout());
    auto* parameter = p.parameters.getParameter ("continuous");

    EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValueForText ("  -6.5 dB")), -6.5f);
    // Text without a number reads as 0, which lies within this range.
    EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValueForText ("loud")), 0.0f);
}

TEST (Parameters, EveryParameterCarriesVersionHintOne)
{
    TestProcessor p (layout());

    for (auto* parameter : p.getParameters())
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (parameter)->getVersionHint(), 1);
}

TEST (Parameters, SnapshotFollowsTheTableAndReadsNonFiniteAsZero)
{
    TestProcessor p (layout());
    auto table = Frame::makeRawParameterTable (p.parameters, ids);
    // The table holds pointers to the live atomics, so these stores bypass the range and can plant
    // values no control could set.
    table[0]->store (std::numeric_limits<float>::quiet_NaN());
    table[1]->store (std::numeric_limits<float>::infinity());
    table[2]->store (7.5f);

    const auto snapshot = Frame::snapshotParameters (table);

    EXPECT_EQ (snapshot[0], 0.0f);
    EXPECT_EQ (snapshot[1], 0.0f);
    // A finite value is copied as it is; only NaN and infinity become 0.
    EXPECT_EQ (snapshot[2], 7.5f);
    EXPECT_EQ (snapshot[3], 0.5f);
    EXPECT_EQ (snapshot[6], 1.0f);

    // The snapshot may have more slots than there are identifiers. Those past the last identifier,
    // from index 7 on, must read as 0.
    for (size_t i = ids.size(); i < snapshot.size(); ++i)
        EXPECT_EQ (snapshot[i], 0.0f) << i;
}

TEST (Parameters, SetFromUiClampsToTheRangeInOneGesture)
{
    TestProcessor p (layout());
    auto* parameter = p.parameters.getParameter ("stepped");
    GestureRecorder recorder;
    parameter->addListener (&recorder);

    Frame::setParameterFromUi (p.parameters, "stepped", 40.0f);
    // An unknown identifier is ignored.
    Frame::setParameterFromUi (p.parameters, "nothing", 1.0f);

    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("stepped")->load(), 24.0f);
    // One start and one end, with a single value between them, are what a host needs to record the
    // change as one edit.
    EXPECT_EQ (recorder.gestures, (std::vector<bool> { true, false }));
    EXPECT_EQ (recorder.values.size(), 1u);

    // 3.4 is moved to the nearest whole step, 3.
    Frame::setParameterFromUi (p.parameters, "stepped", 3.4f);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("stepped")->load(), 3.0f);
    // The recorder is destroyed before the processor, so it is detached first.
    parameter->removeListener (&recorder);
}
