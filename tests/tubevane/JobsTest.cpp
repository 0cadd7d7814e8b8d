#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Tubevane;
using namespace TubevaneTest;

namespace
{
/** A small stereo cabinet file's bytes; the seed makes each one different. */
juce::MemoryBlock cabinetBytes (unsigned seed, int frames = 600) { return wavBytes (2, 48000.0, frames, decayingNoise (seed, 200.0)); }
} // namespace

TEST (TubevaneJobs, ANewInstanceRestoresTheRememberedCabinetOrTheFactoryDefault)
{
    struct Case
    {
        const char* what;
        std::function<juce::String (ProcessorHome&)> remember; // what last-cabinet.txt holds (null: no file)
        juce::String status;
        float irGain;
    };

    const Case cases[] = {
        { "no file", nullptr, "IR ready: Petrol singing lead.wav", 0.362f },
        { "empty", [] (ProcessorHome&) { return juce::String(); }, "IR ready: Petrol singing lead.wav", 0.362f },
        { "garbage", [] (ProcessorHome&) { return juce::String ("\x01 not a path \r\n"); }, "IR ready: Petrol singing lead.wav", 0.362f },
        { "relative", [] (ProcessorHome&) { return juce::String ("cab.wav"); }, "IR ready: Petrol singing lead.wav", 0.362f },
        { "a file of the user's", [] (ProcessorHome& h) { return h.temp.write ("mine/cab.wav", cabinetBytes (1)).getFullPathName() + "\r\n"; },
          "IR ready: cab.wav", 0.0f },
        { "a factory cabinet", [] (ProcessorHome& h) { return h.factory.getChildFile ("British crunch.wav").getFullPathName(); },
          "IR ready: British crunch.wav", 0.24f },
        { "a file that is gone", [] (ProcessorHome& h) { return h.temp.folder.getChildFile ("gone/old.wav").getFullPathName(); },
          "Missing IR: old.wav - processed rig muted", 0.0f },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (48000.0, true, [&c] (ProcessorHome& home) {
            if (c.remember)
            {
                home.lastCabinet.getParentDirectory().createDirectory();
                home.lastCabinet.replaceWithText (c.remember (home));
            }
        });

        EXPECT_EQ (rig.p().getStatusText(), c.status) << c.what;
        EXPECT_NEAR (rig.p().readRigSnapshot()[Row::irGain], c.irGain, 1.0e-5f) << c.what;
        EXPECT_FALSE (rig.p().isModified (false)) << c.what;
        EXPECT_EQ (rig.p().getCurrentConvolver() != nullptr, rig.p().getCurrentIr() != nullptr) << c.what;
    }

    // Without the factory folder the default cabinet is missing and the rig muted.
    ProcessorRig bare (48000.0, false);
    EXPECT_EQ (bare.p().getStatusText(), "Missing IR: Petrol singing lead.wav - processed rig muted");
    EXPECT_EQ (bare.p().getCurrentConvolver(), nullptr);
    bare.run (4096);
    EXPECT_EQ (bare.run (512).getMagnitude (0, 512), 0.0f);
}

