#include "TestProcessor.h"

#include "frame/StateRecord.h"

#include <gtest/gtest.h>

namespace
{
constexpr Frame::StateRecordFormat format {
    "VelmoraState", 900, 500, 660, 360, { { { "selectedTarget", -1, 7, -1 } } }, 1
};

/** The smallest processor that owns a parameter tree and the record's atomics. */
struct Host
{
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        Frame::ParameterList list;
        Frame::addFloat (list, "gainDb", "Gain (dB)", -24, 24, 0, 0);
        return Frame::toLayout (std::move (list));
    }

    TestProcessor processor { layout(), format.tag };
    juce::AudioProcessorValueTreeState& parameters = processor.parameters;
    std::atomic<int> width { 900 }, height { 500 }, target { -1 };
    Frame::StateValues values { width, height, { &target, nullptr } };

    juce::MemoryBlock save() { juce::MemoryBlock m; Frame::saveStateRecord (parameters, format, values, m); return m; }
    bool load (const juce::MemoryBlock& m) { return Frame::loadStateRecord (parameters, format, values, m.getData(), (int) m.getSize()); }
    float gain() { return parameters.getRawParameterValue ("gainDb")->load(); }
};

juce::MemoryBlock recordFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock m;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), m);
    return m;
}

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

    const auto xml = juce::AudioProcessor::getXmlFromBinary (a.save().getData(), (int) a.save().getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VelmoraState"));
    EXPECT_EQ (xml->getIntAttribute ("schema"), 1);
    EXPECT_EQ (xml->getAttributeName (0), "schema");

    Host b;
    ASSERT_TRUE (b.load (a.save()));
    EXPECT_FLOAT_EQ (b.gain(), -7.5f);
    EXPECT_EQ (b.width.load(), 1234);
    EXPECT_EQ (b.height.load(), 777);
    EXPECT_EQ (b.target.load(), 3);
}

TEST (StateRecord, StoredIntegersAreClampedOrDefaulted)
{
    const struct { const char* attributes; int width, height, target; } cases[] = {
        { "editorWidth=\"5000\" editorHeight=\"10\" selectedTarget=\"9\"", 2400, 360, 7 },
        { "editorWidth=\"-3\" editorHeight=\"99999\" selectedTarget=\"-5\"", 660, 1500, -1 },
        { "", 900, 500, -1 },
        { "schema=\"1\" editorWidth=\"nonsense\" editorHeight=\"1e300\" selectedTarget=\"2.7\"", 660, 1500, 2 },
    };

    for (const auto& c : cases)
    {
        Host h;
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
        truncated.setSize (truncated.getSize() / 2);
    }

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
        Frame::setParameterFromUi (h.parameters, "gainDb", -3.0f);
        EXPECT_FALSE (h.load (data));
        EXPECT_FLOAT_EQ (h.gain(), -3.0f);
        EXPECT_EQ (h.width.load(), 900);
    }
}

TEST (StateRecord, ARecordWithoutSchemaLoads)
{
    Host h;
    EXPECT_TRUE (h.load (recordFromXml (recordXml ("editorWidth=\"700\""))));
    EXPECT_FLOAT_EQ (h.gain(), 6.0f);
    EXPECT_EQ (h.width.load(), 700);
}
