/*
 * Saves a processor's host state, edits or damages the resulting JSON document, loads it back and
 * checks what the processor then reports. Most checks compare three things taken around a load:
 * the parameter values, the status text and, for refused documents, whether a rig is left pending
 * for the audio thread. Loads and cabinet requests can leave work to background jobs, so
 * waitForJobs has to come before reading a result that depends on them. The audio side picks up a
 * new rig only when a block is run. Refusal tests first move a parameter away from the saved
 * document, because otherwise a wrongly accepted load would leave the same values and go
 * unnoticed.
 */
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Tubevane;

using TubevaneTest::ProcessorRig;
using TubevaneTest::copyOf;

TEST (TubevaneState, TheHostStateRoundTripsValuesSizeAndPage)
{
    ProcessorRig source;
    auto& p = *source.processor;

    // Each normalised value lands well away from its default: 0.3 becomes 0.8, while 0.5 or more
    // becomes 0.2. A target that ignored the state would keep its defaults and fail the comparison
    // below.
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 0.8f : 0.2f);

    // These also differ from what a fresh processor saves (1800, 1100 and tab 1), so a match in
    // the target can only come from the state.
    p.editorWidth = 1917;
    p.editorHeight = 1003;
    p.selectedTab = 2;
    const auto saved = source.save();

    ProcessorRig target;
    // JUCE takes the size as an int, hence the cast. The status text checked below reports a
    // finished cabinet, so the jobs must be done before anything is read.
    target.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    target.processor->waitForJobs();
    EXPECT_EQ (target.values(), source.values());
    EXPECT_EQ (target.processor->editorWidth.load(), 1917);
    EXPECT_EQ (target.processor->editorHeight.load(), 1003);
    EXPECT_EQ (target.processor->selectedTab.load(), 2);
    EXPECT_EQ (target.processor->getPresetName (false), "Initial rig");
    EXPECT_EQ (target.processor->getPresetName (true), "From rig");
    EXPECT_EQ (target.processor->getStatusText(), "IR ready: Petrol singing lead.wav");

    // Saving the restored instance gives the same bytes.
    EXPECT_EQ (target.save(), saved);

    // The restored values reach the audio thread as one rig; the bypass, set after the rig, one
    // block later.
    target.run (64);
    // Builds the expected first block: everything as restored, but with the bypass still at 0, the
    // value it had before the load. Only the second block may match the full snapshot.
    auto adopted = target.processor->readRigSnapshot();
    adopted[Row::bypass] = 0.0f;
    EXPECT_EQ (target.processor->getLastSnapshot(), adopted);
    target.run (64);
    EXPECT_EQ (target.processor->getLastSnapshot(), target.processor->readRigSnapshot());
}

TEST (TubevaneState, TheDocumentHoldsItsKeysInOrderAndEveryRow)
{
    ProcessorRig rig;
    const auto document = rig.saveDocument();
    auto* object = document.getDynamicObject();
    // Stops the test here on failure, since the loop below dereferences the pointer.
    ASSERT_NE (object, nullptr);

    // JUCE objects keep their properties in insertion order, so one joined string checks the set
    // of keys and their order together. An added, lost or moved key fails the comparison.
    juce::StringArray keys;

    for (const auto& property : object->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys.joinIntoString (","), "schema,model,scope,name,values,irSource,ir,irName,irHash,width,height,tab");
    EXPECT_EQ ((int) document["schema"], 1);
    EXPECT_EQ ((int) document["model"], 6);
    EXPECT_EQ (document["scope"].toString(), "rig");
    EXPECT_EQ (document["name"].toString(), "Initial rig");
    EXPECT_EQ ((int) document["width"], 1800);
    EXPECT_EQ ((int) document["height"], 1100);
    EXPECT_EQ ((int) document["tab"], 1);

    const auto values = document["values"];
    ASSERT_TRUE (values.isObject());
    EXPECT_EQ (values.getDynamicObject()->getProperties().size(), (int) numParameters);
    // The number comes back from JSON as a double. Narrowing it to float first makes it comparable
    // with 5.4f, which is not the same number as the double 5.4.
    EXPECT_EQ ((float) (double) values["preDrive"], 5.4f);
    EXPECT_EQ ((double) values["bypass"], 0.0);

    // Amp presets hold the 26 amplifier rows, rig files every row but the bypass.
    const auto amp = RigDocument::build (defaultRigSnapshot(), RigDocument::Scope::amp, "x");
    EXPECT_EQ (amp["values"].getDynamicObject()->getProperties().size(), 26);
    // The editor size belongs to the host state; loading an amp preset must not bring one along.
    EXPECT_FALSE (amp.hasProperty ("width"));
    const auto rigFile = RigDocument::build (defaultRigSnapshot(), RigDocument::Scope::rig, "x");
    EXPECT_EQ (rigFile["values"].getDynamicObject()->getProperties().size(), 57);
    EXPECT_FALSE (rigFile["values"].hasProperty ("bypass"));
}