TEST (TubevaneJobs, LoadingACabinetInstallsItFadesItInAndRemembersIt)
{
    ProcessorRig rig;
    auto& p = rig.p();
    const auto file = rig.home->temp.write (juce::String::fromUTF8 ("cabs/Hall \xc3\xa4.wav"), cabinetBytes (2));

    p.requestLoadIr (file);
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), juce::String::fromUTF8 ("IR ready: Hall \xc3\xa4.wav"));
    EXPECT_EQ (p.getIrSourceFile(), file);
    EXPECT_TRUE (p.isModified (false)); // another cabinet than the rig's
    EXPECT_FALSE (p.isModified (true));

    // Remembered as UTF-8 with CRLF and no byte-order mark.
    juce::MemoryBlock remembered;
    rig.home->lastCabinet.loadFileAsData (remembered);
    const auto expected = file.getFullPathName() + "\r\n";
    EXPECT_EQ (remembered, juce::MemoryBlock (expected.toRawUTF8(), expected.getNumBytesAsUTF8()));

    // The audio thread adopts it with the 50 ms crossfade.
    rig.run (64);
    EXPECT_EQ (p.getCrossfadeRemaining(), 2400 - 64);

    // A file that fails keeps the cabinet and names itself.
    p.requestLoadIr (rig.home->temp.write ("cabs/broken.wav", juce::MemoryBlock (100, true)));
    p.requestLoadIr (rig.home->temp.folder.getChildFile ("cabs/notes.txt"));
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "notes.txt: Choose a WAV of at most 8 MB and 2 seconds.");
    EXPECT_EQ (p.getIrSourceFile(), file);

    // A preferences folder that cannot be made: the cabinet still loads.
    ProcessorRig blocked;
    blocked.home->temp.write ("config", juce::MemoryBlock (4, true)); // a file where the folder would go
    blocked.p().requestLoadIr (file);
    blocked.p().waitForJobs();
    EXPECT_EQ (blocked.p().getStatusText(), "IR loaded. Could not create the preferences folder.");
    EXPECT_EQ (blocked.p().getIrSourceFile(), file);

    // Clearing mutes the processed rig after the fade.
    p.requestClearIr();
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "IR required - processed rig muted");

    for (int i = 0; i < 12; ++i)
        rig.run (512);

    EXPECT_EQ (p.getCurrentConvolver(), nullptr);
    EXPECT_EQ (rig.run (512).getMagnitude (0, 512), 0.0f);
}

TEST (TubevaneJobs, SteppingWalksTheFolderInNaturalOrderAndWraps)
{
    ProcessorRig rig;
    auto& p = rig.p();
    auto& temp = rig.home->temp;
    temp.write ("walk/cab10.wav", cabinetBytes (10));
    const auto cab2 = temp.write ("walk/Cab2.wav", cabinetBytes (2));
    temp.write ("walk/cab1.WAV", cabinetBytes (1));
    temp.write ("walk/cab3.wav", juce::MemoryBlock (300, true)); // does not decode: skipped
    temp.write ("walk/notes.txt", juce::MemoryBlock (300, true));
    temp.folder.getChildFile ("walk/sub.wav").createDirectory();

    // Natural, case-insensitive order: cab1, Cab2, cab3, cab10.
    p.requestLoadIr (cab2);
    std::vector<juce::String> forward, backward;

    for (int i = 0; i < 4; ++i)
    {
        p.requestStepIr (1);
        p.waitForJobs();
        forward.push_back (p.getIrSourceFile().getFileName());
    }

    for (int i = 0; i < 3; ++i)
    {
        p.requestStepIr (-1);
        p.waitForJobs();
        backward.push_back (p.getIrSourceFile().getFileName());
    }

    EXPECT_EQ (forward, (std::vector<juce::String> { "cab10.wav", "cab1.WAV", "Cab2.wav", "cab10.wav" }));
    EXPECT_EQ (backward, (std::vector<juce::String> { "Cab2.wav", "cab1.WAV", "cab10.wav" }));
    EXPECT_EQ (rig.home->remembered().trim(), p.getIrSourceFile().getFullPathName());

    // Alone in its folder, or the others all broken.
    const auto lonely = temp.write ("alone/only.wav", cabinetBytes (4));
    p.requestLoadIr (lonely);
    p.requestStepIr (1);
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "No neighbouring WAV IR available. Previous IR retained.");

    temp.write ("alone/zz.wav", juce::MemoryBlock (300, true));
    p.requestStepIr (-1);
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "No other supported WAV IR in this folder. Previous IR retained.");
    EXPECT_EQ (p.getIrSourceFile(), lonely);

    // Nothing to browse from.
    p.requestClearIr();
    p.requestStepIr (1);
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "Load a WAV to browse its folder. Embedded IR retained.");
}

