/*
 * Saves and loads plug-in state through Frame::StateRecord and checks which records are accepted
 * and what they leave behind. A test builds a host that owns the parameters and atomics, loads a
 * binary record made from XML text or from another host's save, then reads the values back. Tests
 * usually move the values away from their defaults first, so that a value left alone, one reset
 * and one loaded can be told apart. A refused record must leave what was there before, which means
 * the checks have to finish before anything is stored.
 */
#include "TestProcessor.h"

#include "frame/ParameterTable.h"
#include "frame/StateRecord.h"

#include <gtest/gtest.h>

namespace
{
constexpr std::array<Frame::StateInteger, 1> extras { { { "selectedTarget", -1, 7, -1 } } };

// No version fields are given, so the format's own apply: the tests see the property "schema"
// written with version 1. The upper size limits are likewise left to the format and show up below
// as 2400 by 1500.
constexpr Frame::StateRecordFormat format {
    .tag = "VelmoraState", .defaultWidth = 900, .defaultHeight = 500, .minWidth = 660, .minHeight = 360, .extras = extras
};

constexpr std::array table { Frame::floatParameter ("gainDb", "Gain (dB)", -24, 24, 0) };

/** The smallest processor that owns a parameter tree and the record's atomics. */
struct Host
{
    explicit Host (const Frame::StateRecordFormat& formatToUse = format) : record (parameters, formatToUse, width, height, targets) {}

    TestProcessor processor { Frame::createLayout (table), "VelmoraState" };
    juce::AudioProcessorValueTreeState& parameters = processor.parameters;
    std::atomic<int> width { 900 }, height { 500 };
    std::array<std::atomic<int>, 1> targets { -1 };
    std::atomic<int>& target = targets[0];
    // The record is constructed from the parameters and atomics above, so it is declared last:
    // members are initialised in order of declaration and destroyed in reverse.
    Frame::StateRecord record;

    juce::MemoryBlock save() { juce::MemoryBlock m; record.save (m); return m; }
    bool load (const juce::MemoryBlock& m) { return record.load (m.getData(), (int) m.getSize()); }
    float gain() { return parameters.getRawParameterValue ("gainDb")->load(); }
};

// Wraps the text in the binary form that getXmlFromBinary reads, so load takes its usual path. The
// text must be well-formed, because parseXML returns null otherwise and the result is
// dereferenced.
juce::MemoryBlock recordFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock m;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), m);
    return m;
}

// The attributes are spliced in as written, so a test can leave one out or store nonsense. The
// gain of 6 differs from the parameter's default of 0, which makes a load visible.
juce::String recordXml (const juce::String& rootAttributes, float gain = 6.0f)
{
    return "<VelmoraState " + rootAttributes + "><PARAM id=\"gainDb\" value=\"" + juce::String (gain) + "\"/></VelmoraState>";
}
}

TEST (StateRecord, SavedRecordRestoresEveryValueIntoAFreshInstance)
{
    Host a;
    Frame::setParameterFromUi (a.parameters, "gainDb", -7.5f);
    a.width = 1234;
    a.height = 777;
    a.target = 3;

    // The two saves are separate temporaries that both live until the call returns. Nothing
    // changes between them, so the size of one fits the data of the other.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (a.save().getData(), (int) a.save().getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VelmoraState"));
    EXPECT_EQ (xml->getIntAttribute ("schema"), 1);
    EXPECT_EQ (xml->getAttributeName (0), "schema");

    // The second host starts at gain 0, size 900 by 500 and target -1, so matching values can only
    // have come from the record.
    Host b;
    ASSERT_TRUE (b.load (a.save()));
    EXPECT_FLOAT_EQ (b.gain(), -7.5f);
    EXPECT_EQ (b.width.load(), 1234);
    EXPECT_EQ (b.height.load(), 777);
    EXPECT_EQ (b.target.load(), 3);
}

TEST (StateRecord, StoredIntegersAreClampedOrDefaulted)
{
    // Numbers out of range go to the nearest limit, and missing ones take the format's default
    // instead of the current value. Text that is no number ends at the minimum 660, as 0 would,
    // not at the default 900; 2.7 is cut to 2.
    const struct { const char* attributes; int width, height, target; } cases[] = {
        { "editorWidth=\"5000\" editorHeight=\"10\" selectedTarget=\"9\"", 2400, 360, 7 },
        { "editorWidth=\"-3\" editorHeight=\"99999\" selectedTarget=\"-5\"", 660, 1500, -1 },
        { "", 900, 500, -1 },
        { "schema=\"1\" editorWidth=\"nonsense\" editorHeight=\"1e300\" selectedTarget=\"2.7\"", 660, 1500, 2 },
    };

    for (const auto& c : cases)
    {
        Host h;
        // None of these values is expected in any row, so one that load failed to write would be
        // noticed.
        h.width = 1000; h.height = 1000; h.target = 5;
        ASSERT_TRUE (h.load (recordFromXml (recordXml (c.attributes)))) << c.attributes;
        EXPECT_EQ (h.width.load(), c.width) << c.attributes;
        EXPECT_EQ (h.height.load(), c.height) << c.attributes;
        EXPECT_EQ (h.target.load(), c.target) << c.attributes;
    }
}