// Every case takes an intact document, breaks one thing in it and expects a refusal with a
// definite message. Faults in the document's frame share one general text, while a bad row is
// reported under its parameter's display name.
TEST (TubevaneState, DocumentsThatFailACheckChangeNothingAndSaySo)
{
    ProcessorRig rig;
    const auto original = rig.saveDocument();
    const auto corrupt = juce::String ("Unsupported or corrupt preset/state. Previous rig retained.");

    using Edit = std::function<void (juce::var&)>;
    // The edits are closures that hold their key and value by copy, so the table below can store
    // them and run them later. setValue and removeValue work inside the "values" object, setKey
    // and removeKey at the top level. The var returned by d["values"] refers to the same shared
    // object, so changing it changes the document.
    const auto setValue = [] (const char* id, juce::var v) { return Edit ([id, v] (juce::var& d) { d["values"].getDynamicObject()->setProperty (id, v); }); };
    const auto removeValue = [] (const char* id) { return Edit ([id] (juce::var& d) { d["values"].getDynamicObject()->removeProperty (id); }); };
    const auto setKey = [] (const char* key, juce::var v) { return Edit ([key, v] (juce::var& d) { d.getDynamicObject()->setProperty (key, v); }); };
    const auto removeKey = [] (const char* key) { return Edit ([key] (juce::var& d) { d.getDynamicObject()->removeProperty (key); }); };

    struct Case
    {
        const char* what;
        Edit edit;
        juce::String status;
    };

    // The numbers sit close to the limits: model 6 is what a save writes, so 7 is just above and 0
    // just below the accepted range, and 2.5 is not whole. For rows, the type counts as well as
    // the range: the text "3" and the boolean true are refused although both could be converted to
    // numbers. 1.0e300 does not even fit in a float.
    const Case cases[] = {
        { "schema 2", setKey ("schema", 2), corrupt },
        { "schema as text", setKey ("schema", "1"), corrupt },
        { "no schema", removeKey ("schema"), corrupt },
        { "model 0", setKey ("model", 0), corrupt },
        { "model 7", setKey ("model", 7), corrupt },
        { "model 2.5", setKey ("model", 2.5), corrupt },
        { "scope amp", setKey ("scope", "amp"), corrupt },
        { "values not an object", setKey ("values", juce::var (juce::Array<juce::var> { 1, 2 })), corrupt },
        { "topology 2.5", setValue ("topology", 2.5), "Invalid value for Topology. Previous rig retained." },
        { "preDrive 10.01", setValue ("preDrive", 10.01), "Invalid value for Preamp Drive. Previous rig retained." },
        { "bypass true", setValue ("bypass", true), "Invalid value for Global Bypass. Previous rig retained." },
        { "input as text", setValue ("input", "3"), "Invalid value for Input (dB). Previous rig retained." },
        { "input missing", removeValue ("input"), "Invalid value for Input (dB). Previous rig retained." },
        { "gate row missing in model 6", removeValue ("gateThreshold"), "Invalid value for Gate Threshold (dBFS). Previous rig retained." },
        { "highCut huge", setValue ("highCut", 1.0e300), "Invalid value for High Cut (Hz). Previous rig retained." },
    };

    // Move a value first so that a load that wrongly went through would show.
    rig.processor->setParameterFromTable (Row::input, 7.0f);
    // Taken after the move, so it holds input at 7 while the documents still hold the earlier
    // value.
    const auto before = rig.values();

    for (const auto& c : cases)
    {
        // Assigning a juce::var shares its object instead of duplicating it. Editing a plain copy
        // would change the original too, and each fault would carry over into the following cases.
        auto document = copyOf (original);
        c.edit (document);
        rig.load (document);
        EXPECT_EQ (rig.processor->getStatusText(), c.status) << c.what;
        EXPECT_EQ (rig.values(), before) << c.what;
        // A refused document must not leave a rig waiting either, or the next audio block would
        // adopt it although the parameters look untouched.
        EXPECT_EQ (rig.processor->pendingRig.peek(), nullptr) << c.what;
    }

    // In order: valid JSON with an array at the root, no JSON at all, an object that is cut off,
    // and valid JSON that is only a string. A root that is not an object is refused just like a
    // syntax error.
    const auto texts = { juce::String ("[1, 2]"), juce::String ("not json"), juce::String ("{\"schema\": 1"), juce::String ("\"text\"") };

    for (const auto& t : texts)
    {
        // All four texts expect the same message, so the status is emptied first to prove that
        // this load wrote it.
        rig.processor->setStatusText ({});
        rig.load (t);
        EXPECT_EQ (rig.processor->getStatusText(), corrupt) << t;
        EXPECT_EQ (rig.values(), before) << t;
    }

    // The bytes 0xff and 0xfe never occur in UTF-8. They go straight to setStateInformation as raw
    // memory, and as an array without a terminator, so sizeof gives exactly the six bytes.
    const char invalidUtf8[] = { '{', '"', (char) 0xff, (char) 0xfe, '"', '}' };
    rig.processor->setStateInformation (invalidUtf8, (int) sizeof (invalidUtf8));
    EXPECT_EQ (rig.processor->getStatusText(), corrupt);

    // Size 0 is refused with a null pointer and with a real one, so the decision rests on the size
    // and not on the pointer.
    rig.processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (rig.processor->getStatusText(), "Invalid state size; previous rig retained.");
    rig.processor->setStateInformation ("{}", 0);
    EXPECT_EQ (rig.processor->getStatusText(), "Invalid state size; previous rig retained.");

    // One byte more than 13 MiB (13 x 1,048,576 = 13,631,488). The block is all zeros, which is no
    // JSON either, so getting the size message shows that the size is judged before the content.
    juce::MemoryBlock huge (13631489, true);
    rig.processor->setStateInformation (huge.getData(), (int) huge.getSize());
    EXPECT_EQ (rig.processor->getStatusText(), "Invalid state size; previous rig retained.");
    EXPECT_EQ (rig.values(), before);
}

