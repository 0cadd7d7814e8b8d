/*
 * Pins the plugin's parameter table and the presets built on it against values written out by
 * hand, so that an accidental edit to either fails here. The first tests hold each table row next
 * to the host parameter at the same index, by id, name, type, default and choices. The next ones
 * send values through a live processor: raw ones into a snapshot, then table values past a host
 * listener. The last two need no processor and compare whole snapshots of amp models and factory
 * rigs with the defaults. Row numbers tie it all together, since one index serves the table, the
 * host's parameter list and a snapshot.
 */
#include "effects/reamp/tubevane/Processor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Tubevane;

namespace
{
// Passes the length along, because a string_view need not end in a zero byte.
juce::String text (std::string_view s) { return juce::String (s.data(), s.size()); }

struct ProcessorRig
{
    // Declared before the processor so that JUCE is initialised when the processor is built and
    // still is when it is destroyed; members go in reverse order.
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<Processor> processor = std::make_unique<Processor>();

    // Writes the atomic behind the parameter directly, past the range limits and listeners of a
    // normal set, which is how NaN or out-of-range values get in. The id must exist: for an
    // unknown one JUCE returns a null pointer, which is dereferenced here.
    void setRaw (std::string_view id, float value) { processor->core.parameters.getRawParameterValue (text (id))->store (value); }
};
} // namespace

TEST (TubevaneParameterTable, HasNineteenChoicesAndThirtyNineFloatsInTheirOrder)
{
    // The position in this list is the row number: "bypass" is 2, "topology" 22, "gateRelease" 57.
    // Inserting or moving a row shifts the ones after it and fails the comparison below.
    const char* ids[] = { "input", "output", "bypass", "live", "offline", "eqBypass", "eq31", "eq62", "eq125", "eq250", "eq500",
                          "eq1k", "eq2k", "eq4k", "eq8k", "eq16k", "pedalBypass", "pedalStyle", "pedalDrive", "pedalTone",
                          "pedalLevel", "ampEnable", "topology", "position", "preStyle", "preDrive", "powerStyle", "powerDrive",
                          "txStyle", "txDrive", "ampOutput", "low", "mid", "high", "presence", "resonance", "lowHz", "midHz",
                          "highHz", "presHz", "resHz", "resQ", "tightness", "bright", "supply", "sag", "recovery", "feedback",
                          "irBypass", "normalize", "irGain", "lowCutOn", "lowCut", "highCutOn", "highCut", "gateBypass",
                          "gateThreshold", "gateRelease" };
    // Stops the test on a mismatch, since the loop below indexes this list up to numParameters.
    ASSERT_EQ (std::size (ids), numParameters);

    ProcessorRig rig;
    const auto& parameters = rig.processor->getParameters();
    ASSERT_EQ ((size_t) parameters.size(), numParameters);

    int choices = 0, floats = 0;

    for (size_t i = 0; i < numParameters; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), ids[i]) << i;
        EXPECT_EQ (text (parameterRows[i].definition.id), ids[i]) << i;
        EXPECT_EQ (parameter->getVersionHint(), 1) << i;
        EXPECT_EQ (parameter->getName (100), text (parameterRows[i].definition.name)) << i;

        // A parameter of neither type is counted in neither total, so 19 + 39 = 58 also shows that
        // each row is a choice or a float.
        if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr)
            ++choices;
        else if (dynamic_cast<juce::AudioParameterFloat*> (parameter) != nullptr)
            ++floats;

        // Every row's default is where the host parameter starts.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), parameterRows[i].definition.defaultValue) << ids[i];
    }

    EXPECT_EQ (choices, 19);
    EXPECT_EQ (floats, 39);
    // Compares pointers: the host's bypass has to be the very object in row 2, not another
    // parameter with the same id.
    EXPECT_EQ (rig.processor->getBypassParameter(), parameters[(int) Row::bypass]);
}

