// The document archive: records, guides and the editor size through a store and a restore, the
// attributes a reader checks, clamps or defaults, the host's filters, the limits, a restore that
// refuses what this plug-in did not write, and damaged archives that never break the document.

#include "RecordBuilders.h"
#include "FakeHost.h"

#include "chronotone/model/StoredText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>

using namespace Chronotone;
using ChronotoneTest::anchor;
using ChronotoneTest::FakeHost;

namespace
{
// Each test builds one or more rigs, a fake host with a small fixed document, and compares
// archives and records taken from them. The usual path is to fill a rig, store it to a memory
// block, parse or alter the XML inside, pack it again and restore it into a second rig. The
// builders below supply notes and guide messages with known numbers, and the comparers hold two
// records or guides against each other field by field. Direct reads and writes of the document's
// records take the engine mutex for the length of their block, so a block ends before the next
// store or restore is called.
struct ArchiveTest : ::testing::Test
{
    // Built anew for each test and destroyed after the test body, so JUCE's message manager
    // outlives the rigs that the body creates.
    juce::ScopedJuceInitialiser_GUI juce;
};

// Stands for an anchor without a timing base. It compares unequal to itself, so a plain equality
// check cannot test it; see sameDouble.
constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();

// Derives the fields a test does not name, so that a swapped or lost field shows in a comparison:
// the analysis id is the id plus 7, and the centre is 60 plus a tenth of the start. The confidence
// 0.8125 is 13/16, which a float holds exactly.
NoteRecord note (int64_t id, double start, double end, double offset = 0.0)
{
    NoteRecord n;
    n.id = id;
    n.analysisID = id + 7;
    n.start = start;
    n.end = end;
    n.centre = 60.0 + start * 0.1;
    n.offset = offset;
    n.confidence = 0.8125f;
    return n;
}

// Keeps the fields consistent with each other: at 120 beats per minute a second holds two quarter
// notes, so 0.5 seconds give a ppq of 1.0. The channel follows from the note and stays within 1 to
// 16, for example note 60 gives 1 + 12 = 13. Only type 1 carries a velocity and counts as known.
GuideMessage message (double seconds, int32_t pass, int32_t type, int32_t note)
{
    GuideMessage m;
    m.seconds = seconds;
    m.ppq = seconds * 2.0;
    m.bpm = 120.0;
    m.known = type == 1;
    m.pass = pass;
    m.channel = 1 + note % 16;
    m.note = note;
    m.velocity = type == 1 ? 99 : 0;
    m.type = type;
    return m;
}

/** A document of one source with modifications "A" and "B" on track "T1" and "C" on "T2". */
struct ArchiveRig
{
    // The three pointers are filled inside the edit, after the members are initialised to null. A
    // and B share the source src, while C has src2 to itself; the filter test relies on this to
    // tell a modification's own source from the archived one.
    ArchiveRig()
    {
        host.edit ([&]
        {
            // Without sample access: nothing loads, so restores schedule no work.
            auto& source = host.addSilentSource ("src", 48000.0, 48000 * 8, 1, false);
            auto& first = host.addTrack ("T1");
            a = &host.addModification (source, "A");
            b = &host.addModification (source, "B");
            c = &host.addModification (host.addSilentSource ("src2", 48000.0, 48000 * 8, 1, false), "C");
            host.addRegion (*a, &first, 0.0, 2.0);
            host.addRegion (*b, &first, 2.0, 2.0);
            host.addRegion (*c, &host.addTrack ("T2"), 0.0, 4.0);
        });
    }

    DocumentEngine::Impl& body() { return host.body(); }

    /** Records, guides and an editor size with something in every field. */
    void fill()
    {
        // Held to the end of the function, because the records and both guides are written
        // directly and not through the engine's own calls.
        const std::lock_guard lock (body().engineMutex);
        auto& record = body().modifications["A"].record;
        record.settings[RegionRow::pitchStrength] = 37.5f;
        record.settings[RegionRow::alignMaxShift] = 120.0f;
        record.settings[RegionRow::alignOffset] = -12.25f;
        record.settings[RegionRow::pitchTransition] = 0.1f;
        // The values probe the edges of the format. The offsets 3600 and -3600 lie exactly on the
        // accepted limits, and 1/3 and 1.00000017 are lost unless doubles are written with enough
        // digits. The third note starts at 0.333, before the second at 0.4, so the round trip also
        // shows that the stored order is kept.
        record.notes = { note (5000000, 0.1, 0.4, 3600.0), note (5000001, 0.4, 0.75, -17.3), note (5000002, 1.0 / 3.0, 1.7e-7 + 1.0, -3600.0) };
        record.notes[1].split = true;
        record.notes[2].conflict = true;
        // One anchor without a timing base and one with 1.25, because the writer leaves the
        // attribute out for the first. Their ids follow on from the notes', which makes 5000004
        // the highest id in the document.
        record.anchors = { anchor (5000003, 0.1, 0.12, true, notANumber), anchor (5000004, 0.75, 0.7, false, 1.25) };
        record.sourceID = "src";
        record.fingerprint = "abc123";
        record.guide = "C";
        record.timingMarkersInitialized = true;
        record.timingDetectionVersion = 3;
        record.guidePlaybackStart = 2.5;
        record.guideSourceStart = 0.125;
        record.guideBindingKnown = true;

        // The subscript creates the entry. Its id sorts after A, B and C, so its element comes
        // last among the modifications in the tree.
        auto& orphan = body().modifications["Z-orphan"].record;   // no region refers to it any more
        orphan.notes = { note (17, 2.0, 2.5) };
        orphan.conflict = true;

        body().midiGuide.messages = { message (0.5, 0, 1, 60), message (0.75, 0, 0, 60), message (1.0, 1, 2, 61) };
        // The two intervals overlap between 0.9 and 1.0 but belong to passes 0 and 1, so both
        // survive the normalising below. Tests that address the guide's children by index count on
        // three messages followed by two intervals.
        body().midiGuide.coverage = { { 0.0, 1.0, 0 }, { 0.9, 2.0, 1 } };
        body().midiGuide.scope = "A";
        body().midiGuide.normalise();
        body().sidechainGuide.messages = { message (0.25, 0, 1, 60), message (0.26, 0, 0, 60) };
        body().sidechainGuide.coverage = { { 0.0, 3.0, 0 } };
        body().sidechainGuide.scope = "C";
        body().sidechainGuide.normalise();
        host.document().setStoredEditorSize (1800, 1100);
    }

