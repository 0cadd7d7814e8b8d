/*
 * Checks a compile-time parameter table and what is built from it. The static assertions cover
 * lookup, well-formedness and the default snapshot; the tests then turn tables into JUCE layouts
 * and watch the live parameters. Tests on the shared table build a Fixture, whose processor owns
 * the parameters and whose raw table is bound to them. Values go in through the parameter atomics
 * or the UI setter and come back as snapshots, texts or listener calls. Row order matters
 * throughout, because snapshots and host parameters are addressed by row index.
 */
#include "TestProcessor.h"

#include "frame/ParameterTable.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr std::array<std::string_view, 3> modes { "One", "Two", "Three" };

// The rows cover a range without a step, steps below, at and above 1, and the bool, choice and
// centred kinds. The tests use the indices directly, for instance 6 for the mode and 7 for the
// frequency, so a new row belongs at the end.
constexpr std::array table {
    Frame::floatParameter ("continuous", "Continuous (dB)", -24, 24, 0),
    Frame::floatParameter ("stepped", "Stepped (dB)", -24, 24, 0, 1),
    Frame::floatParameter ("half", "Half (ms)", 0, 10, 2, 0.5f),
    Frame::floatParameter ("fine", "Fine", 0, 1, 0.5f, 0.01f),
    Frame::floatParameter ("coarse", "Coarse (ms)", 0, 100, 10, 5),
    Frame::boolParameter ("bypass", "Bypass", false),
    Frame::choiceParameter ("mode", "Mode", modes, 1),
    Frame::centredParameter ("frequency", "Frequency (Hz)", 20, 20000, 1000, 1000),
};

// The index constants an effect declares are checked against its table when they compile.
static_assert (Frame::isWellFormed (table));
// Rows count from 0, so the fifth row has index 4.
static_assert (Frame::parameterIndex (table, "coarse") == 4);
// A missing identifier yields -1 here instead of stopping the build.
static_assert (Frame::findParameterIndex (table, "absent") == -1);
// Two rows with the same identifier and name are rejected, even though one is a float and the
// other a bool.
static_assert (! Frame::isWellFormed (std::array { Frame::floatParameter ("a", "A", 0, 1, 0), Frame::boolParameter ("a", "A", false) }));
// A default of 2 lies outside the range 0 to 1, so the table is rejected.
static_assert (! Frame::isWellFormed (std::array { Frame::floatParameter ("a", "A", 0, 1, 2) }));

// The snapshot of an untouched effect holds each row's default at the row's index.
static_assert (Frame::defaultSnapshot (table) == Frame::Snapshot<table.size()> { 0, 0, 2, 0.5f, 10, 0, 1, 1000 });

/** Records the gestures and values a host would see. */
struct GestureRecorder final : juce::AudioProcessorParameter::Listener
{
    // JUCE passes the normalised value from 0 to 1, not the plain one.
    void parameterValueChanged (int, float v) override { values.push_back (v); }
    // True marks the start of a gesture and false its end, so one complete gesture is recorded as
    // true, false.
    void parameterGestureChanged (int, bool starting) override { gestures.push_back (starting); }

    std::vector<float> values;
    std::vector<bool> gestures;
};

// Members are destroyed in reverse order, so raw goes before the processor whose parameters it is
// bound to.
struct Fixture
{
    TestProcessor processor { Frame::createLayout (table) };
    Frame::RawParameterTable<table.size()> raw;

    Fixture() { raw.bind (processor.parameters); }

    // Gives direct access to the live atomic. A store here skips the range and the listeners,
    // which lets a test plant NaN or infinity. The identifier must exist in the table, since the
    // pointer is dereferenced at once.
    std::atomic<float>& value (const char* id) { return *processor.parameters.getRawParameterValue (id); }
};
}

TEST (ParameterTable, ValueTextHasOneDecimalBelowAStepOfOneAndNoneFromOne)
{
    Fixture f;
    // One decimal is used for the row without a step and for steps of 0.5 and 0.01, so 0.26 reads
    // 0.3 although its step has two decimals. Steps of 1 and 5 show whole numbers.
    const struct { const char* id; float value; const char* text; } cases[] = {
        { "continuous", 6.0f, "6.0" },
        { "stepped", 6.0f, "6" },
        { "half", 2.5f, "2.5" },
        { "fine", 0.26f, "0.3" },
        { "coarse", 15.0f, "15" },
        // Just below zero a value reads as zero, as a host shows an Output of -0.04 dB.
        { "continuous", -0.04f, "0.0" },
        { "continuous", -0.06f, "-0.1" },
        { "stepped", -0.4f, "0" },
    };

    for (const auto& c : cases)
    {
        auto* parameter = f.processor.parameters.getParameter (c.id);
        ASSERT_NE (parameter, nullptr) << c.id;
        // getText expects a normalised value, so the plain one is converted first, as it would be
        // for a host.
        EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (c.value), 0), juce::String (c.text)) << c.id;
    }
}