TEST (TubevaneJobs, FactoryRigsAndAmpModelsApplyTheirValues)
{
    ProcessorRig rig;
    auto& p = rig.p();
    p.setParameterFromTable (Row::bypass, 1.0f);

    // Index 7 does nothing.
    p.requestFactoryRig (7);
    p.requestFactoryRig (-1);
    p.waitForJobs();
    EXPECT_EQ (p.getPresetName (false), "Initial rig");

    // Rig 3 boosts with the pedal; the cabinet is remembered; the bypass is left alone.
    p.requestFactoryRig (3);
    p.waitForJobs();
    auto values = p.readRigSnapshot();
    EXPECT_EQ (values[Row::pedalBypass], 0.0f);
    EXPECT_EQ (values[Row::pedalLevel], 9.0f);
    EXPECT_EQ (values[Row::pedalDrive], 0.0f);
    EXPECT_EQ (values[Row::pedalTone], 5.0f);
    EXPECT_NEAR (values[Row::irGain], 5.849f, 1.0e-5f);
    EXPECT_EQ (values[Row::bypass], 1.0f);
    EXPECT_EQ (p.getPresetName (false), "Rectified boosted rhythm");
    EXPECT_EQ (p.getPresetName (true), "From rig");
    EXPECT_EQ (p.getStatusText(), "IR ready: Rectified boosted rhythm.wav");
    EXPECT_TRUE (rig.home->remembered().contains ("Rectified boosted rhythm.wav"));
    EXPECT_FALSE (p.isModified (false));

    // Rig 0 leaves the pedal bypassed.
    p.requestFactoryRig (0);
    p.waitForJobs();
    EXPECT_EQ (p.readRigSnapshot()[Row::pedalBypass], 1.0f);

    // An amp model as amp preset: only the amplifier rows.
    p.setParameterFromTable (Row::input, 4.0f);
    p.requestAmpModel (1, true);
    p.waitForJobs();
    values = p.readRigSnapshot();
    EXPECT_EQ (values[Row::supply], 1.0f);
    EXPECT_EQ (values[Row::feedback], 10.0f);
    EXPECT_EQ (values[Row::input], 4.0f);
    EXPECT_NEAR (values[Row::output], -16.0f, 1.0e-5f); // the factory rig's
    EXPECT_EQ (p.getPresetName (true), "Brit30");
    EXPECT_EQ (p.getStatusText(), "IR ready: Tweed blues.wav");
    EXPECT_FALSE (p.isModified (true));
    EXPECT_TRUE (p.isModified (false));

    // The initial rig: model 5 everywhere but the bypass, the cabinet removed.
    p.requestAmpModel (5, false);
    p.waitForJobs();
    EXPECT_EQ (p.getPresetName (false), "Initial rig - IR required");
    EXPECT_EQ (p.getStatusText(), "IR required - processed rig muted");
    EXPECT_EQ (p.readRigSnapshot()[Row::input], 0.0f);
    EXPECT_EQ (p.readRigSnapshot()[Row::bypass], 1.0f);

    // A factory cabinet that is missing does not stop its rig.
    ProcessorRig bare (48000.0, false);
    bare.p().requestFactoryRig (1);
    bare.p().waitForJobs();
    EXPECT_EQ (bare.p().getStatusText(), "Missing IR: Top Boost chime.wav - processed rig muted");
    EXPECT_EQ (bare.p().readRigSnapshot()[Row::topology], 1.0f);
}

TEST (TubevaneJobs, TheModifiedMarksFollowValuesAndCabinet)
{
    ProcessorRig rig;
    auto& p = rig.p();
    EXPECT_FALSE (p.isModified (true));
    EXPECT_FALSE (p.isModified (false));

    // 0.0001 or less is no change.
    p.setParameterFromTable (Row::preDrive, 5.4f + 0.00009f);
    EXPECT_FALSE (p.isModified (true));
    EXPECT_FALSE (p.isModified (false));

    p.setParameterFromTable (Row::input, 1.0f);
    EXPECT_FALSE (p.isModified (true));
    EXPECT_TRUE (p.isModified (false));

    p.setParameterFromTable (Row::input, 0.0f);
    p.setParameterFromTable (Row::low, 7.0f);
    EXPECT_TRUE (p.isModified (true));
    EXPECT_TRUE (p.isModified (false));
    p.setParameterFromTable (Row::low, 5.0f);

    // The bypass is no part of either.
    p.setParameterFromTable (Row::bypass, 1.0f);
    EXPECT_FALSE (p.isModified (false));
}