    // Returns a copy taken under the lock, so a test can look at it while the engine goes on. An
    // unknown id gives a default record and, unlike the subscript, adds nothing to the map. Use
    // hasRecord to tell an absent record from an empty one.
    ModificationRecord record (const juce::String& id)
    {
        const std::lock_guard lock (body().engineMutex);
        const auto found = body().modifications.find (id);
        return found != body().modifications.end() ? found->second.record : ModificationRecord();
    }

    bool hasRecord (const juce::String& id)
    {
        const std::lock_guard lock (body().engineMutex);
        return body().modifications.count (id) != 0;
    }

    GuideRecord midiGuide() { return host.midiGuide(); }
    GuideRecord sidechainGuide() { return host.sidechainGuide(); }

    FakeHost host;
    Prototype::AudioModification* a = nullptr;
    Prototype::AudioModification* b = nullptr;
    Prototype::AudioModification* c = nullptr;
};

// Treats two NaNs as equal, since an absent timing base must come back as absent.
bool sameDouble (double x, double y) { return x == y || (std::isnan (x) && std::isnan (y)); }

// Compares without any tolerance, because the archive must give back each number bit for bit. The
// size checks are assertions, so a mismatch leaves this helper before the loops could index past
// the shorter list; the calling test itself goes on.
void expectSameRecord (const ModificationRecord& x, const ModificationRecord& y, const char* what)
{
    for (int row = 0; row < numRegionSettings; ++row)
        EXPECT_EQ (x.settings[row], y.settings[row]) << what << " row " << row;

    EXPECT_EQ (x.sourceID, y.sourceID) << what;
    EXPECT_EQ (x.fingerprint, y.fingerprint) << what;
    EXPECT_EQ (x.guide, y.guide) << what;
    EXPECT_EQ (x.conflict, y.conflict) << what;
    EXPECT_EQ (x.timingMarkersInitialized, y.timingMarkersInitialized) << what;
    EXPECT_EQ (x.timingDetectionVersion, y.timingDetectionVersion) << what;
    EXPECT_EQ (x.guidePlaybackStart, y.guidePlaybackStart) << what;
    EXPECT_EQ (x.guideSourceStart, y.guideSourceStart) << what;
    EXPECT_EQ (x.guideBindingKnown, y.guideBindingKnown) << what;
    ASSERT_EQ (x.notes.size(), y.notes.size()) << what;

    for (size_t i = 0; i < x.notes.size(); ++i)
    {
        const auto& n = x.notes[i];
        const auto& m = y.notes[i];
        EXPECT_TRUE (n.id == m.id && n.analysisID == m.analysisID && n.start == m.start && n.end == m.end && n.centre == m.centre
                     && n.offset == m.offset && n.confidence == m.confidence && n.split == m.split && n.conflict == m.conflict)
            << what << " note " << i;
    }

    ASSERT_EQ (x.anchors.size(), y.anchors.size()) << what;

    for (size_t i = 0; i < x.anchors.size(); ++i)
    {
        const auto& p = x.anchors[i];
        const auto& q = y.anchors[i];
        EXPECT_TRUE (p.id == q.id && p.source == q.source && p.modified == q.modified && p.locked == q.locked
                     && sameDouble (p.timingBase, q.timingBase))
            << what << " anchor " << i;
    }
}

// Works like expectSameRecord: exact comparison, and an early return when the lists differ in
// length.
void expectSameGuide (const GuideRecord& x, const GuideRecord& y, const char* what)
{
    EXPECT_EQ (x.scope, y.scope) << what;
    ASSERT_EQ (x.messages.size(), y.messages.size()) << what;

    for (size_t i = 0; i < x.messages.size(); ++i)
    {
        const auto& m = x.messages[i];
        const auto& n = y.messages[i];
        EXPECT_TRUE (m.seconds == n.seconds && m.ppq == n.ppq && m.bpm == n.bpm && m.known == n.known && m.pass == n.pass
                     && m.channel == n.channel && m.note == n.note && m.velocity == n.velocity && m.type == n.type)
            << what << " message " << i;
    }

    ASSERT_EQ (x.coverage.size(), y.coverage.size()) << what;

    for (size_t i = 0; i < x.coverage.size(); ++i)
        EXPECT_TRUE (x.coverage[i].start == y.coverage[i].start && x.coverage[i].end == y.coverage[i].end && x.coverage[i].pass == y.coverage[i].pass)
            << what << " interval " << i;
}

/** The archive's tree as the reader parses it. */
std::unique_ptr<juce::XmlElement> treeOf (const juce::MemoryBlock& archive)
{
    // Skips the four bytes of the stream version and leaves out the terminating zero, hence the 5:
    // an archive of 105 bytes holds 100 bytes of text. The block must hold at least those five
    // bytes. The result is null when the text does not parse.
    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (archive.getData()) + 4, (int) archive.getSize() - 5));
}

/** An archive stream of a version and a text. */
juce::MemoryBlock archiveOf (int version, const juce::String& text)
{
    // Lays the parts out as treeOf expects them: a four byte integer, the UTF-8 text and its
    // terminating zero. A text of three ASCII characters thus makes a block of 8 bytes. The
    // version is not checked here, so tests can write unsupported ones.
    juce::MemoryOutputStream stream;
    stream.writeInt (version);
    stream.writeString (text);
    return stream.getMemoryBlock();
}