TEST (TubevaneState, NestingDeeperThan32LevelsIsRefusedBeforeParsing)
{
    // nested (3) gives "[[[]]]", so the argument is the exact depth.
    const auto nested = [] (int depth) {
        juce::String s;
        for (int i = 0; i < depth; ++i)
            s << "[";
        for (int i = 0; i < depth; ++i)
            s << "]";
        return s;
    };

    // The limit is inclusive: 32 levels pass and 33 do not. The temporary string lives until the
    // whole expression ends, so its raw pointer stays valid during the call, and length() equals
    // the byte count because brackets are ASCII.
    EXPECT_FALSE (RigDocument::nestsDeeperThan (nested (32).toRawUTF8(), (size_t) nested (32).length(), 32));
    EXPECT_TRUE (RigDocument::nestsDeeperThan (nested (33).toRawUTF8(), (size_t) nested (33).length(), 32));

    // Brackets inside strings, escaped quotes included, do not count.
    const juce::String quoted = "{\"a\": \"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\\"[[[[[[[[[[\"}";
    EXPECT_FALSE (RigDocument::nestsDeeperThan (quoted.toRawUTF8(), (size_t) quoted.getNumBytesAsUTF8(), 32));

    // A valid state with an extra key nested 31 deep still loads; 40 deep it is refused.
    ProcessorRig rig;
    const auto saved = rig.save().toString();
    // The first brace in the saved text opens the root object, so the extra key becomes its first
    // member. The root counts as a level too: 31 brackets make 32 in all and still load, while 40
    // make 41.
    const auto withExtra = [&] (int depth) { return saved.replaceFirstOccurrenceOf ("{", "{\n  \"extra\": " + nested (depth) + ","); };

    // The saved document holds low at 5. Moving it to 2 before each load tells the outcomes apart:
    // 5 afterwards means loaded, 2 means refused.
    rig.processor->setParameterFromTable (Row::low, 2.0f);
    rig.load (withExtra (31));
    EXPECT_EQ (rig.processor->readRigSnapshot()[Row::low], 5.0f);

    rig.processor->setParameterFromTable (Row::low, 2.0f);
    rig.load (withExtra (40));
    EXPECT_EQ (rig.processor->getStatusText(), "Unsupported or corrupt preset/state. Previous rig retained.");
    EXPECT_EQ (rig.processor->readRigSnapshot()[Row::low], 2.0f);

    // Far deeper than any recursive parser's stack would take.
    const auto deep = nested (200000);
    rig.load (deep);
    EXPECT_EQ (rig.processor->getStatusText(), "Unsupported or corrupt preset/state. Previous rig retained.");
}

// The counterpart of the refusal tests: faults in these keys do not reject the document. A number
// out of range is clamped, a missing or unusable one takes its default, and a long name is cut.
TEST (TubevaneState, LenientKeysLoadWithinTheirLimits)
{
    ProcessorRig rig;
    const auto original = rig.saveDocument();

    // Gate rows may be missing from a model-1 document: they take their defaults.
    {
        // Set away from the default of -60, so the check shows that a missing row is reset and
        // does not keep its current value.
        rig.processor->setParameterFromTable (Row::gateThreshold, -30.0f);
        auto document = copyOf (original);
        document.getDynamicObject()->setProperty ("model", 1);
        document["values"].getDynamicObject()->removeProperty ("gateThreshold");
        document["values"].getDynamicObject()->removeProperty ("gateBypass");
        // Stored as an integer, where a save would write a fractional number; both kinds of number
        // are accepted for a row.
        document["values"].getDynamicObject()->setProperty ("preDrive", 10);
        rig.load (document);
        EXPECT_EQ (rig.processor->readRigSnapshot()[Row::gateThreshold], -60.0f);
        EXPECT_EQ (rig.processor->readRigSnapshot()[Row::gateBypass], 1.0f);
        EXPECT_EQ (rig.processor->readRigSnapshot()[Row::preDrive], 10.0f); // 10 is in range; 10.01 is not
    }

    struct Case
    {
        const char* key;
        juce::var value; // void: the key is removed
        int width, height, tab;
    };

    // Only the named key is changed, so the other two expected numbers are those of the original
    // document. Width 5000 stops at 2400, height 100 rises to 760, and the tab is held within 0 to
    // 2. Text is not clamped but replaced by the default, here 1800.
    const Case cases[] = {
        { "width", 5000, 2400, 1100, 1 },
        { "height", 100, 1800, 760, 1 },
        { "tab", -3, 1800, 1100, 0 },
        { "tab", 7, 1800, 1100, 2 },
        { "width", "wide", 1800, 1100, 1 },
    };

    for (const auto& c : cases)
    {
        auto document = copyOf (original);
        document.getDynamicObject()->setProperty (c.key, c.value);
        rig.load (document);
        EXPECT_EQ (rig.processor->editorWidth.load(), c.width) << c.key;
        EXPECT_EQ (rig.processor->editorHeight.load(), c.height) << c.key;
        EXPECT_EQ (rig.processor->selectedTab.load(), c.tab) << c.key;
    }

    {
        // With 2000 in place beforehand, ending at 1800 proves that an absent key restores the
        // default and does not leave the window as it was.
        rig.processor->editorWidth = 2000;
        auto document = copyOf (original);
        for (const auto* key : { "width", "height", "tab" })
            document.getDynamicObject()->removeProperty (key);
        rig.load (document);
        EXPECT_EQ (rig.processor->editorWidth.load(), 1800);
        EXPECT_EQ (rig.processor->editorHeight.load(), 1100);
        EXPECT_EQ (rig.processor->selectedTab.load(), 1);
    }

    {
        auto document = copyOf (original);
        document.getDynamicObject()->setProperty ("name", juce::String::repeatedString ("n", 300));
        rig.load (document);
        EXPECT_EQ (rig.processor->getPresetName (false).length(), 128);
    }
}

TEST (TubevaneState, TheBypassIsRestoredAsOneGesture)
{
    // Records only the index of each gesture as it begins; the remaining callbacks are
    // deliberately empty. It is declared before the rig, so it also outlives it.
    struct Log final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override {}
        std::vector<int> begun;
    } log;

    ProcessorRig rig;
    auto document = rig.saveDocument();
    document["values"].getDynamicObject()->setProperty ("bypass", 1);
    // Changes a second row along with the bypass. If ordinary rows opened gestures too, its index
    // would show up in the log.
    document["values"].getDynamicObject()->setProperty ("low", 8);

    // Listening covers the load alone, so gestures from setting up or tearing down the rig cannot
    // enter the log.
    rig.processor->addListener (&log);
    rig.load (document);
    rig.processor->removeListener (&log);

    EXPECT_EQ (log.begun, std::vector<int> { (int) Row::bypass }); // the rig's own rows change without gestures
    EXPECT_EQ (rig.processor->readRigSnapshot()[Row::bypass], 1.0f);
    EXPECT_EQ (rig.processor->readRigSnapshot()[Row::low], 8.0f);
}

TEST (TubevaneState, TheCabinetTravelsWithTheStateByItsBytesAndHash)
{
    ProcessorRig source;
    const auto file = source.home->temp.write ("cabs/room.wav", TubevaneTest::wavBytes (2, 44100.0, 900, TubevaneTest::decayingNoise (21, 300.0)));
    // The request only queues the load. Without the wait, the document saved below could still
    // describe the previous cabinet.
    source.p().requestLoadIr (file);
    source.p().waitForJobs();
    source.p().editorWidth = 2222;
    source.p().selectedTab = 0;
    const auto document = source.saveDocument();
    EXPECT_EQ (document["irSource"].toString(), file.getFullPathName());
    EXPECT_EQ (document["irName"].toString(), "room.wav");
    EXPECT_EQ (document["irHash"].toString(), source.p().getCurrentIr()->sha256);

    // The file moves away: the project still reloads its cabinet, keeping the path.
    file.deleteFile();
    ProcessorRig target;
    // Taken before the load, because the target may already remember something of its own and the
    // check below is about change, not emptiness.
    const auto rememberedBefore = target.home->remembered();
    target.load (document);
    target.p().waitForJobs();
    // The file is gone by now, so a cabinet here can only come from the bytes embedded in the
    // document. The stored path is kept as information and need not exist.
    ASSERT_NE (target.p().getCurrentIr(), nullptr);
    EXPECT_EQ (target.p().getCurrentIr()->sha256, source.p().getCurrentIr()->sha256);
    EXPECT_EQ (target.p().getCurrentIr()->wavBytes, source.p().getCurrentIr()->wavBytes);
    EXPECT_EQ (target.p().getIrSourceFile(), file);
    EXPECT_EQ (target.p().getStatusText(), "IR ready: room.wav");
    EXPECT_EQ (target.p().editorWidth.load(), 2222);
    EXPECT_EQ (target.p().selectedTab.load(), 0);
    EXPECT_FALSE (target.p().isModified (false));
    EXPECT_EQ (target.home->remembered(), rememberedBefore); // a state's cabinet is never remembered

    // The strict reader of the memory-block text matches JUCE's writer.
    for (const auto size : { 0, 1, 2, 3, 5, 44, 1001 })
    {
        juce::MemoryBlock bytes ((size_t) size);

        // The pattern runs 11, 48, 85 and so on, wrapping at 256. Neighbouring bytes differ, so a
        // shifted or swapped byte shows up in the comparison.
        for (int i = 0; i < size; ++i)
            static_cast<juce::uint8*> (bytes.getData())[i] = (juce::uint8) (i * 37 + 11);

        juce::MemoryBlock back;
        ASSERT_TRUE (RigDocument::decodeBytes (bytes.toBase64Encoding(), back)) << size;
        EXPECT_EQ (back, bytes) << size;
    }
}

TEST (TubevaneState, CabinetKeysThatFailChangeNothingAndSaySo)
{
    ProcessorRig rig;
    auto& p = rig.p();
    const auto original = rig.saveDocument();
    const auto ir = original["ir"].toString();
    // Kept only to compare identity later: the same pointer means that the convolver was not
    // replaced, not even by an equal one.
    const auto* cabinet = p.getCurrentConvolver();

    using Edit = std::function<void (juce::var&)>;
    const auto setKey = [] (const char* key, juce::var v) { return Edit ([key, v] (juce::var& d) { d.getDynamicObject()->setProperty (key, v); }); };
    const auto removeKey = [] (const char* key) { return Edit ([key] (juce::var& d) { d.getDynamicObject()->removeProperty (key); }); };
    // Runs a and then b on the same document. Nesting it chains more than two edits, as the
    // relative path case does.
    const auto both = [] (Edit a, Edit b) { return Edit ([a, b] (juce::var& d) { a (d); b (d); }); };

    // Its matching hash is set along with it, so the hash comparison passes and the refusal has to
    // come from reading the bytes as a WAV.
    juce::MemoryBlock notAWav (300, true);
    const auto hashOf = [] (const juce::MemoryBlock& b) { return juce::SHA256 (b).toHexString(); };

    struct Case
    {
        const char* what;
        Edit edit;
        juce::String status;
    };

    // Several cases remove or adjust neighbouring keys so that only the intended check can fail.
    // The bare relative path drops the bytes, hash and name, since otherwise a missing-bytes
    // message could come first. The text format is a byte count, a dot and the characters:
    // dropping one character breaks the match with the count, while replacing one with an asterisk
    // keeps the length and tests the alphabet alone.
    const Case cases[] = {
        { "bad hash", setKey ("irHash", juce::String::repeatedString ("0", 64)), "Invalid embedded IR/hash. Previous rig retained." },
        { "hash upper case", setKey ("irHash", original["irHash"].toString().toUpperCase()), "Invalid embedded IR/hash. Previous rig retained." },
        { "hash as number", setKey ("irHash", 5), "Invalid embedded IR/hash. Previous rig retained." },
        { "hash without bytes", removeKey ("ir"), "Embedded IR is missing. Previous rig retained." },
        { "name without bytes", both (removeKey ("ir"), removeKey ("irHash")), "Embedded IR is missing. Previous rig retained." },
        { "bytes cut short", setKey ("ir", ir.dropLastCharacters (1)), "Invalid embedded IR. Previous rig retained." },
        { "a character outside the alphabet", setKey ("ir", ir.replaceSection (ir.length() - 3, 1, "*")), "Invalid embedded IR. Previous rig retained." },
        { "a count far beyond the text", setKey ("ir", "2000000000." + ir.fromFirstOccurrenceOf (".", false, false)), "Invalid embedded IR. Previous rig retained." },
        { "a negative count", setKey ("ir", "-5.AAAA"), "Invalid embedded IR. Previous rig retained." },
        { "bytes as number", setKey ("ir", 12), "Invalid embedded IR. Previous rig retained." },
        { "bytes too long", setKey ("ir", juce::String::repeatedString ("A", 12582913)), "Invalid embedded IR. Previous rig retained." },
        { "bytes that are no WAV", both (setKey ("ir", notAWav.toBase64Encoding()), setKey ("irHash", hashOf (notAWav))),
          "Invalid embedded IR/hash. Previous rig retained." },
        { "relative path", both (setKey ("irSource", "cab.wav"), both (removeKey ("ir"), both (removeKey ("irHash"), removeKey ("irName")))),
          "Invalid cabinet path." },
        { "relative path with its bytes", setKey ("irSource", "cab.wav"), "Invalid cabinet path." },
        { "path as number", setKey ("irSource", 42), "Invalid cabinet path." },
        { "amp scope in a host state", setKey ("scope", "amp"), "Unsupported or corrupt preset/state. Previous rig retained." },
    };

    p.setParameterFromTable (Row::low, 3.0f);
    const auto before = rig.values();

    for (const auto& c : cases)
    {
        auto document = copyOf (original);
        c.edit (document);
        // Many neighbouring cases expect the same text, so a message left by the previous case
        // must not pass for this one.
        p.setStatusText ({});
        rig.load (document);
        EXPECT_EQ (p.getStatusText(), c.status) << c.what;
        EXPECT_EQ (rig.values(), before) << c.what;
        EXPECT_EQ (p.pendingRig.peek(), nullptr) << c.what;
        // A new convolver would reach the audio side only when a block runs, so the pointer is
        // compared after one.
        rig.run (64);
        EXPECT_EQ (p.getCurrentConvolver(), cabinet) << c.what; // the previous cabinet keeps playing
    }
}

TEST (TubevaneState, PathsFromDocumentsAreOpenedOnlyWhenLocalAndAbsolute)
{
    ProcessorRig rig;
    auto& p = rig.p();
    const auto original = rig.saveDocument();
    std::vector<juce::File> opened;
    // Records each file the processor tries to open and then reads it as usual. An empty list
    // therefore proves that a path was never touched, which the status text alone could not show.
    p.irFileReader = [&opened] (const juce::File& f, juce::String& e, const TV::StopCheck& s) {
        opened.push_back (f);
        return TV::readIrFile (f, e, s);
    };

    // Also removes irName, so a cabinet name in the status has to come from the path itself.
    const auto withoutBytes = [&] (const juce::String& source) {
        auto d = copyOf (original);
        d.getDynamicObject()->setProperty ("irSource", source);

        for (const auto* key : { "ir", "irHash", "irName" })
            d.getDynamicObject()->removeProperty (key);

        return d;
    };

    // Keeps the embedded bytes and their name, so a path that may not be opened can still end in a
    // loaded cabinet.
    const auto withBytes = [&] (const juce::String& source) {
        auto d = copyOf (original);
        d.getDynamicObject()->setProperty ("irSource", source);
        return d;
    };

    // A missing local file: the values load and the rig is muted.
    const auto gone = rig.home->temp.folder.getChildFile ("gone.wav");
    rig.load (withoutBytes (gone.getFullPathName()));
    EXPECT_EQ (p.getStatusText(), "Missing IR: gone.wav - processed rig muted");
    EXPECT_EQ (opened, std::vector<juce::File> { gone });

    // A path on another machine is never opened: missing without bytes, the bytes with them; a
    // path that is not absolute here is refused, bytes or not.
    for (const auto* network : { "//server/share/cab.wav", "\\\\server\\share\\cab.wav" })
    {
        // JUCE calls a path absolute when it starts with the platform's own separator. On macOS
        // and Linux that is the spelling with slashes, on Windows the one with backslashes, so
        // each platform runs through both outcomes.
        const auto absolute = juce::File::isAbsolutePath (network);
        opened.clear();
        rig.load (withoutBytes (network));
        EXPECT_EQ (p.getStatusText(), absolute ? "Missing IR: cab.wav - processed rig muted" : "Invalid cabinet path.") << network;

        rig.load (withBytes (network));
        EXPECT_EQ (p.getStatusText(), absolute ? "IR ready: Petrol singing lead.wav" : "Invalid cabinet path.") << network;
        EXPECT_TRUE (opened.empty()) << network;
    }

    // So is a path of another system (not absolute here).
    const juce::String foreign = juce::File::isAbsolutePath ("/x") ? "C:\\IRs\\cab.wav" : "/home/user/cab.wav";

    // The foreign path is refused in both forms: embedded bytes do not rescue a document whose
    // path is not absolute here, unlike the network path above.
    for (const auto& document : { withBytes (foreign), withoutBytes (foreign) })
    {
        p.setStatusText ({});
        rig.load (document);
        EXPECT_EQ (p.getStatusText(), "Invalid cabinet path.");
    }

    EXPECT_TRUE (opened.empty());

    // Nothing a document named is remembered, and stepping refuses a network folder it named.
    EXPECT_FALSE (rig.home->lastCabinet.existsAsFile());
    rig.load (withBytes ("//server/share/cab.wav"));
    // Stepping looks for a neighbour of the current cabinet's file. It runs as a job, so its
    // message is read only after the wait.
    p.requestStepIr (1);
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "No neighbouring WAV IR available. Previous IR retained.");
}