TEST (TubevaneJobs, TwoRigsBeforeABlockReachTheAudioThreadAsOne)
{
    ProcessorRig rig;
    auto& p = rig.p();
    rig.run (4096); // the constructor's cabinet settles
    const auto* before = p.getCurrentConvolver();

    // A cabinet, then an amp preset, both before the next block: the preset carries the cabinet.
    p.requestLoadIr (rig.home->temp.write ("two/a.wav", cabinetBytes (5)));
    p.requestAmpModel (2, true);
    p.waitForJobs();
    ASSERT_NE (p.pendingRig.peek(), nullptr);
    EXPECT_TRUE (p.pendingRig.peek()->hasConvolver);
    EXPECT_EQ (p.pendingRig.peek()->values[Row::topology], 2.0f);

    rig.run (64);
    EXPECT_NE (p.getCurrentConvolver(), before);
    EXPECT_EQ (p.getPreviousConvolver(), before);
    EXPECT_EQ (p.getLastSnapshot()[Row::topology], 2.0f);
    EXPECT_EQ (p.getStatusText(), "IR ready: a.wav");
    EXPECT_EQ (p.pendingRig.peek(), nullptr);
}

TEST (TubevaneJobs, AThrowingJobLeavesTheRigAsItWas)
{
    ProcessorRig rig;
    auto& p = rig.p();
    const auto values = rig.values();
    const auto* cabinet = p.getCurrentConvolver();

    p.submitJob ([] (const TV::StopCheck&) { throw std::runtime_error ("disk on fire"); });
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "Resource preparation failed; previous rig retained.");
    EXPECT_EQ (rig.values(), values);
    EXPECT_EQ (p.pendingRig.peek(), nullptr);

    // Out of memory while reading a cabinet.
    p.irFileReader = [] (const juce::File&, juce::String&, const TV::StopCheck&) -> std::shared_ptr<TV::IR> { throw std::bad_alloc(); };
    p.requestLoadIr (rig.home->temp.write ("x.wav", cabinetBytes (3)));
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "Resource preparation failed; previous rig retained.");
    rig.run (512);
    EXPECT_EQ (p.getCurrentConvolver(), cabinet);
    EXPECT_GT (rig.run (512).getMagnitude (0, 512), 0.0f); // the old rig is still heard
}

TEST (TubevaneJobs, AStateLoadWaitsBoundedlyAndDropsTheLateJobsResult)
{
    ProcessorRig rig;
    auto& p = rig.p();
    const auto saved = rig.save();
    p.stateLoadWaitMs = 200;

    // A reader that takes its time and does not look at the stop request.
    std::atomic<bool> readerStarted { false };
    p.irFileReader = [&readerStarted] (const juce::File& f, juce::String& error, const TV::StopCheck&) {
        readerStarted = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (700));
        return TV::readIrFile (f, error);
    };

    p.requestLoadIr (rig.home->temp.write ("slow.wav", cabinetBytes (6)));
    p.requestFactoryRig (2); // queued behind it: cancelled by the load

    while (! readerStarted)
        std::this_thread::yield();

    const auto start = std::chrono::steady_clock::now();
    p.setParameterFromTable (Row::low, 9.0f);
    rig.load (saved.toString());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT (waited, std::chrono::milliseconds (600));
    EXPECT_EQ (p.readRigSnapshot()[Row::low], 5.0f);

    // The late job ends without touching the restored rig.
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "IR ready: Petrol singing lead.wav");
    EXPECT_EQ (p.getPresetName (false), "Initial rig");
    EXPECT_EQ (p.readRigSnapshot()[Row::topology], 4.0f);
    EXPECT_EQ (p.getIrSourceFile().getFileName(), "Petrol singing lead.wav");
    EXPECT_FALSE (rig.home->remembered().contains ("slow.wav"));

    // Requests after the load work as usual.
    p.irFileReader = TV::readIrFile;
    p.requestFactoryRig (2);
    p.waitForJobs();
    EXPECT_EQ (p.getPresetName (false), "British crunch");
}