// The 2 is the version of the stream, which is separate from the version attribute on the tree's
// root. The text starts with the XML declaration that toString adds.
juce::MemoryBlock archiveOf (const juce::XmlElement& tree) { return archiveOf (2, tree.toString()); }
} // namespace

// Restores into a second rig, so that nothing left over in the first can pass for restored data,
// and compares every record with the one that was stored.
TEST_F (ArchiveTest, RecordsGuidesAndTheEditorSizeComeBackAsTheyWereStored)
{
    ArchiveRig stored;
    stored.fill();
    const auto archive = stored.host.store();

    ArchiveRig restored;
    {
        const std::lock_guard lock (restored.body().engineMutex);
        // Gives the restored rig one undo step, without which the check for an empty history below
        // would prove nothing.
        restored.body().undoStack.push_back ({});
    }

    ASSERT_TRUE (restored.host.restore (archive));

    for (const auto* id : { "A", "B", "C", "Z-orphan" })
        expectSameRecord (restored.record (id), stored.record (id), id);

    expectSameGuide (restored.midiGuide(), stored.midiGuide(), "MIDI guide");
    expectSameGuide (restored.sidechainGuide(), stored.sidechainGuide(), "sidechain guide");
    EXPECT_EQ (restored.host.document().getStoredEditorSize(), std::make_pair (1800, 1100));
    EXPECT_EQ (restored.record ("A").notes[2].end, 1.7e-7 + 1.0) << "doubles as their shortest exact text";

    {
        const std::lock_guard lock (restored.body().engineMutex);
        EXPECT_TRUE (restored.body().undoStack.empty()) << "the history described the document before";
        // The highest id in the archive is the anchor's 5000004, so the next element must get at
        // least 5000005 or it would share an id with a restored one.
        EXPECT_GE (restored.body().nextElementId, 5000005);
    }

    // A second store of the restored document writes the same archive.
    EXPECT_EQ (restored.host.store(), archive);
}

// Fixes the written form itself. A round trip alone would not notice a renamed or moved attribute
// as long as writer and reader changed together.
TEST_F (ArchiveTest, TheTreeHoldsItsElementsAndAttributesInTheirOrder)
{
    ArchiveRig rig;
    rig.fill();
    const auto tree = treeOf (rig.host.store());
    ASSERT_NE (tree, nullptr);
    EXPECT_TRUE (tree->hasTagName ("CHRONOTONE_DOCUMENT"));
    EXPECT_EQ (tree->getAttributeName (0), "version");
    EXPECT_EQ (tree->getIntAttribute ("version"), 1);
    EXPECT_EQ (tree->getIntAttribute ("editorWidth"), 1800);
    EXPECT_EQ (tree->getIntAttribute ("editorHeight"), 1100);

    juce::StringArray tags;

    // Gives each child as its tag, followed by a colon and its id if it has one, so one string
    // shows both the order of the records and that the guides come after them.
    for (auto* child : tree->getChildIterator())
        tags.add (child->getTagName() + (child->hasAttribute ("id") ? ":" + child->getStringAttribute ("id") : juce::String()));

    EXPECT_EQ (tags.joinIntoString (" "), "MODIFICATION:A MODIFICATION:B MODIFICATION:C MODIFICATION:Z-orphan GUIDE SIDECHAIN_GUIDE");

    // A record without notes or anchors still writes all 40 attributes.
    const auto* empty = tree->getChildByAttribute ("id", "B");
    // Ten attributes of the record itself plus one for each of thirty setting rows. This is an
    // assertion because the loop below reads attributes by index.
    ASSERT_EQ (empty->getNumAttributes(), 40);
    EXPECT_EQ (empty->getNumChildElements(), 0);
    const juce::StringArray leading { "id", "sourceID", "fingerprint", "guide", "conflict", "timingMarkersInitialized",
                                      "timingDetectionVersion", "guidePlaybackStart", "guideSourceStart", "guideBindingKnown" };

    for (int i = 0; i < 40; ++i)
    {
        // Index 10 is setting row 0 and index 39 is row 29, so the settings must follow in the
        // order of the table. The id is passed with its length and does not need a terminating
        // zero.
        const auto expected = i < 10 ? leading[i] : juce::String (regionSettingRows[(size_t) (i - 10)].id.data(), regionSettingRows[(size_t) (i - 10)].id.size());
        EXPECT_EQ (empty->getAttributeName (i), expected) << i;
    }

    const auto* full = tree->getChildByAttribute ("id", "A");
    EXPECT_EQ (full->getStringAttribute ("conflict"), "0");
    EXPECT_EQ (full->getStringAttribute ("timingMarkersInitialized"), "1");
    // Widened to a double, 0.1f would read 0.10000000149011612. The short text shows that the
    // setting is written at float precision.
    EXPECT_EQ (full->getStringAttribute ("pitch.transition"), "0.1") << "a setting as its float's shortest text";

    const auto attributesOf = [] (const juce::XmlElement* element)
    {
        juce::StringArray names;

        for (int i = 0; i < element->getNumAttributes(); ++i)
            names.add (element->getAttributeName (i));

        return names.joinIntoString (" ");
    };

    EXPECT_EQ (attributesOf (full->getChildByName ("NOTE")), "id analysisID start end centre offset confidence split conflict");
    // Children 0 to 2 are the notes, so 3 and 4 are the anchors. The first has NaN as its timing
    // base, and the writer omits the attribute instead of writing a text for it.
    EXPECT_EQ (attributesOf (full->getChildElement (3)), "id source modified locked") << "no timing base";
    EXPECT_EQ (attributesOf (full->getChildElement (4)), "id source modified locked timingBase");

    const auto* guide = tree->getChildByName ("GUIDE");
    EXPECT_EQ (guide->getStringAttribute ("scope"), "A");
    EXPECT_EQ (attributesOf (guide->getChildByName ("MESSAGE")), "seconds ppq bpm known pass channel note velocity type");
    EXPECT_EQ (attributesOf (guide->getChildByName ("COVERAGE")), "start end pass");
    EXPECT_EQ (guide->getChildElement (3)->getTagName(), "COVERAGE") << "messages first, then coverage";
    EXPECT_EQ (tree->getChildByName ("SIDECHAIN_GUIDE")->getChildByName ("MESSAGE")->getDoubleAttribute ("seconds"), 0.25);
}