TEST (TubevaneParameterTable, NamesTextsAndRangesReadAsTheTableSays)
{
    ProcessorRig rig;
    // The id and the displayed name differ on purpose of this check: row 7 is "eq62" by id but
    // reads 63 Hz.
    auto* eq62 = rig.processor->core.parameter (7);
    EXPECT_EQ (eq62->getParameterID(), "eq62");
    EXPECT_EQ (eq62->getName (100), "63 Hz (dB)");

    // One decimal whatever the range; text reads back as a float.
    auto* preDrive = rig.processor->core.parameter (Row::preDrive);
    EXPECT_EQ (preDrive->getCurrentValueAsText(), "5.4");
    EXPECT_EQ (rig.processor->core.parameter (Row::highCut)->getCurrentValueAsText(), "18000.0");
    EXPECT_EQ (rig.processor->core.parameter (Row::resQ)->getCurrentValueAsText(), "1.0");
    // getValueForText gives a normalised 0..1 value, so it is converted back to the row's own
    // units before comparing; the tolerance covers rounding in that round trip.
    EXPECT_NEAR (preDrive->convertFrom0to1 (preDrive->getValueForText ("7.25")), 7.25f, 1.0e-5f);

    // 0.4 and 5.4 are the nearest floats to those decimals.
    EXPECT_EQ (parameterRows[Row::resQ].definition.minimum, 0.4f);
    EXPECT_EQ (parameterRows[Row::preDrive].definition.defaultValue, 5.4f);

    struct Choice
    {
        size_t row;
        const char* joined;
        int defaultIndex;
    };

    // All 19 choice rows, with zero-based defaults: row 22 starts at 4, "Tight Modern", and row 3
    // at 1, "2x". Renaming, adding or reordering an entry has to be repeated here.
    const Choice expected[] = {
        { 2, "Off|On", 0 }, { 3, "Off|2x|4x|8x", 1 }, { 4, "Off|2x|4x|8x", 3 }, { 5, "Off|On", 1 }, { 16, "Off|On", 1 },
        { 17, "Screamer|Blues|Overdrive|Metal", 0 }, { 21, "Off|On", 1 },
        { 22, "Clean Platform|Chime|British Cascade|American Modern|Tight Modern|Red Cascade|Bass Platform", 4 },
        { 23, "Early|Mid|Late", 2 }, { 24, "Clean Triode|Warm Cascade|Cold Clip Cascade|Cascaded High Gain", 3 },
        { 26, "6L6-like|EL34-like|EL84-like", 1 }, { 28, "Large / Tight|Medium / Warm|Small / Soft", 0 }, { 43, "Off|On", 0 },
        { 44, "Firm|Soft", 0 }, { 48, "Off|On", 0 }, { 49, "Off|On", 0 }, { 51, "Off|On", 0 }, { 53, "Off|On", 0 }, { 55, "Off|On", 1 },
    };

    for (const auto& c : expected)
    {
        // The same text is checked twice, first as the table gives it and then as the host
        // parameter holds it, so the two cannot drift apart.
        EXPECT_EQ (choicesText (c.row), c.joined) << c.row;
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (rig.processor->core.parameter (c.row));
        ASSERT_NE (choice, nullptr) << c.row;
        EXPECT_EQ (choice->choices.joinIntoString ("|"), c.joined) << c.row;
        EXPECT_EQ (choice->getIndex(), c.defaultIndex) << c.row;
    }

    // Exactly the amplifier rows 22..47 make up the amp-preset scope.
    int ampRows = 0;

    for (size_t i = 0; i < numParameters; ++i)
    {
        EXPECT_EQ (parameterRows[i].ampPreset, i >= 22 && i <= 47) << i;
        ampRows += parameterRows[i].ampPreset ? 1 : 0;
    }

    // Both ends count: 47 - 22 + 1 = 26.
    EXPECT_EQ (ampRows, 26);
}

