/*
 * Checks the amplifier circuit through its accessors and its audio output, one behaviour per test.
 * A snapshot built by amp goes through circuitFor, which returns a prepared and configured
 * circuit, and run then feeds it samples on one channel. The circuit carries state from sample to
 * sample, so a second run on the same object continues where the first stopped; comparisons
 * between signal paths therefore start from fresh circuits with equal snapshots. Values derived
 * from a formula are compared within a tolerance, while claims that two paths are the same are
 * compared exactly.
 */
#include "effects/reamp/tubevane/AmpCircuit.h"

#include "TubevaneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tubevane;

namespace
{
// Circuits and test signals share this rate, so durations and frequencies agree. Half of it is 96
// kHz, which leaves room for the shelf reading at 40 kHz.
constexpr double rate = 192000.0;

// Rows not set here keep their defaults. The snapshot is returned by value, so a test can change
// further rows without affecting another snapshot.
RigSnapshot amp (int topology, int position = 2, float preDrive = 5.0f)
{
    auto values = defaultRigSnapshot();
    values[Row::topology] = (float) topology;
    values[Row::position] = (float) position;
    values[Row::preDrive] = preDrive;
    return values;
}

// Prepares before configuring, and takes the topology and position arguments from the snapshot
// itself so that the two cannot disagree. Tests that call configure directly have to keep the row
// and the argument in step by hand.
AmpCircuit circuitFor (const RigSnapshot& values)
{
    AmpCircuit circuit;
    circuit.prepare (TubevaneTest::shaperTables(), rate);
    circuit.configure (values, (int) values[Row::topology], (int) values[Row::position]);
    return circuit;
}

// Output sample i belongs to input sample i. The circuit is taken by reference and keeps its state
// afterwards, which the tests on reconfiguring and on separate channels depend on.
std::vector<float> run (AmpCircuit& circuit, const std::vector<float>& input, int channel = 0)
{
    std::vector<float> out (input.size());

    for (size_t i = 0; i < input.size(); ++i)
        out[i] = circuit.processSample (input[i], channel);

    return out;
}
} // namespace

TEST (TubevaneAmpCircuit, StageCountsAndToneStackSlotsFollowTopologyAndPosition)
{
    const int counts[] = { 2, 3, 4, 5, 5, 6, 3 };

    for (int t = 0; t < 7; ++t)
        EXPECT_EQ (stageCountForTopology (t), counts[t]) << t;

    // Out-of-range topologies give the count of the nearest end: -1 matches topology 0 with 2
    // stages, and 7 and 1000 match topology 6 with 3.
    EXPECT_EQ (stageCountForTopology (-1), 2);
    EXPECT_EQ (stageCountForTopology (7), 3);
    EXPECT_EQ (stageCountForTopology (1000), 3);

    // Slot k: the tone stack sits before stage k, after the last stage when k is the stage count.
    const int slots[7][3] = {
        { 1, 1, 2 }, // Early after the first stage; Mid on 2 or 3 stages also after the first
        { 1, 1, 3 },
        { 1, 2, 4 },
        { 1, 2, 5 },
        { 1, 2, 5 },
        { 1, 3, 6 },
        { 1, 1, 3 },
    };

    for (int t = 0; t < 7; ++t)
        for (int p = 0; p < 3; ++p)
        {
            auto circuit = circuitFor (amp (t, p));
            EXPECT_EQ (circuit.getStageCount(), counts[t]);
            EXPECT_EQ (circuit.getToneStackSlot(), slots[t][p]) << "topology " << t << " position " << p;
            EXPECT_EQ (circuit.isModern(), t >= 3 && t <= 5) << t;
        }
}