// Each case changes one archive in a small way and states what the restore makes of it. The
// restore succeeds every time: an element that cannot be used is dropped, a setting out of range
// is clamped, and one that is no number falls back to its default.
TEST_F (ArchiveTest, AReaderDropsClampsOrDefaultsWhatItCannotUse)
{
    ArchiveRig source;
    source.fill();
    const auto stored = source.host.store();

    struct Case
    {
        const char* what;
        // Gets the root and the element of record A, so a case can reach either without searching
        // for it.
        std::function<void (juce::XmlElement& root, juce::XmlElement& a)> change;
        std::function<void (ArchiveRig& rig)> check;
    };

    const auto noteChange = [] (int index, const char* attribute, const juce::String& value)
    {
        // Captures by value, because the parameters are gone by the time the case runs. The index
        // counts the children of record A, where 0 to 2 are its notes.
        return [=] (juce::XmlElement&, juce::XmlElement& a) { a.getChildElement (index)->setAttribute (attribute, value); };
    };

    // Record A starts with three notes, so a count of 2 means the changed one was dropped. The max
    // shift shows the three outcomes for a setting: 999 is clamped to 250, while nan and a word
    // both give the default of 80. A number too large for a float, 1e300, still counts as a number
    // and is clamped, here to 100. Confidence is clamped in the same way, from 7 to 1, and does
    // not cost the note.
    const Case cases[] {
        { "an offset a little beyond 3600 cents", noteChange (0, "offset", "3600.000001"),
          [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").notes.size(), 2u); } },
        { "an offset of exactly -3600 cents", noteChange (0, "offset", "-3600"),
          [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").notes.front().offset, -3600.0); } },
        { "an offset that is not a number", noteChange (0, "offset", "nan"), [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").notes.size(), 2u); } },
        { "a start equal to the end", noteChange (1, "start", "0.75"), [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").notes.size(), 2u); } },
        { "an infinite centre", noteChange (1, "centre", "inf"), [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").notes.size(), 2u); } },
        { "a confidence of 7", noteChange (1, "confidence", "7"), [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").notes[1].confidence, 1.0f); } },
        { "max shift 999", [] (auto&, auto& a) { a.setAttribute ("align.maxShift", 999); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").settings[RegionRow::alignMaxShift], 250.0f); } },
        { "max shift nan", [] (auto&, auto& a) { a.setAttribute ("align.maxShift", "nan"); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").settings[RegionRow::alignMaxShift], 80.0f); } },
        { "max shift as a word", [] (auto&, auto& a) { a.setAttribute ("align.maxShift", "far"); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").settings[RegionRow::alignMaxShift], 80.0f); } },
        { "a huge offset setting", [] (auto&, auto& a) { a.setAttribute ("align.offset", "1e300"); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").settings[RegionRow::alignOffset], 100.0f); } },
        { "no pitch strength", [] (auto&, auto& a) { a.removeAttribute ("pitch.strength"); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").settings[RegionRow::pitchStrength], 0.0f); } },
        { "an anchor without timing base", [] (auto&, auto& a) { a.getChildElement (4)->removeAttribute ("timingBase"); },
          [] (ArchiveRig& r) { EXPECT_TRUE (std::isnan (r.record ("A").anchors[1].timingBase)); } },
        { "an anchor whose modified time is not a number", [] (auto&, auto& a) { a.getChildElement (4)->setAttribute ("modified", "nan"); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").anchors.size(), 1u); } },
        { "flags and versions as words", [] (auto&, auto& a) { a.setAttribute ("conflict", "maybe"); a.setAttribute ("timingDetectionVersion", "x"); },
          [] (ArchiveRig& r) { EXPECT_FALSE (r.record ("A").conflict); EXPECT_EQ (r.record ("A").timingDetectionVersion, 0); } },
        { "guide times that are not numbers", [] (auto&, auto& a) { a.setAttribute ("guidePlaybackStart", "inf"); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.record ("A").guidePlaybackStart, 0.0); } },
        { "a record without an id", [] (auto&, auto& a) { a.removeAttribute ("id"); }, [] (ArchiveRig& r) { EXPECT_TRUE (r.record ("A").notes.empty()); } },
        { "a record of another tag", [] (auto&, auto& a) { a.setTagName ("MODIFICATIONS"); }, [] (ArchiveRig& r) { EXPECT_TRUE (r.record ("A").notes.empty()); } },
        { "messages on channels 0 and 17, note 128, type 3; velocity and pass unchecked",
          [] (auto& root, auto&)
          {
              // Works on the three stored messages and adds two. Only the one with velocity 500
              // and pass -9 stays, as neither field is a reason to drop a message.
              auto* guide = root.getChildByName ("GUIDE");
              guide->getChildElement (0)->setAttribute ("channel", 0);
              guide->getChildElement (1)->setAttribute ("channel", 17);
              guide->getChildElement (2)->setAttribute ("velocity", 500);
              guide->getChildElement (2)->setAttribute ("pass", -9);
              // Copied after the velocity and pass were set, so the copy differs from the message
              // that stays only in its note number of 128. The parent takes ownership of the
              // element when it is prepended.
              auto* extra = new juce::XmlElement (*guide->getChildElement (2));
              extra->setAttribute ("note", 128);
              guide->prependChildElement (extra);
              auto* typed = new juce::XmlElement (*guide->getChildElement (1));
              typed->setAttribute ("type", 3);
              guide->prependChildElement (typed);
          },
          [] (ArchiveRig& r)
          {
              const auto guide = r.midiGuide();
              // An assertion, since the lines below read the first message.
              ASSERT_EQ (guide.messages.size(), 1u);
              EXPECT_EQ (guide.messages[0].velocity, 500);
              EXPECT_EQ (guide.messages[0].pass, -9);
          } },
        { "coverage ending where it starts", [] (auto& root, auto&) { root.getChildByName ("GUIDE")->getChildElement (3)->setAttribute ("end", 0.0); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.midiGuide().coverage.size(), 1u); } },
        { "an editor size beyond its limits", [] (auto& root, auto&) { root.setAttribute ("editorWidth", 5000); root.setAttribute ("editorHeight", 100); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.host.document().getStoredEditorSize(), std::make_pair (2400, 720)); } },
        { "an editor size of 0", [] (auto& root, auto&) { root.setAttribute ("editorHeight", 0); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.host.document().getStoredEditorSize(), std::make_pair (0, 0)); } },
        { "no guides", [] (auto& root, auto&) { root.deleteAllChildElementsWithTagName ("GUIDE"); root.deleteAllChildElementsWithTagName ("SIDECHAIN_GUIDE"); },
          [] (ArchiveRig& r) { EXPECT_EQ (r.midiGuide().messages.size(), 1u) << "a missing guide leaves the document's"; } },
    };

    for (const auto& c : cases)
    {
        // Parsed anew for each case, so changes do not add up from one case to the next.
        auto tree = treeOf (stored);
        c.change (*tree, *tree->getChildByAttribute ("id", "A"));

        ArchiveRig rig;
        {
            const std::lock_guard lock (rig.body().engineMutex);
            // A message that is not in the archive. It must still be there when the archive holds
            // no guide; in the other cases the archived guide takes its place.
            rig.body().midiGuide.messages = { message (9.0, 0, 1, 70) };
        }

        ASSERT_TRUE (rig.host.restore (archiveOf (*tree))) << c.what;
        // Names the case in each failure the check reports, since the checks themselves do not
        // know which case they belong to.
        SCOPED_TRACE (c.what);
        c.check (rig);
    }
}

// A filter maps archived ids to objects of the current document. Records move to the mapped
// modification, and whatever names a modification, such as a record's guide or a guide's scope,
// has to follow the same mapping.
TEST_F (ArchiveTest, AFilterMapsArchivedModificationsAndSourcesAndRepointsGuides)
{
    ArchiveRig source;
    source.fill();
    {
        const std::lock_guard lock (source.body().engineMutex);
        // Now A and C name each other as guides, so the restore has to translate one reference
        // that changes, A to B, and one that stays, C to C.
        source.body().modifications["C"].record.guide = "A";
        source.body().modifications["C"].record.sourceID = "src2";
    }
    const auto archive = source.host.store();

    ArchiveRig rig;
    {
        const std::lock_guard lock (rig.body().engineMutex);
        // Both records are in the document before the restore, which shows that existing
        // references are translated too and not only the archived ones.
        rig.body().modifications["D-extra"].record.guide = "A";   // a record the archive does not hold
        rig.body().modifications["A"].record.guide = "Q";    // a guide the filter does not know
    }

    // The archive's A goes to the document's B, its C to the document's C with the source src.
    Prototype::RestoreFilter filter;
    // The source src is left out of the sources on purpose. Record A then takes the own source of
    // B, which is also src, so the comparison below still finds the same source id.
    filter.modifications = { { "A", rig.b }, { "C", rig.c } };
    filter.sources = { { "src2", &rig.c->getAudioSource() } };
    ASSERT_TRUE (rig.host.restore (archive, &filter));

    expectSameRecord (rig.record ("B"), [&] { auto r = source.record ("A"); r.guide = "C"; return r; }(), "A as B");
    EXPECT_EQ (rig.record ("C").guide, "B") << "a guide that was A now names B";
    EXPECT_EQ (rig.record ("C").sourceID, "src2");
    EXPECT_EQ (rig.record ("D-extra").guide, "B");
    EXPECT_EQ (rig.record ("A").guide, "") << "a guide the filter maps to nothing is cleared";
    EXPECT_FALSE (rig.hasRecord ("Z-orphan")) << "a record the filter does not map is skipped";
    EXPECT_EQ (rig.midiGuide().scope, "B");
    EXPECT_EQ (rig.sidechainGuide().scope, "C");

    // A source the filter does not map becomes the current modification's own source.
    ArchiveRig other;
    Prototype::RestoreFilter withoutSources;
    // C plays src2, while the archived A was stored with src. With no source mapped, the restored
    // record must name src2, and its fingerprint is kept as archived.
    withoutSources.modifications = { { "A", other.c } };
    ASSERT_TRUE (other.host.restore (archive, &withoutSources));
    EXPECT_EQ (other.record ("C").sourceID, "src2");
    EXPECT_EQ (other.record ("C").fingerprint, "abc123");

    // Without document data neither guides nor the size are restored.
    ArchiveRig records;
    Prototype::RestoreFilter recordsOnly;
    recordsOnly.modifications = { { "A", records.a } };
    // Keeps the guides and the editor size out of the restore while the mapped record still
    // arrives with its three notes. A size of 0 by 0 is what a document without a stored size
    // reports.
    recordsOnly.documentData = false;
    ASSERT_TRUE (records.host.restore (archive, &recordsOnly));
    EXPECT_EQ (records.record ("A").notes.size(), 3u);
    EXPECT_TRUE (records.midiGuide().messages.empty());
    EXPECT_EQ (records.host.document().getStoredEditorSize(), std::make_pair (0, 0));
}

// Checks both halves of the store filter: the list picks the records, and the flag decides about
// the editor size and the guides.
TEST_F (ArchiveTest, AStoreFilterChoosesTheRecordsAndWhetherTheDocumentsDataGoesAlong)
{
    ArchiveRig rig;
    rig.fill();

    Prototype::StoreFilter filter;
    filter.modifications = { rig.a, rig.c };
    filter.documentData = false;
    const auto tree = treeOf (rig.host.store (&filter));
    ASSERT_NE (tree, nullptr);
    // The editor width and height are attributes of the root, so their absence shows in the count.
    EXPECT_EQ (tree->getNumAttributes(), 1) << "only the version";
    ASSERT_EQ (tree->getNumChildElements(), 2);
    EXPECT_EQ (tree->getChildElement (0)->getStringAttribute ("id"), "A");
    EXPECT_EQ (tree->getChildElement (1)->getStringAttribute ("id"), "C");

    filter.documentData = true;
    const auto withData = treeOf (rig.host.store (&filter));
    // The two chosen records plus the two guides.
    EXPECT_EQ (withData->getNumChildElements(), 4);
    EXPECT_EQ (withData->getIntAttribute ("editorWidth"), 1800);
}

// Restores the same archive twice, because ids that were handed out anew, or a counter that moved
// on with each restore, would only show after the second time.
TEST_F (ArchiveTest, RestoringTwiceKeepsNoteAndAnchorIdsAndTheCounterAboveThem)
{
    ArchiveRig source;
    source.fill();
    {
        const std::lock_guard lock (source.body().engineMutex);
        // An anchor with a boundary id, which the counter has to ignore. Were it counted like the
        // others, the next id would not follow on from 5000004.
        source.body().modifications["A"].record.anchors.push_back (anchor (firstBoundaryAnchorId, 0.0, 0.0, false, notANumber));
    }
    const auto archive = source.host.store();

    ArchiveRig rig;
    ASSERT_TRUE (rig.host.restore (archive));
    ASSERT_TRUE (rig.host.restore (archive));
    const auto record = rig.record ("A");
    EXPECT_EQ (record.notes[0].id, 5000000);
    EXPECT_EQ (record.anchors[1].id, 5000004);

    {
        const std::lock_guard lock (rig.body().engineMutex);
        EXPECT_EQ (rig.body().nextElementId, 5000005) << "above every restored id, the boundary anchors' aside";
    }

    // A new note drawn afterwards gets an id of its own.
    EXPECT_TRUE (rig.host.engine().splitNote ((uint64_t) reinterpret_cast<uintptr_t> (rig.a->getPlaybackRegions().front()), 5000000, 0.2));
    EXPECT_EQ (rig.record ("A").notes[1].id, 5000005);
}

// The return value must say whether the archive was accepted, and a refusal must come before
// anything in the document has changed.
TEST_F (ArchiveTest, ARestoreTellsTheTruthAndAFailedOneLeavesTheDocumentAsItWas)
{
    ArchiveRig source;
    source.fill();
    const auto archive = source.host.store();
    // The replacements below look for the version with its closing quote, so they hit the root's
    // attribute and leave the 1.0 of the XML declaration alone.
    const auto text = treeOf (archive)->toString();

    struct Case { const char* what; juce::MemoryBlock data; bool restores; };
    // The depth cases count from the root: the root is level 1 and a modification level 2, so 14
    // nested elements inside it reach level 16, which is accepted, and 15 reach 17, which is not.
    // The case without its end loses just the terminating zero. Version 1 with nothing after the
    // number is accepted as an empty archive.
    const Case cases[] {
        { "a foreign root", archiveOf (2, text.replace ("CHRONOTONE_DOCUMENT", "OTHER_DOCUMENT")), false },
        { "tree version 2", archiveOf (2, text.replace ("version=\"1\"", "version=\"2\"")), false },
        { "no tree version", archiveOf (2, text.replace ("version=\"1\"", "")), false },
        { "stream version 0", archiveOf (0, text), false },
        { "stream version 3", archiveOf (3, text), false },
        { "the empty archive of version 1", [] { juce::MemoryOutputStream s; s.writeInt (1); return s.getMemoryBlock(); }(), true },
        { "16 levels", archiveOf (2, text.replace ("<NOTE ", juce::String::repeatedString ("<x>", 14) + juce::String::repeatedString ("</x>", 14) + "<NOTE ")), true },
        { "17 levels", archiveOf (2, text.replace ("<NOTE ", juce::String::repeatedString ("<x>", 15) + juce::String::repeatedString ("</x>", 15) + "<NOTE ")), false },
        { "a million levels", archiveOf (2, text.replace ("<GUIDE", juce::String::repeatedString ("<x>", 1000000) + "<GUIDE")), false },
        { "text without its end", [&] { auto b = archive; b.setSize (b.getSize() - 1); return b; }(), false },
        { "a document type", archiveOf (2, "<!DOCTYPE CHRONOTONE_DOCUMENT>" + text.fromFirstOccurrenceOf ("?>", false, false)), false },
    };

    for (const auto& c : cases)
    {
        ArchiveRig rig;
        {
            const std::lock_guard lock (rig.body().engineMutex);
            // Gives the document content of its own that differs from the archive, so a partial
            // restore would show in the comparison below.
            rig.body().modifications["B"].record.notes = { note (1, 0.0, 0.5) };
            rig.body().midiGuide.messages = { message (9.0, 0, 1, 70) };
        }
        const auto before = rig.host.store();

        EXPECT_EQ (rig.host.restore (c.data), c.restores) << c.what;

        // The empty archive belongs here although its restore reports success: it brings no data
        // and must not clear what is there.
        if (! c.restores || juce::String (c.what).startsWith ("the empty"))
            EXPECT_EQ (rig.host.store(), before) << c.what << ": the document is as it was";
    }
}

// Offers one element more than each limit allows, then expects exactly the limit to remain.
TEST_F (ArchiveTest, AReaderKeepsItsLimitsOfNotesAnchorsMessagesAndCoverage)
{
    ArchiveRig rig;
    juce::ValueTree tree (archiveRootType);
    tree.setProperty ("version", 1, nullptr);
    juce::ValueTree modification ("MODIFICATION");
    modification.setProperty ("id", "A", nullptr);

    // Runs to 100001 for a limit of 100000. Each note lasts 0.005 seconds and starts 0.01 after
    // the one before, so none overlap or are dropped for their times. Attributes left out here,
    // such as the offset, take their defaults.
    for (int i = 0; i < 100001; ++i)
    {
        juce::ValueTree n ("NOTE");
        n.setProperty ("id", i, nullptr);
        n.setProperty ("start", i * 0.01, nullptr);
        n.setProperty ("end", i * 0.01 + 0.005, nullptr);
        n.setProperty ("centre", 60, nullptr);
        modification.appendChild (n, nullptr);

        juce::ValueTree a ("ANCHOR");
        // Starts at 200000, above the highest note id of 100000, so notes and anchors do not share
        // ids.
        a.setProperty ("id", 200000 + i, nullptr);
        a.setProperty ("source", i * 0.01, nullptr);
        a.setProperty ("modified", i * 0.01, nullptr);
        modification.appendChild (a, nullptr);
    }

    tree.appendChild (modification, nullptr);
    juce::ValueTree guide ("GUIDE");

    for (int i = 0; i < (int) GuideRecord::maxMessages + 1; ++i)
    {
        juce::ValueTree m ("MESSAGE");
        m.setProperty ("seconds", i * 0.001, nullptr);
        m.setProperty ("channel", 1, nullptr);
        m.setProperty ("note", 60, nullptr);
        m.setProperty ("type", i % 2, nullptr);
        guide.appendChild (m, nullptr);
    }

    // Each interval is 0.001 seconds long and the next starts 0.009 after it ends, so they neither
    // touch nor overlap.
    for (int i = 0; i < (int) GuideRecord::maxCoverage + 1; ++i)
    {
        juce::ValueTree interval ("COVERAGE");
        interval.setProperty ("start", i * 0.01, nullptr);
        interval.setProperty ("end", i * 0.01 + 0.001, nullptr);
        guide.appendChild (interval, nullptr);
    }

    tree.appendChild (guide, nullptr);
    // Hands the tree straight to the engine, without the stream and the XML text in between. The
    // null pointer means that no filter applies.
    rig.host.engine().restoreArchive (tree, nullptr);

    const auto record = rig.record ("A");
    EXPECT_EQ (record.notes.size(), 100000u);
    EXPECT_EQ (record.anchors.size(), 100000u);
    // Ids equal the loop index, so a last id of 99999 shows that the surplus note at the end was
    // dropped and not one from the start.
    EXPECT_EQ (record.notes.back().id, 99999) << "the first ones are kept";
    EXPECT_EQ (rig.midiGuide().messages.size(), GuideRecord::maxMessages);
    EXPECT_EQ (rig.midiGuide().coverage.size(), GuideRecord::maxCoverage);
}

// The scan runs over the raw text and has to agree with the parser on what counts as a level, so
// that a text can be refused for its depth without building its tree.
TEST_F (ArchiveTest, TheNestingScanCountsWhatTheParserWouldBuild)
{
    // The depth is the exact one: the scan must accept it as the limit and refuse one less. For a
    // text of depth 2 that means yes at 2 and no at 1.
    struct Case { const char* text; int depth; };
    // Tags inside comments, CDATA sections and processing instructions are not elements, so the
    // fourth text has depth 2 however many tags it shows.
    const Case cases[] {
        { "<a/>", 1 },
        { "<a><b/><b></b></a>", 2 },
        { "<?xml version=\"1.0\"?><a x='1' y = \"2\"><b><c/></b></a>", 3 },
        { "<a><!-- <b><c><d> --><![CDATA[<b><c>]]><?pi <b><c> ?><b/></a>", 2 },
        { "<a></a><b><c><d/></c></b>", 1 },   // the parser stops after the root
    };

    for (const auto& c : cases)
    {
        const auto size = std::strlen (c.text);
        EXPECT_TRUE (StoredText::nestingWithin (c.text, size, c.depth)) << c.text;
        EXPECT_FALSE (StoredText::nestingWithin (c.text, size, c.depth - 1)) << c.text;
    }

    // None of these is deeper than the limit of 16, so each is refused for its form: attributes
    // without quotes, value or proper name, a bracket inside a value, an unknown or empty entity,
    // a document type, an open comment, value or tag, and names that begin with a space or a
    // non-ASCII character.
    for (const auto* refused : { "<a x=1/>", "<a x/>", "<a \"x\"=\"1\"/>", "<a x=\"<b>\"/>", "<a x=\"&foo;\"/>", "<a>&#;</a>", "<a><!DOCTYPE b></a>",
                                 "<a><!-- open</a>", "<a x=\"open/>", "<a <b>", "< a/>", "<\xc3\xa9/>" })
        EXPECT_FALSE (StoredText::nestingWithin (refused, std::strlen (refused), 16)) << refused;
}

//==============================================================================
TEST_F (ArchiveTest, DamagedArchivesNeverBreakTheDocumentAndAFailedRestoreChangesNothing)
{
    ArchiveRig source;
    source.fill();
    const auto archive = source.host.store();
    const auto text = treeOf (archive)->toString();
    // The fixed seed gives the same sequence of changes in each run, so a failure can be repeated.
    juce::Random random (99);

    struct Mutation { juce::String kind; juce::MemoryBlock data; };
    std::vector<Mutation> mutations;

    for (int i = 0; i < 40; ++i)
    {
        auto cut = archive;
        // The new size is at least one byte short of the full one, so at minimum the text's
        // terminating zero is gone. It can also be 0, which leaves an empty block.
        cut.setSize ((size_t) random.nextInt ((int) archive.getSize()));
        mutations.push_back ({ "truncated", cut });

        auto flipped = archive;

        // Flips one to six bits: a draw of 0 starts the counter at 1 and the loop runs once. The
        // version bytes at the front can be hit as well as the text.
        for (int bits = 1 + random.nextInt (6); --bits >= 0;)
        {
            const auto at = (size_t) random.nextInt ((int) flipped.getSize());
            static_cast<uint8_t*> (flipped.getData())[at] ^= (uint8_t) (1 << random.nextInt (8));
        }

        mutations.push_back ({ "bit flips", flipped });

        const juce::StringArray values { "nan", "inf", "-inf", "1e308", "-1e308", "9223372036854775808", "", "abc", "0x10", "1,5", "-0", "2.5" };
        auto changed = text;
        // Searches from a random position for the next attribute value, so start="0.1" may become
        // start="nan". If no value follows that position the text stays as it is and still goes in
        // as a valid archive.
        const auto quote = changed.indexOf (random.nextInt (changed.length()), "=\"");

        if (quote > 0)
            changed = changed.substring (0, quote + 2) + values[random.nextInt (values.size())] + changed.substring (changed.indexOf (quote + 2, "\""));

        mutations.push_back ({ "wrong type", archiveOf (2, changed) });
    }

    // A note has no children and closes itself, so the first closing mark after its tag ends the
    // element, and the 2 takes that mark in. The same holds for the message.
    const auto firstNote = text.substring (text.indexOf ("<NOTE"), text.indexOf (text.indexOf ("<NOTE"), "/>") + 2);
    const auto firstMessage = text.substring (text.indexOf ("<MESSAGE"), text.indexOf (text.indexOf ("<MESSAGE"), "/>") + 2);
    // With 100100 copies the record goes past the limit of 100000 notes, which the loop below
    // checks on whatever is restored.
    mutations.push_back ({ "huge counts", archiveOf (2, text.replaceFirstOccurrenceOf ("<NOTE ", juce::String::repeatedString (firstNote, 100100) + "<NOTE ")
                                                        .replaceFirstOccurrenceOf ("<MESSAGE ", juce::String::repeatedString (firstMessage, 1000) + "<MESSAGE ")) });
    // The 50000 extra tags are never closed. The tag of the sidechain guide is not touched,
    // because its name does not follow the bracket directly.
    mutations.push_back ({ "deep nesting", archiveOf (2, text.replace ("<GUIDE", juce::String::repeatedString ("<GUIDE>", 50000) + "<GUIDE")) });
    mutations.push_back ({ "foreign root", archiveOf (2, text.replace ("CHRONOTONE_DOCUMENT", "VelmoraState")) });
    // The declaration is cut off first, since it may only stand at the start of a text. What
    // remains is a complete document as the child of another root.
    mutations.push_back ({ "nested root", archiveOf (2, "<CHRONOTONE_DOCUMENT version=\"1\">" + text.fromFirstOccurrenceOf ("?>", false, false) + "</CHRONOTONE_DOCUMENT>") });
    // Puts a modification where none belongs, below a message that has no attributes of its own.
    mutations.push_back ({ "children of a message", archiveOf (2, text.replace ("<COVERAGE ", "<MESSAGE><MODIFICATION id=\"A\"/></MESSAGE><COVERAGE ")) });

    // The valid versions are part of the range: stream version 2 and tree version 1 leave the
    // archive as it was, so the run includes restores that must succeed.
    for (int version = 0; version <= 3; ++version)
    {
        mutations.push_back ({ "stream version " + juce::String (version), archiveOf (version, text) });
        mutations.push_back ({ "tree version " + juce::String (version), archiveOf (2, text.replace ("version=\"1\"", "version=\"" + juce::String (version) + "\"")) });
    }

    int restored = 0, refused = 0;

    for (const auto& mutation : mutations)
    {
        ArchiveRig rig;
        {
            const std::lock_guard lock (rig.body().engineMutex);
            rig.body().modifications["B"].record.notes = { note (1, 0.0, 0.5) };
        }
        const auto before = rig.host.store();

        if (rig.host.restore (mutation.data))
        {
            ++restored;

            // Whatever came in is usable: records and guides within their checks.
            const std::lock_guard lock (rig.body().engineMutex);

            for (const auto& [id, modification] : rig.body().modifications)
            {
                // An assertion ends the whole test at the first bad record, and with it the
                // remaining mutations.
                ASSERT_LE (modification.record.notes.size(), ArchiveLimits::notesPerModification);

                for (const auto& n : modification.record.notes)
                    ASSERT_TRUE (std::isfinite (n.start) && n.start < n.end && std::abs (n.offset) <= 3600.0 && std::isfinite (n.confidence)) << mutation.kind;

                for (int row = 0; row < numRegionSettings; ++row)
                    ASSERT_TRUE (modification.record.settings[row] >= regionSettingRows[(size_t) row].minimum
                                 && modification.record.settings[row] <= regionSettingRows[(size_t) row].maximum) << mutation.kind;
            }

            for (const auto& m : rig.body().midiGuide.messages)
                ASSERT_TRUE (std::isfinite (m.seconds) && m.channel >= 1 && m.channel <= 16 && m.type >= 0 && m.type <= 2) << mutation.kind;
        }
        else
        {
            ++refused;
            EXPECT_EQ (rig.host.store(), before) << mutation.kind << ": a failed restore changes nothing";
        }

        // Asked after refused restores too, so work left pending by either outcome shows up here,
        // before the rig is destroyed.
        ASSERT_TRUE (rig.host.settle()) << mutation.kind;
    }

    std::cout << "damaged archives: " << mutations.size() << " (truncations, bit flips, wrong types, huge counts, deep nesting, foreign roots, "
              << "versions 0 to 3): " << restored << " restored, " << refused << " refused, none broke the document" << std::endl;
    // Guards the test itself. If all archives were refused, the checks on restored values would
    // never have run, and if all were accepted, neither would the comparison after a failure.
    EXPECT_GT (restored, 0);
    EXPECT_GT (refused, 0);
}