TEST (TubevaneParameterTable, RawValuesAreRepairedBeforeTheAudioThreadSeesThem)
{
    ProcessorRig rig;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // One parameter named two ways: the id finds the raw value to overwrite, the row finds the
    // result in the snapshot.
    struct Case
    {
        std::string_view id;
        size_t row;
        float raw;
        float reads;
    };

    // Finite values outside the range go to the nearer bound, but infinities are treated like NaN
    // and give the default: preDrive at +inf reads 5.4, not its maximum. Topology 9 becomes 6, the
    // last of its seven indices.
    const Case cases[] = {
        { "highCut", Row::highCut, nan, 18000.0f },         // NaN reads as the default
        { "gateThreshold", Row::gateThreshold, 30.0f, -10.0f }, // above the range: the maximum
        { "preDrive", Row::preDrive, inf, 5.4f },
        { "input", Row::input, -inf, 0.0f },
        { "output", Row::output, -100.0f, -24.0f },
        { "topology", Row::topology, 9.0f, 6.0f },
        { "resQ", Row::resQ, 0.0f, 0.4f },
        { "lowHz", Row::lowHz, 180.0f, 180.0f },            // in range: unchanged
    };

    for (const auto& c : cases)
        rig.setRaw (c.id, c.raw);

    // Taken once, after all the raw writes, so every case is repaired in the same read.
    const auto snapshot = rig.processor->readRigSnapshot();

    for (const auto& c : cases)
        EXPECT_EQ (snapshot[c.row], c.reads) << c.id;

    // Covers the rows no case touched as well, with both bounds inclusive.
    for (size_t i = 0; i < numParameters; ++i)
    {
        EXPECT_TRUE (std::isfinite (snapshot[i])) << i;
        EXPECT_GE (snapshot[i], parameterRows[i].definition.minimum) << i;
        EXPECT_LE (snapshot[i], parameterRows[i].definition.maximum) << i;
    }
}

TEST (TubevaneParameterTable, SettingARowFromTheTableIsOneGesture)
{
    struct Log final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }
        // Each kind of event has its own list of parameter indices in order of arrival. Equal
        // lists mean one begin, one change and one end per call; a repeated notification would
        // lengthen its list.
        std::vector<int> begun, ended, changed;
    } log;

    ProcessorRig rig;
    rig.processor->addListener (&log);
    // Takes the value in the row's own units, here 4000 and not a 0..1 position.
    rig.processor->setParameterFromTable (Row::highHz, 4000.0f);
    rig.processor->setParameterFromTable (Row::topology, 2.0f);
    rig.processor->removeListener (&log);

    EXPECT_EQ (log.begun, (std::vector<int> { (int) Row::highHz, (int) Row::topology }));
    EXPECT_EQ (log.ended, log.begun);
    EXPECT_EQ (log.changed, log.begun);
    EXPECT_NEAR (rig.processor->readRigSnapshot()[Row::highHz], 4000.0f, 0.01f);
    EXPECT_EQ (rig.processor->readRigSnapshot()[Row::topology], 2.0f);
}

TEST (TubevaneAmpModels, ModelFiveIsTheDefaultsAndNoModelTouchesTheRowsItLeavesAlone)
{
    const auto defaults = defaultRigSnapshot();
    EXPECT_EQ (ampModelDefaults (5), defaults);
    EXPECT_EQ (ampModelName (5), "Petrol Heavy");

    // Rows inside the amplifier range 22..47 that still keep their defaults in each model, which
    // leaves 26 - 5 = 21 rows a model may set.
    const size_t untouched[] = { Row::ampOutput, Row::presHz, Row::resHz, Row::resQ, Row::recovery };

    for (int model = 0; model < 7; ++model)
    {
        const auto values = ampModelDefaults (model);

        for (size_t row = 0; row < numParameters; ++row)
        {
            const auto setByModel = row >= 22 && row <= 47
                                 && std::find (std::begin (untouched), std::end (untouched), row) == std::end (untouched);

            if (! setByModel)
            {
                EXPECT_EQ (values[row], defaults[row]) << "model " << model << " row " << row;
            }
        }

        // Sanitising changes nothing in a snapshot that is already in range, so equality is a
        // range check that needs no bounds repeated here.
        EXPECT_EQ (sanitiseRigSnapshot (values), values) << "model " << model << " is inside every range";
    }

    // Brit30 as an amp preset: a soft supply and little feedback.
    const auto brit30 = ampModelDefaults (1);
    // Choice rows hold indices into the lists above: supply 1 is "Soft", position 1 "Mid",
    // powerStyle 2 "EL84-like" and bright 1 "On". Feedback and midHz are plain values.
    EXPECT_EQ (brit30[Row::supply], 1.0f);
    EXPECT_EQ (brit30[Row::feedback], 10.0f);
    EXPECT_EQ (brit30[Row::position], 1.0f);
    EXPECT_EQ (brit30[Row::powerStyle], 2.0f);
    EXPECT_EQ (brit30[Row::bright], 1.0f);
    EXPECT_EQ (brit30[Row::midHz], 1050.0f);

    // Indices outside 0..6 are clamped; the name list gives nothing for them.
    EXPECT_EQ (ampModelDefaults (-3), ampModelDefaults (0));
    EXPECT_EQ (ampModelDefaults (12), ampModelDefaults (6));
    EXPECT_TRUE (ampModelName (7).empty());
    EXPECT_TRUE (ampModelName (-1).empty());

    const char* names[] = { "50s Bass", "Brit30", "Brit800", "American 50", "Rectified Heavy", "Petrol Heavy", "Clean Bass" };

    for (int model = 0; model < 7; ++model)
        EXPECT_EQ (ampModelName (model), names[model]);
}