TEST (TubevaneAmpCircuit, StagesReadTheTriodeTablesTheirStyleAsks)
{
    // One row per topology and style; entry i of tables is the table expected at stage i, so the
    // list is as long as the topology has stages.
    struct Case
    {
        int topology, preStyle;
        std::vector<int> tables;
    };

    // Stage 0 reads table 0 throughout. Stage 1 reads the table numbered by the style in
    // topologies 0, 1, 2 and 6, and by the style plus 4 in 3 to 5: style 3 gives table 3 in
    // topology 2 but 7 in topology 3.
    const Case cases[] = {
        { 0, 0, { 0, 0 } },
        { 1, 1, { 0, 1, 1 } },
        { 2, 2, { 0, 2, 1, 1 } },
        { 2, 3, { 0, 3, 1, 3 } },
        { 3, 3, { 0, 7, 1, 3, 5 } },       // modern: stage 1 and the last use the local-feedback curves
        { 4, 0, { 0, 4, 0, 0, 4 } },
        { 5, 3, { 0, 7, 2, 3, 1, 7 } },    // Red Cascade's high-gain stage 2 reads table 2
        { 5, 2, { 0, 6, 1, 1, 1, 5 } },
        { 6, 3, { 0, 3, 1 } },
    };

    for (const auto& c : cases)
    {
        auto values = amp (c.topology);
        values[Row::preStyle] = (float) c.preStyle;
        const auto circuit = circuitFor (values);

        for (int i = 0; i < (int) c.tables.size(); ++i)
            EXPECT_EQ (circuit.getStage (i).shaperTable, c.tables[(size_t) i]) << "topology " << c.topology << " style " << c.preStyle << " stage " << i;
    }

    // Cold Clip Cascade pushes stage 2 by a quarter.
    auto cold = amp (2);
    cold[Row::preStyle] = 2.0f;
    auto warm = amp (2);
    warm[Row::preStyle] = 1.0f;
    EXPECT_FLOAT_EQ (circuitFor (cold).getStage (2).gain, 1.25f * circuitFor (warm).getStage (2).gain);
}

// Polarity is read from the first nonzero output sample after a small positive impulse. Leading
// exact zeros are skipped, and the assertion that such a sample exists also protects the
// dereference that follows.
TEST (TubevaneAmpCircuit, ThePreampNeverInvertsWhateverTheStageCount)
{
    for (int t = 0; t < 7; ++t)
        for (int p = 0; p < 3; ++p)
        {
            auto circuit = circuitFor (amp (t, p, 3.0f));
            std::vector<float> impulse (64, 0.0f);
            impulse[0] = 0.01f;
            const auto out = run (circuit, impulse);
            const auto first = std::find_if (out.begin(), out.end(), [] (float y) { return y != 0.0f; });
            ASSERT_NE (first, out.end()) << t;
            EXPECT_GT (*first, 0.0f) << "topology " << t << " (" << circuit.getStageCount() << " stages) position " << p;
        }
}

TEST (TubevaneAmpCircuit, DriveZeroSilencesAndHalfADriveHalvesTheMasterGain)
{
    const auto chord = TubevaneTest::strum (rate, 0.05, 0.8f);

    for (int t = 0; t < 7; ++t)
    {
        auto silent = circuitFor (amp (t, 2, 0.0f));
        const auto out = run (silent, chord);
        // Largest and smallest both being zero means that the whole output is zero, whichever sign
        // a stray sample might have had.
        EXPECT_EQ (*std::max_element (out.begin(), out.end()), 0.0f) << t;
        EXPECT_EQ (*std::min_element (out.begin(), out.end()), 0.0f) << t;

        // With preDrive at 0.5 and -6 dB of output, the expected gain is 0.5 * 0.501 = 0.251. At
        // preDrive 1.0 the drive factor is 1, and the output level alone remains, 0.501.
        auto quiet = amp (t, 2, 0.5f);
        quiet[Row::ampOutput] = -6.0f;
        auto full = quiet;
        full[Row::preDrive] = 1.0f;
        EXPECT_NEAR (circuitFor (quiet).getMasterGain(), 0.5f * std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f) << t;
        EXPECT_NEAR (circuitFor (full).getMasterGain(), std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f) << t;

        // Power drive 0 silences every topology but the Clean and Bass Platforms.
        auto noPower = amp (t);
        noPower[Row::powerDrive] = 0.0f;
        const auto powered = t == 0 || t == 6;
        EXPECT_EQ (circuitFor (noPower).getMasterGain() > 0.0f, powered) << t;
    }
}