TEST (ParameterTable, LayoutFollowsTheTableWithVersionHintOneChoicesAndCentre)
{
    Fixture f;
    const auto& all = f.processor.getParameters();
    ASSERT_EQ ((size_t) all.size(), table.size());

    for (size_t i = 0; i < table.size(); ++i)
    {
        // The processor lists its parameters by their base class, which has neither the identifier
        // nor the range conversions used below.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[(int) i]);
        ASSERT_NE (parameter, nullptr);
        // A string_view need not end in a null character, so its length is passed along with its
        // data.
        EXPECT_EQ (parameter->getParameterID(), juce::String (table[i].id.data(), table[i].id.size()));
        EXPECT_EQ (parameter->getName (64), juce::String (table[i].name.data(), table[i].name.size()));
        EXPECT_EQ (parameter->getVersionHint(), 1);
        // JUCE stores defaults normalised. Converting back allows a comparison with the table's
        // plain value, within float rounding.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), table[i].defaultValue) << table[i].id;
    }

    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (f.processor.parameters.getParameter ("mode"));
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices, juce::StringArray ({ "One", "Two", "Three" }));

    // The centre value sits at the middle of the control's travel; other ranges are not skewed,
    // even when they span 0.
    EXPECT_NEAR (f.processor.parameters.getParameter ("frequency")->convertFrom0to1 (0.5f), 1000.0f, 0.5f);
    // A quarter of the way along a straight range is -24 + 0.25 * 48 = -12.
    EXPECT_FLOAT_EQ (f.processor.parameters.getParameter ("continuous")->convertFrom0to1 (0.25f), -12.0f);
}

TEST (ParameterTable, TextToValueTakesTheLeadingNumber)
{
    Fixture f;
    auto* parameter = f.processor.parameters.getParameter ("continuous");

    // Leading spaces and the unit after the number are skipped.
    EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValueForText ("  -6.5 dB")), -6.5f);
    // Text without a number reads as 0.
    EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValueForText ("loud")), 0.0f);
}

namespace
{
// Counts from 'A', so 2 becomes "C". It sets no limit itself and relies on the row's range of 0 to
// 25.
juce::String letterText (float v) { return juce::String::charToString ((juce::juce_wchar) ('A' + (int) v)); }
// Ignores case and surrounding spaces and looks at the first character alone. The result may lie
// outside the row's range; the parameter limits it afterwards.
float letterValue (const juce::String& text) { return (float) (text.trim().toUpperCase()[0] - 'A'); }
}

TEST (ParameterTable, IntegerAndDiscreteRowsMoveInStepsWithTheirOwnTexts)
{
    // The last two rows share range, default and step, so that the discrete wrapper is the only
    // difference between them.
    constexpr std::array integers {
        Frame::integerParameter ("letter", "Letter", 0, 25, 2, letterText, letterValue),
        Frame::integerParameter ("count", "Count", 1, 8, 6),
        Frame::discreteParameter (Frame::floatParameter ("stepped", "Stepped", 1, 8, 6, 1)),
        Frame::floatParameter ("plain", "Plain", 1, 8, 6, 1),
    };
    static_assert (Frame::isWellFormed (integers));

    TestProcessor processor { Frame::createLayout (integers) };
    auto* letter = dynamic_cast<juce::AudioParameterInt*> (processor.parameters.getParameter ("letter"));
    auto* count = dynamic_cast<juce::AudioParameterInt*> (processor.parameters.getParameter ("count"));
    ASSERT_NE (letter, nullptr);
    ASSERT_NE (count, nullptr);

    EXPECT_EQ (letter->getVersionHint(), 1);
    EXPECT_EQ (letter->get(), 2);

    // As a host reaches them: through the base class.
    juce::RangedAudioParameter& letterAsHost = *letter;
    juce::RangedAudioParameter& countAsHost = *count;
    EXPECT_EQ (letter->getCurrentValueAsText(), "C");
    EXPECT_EQ (letterAsHost.getText (letterAsHost.convertTo0to1 (25.0f), 8), "Z");
    // The text is raised to 'E', which is 4 letters after 'A'.
    EXPECT_FLOAT_EQ (letterAsHost.convertFrom0to1 (letterAsHost.getValueForText ("e")), 4.0f);
    // The character code 126 less 65 for 'A' gives 61, which the range cuts to 25.
    EXPECT_FLOAT_EQ (letterAsHost.convertFrom0to1 (letterAsHost.getValueForText ("~")), 25.0f);

    // Hosts are told they move in steps, so they automate and store only legal values.
    EXPECT_TRUE (letterAsHost.isDiscrete());
    // Both ends count: 0 to 25 makes 26 steps, and 1 to 8 below makes 8.
    EXPECT_EQ (letterAsHost.getNumSteps(), 26);
    EXPECT_TRUE (processor.parameters.getParameter ("stepped")->isDiscrete());
    EXPECT_EQ (processor.parameters.getParameter ("stepped")->getNumSteps(), 8);
    // The wrapper changes what the host is told, not the parameter's class. A step of 1 alone, as
    // in the plain row, does not make a parameter discrete.
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter ("stepped")), nullptr);
    EXPECT_FALSE (processor.parameters.getParameter ("plain")->isDiscrete());

    EXPECT_EQ (countAsHost.getCurrentValueAsText(), "6");
    // 3.4 is rounded to the whole number 3, and 12 below is cut to the upper end, 8.
    EXPECT_FLOAT_EQ (countAsHost.convertFrom0to1 (countAsHost.getValueForText ("3.4 strings")), 3.0f);
    EXPECT_FLOAT_EQ (countAsHost.convertFrom0to1 (countAsHost.getValueForText ("12")), 8.0f);
}