TEST (TubevaneJobs, PresetFilesSaveAsCrlfUtf8AndLoadInTheirScope)
{
    ProcessorRig rig;
    auto& p = rig.p();
    auto& temp = rig.home->temp;

    // A rig file: every row but the bypass, the cabinet by its path.
    p.setParameterFromTable (Row::low, 7.5f);
    p.setParameterFromTable (Row::input, 3.0f);
    const auto rigFile = temp.folder.getChildFile (juce::String::fromUTF8 ("presets/Crunch \xc3\xa9t\xc3\xa9.brevanrig"));
    rigFile.getParentDirectory().createDirectory();
    p.requestSavePreset (rigFile, false);
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), juce::String::fromUTF8 ("Saved Crunch \xc3\xa9t\xc3\xa9.brevanrig"));
    EXPECT_EQ (p.getPresetName (false), juce::String::fromUTF8 ("Crunch \xc3\xa9t\xc3\xa9"));
    EXPECT_FALSE (p.isModified (false));

    juce::MemoryBlock bytes;
    rigFile.loadFileAsData (bytes);
    const auto raw = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    EXPECT_NE ((unsigned char) static_cast<const char*> (bytes.getData())[0], 0xef); // no byte-order mark
    EXPECT_TRUE (raw.contains ("\r\n"));
    EXPECT_FALSE (raw.replace ("\r\n", "").contains ("\n"));
    const auto document = juce::JSON::parse (raw);
    EXPECT_EQ (document["scope"].toString(), "rig");
    EXPECT_FALSE (document["values"].hasProperty ("bypass"));
    EXPECT_EQ (document["irSource"].toString(), p.getIrSourceFile().getFullPathName());
    EXPECT_FALSE (document.hasProperty ("ir"));
    EXPECT_FALSE (document.hasProperty ("width"));

    // An amp preset holds the 26 amplifier rows.
    const auto ampFile = temp.folder.getChildFile ("presets/Lead.brevanamp");
    p.requestSavePreset (ampFile, true);
    p.waitForJobs();
    const auto amp = juce::JSON::parse (ampFile);
    EXPECT_EQ (amp["scope"].toString(), "amp");
    EXPECT_EQ (amp["values"].getDynamicObject()->getProperties().size(), 26);
    EXPECT_FALSE (amp.hasProperty ("irSource"));
    EXPECT_EQ (p.getPresetName (true), "Lead");

    // Loading back: the rig file restores the values, never the bypass; nothing is remembered.
    const auto rememberedBefore = rig.home->remembered();
    p.setParameterFromTable (Row::low, 1.0f);
    p.setParameterFromTable (Row::bypass, 1.0f);
    p.requestLoadPreset (rigFile, false);
    p.waitForJobs();
    EXPECT_EQ (p.readRigSnapshot()[Row::low], 7.5f);
    EXPECT_EQ (p.readRigSnapshot()[Row::bypass], 1.0f);
    EXPECT_EQ (rig.home->remembered(), rememberedBefore);

    // An amp preset changes only the amplifier rows and never the cabinet.
    p.setParameterFromTable (Row::low, 2.0f);
    p.setParameterFromTable (Row::input, -5.0f);
    p.requestLoadIr (temp.write ("other.wav", cabinetBytes (8)));
    p.requestLoadPreset (ampFile, true);
    p.waitForJobs();
    EXPECT_EQ (p.readRigSnapshot()[Row::low], 7.5f);
    EXPECT_EQ (p.readRigSnapshot()[Row::input], -5.0f);
    EXPECT_EQ (p.getIrSourceFile().getFileName(), "other.wav");

    // The wrong scope, a missing file, an unwritable one.
    p.requestLoadPreset (rigFile, true);
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "Unsupported or corrupt preset/state. Previous rig retained.");
    p.requestLoadPreset (temp.folder.getChildFile ("presets/none.brevanrig"), false);
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "Preset missing or too large.");
    p.requestSavePreset (temp.folder.getChildFile ("no/such/folder/x.brevanrig"), false);
    p.waitForJobs();
    EXPECT_EQ (p.getStatusText(), "Cannot save preset.");

    // A rig whose cabinet came embedded, with no file of its own, embeds it in a rig file.
    ProcessorRig other;
    other.load (rig.save().toString().replace (p.getIrSourceFile().getFullPathName().replace ("\\", "\\\\"), ""));
    other.p().waitForJobs();
    ASSERT_EQ (other.p().getIrSourceFile(), juce::File());
    ASSERT_NE (other.p().getCurrentIr(), nullptr);
    const auto embeddedFile = other.home->temp.folder.getChildFile ("embedded.brevanrig");
    other.p().requestSavePreset (embeddedFile, false);
    other.p().waitForJobs();
    const auto embedded = juce::JSON::parse (embeddedFile);
    EXPECT_EQ (embedded["irSource"].toString(), "");
    EXPECT_EQ (embedded["irHash"].toString(), other.p().getCurrentIr()->sha256);
}