TEST (TubevaneAmpCircuit, FeedbackZeroLeavesTheShelvesTheirFullGain)
{
    // These three topologies differ in how much feedback they take at the full setting: 0.15 times
    // 0.25, 0.5 or 1, which is 0.0375, 0.075 and 0.15 for topologies 1, 3 and 4.
    for (const auto t : { 1, 3, 4 })
    {
        auto open = amp (t);
        open[Row::feedback] = 0.0f;
        open[Row::presence] = 8.0f;
        open[Row::resonance] = 10.0f;
        const auto openCircuit = circuitFor (open);
        EXPECT_EQ (openCircuit.getFeedbackAmount(), 0.0f);

        const auto& s = openCircuit.getChannelState (0);
        // A shelf only approaches its final gain with rising frequency, hence the tolerance of 0.2
        // dB around 10.8 dB. The peak is read at 95 Hz, where 7 dB is expected within a
        // thousandth.
        EXPECT_NEAR (TubevaneTest::db (Biquad::magnitudeAt (s.presenceShelf, rate, 40000.0)), 3.0 * 3.6, 0.2) << t;
        EXPECT_NEAR (TubevaneTest::db (Biquad::magnitudeAt (s.resonancePeak, rate, 95.0)), 10.0 * 0.7, 1.0e-3) << t;

        auto closed = open;
        closed[Row::feedback] = 100.0f;
        const auto closedCircuit = circuitFor (closed);
        const auto amount = 0.15 * (t == 1 ? 0.25 : t == 3 ? 0.5 : 1.0);
        EXPECT_NEAR (closedCircuit.getFeedbackAmount(), amount, 1.0e-7) << t;
        // Feedback takes its share off the gain in decibels: in topology 4 the 7 dB peak becomes 7
        // * (1 - 0.15) = 5.95 dB.
        EXPECT_NEAR (TubevaneTest::db (Biquad::magnitudeAt (closedCircuit.getChannelState (0).resonancePeak, rate, 95.0)),
                     10.0 * 0.7 * (1.0 - amount), 1.0e-3) << t;
    }
}

TEST (TubevaneAmpCircuit, SagDeepensOnASoftSupplyAndNeverTakesMoreThanItsFloor)
{
    auto firm = amp (5, 2, 10.0f);
    firm[Row::sag] = 100.0f;
    firm[Row::powerDrive] = 10.0f;
    auto soft = firm;
    soft[Row::supply] = 1.0f;

    // The firm snapshot leaves supply at its default, so the ratio holds only while that default
    // is the firm one. The soft depth is 100 * 0.006 * 1.35 = 0.81, which puts the firm depth at
    // 0.39.
    EXPECT_NEAR (circuitFor (soft).getSagDepth() / circuitFor (firm).getSagDepth(), 1.35 / 0.65, 1.0e-6);
    EXPECT_NEAR (circuitFor (soft).getSagDepth(), 100.0 * 0.006 * 1.35, 1.0e-6);

    auto circuit = circuitFor (soft);
    const auto loud = TubevaneTest::sine ((int) (rate * 0.3), 110.0, rate, 20.0f);
    // Read before any sample is processed. The loop then checks the headroom after each sample,
    // since a look at the end alone could miss a dip below the floor.
    const auto nominal = circuit.getPowerHeadroom();
    auto lowest = nominal;

    for (const auto x : loud)
    {
        circuit.processSample (x, 0);
        const auto h = circuit.headroomAfterSag (0);
        ASSERT_GE (h, 0.35f * nominal);
        ASSERT_LE (circuit.getChannelState (0).sagEnvelope, 2.0f);
        lowest = std::min (lowest, h);
    }

    EXPECT_EQ (lowest, 0.35f * nominal); // the floor is reached and holds
}