TEST (ParameterTable, SnapshotFollowsTheLayoutAndTreatsNonFiniteValuesByRule)
{
    Fixture f;
    f.value ("continuous").store (std::numeric_limits<float>::quiet_NaN());
    f.value ("stepped").store (std::numeric_limits<float>::infinity());
    f.value ("half").store (7.5f);

    // Under this rule NaN and infinity both read as 0, while the finite 7.5 and the untouched
    // defaults at 3 and 6 come through unchanged.
    const auto zero = f.raw.read (Frame::NonFinite::zero);
    EXPECT_EQ (zero[0], 0.0f);
    EXPECT_EQ (zero[1], 0.0f);
    EXPECT_EQ (zero[2], 7.5f);
    EXPECT_EQ (zero[3], 0.5f);
    EXPECT_EQ (zero[6], 1.0f);

    f.value ("continuous").store (-std::numeric_limits<float>::infinity());
    f.value ("frequency").store (std::numeric_limits<float>::quiet_NaN());
    const auto defaults = f.raw.read (Frame::NonFinite::defaultValue);
    EXPECT_EQ (defaults[0], 0.0f);
    // The frequency row tells this rule from the zero rule, because its default is 1000 and not 0.
    EXPECT_NEAR (defaults[7], 1000.0f, 0.01f);

    const auto raw = f.raw.read (Frame::NonFinite::raw);
    EXPECT_TRUE (std::isnan (raw[7]));
}

TEST (ParameterTable, BandGroupsPrefixIdentifiersAndNames)
{
    constexpr std::array bandRows {
        Frame::floatParameter ("gain", "Gain (dB)", -30, 30, 0),
        Frame::boolParameter ("active", "Exists", false),
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (Frame::createParameter (Frame::boolParameter ("globalBypass", "Global bypass", false)));

    // Each band adds two rows after the single global one, so a row's index is 1 + (band - 1) * 2
    // + its place in bandRows. Band 2's gain is therefore 3 and band 3's active flag is 6.
    for (int band = 1; band <= 3; ++band)
        layout.add (Frame::createBandGroup ("band" + juce::String (band), "Band " + juce::String (band),
                                            "band" + juce::String (band) + "_", "Band " + juce::String (band) + " ", bandRows));

    TestProcessor p (std::move (layout));
    Frame::RawParameterTable<7> raw;
    raw.bind (p.parameters);

    ASSERT_EQ (p.getParameters().size(), 7);
    EXPECT_EQ (raw.parameter (0)->getParameterID(), "globalBypass");
    EXPECT_EQ (raw.parameter (3)->getParameterID(), "band2_gain");
    EXPECT_EQ (raw.parameter (3)->getName (64), "Band 2 Gain (dB)");
    EXPECT_EQ (raw.parameter (6)->getParameterID(), "band3_active");

    p.parameters.getRawParameterValue ("band2_gain")->store (4.5f);
    EXPECT_EQ (raw.read()[3], 4.5f);
}

TEST (ParameterTable, SetFromUiClampsToTheRangeInOneGesture)
{
    Fixture f;
    auto* parameter = f.processor.parameters.getParameter ("stepped");
    GestureRecorder recorder;
    parameter->addListener (&recorder);

    // 40 is cut to the upper end, 24. The unknown identifier in the next call is ignored.
    Frame::setParameterFromUi (f.processor.parameters, "stepped", 40.0f);
    Frame::setParameterFromUi (f.processor.parameters, "nothing", 1.0f);

    EXPECT_FLOAT_EQ (f.value ("stepped").load(), 24.0f);
    EXPECT_EQ (recorder.gestures, (std::vector<bool> { true, false }));
    EXPECT_EQ (recorder.values.size(), 1u);

    // A value between two steps is moved to the nearest one, here 3.
    Frame::setParameterFromUi (f.processor.parameters, "stepped", 3.4f);
    EXPECT_FLOAT_EQ (f.value ("stepped").load(), 3.0f);
    // The recorder is destroyed before the fixture, so it has to be detached while both still
    // exist.
    parameter->removeListener (&recorder);
}