TEST (StateRecord, ForeignOrDamagedRecordsChangeNothing)
{
    juce::MemoryBlock truncated;
    {
        Host source;
        truncated = source.save();
        // Half the bytes cut the XML off before its closing tag, so it no longer parses.
        truncated.setSize (truncated.getSize() / 2);
    }

    // In order: a schema newer than 1, another root tag, bytes without the binary header, a
    // cut-off record, and an empty block, for which load receives a size of 0.
    const juce::MemoryBlock cases[] = {
        recordFromXml (recordXml ("schema=\"2\" editorWidth=\"1000\"")),
        recordFromXml ("<ClearweaveState schema=\"1\" editorWidth=\"1000\"><PARAM id=\"gainDb\" value=\"6\"/></ClearweaveState>"),
        juce::MemoryBlock ("garbage that is not a record", 28),
        truncated,
        juce::MemoryBlock(),
    };

    for (const auto& data : cases)
    {
        Host h;
        // -3 is neither the default 0 nor the 6 in the records, so both a reset and a partial load
        // would show.
        Frame::setParameterFromUi (h.parameters, "gainDb", -3.0f);
        EXPECT_FALSE (h.load (data));
        EXPECT_FLOAT_EQ (h.gain(), -3.0f);
        EXPECT_EQ (h.width.load(), 900);
    }
}

TEST (StateRecord, AnotherModulesRecordUnderTheSharedTagChangesNothing)
{
    // A Delay's record: the shared tag and schema, none of this module's parameters.
    const auto delayRecord = recordFromXml (R"(<VelmoraState schema="1" editorWidth="1600" editorHeight="1000" preset="2">)"
                                            R"(<PARAM id="timeL" value="90"/><PARAM id="mix" value="35"/></VelmoraState>)");
    Host h;
    Frame::setParameterFromUi (h.parameters, "gainDb", -3.0f);
    h.target = 4;

    // Tag and schema both fit, so only the parameter identifiers can give this record away. They
    // must be checked before the sizes are stored, or the width would already be 1600.
    EXPECT_FALSE (h.load (delayRecord));
    EXPECT_FLOAT_EQ (h.gain(), -3.0f);
    EXPECT_EQ (h.width.load(), 900);
    EXPECT_EQ (h.target.load(), 4);

    // Modules share identifiers: a record that also names a parameter this module lacks is not its own.
    EXPECT_FALSE (h.load (recordFromXml (R"(<VelmoraState><PARAM id="timeL" value="90"/><PARAM id="gainDb" value="2"/></VelmoraState>)")));
    EXPECT_FLOAT_EQ (h.gain(), -3.0f);

    // A record naming only its own parameters (some may be missing) is this module's.
    EXPECT_TRUE (h.load (recordFromXml (R"(<VelmoraState><PARAM id="gainDb" value="2"/></VelmoraState>)")));
    EXPECT_FLOAT_EQ (h.gain(), 2.0f);
}

TEST (StateRecord, ChildElementsAreWrittenAndReadButStayOutOfTheParameterTree)
{
    Host a;
    // The hook runs during save and adds to the record being written, not to the live parameter
    // tree.
    a.record.writeChildren = [] (juce::ValueTree& record)
    {
        juce::ValueTree guide ("GUIDE");
        guide.setProperty ("events", 3, nullptr);
        record.appendChild (guide, nullptr);
    };

    const auto saved = a.save();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("GUIDE"), nullptr);

    Host b;
    int events = 0;
    // Read back from XML the property is text, and its conversion to int turns "3" into 3.
    b.record.readChildren = [&] (const juce::ValueTree& record) { events = record.getChildWithName ("GUIDE").getProperty ("events"); };
    ASSERT_TRUE (b.load (saved));
    EXPECT_EQ (events, 3);
    // The live tree must not take over the extra child, or later saves would carry it along even
    // without a writer.
    EXPECT_FALSE (b.parameters.copyState().getChildWithName ("GUIDE").isValid());

    // Saving again without the writer leaves no stale child behind.
    const auto again = b.save();
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize())->getChildByName ("GUIDE"), nullptr);
}