TEST (TubevaneAmpCircuit, ReconfiguringKeepsSignalStatesButEnteringTheCleanTopologyRestartsItsSections)
{
    auto values = amp (0, 2, 4.0f);
    auto circuit = circuitFor (values);
    const auto note = TubevaneTest::pluck (196.0, rate, 0.05, 0.5f);
    run (circuit, note);

    // Taken after the note has run, so there is something to lose. The assertion that preZ is
    // nonzero matters because a state still at zero would make the later checks for a restart pass
    // without proving anything.
    const auto preZ = circuit.getChannelState (0).cleanPreEmphasis.z1;
    const auto coupling = circuit.getChannelState (0).stages[1].coupling.state;
    ASSERT_NE (preZ, 0.0);

    // A knob moves: no state is touched.
    values[Row::high] = 9.0f;
    circuit.configure (values, 0, 2);
    EXPECT_EQ (circuit.getChannelState (0).cleanPreEmphasis.z1, preZ);
    EXPECT_EQ (circuit.getChannelState (0).stages[1].coupling.state, coupling);

    // Away to Chime and back: only the way back restarts the clean sections.
    values[Row::topology] = 1.0f;
    circuit.configure (values, 1, 2);
    EXPECT_EQ (circuit.getChannelState (0).cleanPreEmphasis.z1, preZ);
    run (circuit, note);
    EXPECT_EQ (circuit.getChannelState (0).cleanPreEmphasis.z1, preZ); // Chime does not use them

    values[Row::topology] = 0.0f;
    // The restart belongs to the change of topology: the earlier configure from 0 to 0 left the
    // same state alone.
    circuit.configure (values, 0, 2);
    EXPECT_EQ (circuit.getChannelState (0).cleanPreEmphasis.z1, 0.0);
    EXPECT_EQ (circuit.getChannelState (0).cleanDeEmphasis.z2, 0.0);
    // Only the clean sections restart. The coupling state of stage 1 is shared with the other
    // topologies and is still nonzero after the switch.
    EXPECT_NE (circuit.getChannelState (0).stages[1].coupling.state, 0.0f);
}

TEST (TubevaneAmpCircuit, ChannelsKeepTheirOwnStatesAndTheOutputStaysFinite)
{
    auto circuit = circuitFor (amp (5, 2, 10.0f));
    const auto chord = TubevaneTest::strum (rate, 0.05, 1.0f);
    const auto left = run (circuit, chord, 0);

    // Channel 1 has heard nothing yet: silence in, silence out.
    std::vector<float> silence (256, 0.0f);
    const auto right = run (circuit, silence, 1);
    EXPECT_EQ (TubevaneTest::rms (right), 0.0);

    // The same material on channel 1 of a fresh circuit gives channel 0's result.
    auto twin = circuitFor (amp (5, 2, 10.0f));
    // Vector equality compares each sample exactly, so even a rounding difference between the
    // channels fails here.
    EXPECT_EQ (run (twin, chord, 1), left);

    // Both channels side by side give what each gives on its own, to the bit.
    for (int t = 0; t < 7; ++t)
    {
        auto one = circuitFor (amp (t, t % 3, 7.0f));
        auto both = circuitFor (amp (t, t % 3, 7.0f));
        // Channel 1 gets different material from channel 0, so swapped or mixed channels would
        // show. The modulo wraps the note where the chord is longer.
        const auto other = TubevaneTest::pluck (147.0, rate, 0.05, 0.7f, 5);

        for (size_t i = 0; i < chord.size(); ++i)
        {
            const auto expectedLeft = one.processSample (chord[i], 0);
            const auto expectedRight = one.processSample (other[i % other.size()], 1);
            // processStereo overwrites its arguments with the output, so each sample is copied
            // into l and r first.
            auto l = chord[i], r = other[i % other.size()];
            both.processStereo (l, r);
            ASSERT_EQ (l, expectedLeft) << "topology " << t << " sample " << i;
            ASSERT_EQ (r, expectedRight) << "topology " << t << " sample " << i;
        }
    }

    // Inputs far beyond any pickup's stay finite inside the amplifier.
    const auto extreme = TubevaneTest::sine (4096, 80.0, rate, 64.0f);

    for (int t = 0; t < 7; ++t)
    {
        auto hot = amp (t, 2, 10.0f);
        hot[Row::powerDrive] = 10.0f;
        hot[Row::txDrive] = 10.0f;
        hot[Row::ampOutput] = 12.0f;
        auto c = circuitFor (hot);

        // The temporary vector returned by run lives until the loop ends, so iterating over it
        // directly is valid.
        for (const auto y : run (c, extreme))
            ASSERT_TRUE (std::isfinite (y)) << t;
    }
}

