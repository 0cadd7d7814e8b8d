/*
 * Checks a four-band compressor plug-in from the host's side: its parameter list, latency, bus
 * layouts, presets, saved state, reset and crossover changes. A Rig owns the processor; the tests
 * move parameters through it, push blocks of audio and read the outcome from raw parameter values
 * or the monitor's atomics. New crossovers are designed on a second thread and reach the audio at
 * a block edge, so the real-time tests that wait for one loop with a bounded count. Tests that
 * swap the designer's launcher or render offline start unprepared, because that setup has to come
 * before the preparation.
 */
#include "effects/compressors/tierglide/Processor.h"
#include "ProcessorRig.h"
#include "GestureLog.h"
#include "../frame/dsp/Material.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace Tierglide;

namespace
{
/** A Tierglide processor prepared at a rate for blocks of 512. */
struct Rig : TestSupport::PreparedRig<Processor>
{
    // With prepared = false the processor is left unprepared, so that a test can change the
    // designer's launcher or the offline flag before it prepares the rig itself.
    explicit Rig (double rate = 48000.0, bool prepared = true) : PreparedRig (prepared, rate) {}

    // Takes the index in host order and returns the value in the parameter's own unit, for example
    // 120 for a crossover in Hz, not the normalised 0 to 1.
    float value (int index) { return processor->core.rawValue ((size_t) index); }

    void runBlocks (int blocks, int length = 256, float level = 0.1f)
    {
        // The sine advances 0.05 radians per sample, about 382 Hz at 48 kHz. With the default
        // length a block is 256 samples, one frame of the split, so one call can be matched to one
        // crossfade step.
        feed (blocks * length, [level] (int, int n) { return level * (float) std::sin (0.05 * n); }, { .blockSize = length });
    }
};

using TestSupport::GestureLog;
}

// The order matters because hosts address parameters by index. Six global entries come first, then
// ten rows for each of four bands, so an index is 6 + 10 * band + row: "highMid.attack" is 6 + 10
// * 2 + 3 = 29.
TEST (TierglideProcessor, DeclaresItsFortySixParametersInHostOrderWithRangesSkewsAndDefaults)
{
    Rig rig;
    const auto& list = rig.processor->getParameters();
    ASSERT_EQ (list.size(), 46);

    struct Expected
    {
        int index;
        const char* id;
        const char* name;
        // The centre is the value at the normalised position 0.5, which pins down the skew. A
        // linear 50 to 12000 Hz range would put 6025 there, where the skewed one has 1000.
        float minimum, maximum, defaultValue, centre;
    };

    // A selection rather than the full list: some global entries, rows from each band and the
    // whole tail of the last band, so that a row added or dropped anywhere shifts a checked index.
    const Expected rows[] {
        { 0, "crossover1", "Crossover 1 (Hz)", 50.0f, 12000.0f, 120.0f, 1000.0f },
        { 2, "crossover3", "Crossover 3 (Hz)", 50.0f, 12000.0f, 6000.0f, 1000.0f },
        { 3, "mix", "Mix (%)", 0.0f, 100.0f, 100.0f, 50.0f },
        { 4, "output", "Output (dB)", -24.0f, 12.0f, 0.0f, -6.0f },
        { 6, "low.mode", "Low Mode", 0.0f, 2.0f, 0.0f, 1.0f },
        { 7, "low.threshold", "Low Threshold / Target (dBFS)", -60.0f, 0.0f, -24.0f, -30.0f },
        { 18, "lowMid.ratio", "Low Mid Ratio", 1.0f, 10.0f, 1.0f, 2.0f },
        { 29, "highMid.attack", "High Mid Attack (ms)", 0.1f, 500.0f, 30.0f, 30.0f },
        { 40, "high.release", "High Release (ms)", 10.0f, 3000.0f, 200.0f, 200.0f },
        { 41, "high.range", "High Range (dB)", 0.0f, 12.0f, 3.0f, 6.0f },
        { 42, "high.window", "High Window half-width (dB)", 0.0f, 12.0f, 3.0f, 6.0f },
        { 43, "high.makeup", "High Makeup (dB)", -12.0f, 12.0f, 0.0f, 0.0f },
        { 44, "high.bypass", "High Bypass", 0.0f, 1.0f, 0.0f, NAN },
        { 45, "high.solo", "High Solo", 0.0f, 1.0f, 0.0f, NAN },
    };

    for (const auto& row : rows)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (list[row.index]);
        // Stops here on a failed cast, since the checks below dereference the pointer.
        ASSERT_NE (p, nullptr) << row.id;
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum) << row.id;
        EXPECT_EQ (range.end, row.maximum) << row.id;
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue, 1.0e-4f) << row.id;

        // The two switches carry NAN because a halfway value means nothing for them. The tolerance
        // is one percent of the centre but at least 0.01: 10 Hz at 1000 Hz, 0.01 dB at a centre of
        // 0 dB.
        if (! std::isnan (row.centre))
            EXPECT_NEAR (p->convertFrom0to1 (0.5f), row.centre, 1.0e-2f * std::max (1.0f, std::abs (row.centre))) << row.id;
    }

    // The host must get the very object in the list, not a second parameter, or its own bypass
    // button and the plug-in's would drift apart.
    EXPECT_EQ (rig.processor->getBypassParameter(), list[5]);
    // The order of the names is part of the contract, since the parameter's value is the position
    // in this list.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (list[6])->choices, juce::StringArray ({ "Compress", "Expand", "Stabilize" }));
}