TEST (TubevaneFactoryRigs, ABoostedRigTurnsThePedalIntoACleanBoost)
{
    // Clean boost means the pedal is switched in (bypass 0) with no drive and its level raised,
    // here to 9.
    const auto boosted = factoryRigValues (3);
    EXPECT_EQ (factoryRigs[3].name, "Rectified boosted rhythm");
    EXPECT_EQ (boosted[Row::pedalBypass], 0.0f);
    EXPECT_EQ (boosted[Row::pedalStyle], 0.0f);
    EXPECT_EQ (boosted[Row::pedalDrive], 0.0f);
    EXPECT_EQ (boosted[Row::pedalTone], 5.0f);
    EXPECT_EQ (boosted[Row::pedalLevel], 9.0f);
    EXPECT_EQ (boosted[Row::output], -19.0f);
    // Exact equality works because the literal is the same float; any arithmetic on the stored
    // gain could break it.
    EXPECT_EQ (boosted[Row::irGain], 5.849f);
    // A topology index is not a model index: Rectified Heavy is model 4 but uses topology 3,
    // "American Modern".
    EXPECT_EQ (boosted[Row::topology], 3.0f);     // its model, Rectified Heavy's topology...
    EXPECT_EQ (boosted[Row::preDrive], 4.4f);     // ...with the rig's own knobs
    EXPECT_EQ (boosted[Row::powerDrive], 3.8f);
    EXPECT_EQ (boosted[Row::high], 5.8f);

    const auto plain = factoryRigValues (0);
    const auto defaults = defaultRigSnapshot();
    // Fixes the default itself as bypassed; the loop below only shows that the rig and the
    // defaults agree.
    EXPECT_EQ (plain[Row::pedalBypass], 1.0f);

    for (const auto row : { Row::pedalBypass, Row::pedalStyle, Row::pedalDrive, Row::pedalTone, Row::pedalLevel })
        EXPECT_EQ (plain[row], defaults[row]) << row;

    // A rig without a boost still brings its own output level, cabinet gain and amplifier.
    EXPECT_EQ (plain[Row::output], -16.0f);
    EXPECT_EQ (plain[Row::irGain], 3.344f);
    EXPECT_EQ (plain[Row::topology], 0.0f);

    // American fast rhythm boosts 7 dB with its own tone.
    EXPECT_EQ (factoryRigValues (5)[Row::pedalLevel], 7.0f);
    EXPECT_EQ (factoryRigValues (5)[Row::pedalTone], 5.5f);

    for (int rig = 0; rig < 7; ++rig)
    {
        const auto values = factoryRigValues (rig);
        EXPECT_EQ (sanitiseRigSnapshot (values), values) << rig;
        // Choosing a factory rig must not alter the host's bypass setting.
        EXPECT_EQ (values[Row::bypass], defaults[Row::bypass]) << rig;
        // The cabinet file name is derived from the rig name, so renaming a rig means renaming its
        // file: rig 3 needs "Rectified boosted rhythm.wav".
        EXPECT_EQ (text (factoryRigs[(size_t) rig].irFile), text (factoryRigs[(size_t) rig].name) + ".wav") << rig;
    }
}