TEST (TubevaneAmpCircuit, BlocksOfBothChannelsMatchTheSingleChannelPathToTheBitAtEveryInstructionSet)
{
    const auto chord = TubevaneTest::strum (rate, 0.04, 2.5f);
    const auto other = TubevaneTest::pluck (98.0, rate, 0.04, 4.0f, 9);

    // Every topology and position, each preamp, power and transformer style, soft and firm
    // supply, and bright, over blocks of changing length.
    for (int t = 0; t < 7; ++t)
    {
        // The modulo patterns spread the settings over the seven topologies instead of testing
        // each combination. Topology 4, for example, gets position 1, drive 6, preStyle 0,
        // powerStyle 1, txStyle 2, supply 0 and bright 1.
        auto values = amp (t, t % 3, 2.0f + (float) t);
        values[Row::preStyle] = (float) (t % 4);
        values[Row::powerStyle] = (float) (t % 3);
        values[Row::txStyle] = (float) ((t + 1) % 3);
        values[Row::supply] = (float) (t % 2);
        values[Row::bright] = (float) ((t + 1) % 2);
        values[Row::sag] = 60.0f;

        // Both circuits are built anew for each level, so no state from the previous level reaches
        // the comparison.
        for (const auto level : { Frame::Simd::Level::plain, Frame::Simd::Level::sse2, Frame::Simd::Level::avx })
        {
            auto single = circuitFor (values);
            auto pair = circuitFor (values);
            pair.setSimdLevel (level);

            std::vector<float> left (chord), right (chord.size());

            for (size_t i = 0; i < right.size(); ++i)
                right[i] = other[i % other.size()];

            // One circuit renders the whole left channel and then the whole right one. That gives
            // a valid reference only because the channels keep separate states, as the preceding
            // test checks.
            const auto expectedLeft = run (single, left, 0);
            const auto expectedRight = run (single, right, 1);

            // Lengths run 1, 38, 75 and on in steps of 37 up to 260, then wrap to 41. start
            // advances by the old length before the next is computed, so blocks neither overlap
            // nor leave gaps, and state has to carry over at uneven boundaries.
            for (size_t start = 0, length = 1; start < left.size(); start += length, length = length % 256 + 37)
            {
                // Cuts the last block to what is left. Both buffers have the length of the chord,
                // so one count serves both, and they are processed in place.
                const auto count = std::min (length, left.size() - start);
                pair.processBlock (left.data() + start, right.data() + start, (int) count);
            }

            for (size_t i = 0; i < left.size(); ++i)
            {
                // The message prints the level that pair reports, not the one requested in the
                // loop.
                ASSERT_EQ (left[i], expectedLeft[i]) << "topology " << t << " level " << (int) pair.getSimdLevel() << " sample " << i;
                ASSERT_EQ (right[i], expectedRight[i]) << "topology " << t << " level " << (int) pair.getSimdLevel() << " sample " << i;
            }
        }
    }

    // Channel 0 alone as a block is channel 0 sample by sample.
    auto single = circuitFor (amp (4));
    // No level is set here, so this overload runs at whatever level the circuit starts with.
    auto block = circuitFor (amp (4));
    std::vector<float> mono (chord);
    block.processBlock (mono.data(), (int) mono.size());
    EXPECT_EQ (mono, run (single, chord, 0));
}