TEST (StateRecord, OlderVersionsLoadThroughTheMigrationAndOthersAreRefused)
{
    // Versions 1 to 3 are in range. A record without the property counts as version 0, below the
    // oldest, and is therefore refused.
    static constexpr Frame::StateRecordFormat versioned {
        .tag = "VelmoraState", .defaultWidth = 900, .defaultHeight = 500, .minWidth = 660, .minHeight = 360, .extras = extras,
        .versionProperty = "schemaVersion", .version = 3, .missingVersion = 0, .oldestVersion = 1,
        .migrate = [] (juce::ValueTree& record, int from)
        {
            // Version 1 stored the gain in tenths of a dB.
            if (from == 1)
                for (auto child : record)
                    if (child.getProperty ("id") == "gainDb")
                        child.setProperty ("value", (double) child.getProperty ("value") / 10.0, nullptr);

            // A version 2 record gets here unchanged, since the loop above is for version 1 alone.
            return from >= 1;
        }
    };

    // All the records store 6. Version 1 reads it as tenths, giving 0.6, and a refused one leaves
    // the -3 set beforehand. 2.5 is refused, not cut down to the valid version 2.
    const struct { const char* version; bool loads; float gain; } cases[] = {
        { R"(schemaVersion="3")", true, 6.0f },
        { R"(schemaVersion="2")", true, 6.0f },
        { R"(schemaVersion="1")", true, 0.6f },
        { "", false, -3.0f },
        { R"(schemaVersion="4")", false, -3.0f },
        { R"(schemaVersion="2.5")", false, -3.0f },
    };

    for (const auto& c : cases)
    {
        Host h (versioned);
        Frame::setParameterFromUi (h.parameters, "gainDb", -3.0f);
        EXPECT_EQ (h.load (recordFromXml (recordXml (c.version))), c.loads) << c.version;
        EXPECT_NEAR (h.gain(), c.gain, 1.0e-5f) << c.version;
    }

    Host h (versioned);
    const auto saved = h.save();
    // A save writes the current version under the property name the format chose.
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize())->getIntAttribute ("schemaVersion"), 3);
}

TEST (StateRecord, AStoredValueThatIsNoFiniteNumberLoadsAsTheDefault)
{
    // "1e39" is finite as a double but not as a float parameter's value.
    for (const auto* stored : { "nan", "NaN", "-nan", "inf", "-inf", "1e39", "-1e39" })
    {
        Host h;
        Frame::setParameterFromUi (h.parameters, "gainDb", -7.0f);
        ASSERT_TRUE (h.load (recordFromXml (R"(<VelmoraState><PARAM id="gainDb" value=")" + juce::String (stored) + R"("/></VelmoraState>)")))
            << stored;
        // 0 is the default, while -7 was set before the load, so the bad value has been replaced
        // and not merely skipped.
        EXPECT_EQ (h.gain(), 0.0f) << stored;
        // The parameter object holds its own normalised value, which has to agree with the raw one
        // checked above.
        EXPECT_EQ (h.processor.getParameters()[0]->getValue(), h.processor.getParameters()[0]->getDefaultValue()) << stored;
        // The saved text must hold the default as well, or the bad value would return with the
        // next session.
        EXPECT_EQ ((double) juce::AudioProcessor::getXmlFromBinary (h.save().getData(), (int) h.save().getSize())
                       ->getChildByAttribute ("id", "gainDb")->getDoubleAttribute ("value"), 0.0) << stored;
    }

    // Large but finite values are the parameter's to clamp, and a missing value is its default.
    Host h;
    // 1e30 still fits in a float, whose largest value is about 3.4e38, so it reaches the parameter
    // and is limited to its maximum of 24.
    ASSERT_TRUE (h.load (recordFromXml (R"(<VelmoraState><PARAM id="gainDb" value="1e30"/></VelmoraState>)")));
    EXPECT_EQ (h.gain(), 24.0f);
    Frame::setParameterFromUi (h.parameters, "gainDb", -7.0f);
    // The element is present but has no value attribute; the gain goes to its default and does not
    // stay at -7.
    ASSERT_TRUE (h.load (recordFromXml (R"(<VelmoraState><PARAM id="gainDb"/></VelmoraState>)")));
    EXPECT_EQ (h.gain(), 0.0f);
}