TEST (TierglideProcessor, ReportsTheSplitLatencyAtEveryRate)
{
    struct Case
    {
        double rate;
        int latency;
    };

    // The latencies are whole multiples of 256 samples: 17 frames at 48 kHz, 16 at 44.1 kHz, 33 at
    // 96 kHz and 4 at 4 kHz.
    for (const auto& c : { Case { 48000.0, 4352 }, Case { 44100.0, 4096 }, Case { 96000.0, 8448 }, Case { 4000.0, 1024 } })
    {
        Rig rig (c.rate);
        EXPECT_EQ (rig.processor->getLatencySamples(), c.latency) << c.rate;
        // The monitor holds its own copy of the figure, which has to agree with the one the host
        // compensates for.
        EXPECT_EQ (rig.processor->monitor().latency.load(), c.latency) << c.rate;
    }
}

TEST (TierglideProcessor, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    Rig rig;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();

    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };

    // The LCR case has equal input and output sets and is still refused, so matching the two sides
    // is not enough to be accepted.
    for (const auto& c : { Case { mono, mono, true }, Case { stereo, stereo, true }, Case { mono, stereo, false },
                           Case { stereo, mono, false }, Case { juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (rig.processor->checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (TierglideProcessor, PresetsWriteEverythingButTheBypassAndMarkEdits)
{
    Rig rig;
    auto& p = *rig.processor;

    // A fresh instance stands on "Neutral", unmodified.
    EXPECT_EQ (p.preset().load(), 0);
    EXPECT_FALSE (p.isPresetModified());

    // A move of 0.005 Hz from the preset's 120 Hz already has to count as an edit, so the
    // comparison must be finer than that.
    rig.set ("crossover1", 120.005f);
    EXPECT_TRUE (p.isPresetModified());

    // Switched on before the preset is applied, so that a preset that wrote the bypass would show
    // both in its value and in the gesture log.
    rig.set ("bypass", 1.0f);
    GestureLog log;
    p.addListener (&log);
    p.applyMultibandPreset (1);
    p.removeListener (&log);

    // One gesture for each of the 46 parameters except the bypass. Hosts record automation between
    // the begin and the end of a gesture, so the ended list must match the begun one, in the same
    // order.
    EXPECT_EQ (log.begun.size(), 45u);
    EXPECT_EQ (log.ended, log.begun);
    EXPECT_EQ (std::count (log.begun.begin(), log.begun.end(), bypassIndex), 0);
    EXPECT_EQ (p.preset().load(), 1);
    EXPECT_FALSE (p.isPresetModified());
    // The bypass still holds the value set above although all the others now stand on the preset.
    EXPECT_EQ (rig.value (bypassIndex), 1.0f);
    EXPECT_NEAR (rig.value (0), 120.0f, 1.0e-3f);
    EXPECT_EQ (rig.value (bandIndex (1, modeRow)), (float) stabilize);
    EXPECT_NEAR (rig.value (bandIndex (3, thresholdRow)), -30.0f, 1.0e-4f);
    EXPECT_NEAR (rig.value (bandIndex (3, attackRow)), 5.0f, 1.0e-4f);

    // A preset clears solos.
    rig.set ("low.solo", 1.0f);
    p.applyMultibandPreset (3);
    EXPECT_EQ (rig.value (bandIndex (0, soloRow)), 0.0f);
    EXPECT_EQ (rig.value (bandIndex (2, modeRow)), (float) expand);

    // Bad indices change nothing, not even the remembered preset.
    for (const auto bad : { 4, -1 })
    {
        // The presets run from 0 to 3, so 4 is just past the end and -1 just before the start. An
        // empty log shows that the call returned before it touched a parameter.
        GestureLog none;
        p.addListener (&none);
        p.applyMultibandPreset (bad);
        p.removeListener (&none);
        EXPECT_TRUE (none.begun.empty());
        EXPECT_EQ (p.preset().load(), 3);
    }

    // A small step on one of the last parameters, to show that the comparison with the preset
    // reaches the end of the list.
    rig.set ("high.makeup", 0.01f);
    EXPECT_TRUE (p.isPresetModified());
}

TEST (TierglideProcessor, KeepsTheCompressorsStateRecordUnderItsOwnTag)
{
    Rig rig;
    auto& p = *rig.processor;

    // Sizes and preset are clamped; the tag must be Tierglide's own.
    const auto clamped = rig.editedState ([] (juce::XmlElement& xml) {
        // The lambda sees the state as the processor wrote it, so these checks cover the saving
        // and the edits below prepare the loading.
        EXPECT_EQ (xml.getTagName(), "Tierglide");
        EXPECT_EQ (xml.getIntAttribute ("schema"), 1);
        EXPECT_EQ (xml.getIntAttribute ("preset"), 0);
        // Each value lies outside its range on one side: the width comes back as 2400, the height
        // as 760 and the preset as 3.
        xml.setAttribute ("width", 5000);
        xml.setAttribute ("height", 100);
        xml.setAttribute ("preset", 9);
    });
    p.setStateInformation (clamped.getData(), (int) clamped.getSize());
    EXPECT_EQ (p.core.editorWidth.load(), 2400);
    EXPECT_EQ (p.core.editorHeight.load(), 760);
    EXPECT_EQ (p.preset().load(), 3);

    // A state without a preset loads as none chosen: modified whatever the values.
    const auto withoutPreset = rig.editedState ([] (juce::XmlElement& xml) { xml.removeAttribute ("preset"); });
    p.setStateInformation (withoutPreset.getData(), (int) withoutPreset.getSize());
    // The value -1 stands for no preset. There is nothing to compare the parameters with then, so
    // the processor reports them as modified.
    EXPECT_EQ (p.preset().load(), -1);
    EXPECT_TRUE (p.isPresetModified());

    // Pinchwell's record is left alone.
    rig.set ("mix", 40.0f);

    // The record is valid but for its tag, and its width and mix differ from the current ones. If
    // the tag were not checked, the load would show as a width of 1200 and a mix of 10.
    auto pinchwellRecord = rig.editedState ([&] (juce::XmlElement& xml) {
        xml.setTagName ("Pinchwell");
        xml.setAttribute ("width", 1200);
        xml.getChildByAttribute ("id", "mix")->setAttribute ("value", 10.0);
    });
    p.setStateInformation (pinchwellRecord.getData(), (int) pinchwellRecord.getSize());
    EXPECT_EQ (rig.value (mixIndex), 40.0f);
    EXPECT_EQ (p.core.editorWidth.load(), 2400);

    // "schema" is written but never read: a state of a later schema loads every value.
    p.applyMultibandPreset (2);
    // These edits on top of the preset make the state differ from any plain preset, so a load that
    // only restored the preset's index would not match the snapshot.
    rig.set ("crossover2", 1500.0f);
    rig.set ("high.makeup", -4.0f);

    for (const auto* schema : { "7", "2" })
    {
        // A fresh processor for each schema, so that matching values can only have come from the
        // loaded state.
        Rig later;
        const auto state = rig.editedState ([&] (juce::XmlElement& xml) { xml.setAttribute ("schema", schema); });
        later.processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (later.processor->core.snapshot(), p.core.snapshot()) << schema;
        EXPECT_EQ (later.processor->preset().load(), 2) << schema;
        EXPECT_EQ (later.processor->core.editorWidth.load(), 2400) << schema;
    }
}

TEST (TierglideProcessor, AHostResetClearsTheEngineAtTheNextBlockAndMovesTheGeneration)
{
    Rig rig;
    // Feeds 40 * 256 = 10240 samples, well over the latency of 4352, so the split's delay lines
    // are full of sound when the reset comes.
    rig.runBlocks (40);
    const auto generation = rig.processor->monitor().generation.load();
    rig.processor->reset();
    // The call only leaves a request: the generation stays put until the next block carries the
    // reset out.
    EXPECT_EQ (rig.processor->monitor().generation.load(), generation);

    // The first block after the reset plays the silence of the cleared split.
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    rig.processor->processBlock (buffer, rig.midi);
    EXPECT_EQ (rig.processor->monitor().generation.load(), generation + 1);
    // The input is silent, but without the clearing the sine from 4352 samples earlier would still
    // come out here. The comparison with zero is exact.
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

TEST (TierglideProcessor, ACrossoverChangeReachesTheSplitThroughTheDesignerAndFadesOverTenFrames)
{
    Rig rig;
    rig.runBlocks (4);
    auto& monitor = rig.processor->monitor();
    const auto initial = monitor.crossoverHz[0].load();
    rig.set ("crossover1", 500.0f);

    std::vector<float> shown;

    // Ends once the shown crossover has arrived at 500 Hz, or after 2000 blocks if the design
    // never comes.
    for (int block = 0; block < 2000 && (shown.empty() || shown.back() < 499.99f); ++block)
    {
        rig.runBlocks (1);
        const auto hz = monitor.crossoverHz[0].load();

        // Before the fade begins the loop sleeps for a millisecond per block to give the designer
        // thread time. After that each block adds one reading, so the length of the list counts
        // the steps of the fade.
        if (hz != initial)
            shown.push_back (hz);
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ASSERT_EQ (shown.size(), 10u);  // one 256-sample frame per crossfade block

    // The way from 120 to 500 Hz is 380 Hz, ten steps of 38: 158 after the first block, 196 after
    // the second and 500 after the tenth.
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_NEAR (shown[i], 120.0f + 38.0f * (float) (i + 1), 0.01f) << i;
}

TEST (TierglideProcessor, ARefusedDesignerThreadKeepsTheLatencyAndPassesTheInputDelayed)
{
    Rig rig (48000.0, false);
    // Throws what the std::thread constructor throws when the system has no thread left, and does
    // so inside prepareToPlay, which has to catch it and finish the preparation.
    rig.processor->getEngine().getDesigner().launcher = [] (CrossoverDesigner&) -> std::thread {
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    };
    rig.processor->prepareToPlay (48000.0, 512);

    EXPECT_TRUE (rig.processor->core.isPrepared());
    EXPECT_EQ (rig.processor->getLatencySamples(), 4352);
    EXPECT_TRUE (rig.processor->monitor().designerMissing.load());
}

TEST (TierglideProcessor, OfflineRendersWithCrossoverChangesComeOutTheSameEveryTime)
{
    // A host rendering offline runs far faster than real time: a crossover set after the
    // preparation and one moved halfway through must reach the split at the same sample in every
    // render, with the bands made audible by their makeup.
    constexpr double fs = 48000.0;
    constexpr int blockSize = 512;
    const auto loop = DspTest::drumLoop (fs, 3.0);
    const auto length = (int) loop.left.size();
    // Rounds down to a block edge, because the loop below compares it with block starts. A length
    // of 144000 gives 72000 / 512 = 140 whole blocks, hence 71680.
    const auto halfway = length / 2 / blockSize * blockSize;

    struct Render
    {
        juce::AudioBuffer<float> out;
        // Both stay at -1 until the shown crossover first moves. The first counts from the start
        // of the render, the second from the halfway point.
        int firstArrival = -1, secondArrival = -1;
        Crossovers shown {};
    };

    const auto render = [&]
    {
        Rig rig (fs, false);
        // Has to be set before the preparation so that the processor is prepared as an offline
        // one.
        rig.processor->setNonRealtime (true);
        rig.prepare (fs, blockSize);
        // With equal gains the bands add up to the delayed input whatever the crossovers are, and
        // a late change would leave no trace in the output.
        rig.set ("low.makeup", 6.0f);
        rig.set ("high.makeup", -6.0f);
        rig.set ("crossover1", 400.0f);

        Render r;
        r.out.setSize (2, length);
        r.out.copyFrom (0, 0, loop.left.data(), length);
        r.out.copyFrom (1, 0, loop.right.data(), length);
        auto& monitor = rig.processor->monitor();
        const Crossovers initial { monitor.crossoverHz[0].load(), monitor.crossoverHz[1].load(), monitor.crossoverHz[2].load() };

        for (int at = 0; at < length; at += blockSize)
        {
            if (at == halfway)
                rig.set ("crossover2", 2500.0f);

            const auto n = std::min (blockSize, length - at);
            // This buffer refers to a stretch of r.out and owns no samples, so the processing
            // overwrites the loop in place.
            juce::AudioBuffer<float> block (r.out.getArrayOfWritePointers(), 2, at, n);
            rig.processBlock (block);

            // Noted at the end of the block, so a change that shows within the very first block
            // gives 512.
            if (r.firstArrival < 0 && monitor.crossoverHz[0].load() != initial[0])
                r.firstArrival = at + n;

            if (r.secondArrival < 0 && monitor.crossoverHz[1].load() != initial[1])
                r.secondArrival = at + n - halfway;
        }

        r.shown = rig.processor->getEngine().getSplitter().displayedHz();
        return r;
    };

    const auto first = render();
    auto differing = 0;
    auto largest = 0.0f;

    // Four more renders, each with a new processor and a new designer thread, so that differences
    // in thread timing have a chance to show.
    for (int i = 1; i < 5; ++i)
    {
        const auto again = render();
        auto difference = 0.0f;

        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < length; ++k)
                difference = std::max (difference, std::abs (again.out.getSample (c, k) - first.out.getSample (c, k)));

        differing += difference > 0.0f ? 1 : 0;
        largest = std::max (largest, difference);
        std::printf ("  offline render %d: the first crossover moves from sample %d on, the second %d samples after it was set\n", i,
                     again.firstArrival, again.secondArrival);
        EXPECT_EQ (again.firstArrival, first.firstArrival);
        EXPECT_EQ (again.secondArrival, first.secondArrival);
    }

    // The logarithm is taken only if some render differs, so largest is above zero there. The
    // temporary string lives until printf returns, which keeps its raw pointer valid.
    std::printf ("  offline renders of a drum loop with two crossover changes: %d of 4 differ from the first%s\n", differing,
                 differing > 0 ? (", by up to " + juce::String (20.0 * std::log10 (largest), 1) + " dBFS").toRawUTF8() : "");
    EXPECT_EQ (differing, 0);

    // Each change takes effect at the first split block after the host block that made it.
    EXPECT_EQ (first.firstArrival, blockSize);
    EXPECT_EQ (first.secondArrival, blockSize);
    // The wanted set goes through the same constraint as the parameters, so the check also holds
    // where that function moves a crossover.
    const auto wanted = constrainCrossovers (400.0f, 2500.0f, 6000.0f, fs);

    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR (first.shown[i], wanted[i], 0.01f) << i;
}

TEST (TierglideProcessor, PlayingInRealTimeABlockNeverWaitsForTheDesigner)
{
    // A designer that starts only once the test lets it (or after ten seconds at most).
    static std::atomic<bool> held { true };
    // The flag is static so that the launcher's lambda can use it without a capture. It outlives
    // the test and needs setting again when the test is repeated in one process.
    held = true;

    Rig rig (48000.0, false);
    rig.processor->getEngine().getDesigner().launcher = [] (CrossoverDesigner& designer) -> std::thread {
        // The outer thread waits for the flag, starts the real designer thread and joins it, so
        // joining the outer one also waits for the inner one.
        return std::thread ([&designer] {
            for (int i = 0; i < 10000 && held.load(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            CrossoverDesigner::launchThread (designer).join();
        });
    };
    rig.prepare (48000.0);
    auto& shown = rig.processor->monitor().crossoverHz[0];
    const auto initial = shown.load();
    rig.set ("crossover1", 500.0f);

    // The blocks run on the set they have; no design was waited for.
    rig.runBlocks (8);
    // A count of zero proves that the eight blocks returned while the designer was still held; a
    // block that waited for it would have found a design here.
    EXPECT_EQ (rig.processor->getEngine().getDesigner().designCount(), 0);
    EXPECT_EQ (shown.load(), initial);

    held = false;

    // Once released, the designer may take some time, so blocks and short sleeps alternate, at
    // most 5000 times.
    for (int block = 0; block < 5000 && shown.load() == initial; ++block)
    {
        rig.runBlocks (1);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    EXPECT_NE (shown.load(), initial);
}