TEST (StateRecord, AVersionWrittenButNotReadLoadsRecordsOfAnyVersion)
{
    static constexpr auto compressors = Frame::compressorStateFormat ("VelmoraState");
    // Checked at compile time because the loads below depend on it: the format writes "schema" but
    // does not read it back.
    static_assert (! compressors.readsVersion && compressors.versionProperty == "schema");

    struct CompressorHost
    {
        TestProcessor processor { Frame::createLayout (table), "VelmoraState" };
        std::atomic<int> width { 1600 }, height { 1000 };
        std::array<std::atomic<int>, 1> preset { -1 };
        Frame::StateRecord record { processor.parameters, compressors, width, height, preset };
        float gain() { return processor.parameters.getRawParameterValue ("gainDb")->load(); }
    };

    // Newer, older, fractional, non-numeric and missing versions must all load alike. Under a
    // format that reads its version, "7" or "1.5" would be at risk of refusal.
    for (const auto* version : { R"(schema="1")", R"(schema="7")", R"(schema="2")", R"(schema="0")", R"(schema="1.5")", R"(schema="later")", "" })
    {
        CompressorHost h;
        // This format names the width plainly "width", where the first one uses "editorWidth", and
        // keeps the preset as its extra integer.
        const auto record = recordFromXml (recordXml (juce::String (version) + R"( width="1200" preset="2")"));
        EXPECT_TRUE (h.record.load (record.getData(), (int) record.getSize())) << version;
        EXPECT_FLOAT_EQ (h.gain(), 6.0f) << version;
        EXPECT_EQ (h.width.load(), 1200) << version;
        EXPECT_EQ (h.preset[0].load(), 2) << version;
    }

    // A fresh host is used because the version must be written even when no record has been
    // loaded.
    CompressorHost h;
    juce::MemoryBlock saved;
    h.record.save (saved);
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize())->getIntAttribute ("schema"), 1);
}

TEST (StateRecord, ARecordWithoutSchemaLoads)
{
    Host h;
    // A missing schema is accepted here, unlike in the versioned format above, where it counts as
    // version 0. The width of 700 lies within the limits and is kept as it is.
    EXPECT_TRUE (h.load (recordFromXml (recordXml ("editorWidth=\"700\""))));
    EXPECT_FLOAT_EQ (h.gain(), 6.0f);
    EXPECT_EQ (h.width.load(), 700);
}

TEST (StateRecord, GraphEditorRecordsLoadMissingParametersAtTheirDefaults)
{
    static constexpr auto viewExtras = Frame::graphViewExtras (4, -1, 19, -1);
    static constexpr auto graphFormat = Frame::graphEditorStateFormat ("VelmoraState", 960, viewExtras);
    static_assert (graphFormat.versionProperty == "schemaVersion" && graphFormat.minHeight == 800);

    struct GraphHost
    {
        TestProcessor processor { Frame::createLayout (std::array {
                                      Frame::floatParameter ("gainDb", "Gain (dB)", -24, 24, 0),
                                      Frame::floatParameter ("q", "Q", 0.1f, 20, 1) }),
                                  "VelmoraState" };
        std::atomic<int> width { 1600 }, height { 1000 };
        // The atomics match the extra integers by position: the second one receives selectedBand.
        std::array<std::atomic<int>, 2> view { 0, -1 };
        Frame::StateRecord record { processor.parameters, graphFormat, width, height, view };
        float value (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
    } h;

    Frame::setParameterFromUi (h.processor.parameters, "q", 7.0f);

    // Saved before "q" existed: "q" comes back at its default rather than keeping 7.
    const auto old = recordFromXml (R"(<VelmoraState schemaVersion="1" selectedBand="25"><PARAM id="gainDb" value="4"/></VelmoraState>)");
    ASSERT_TRUE (h.record.load (old.getData(), (int) old.getSize()));
    EXPECT_FLOAT_EQ (h.value ("gainDb"), 4.0f);
    EXPECT_FLOAT_EQ (h.value ("q"), 1.0f);
    // The record says nothing about the first view value, so it ends at 0; the stored band 25 is
    // limited to 19.
    EXPECT_EQ (h.view[0].load(), 0);
    EXPECT_EQ (h.view[1].load(), 19);

    const auto newer = recordFromXml (R"(<VelmoraState schemaVersion="2"><PARAM id="gainDb" value="9"/></VelmoraState>)");
    // Version 2 is newer than this format knows, so the record is refused as a whole and the gain
    // stays at the 4 loaded before, not 9.
    EXPECT_FALSE (h.record.load (newer.getData(), (int) newer.getSize()));
    EXPECT_FLOAT_EQ (h.value ("gainDb"), 4.0f);
}
