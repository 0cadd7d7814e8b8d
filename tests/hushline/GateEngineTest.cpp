#include "GateRig.h"
#include "Material.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>

using namespace HushlineTest;
using namespace Hushline;

namespace
{
constexpr double fs = 48000.0;

size_t ms (double milliseconds, double rate = fs) { return (size_t) (milliseconds * 0.001 * rate); }

/** The peak level (dBFS) of the filtered key of a signal, as Key Listen plays it. */
double keyPeakDb (const Signal& x, ParameterSnapshot snapshot)
{
    snapshot[(size_t) listenIndex] = 1.0f;
    Rig rig (snapshot);
    const auto key = rig.processed (x);
    return gainToDb (peak (key, key.size() / 2, key.size() / 2));
}
} // namespace

//==============================================================================
TEST (HushlineStateMachine, OpensClosesAndHoldsWithHysteresis)
{
    // Threshold -40, hysteresis 3 (close at -43), a hold of 3 samples.
    GateStateMachine machine;
    const struct { float level; GateState state; } steps[] = {
        { -41.0f, GateState::closed }, // below the open threshold: a closed gate stays closed
        { -40.0f, GateState::open },   // reaching the open threshold opens
        { -42.0f, GateState::open },   // inside the hysteresis: still open, hold re-armed
        { -43.0f, GateState::open },   // the close threshold itself counts as above it
        { -44.0f, GateState::hold },   // below close: the hold runs (3 -> 2)
        { -44.0f, GateState::hold },   // 2 -> 1
        { -42.0f, GateState::open },   // back above close re-arms the hold
        { -44.0f, GateState::hold },   // 3 -> 2
        { -44.0f, GateState::hold },   // 2 -> 1
        { -44.0f, GateState::hold },   // 1 -> 0
        { -44.0f, GateState::closed }, // the hold has run out
        { -42.0f, GateState::closed }, // above close but below open: no reopening
        { -39.0f, GateState::open },
    };

    for (size_t i = 0; i < std::size (steps); ++i)
        EXPECT_EQ (machine.update (steps[i].level, -40.0f, -43.0f, 3), steps[i].state) << "step " << i;
}

TEST (HushlineStateMachine, HoldZeroClosesOnTheFirstSampleBelowClose)
{
    GateStateMachine machine;
    EXPECT_EQ (machine.update (-30.0f, -40.0f, -43.0f, 0), GateState::open);
    EXPECT_EQ (machine.update (-42.9f, -40.0f, -43.0f, 0), GateState::open);
    EXPECT_EQ (machine.update (-43.1f, -40.0f, -43.0f, 0), GateState::closed);
}

TEST (HushlineGainLaw, ExpanderKneeRangeAndGate)
{
    const struct { float depth, ratio, range, mode, expected; } cases[] = {
        { 1.0f, 2.0f, 24.0f, 0.0f, 1.0f / 6.0f }, // inside the 3 dB knee: d^2 / 6 = 0.17 dB
        { 10.0f, 2.0f, 24.0f, 0.0f, 8.5f },       // beyond it: (ratio - 1) (d - 1.5)
        { 10.0f, 2.0f, 6.0f, 0.0f, 6.0f },        // the range caps it
        { 3.0f, 4.0f, 24.0f, 0.0f, 4.5f },        // the knee's end: both branches give 1.5
        { -5.0f, 2.0f, 24.0f, 0.0f, 0.0f },       // above the close threshold: no depth
        { 1.0f, 2.0f, 24.0f, 1.0f, 24.0f },       // gate: the full range whatever the depth
        { 0.0f, 20.0f, 60.0f, 1.0f, 60.0f },      // ... and whatever the ratio
        { 10.0f, 1.0f, 24.0f, 0.0f, 0.0f },       // ratio 1 expands nothing
        { 10.0f, 2.0f, 24.0f, 0.5f, 16.25f },     // half-way through the mode's glide
    };

    for (const auto& c : cases)
        EXPECT_NEAR (closedAttenuation (c.depth, c.ratio, c.range, c.mode), c.expected, 1.0e-5f)
            << c.depth << " dB deep, ratio " << c.ratio << ", range " << c.range << ", mode " << c.mode;

    EXPECT_NEAR (closedAttenuation (1.0f, 2.0f, 24.0f, 0.0f), 0.17f, 0.005f);
}

TEST (HushlineGainLaw, KeyFilterCornersFollowTheRate)
{
    const struct { float hp, lp; double rate; float expectedHp, expectedLp; } cases[] = {
        { 2000.0f, 1000.0f, 8000.0, 2000.0f, 2100.0f },   // the low-pass stays 5 % above the high-pass
        { 80.0f, 12000.0f, 48000.0, 80.0f, 12000.0f },
        { 80.0f, 12000.0f, 8000.0, 80.0f, 3600.0f },      // at most 0.45 x rate
        { 2000.0f, 20000.0f, 8000.0, 2000.0f, 3600.0f },
        { 1000.0f, 1000.0f, 48000.0, 1000.0f, 1050.0f },
        { 2000.0f, 20000.0f, 4000.0, 1600.0f, 1800.0f },  // a rate the engine never gets: 0.4 and 0.45 x rate
    };

    for (const auto& c : cases)
    {
        const auto [hp, lp] = GateEngine::keyFilterCorners (c.hp, c.lp, c.rate);
        EXPECT_FLOAT_EQ (hp, c.expectedHp) << c.hp << " / " << c.lp << " at " << c.rate;
        EXPECT_FLOAT_EQ (lp, c.expectedLp) << c.hp << " / " << c.lp << " at " << c.rate;
    }

    // The engine designs its key filter from them on its first sample.
    Rig rig (settings ({ { highpassHzIndex, 2000.0f }, { lowpassHzIndex, 1000.0f } }), 8000.0);
    Signal x (64, 0.0f);
    rig.run ({ &x });
    EXPECT_FLOAT_EQ (rig.engine->getHighpassHz(), 2000.0f);
    EXPECT_FLOAT_EQ (rig.engine->getLowpassHz(), 2100.0f);
}

//==============================================================================
TEST (HushlineEngine, ASteppedToneOpensHoldsAndClosesTheGate)
{
    // Threshold -40, hysteresis 3, hold 50 ms; the tone's peak steps through the levels of the
    // state machine's cases (a little above -40 so the filtered key reaches it).
    Rig rig;
    auto x = steppedTone ({ { -60.0, ms (200) }, { -39.5, ms (200) }, { -42.0, ms (200) }, { -44.5, ms (200) }, { -42.0, ms (200) } });
    const auto trace = rig.run ({ &x }, {}, 16);

    const auto stateAt = [&] (size_t sample) {
        for (size_t b = 0; b < trace.blockEnds.size(); ++b)
            if (trace.blockEnds[b] >= sample)
                return trace.states[b];
        return trace.states.back();
    };

    EXPECT_EQ (stateAt (ms (190)), GateState::closed);
    EXPECT_EQ (stateAt (ms (390)), GateState::open);
    EXPECT_EQ (stateAt (ms (590)), GateState::open) << "-42 lies inside the hysteresis";
    EXPECT_EQ (stateAt (ms (620)), GateState::hold) << "-44.5 lies below the close threshold";
    EXPECT_EQ (stateAt (ms (790)), GateState::closed);
    EXPECT_EQ (stateAt (ms (990)), GateState::closed) << "-42 does not reopen a closed gate";

    // The hold lasts 50 ms from the first block in hold.
    const auto holdStart = trace.firstAt (ms (600), GateState::hold);
    const auto closed = trace.firstAt (ms (600), GateState::closed);
    ASSERT_NE (holdStart, SIZE_MAX);
    EXPECT_NEAR ((double) (closed - holdStart), (double) ms (50), 16.0);
}

TEST (HushlineEngine, HoldZeroClosesAsSoonAsTheKeyFallsBelowClose)
{
    Rig rig (settings ({ { holdMsIndex, 0.0f } }));
    auto x = steppedTone ({ { -30.0, ms (100) }, { -60.0, ms (100) } });
    const auto trace = rig.run ({ &x }, {}, 1);

    const auto holdBlocks = std::count (trace.states.begin(), trace.states.end(), GateState::hold);
    EXPECT_EQ (holdBlocks, 0) << "with no hold the gate never shows the hold state";
    const auto closed = trace.firstAt (ms (100), GateState::closed);
    // The key's envelope falls 13 dB to the close threshold in about 1.5 envelope time constants.
    EXPECT_LT (closed - ms (100), ms (10));
}

TEST (HushlineEngine, AttenuationSettlesOnTheExpanderLawOrTheGateRange)
{
    // A 1 kHz tone 10 dB under the close threshold (-43), measured against the law at the key's
    // peak level: the key's envelope ripples a little between the tone's peaks, and the fast
    // attack makes the attenuation follow the ripple's least depth.
    const struct { float mode, ratio, range; const char* what; } cases[] = {
        { 0.0f, 2.0f, 24.0f, "expander 2:1" },
        { 0.0f, 2.0f, 6.0f, "expander 2:1, range 6" },
        { 0.0f, 4.0f, 80.0f, "expander 4:1, range 80" },
        { 1.0f, 2.0f, 24.0f, "gate, range 24" },
        { 1.0f, 20.0f, 24.0f, "gate at 20:1, range 24" },
    };

    for (const auto& c : cases)
    {
        Rig rig (settings ({ { modeIndex, c.mode }, { ratioIndex, c.ratio }, { rangeDbIndex, c.range } }));
        const auto input = sine (ms (1500), 1000.0, dbToGain (-53.0));
        const auto output = rig.processed (input);

        const auto level = keyPeakDb (input, rig.snapshot);
        const auto expected = closedAttenuation ((float) (-43.0 - level), c.ratio, c.range, c.mode);
        const auto measured = gainToDb (rms (input, ms (1000), ms (500)) / rms (output, ms (1000), ms (500)));
        std::printf ("[ figures  ] %-24s key %.2f dBFS: law %.2f dB, engine %.2f dB, output down %.2f dB\n", c.what, level,
                     expected, rig.engine->getAttenuationDb(), measured);

        EXPECT_NEAR (rig.engine->getAttenuationDb(), expected, 0.3) << c.what;
        EXPECT_NEAR (measured, expected, 0.3) << c.what;
        EXPECT_EQ (rig.engine->getState(), GateState::closed);
    }
}

TEST (HushlineEngine, AttackAndReleaseCoverNinetyPercentOfAStepInTheirTimes)
{
    // Gate mode, range 40, no hold: closing releases 0 -> 40 dB, opening attacks 40 -> 0 dB.
    Rig rig (settings ({ { modeIndex, 1.0f }, { rangeDbIndex, 40.0f }, { holdMsIndex, 0.0f }, { attackMsIndex, 10.0f },
                         { releaseMsIndex, 100.0f } }));
    auto x = steppedTone ({ { -70.0, ms (600) }, { -20.0, ms (200) } });
    const auto trace = rig.run ({ &x }, {}, 1);

    const auto timeToReach = [&] (size_t from, auto predicate) {
        for (size_t b = 0; b < trace.blockEnds.size(); ++b)
            if (trace.blockEnds[b] > from && predicate (trace.attenuations[b]))
                return trace.blockEnds[b] - from;
        return SIZE_MAX;
    };

    // The engine starts closed at 0 dB, so it releases to 36 dB (90 % of 40) in 100 ms.
    EXPECT_NEAR ((double) timeToReach (0, [] (float a) { return a >= 36.0f; }), (double) ms (100), 2.0);
    EXPECT_NEAR ((double) timeToReach (ms (600), [] (float a) { return a <= 4.0f; }), (double) ms (10), 2.0);
}

TEST (HushlineEngine, KeyListenPlaysTheBandLimitedKey)
{
    // Detector 1000 .. 2000 Hz: tones outside the band come out of Key Listen far lower.
    const auto through = [] (double hz) {
        Rig rig (settings ({ { listenIndex, 1.0f }, { highpassHzIndex, 1000.0f }, { lowpassHzIndex, 2000.0f } }));
        const auto output = rig.processed (sine (ms (300), hz, 0.25f));
        return gainToDb (rms (output, ms (200), ms (100)) / (0.25 / std::sqrt (2.0)));
    };

    const auto inBand = through (1400.0), below = through (100.0), above = through (12000.0);
    std::printf ("[ figures  ] key listen, detector 1-2 kHz: 100 Hz %.1f dB, 1.4 kHz %.1f dB, 12 kHz %.1f dB\n", below, inBand, above);
    EXPECT_GT (inBand, -10.0) << "two first-order high-passes and two low-passes at 1 and 2 kHz";
    EXPECT_LT (below, inBand - 30.0);
    EXPECT_LT (above, inBand - 20.0);
}

TEST (HushlineEngine, TheKeyComesFromTheChosenSource)
{
    const auto loud = sine (ms (500), 1000.0, 0.3f);
    const auto silent = Signal (ms (500), 0.0f);

    const struct { float source; const Signal* main; std::vector<const Signal*> sidechain; GateState expected; const char* what; } cases[] = {
        { 0.0f, &loud, {}, GateState::open, "main key, loud main" },
        { 1.0f, &loud, {}, GateState::closed, "sidechain key, no sidechain" },
        { 1.0f, &loud, { &silent, &silent }, GateState::closed, "sidechain key, silent sidechain" },
        { 1.0f, &silent, { &loud, &loud }, GateState::open, "sidechain key, loud sidechain, silent main" },
        { 0.0f, &silent, { &loud, &loud }, GateState::closed, "main key, silent main, loud sidechain" },
        { 1.0f, &silent, { &loud }, GateState::open, "sidechain key from a mono sidechain" },
    };

    for (const auto& c : cases)
    {
        Rig rig (settings ({ { sourceIndex, c.source } }));
        auto left = *c.main, right = *c.main;
        rig.run ({ &left, &right }, c.sidechain);
        EXPECT_EQ (rig.engine->getState(), c.expected) << c.what;

        if (c.expected == GateState::closed && c.main == &loud)
        {
            EXPECT_NEAR (gainToDb (rms (left, ms (400), ms (100)) / rms (loud, ms (400), ms (100))), -24.0, 0.5) << c.what;
        }
    }
}

TEST (HushlineEngine, AMonoSidechainKeysBothChannels)
{
    // A mono sidechain keys both main channels: both pass while it sounds and both close once it stops.
    Rig rig (settings ({ { sourceIndex, 1.0f }, { modeIndex, 1.0f }, { releaseMsIndex, 20.0f } }));
    rig.bus->editorOpen = 1;
    auto key = sine (ms (400), 1000.0, 0.2f);
    std::fill (key.begin() + (long) ms (200), key.end(), 0.0f);
    auto left = sine (ms (400), 300.0, 0.5f), right = sine (ms (400), 500.0, 0.5f);
    rig.run ({ &left, &right }, { &key });

    EXPECT_NEAR (peak (left, ms (100), ms (50)), 0.5f, 0.01f);
    EXPECT_NEAR (peak (right, ms (100), ms (50)), 0.5f, 0.01f);
    EXPECT_LT (peak (left, ms (380), ms (20)), 0.5f * dbToGain (-20.0));
    EXPECT_LT (peak (right, ms (380), ms (20)), 0.5f * dbToGain (-20.0));

    // The records carry the sidechain's level at their sample (the 240th of each interval).
    const auto records = rig.drain();
    ASSERT_EQ (records.size(), 81u);
    for (const size_t k : { 3u, 21u, 33u })
        EXPECT_EQ (records[k][3], std::abs (key[k * 240 - 1])) << k;
    EXPECT_GT (records[3][3], 0.0f);
    EXPECT_EQ (records.back()[3], 0.0f);
}

TEST (HushlineEngine, BypassAndListenCrossfadeInFiveMilliseconds)
{
    // Gate closed at 60 dB: the processed output is far from the input, so the fades show.
    const auto input = sine (ms (400), 440.0, dbToGain (-50.0));

    const struct { bool hostBypass; float bypass, listen; const char* what; } cases[] = {
        { true, 0.0f, 0.0f, "host bypass" },
        { false, 1.0f, 0.0f, "bypass parameter" },
    };

    for (const auto& c : cases)
    {
        Rig rig (settings ({ { modeIndex, 1.0f }, { rangeDbIndex, 60.0f } }));
        auto x = input;
        Signal head (x.begin(), x.begin() + (long) ms (200));
        rig.run ({ &head });
        ASSERT_LT (rms (head, ms (150), ms (50)), rms (input, ms (150), ms (50)) * 0.01);

        rig.snapshot[bypassIndex] = c.bypass;
        Signal tail (x.begin() + (long) ms (200), x.end());
        Signal original = tail;
        rig.run ({ &tail }, {}, 64, c.hostBypass);

        // Half-way through the fade the output lies between; after 5 ms (240 samples) it is the input.
        EXPECT_NEAR (tail[120] / original[120], 0.5f, 0.02f) << c.what;
        for (size_t i = 240; i < tail.size(); ++i)
            ASSERT_EQ (tail[i], original[i]) << c.what << " at " << i;
    }

    // Key Listen takes the same 5 ms to replace the gated signal by the key.
    Rig rig (settings ({ { highpassHzIndex, 20.0f }, { lowpassHzIndex, 20000.0f } }));
    auto x = sine (ms (100), 1000.0, 0.3f);
    Signal head (x.begin(), x.begin() + (long) ms (50));
    rig.run ({ &head });
    rig.snapshot[listenIndex] = 1.0f;
    Signal tail (x.begin() + (long) ms (50), x.end());
    const auto original = tail;
    rig.run ({ &tail });
    EXPECT_GT (std::abs (tail[239] - original[239]), 0.0f);
    EXPECT_NEAR (peak (tail, 480, 1000), 0.3f, 0.01f) << "the key of a 1 kHz tone through a 20 Hz .. 20 kHz detector";
}

TEST (HushlineEngine, HistoryRecordsComeEveryTwoHundredthOfASecondAfterAMarker)
{
    for (const auto& [rate, interval] : { std::pair { 48000.0, 240 }, std::pair { 44100.0, 220 }, std::pair { 8000.0, 40 } })
    {
        Rig rig (settings(), rate);
        rig.bus->editorOpen = 1;
        EXPECT_EQ (rig.engine->getHistoryInterval(), interval);

        auto x = sine ((size_t) rate, 1000.0, 0.1f, rate);
        rig.run ({ &x }, {}, 100);
        const auto records = rig.drain();
        ASSERT_EQ (records.size(), 201u) << rate;
        EXPECT_EQ (records[0], GateEngine::resetMarker);
        EXPECT_NEAR (records.back()[0], -20.0f, 1.5f);   // key level in dBFS, a little lower through the key filter
        EXPECT_EQ (records.back()[1], 0.0f);             // attenuation
        EXPECT_EQ (records.back()[2], 2.0f);             // open
        EXPECT_EQ (records.back()[3], 0.0f);             // no sidechain
    }

    // Closed editor: no records, and the marker is not kept for later either.
    Rig rig;
    Signal x (4800, 0.0f);
    rig.run ({ &x });
    rig.bus->editorOpen = 1;
    rig.run ({ &x });
    auto records = rig.drain();
    ASSERT_EQ (records.size(), 20u);
    EXPECT_GE (records[0][2], 0.0f);

    // Every preparation queues a marker; a full ring drops the new records, never the oldest.
    rig.engine->prepare (48000.0, rig.snapshot);
    Signal long_ (48000 * 45, 0.0f);
    rig.run ({ &long_ }, {}, 4096);
    EXPECT_EQ (rig.bus->scope.numReady(), Frame::AnalysisBus::scopeCapacity - 1);
    records = rig.drain();
    EXPECT_EQ (records[0], GateEngine::resetMarker);
}

TEST (HushlineEngine, PublishesAttenuationStateAndPeaks)
{
    Rig rig (settings ({ { modeIndex, 1.0f } }));
    auto left = sine (ms (300), 1000.0, 0.5f), right = sine (ms (300), 1000.0, 0.25f);
    rig.run ({ &left, &right });
    EXPECT_EQ (rig.bus->values[2].load(), 2.0f);
    EXPECT_EQ (rig.bus->values[1].load(), 0.0f);
    EXPECT_NEAR (rig.bus->peaks[0].load(), 0.5f, 1e-3f);
    EXPECT_NEAR (rig.bus->peaks[1].load(), 0.25f, 1e-3f);
    EXPECT_NEAR (rig.bus->peaks[2].load(), 0.5f, 1e-3f);
    EXPECT_NEAR (rig.bus->peaks[3].load(), 0.25f, 1e-3f);

    Signal quiet (ms (600), 0.0f), quietRight (ms (600), 0.0f);
    rig.run ({ &quiet, &quietRight });
    EXPECT_EQ (rig.bus->values[2].load(), 0.0f);
    EXPECT_NEAR (rig.bus->values[1].load(), 24.0f, 0.01f);

    // A block without samples changes nothing that is published.
    Hushline::GateBlock empty;
    float* pointers[2] { quiet.data(), quietRight.data() };
    empty.main = pointers;
    empty.numMain = 2;
    rig.engine->process (empty, rig.snapshot, *rig.bus);
    EXPECT_NEAR (rig.bus->values[1].load(), 24.0f, 0.01f);
}

TEST (HushlineEngine, NonFiniteAndHugeSamplesGiveFiniteOutputAndLeaveTheKeyWorking)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, FLT_MAX, -FLT_MAX };

    // Mixed non-finite values, then full scale of one sign and of the other: the key filter's
    // high-pass overflows at the turn.
    for (const auto source : { 0.0f, 1.0f })
    {
        Rig rig (settings ({ { sourceIndex, source } }));
        Signal hostile (ms (100));
        for (size_t i = 0; i < hostile.size(); ++i)
            hostile[i] = i < hostile.size() / 3 ? bad[i % std::size (bad)] : (i < hostile.size() - 100 ? -FLT_MAX : FLT_MAX);
        auto left = hostile, right = hostile;
        const auto sidechain = hostile;
        rig.run ({ &left, &right }, { &sidechain });

        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;

        // Quiet (long enough for the envelope to come down from 3e38), then a loud tone: the key
        // still closes and opens the gate.
        auto quiet = Signal (ms (1000), 0.0f);
        auto quietRight = quiet;
        const auto quietKey = quiet;
        rig.run ({ &quiet, &quietRight }, { &quietKey });
        EXPECT_EQ (rig.engine->getState(), GateState::closed) << source;
        auto tone = sine (ms (100), 1000.0, 0.3f), toneRight = tone;
        const auto toneKey = tone;
        rig.run ({ &tone, &toneRight }, { &toneKey });
        EXPECT_EQ (rig.engine->getState(), GateState::open) << source;
    }

    // Non-finite parameters read as 0, then clamped to their ranges.
    auto nanSettings = settings();
    for (auto& v : nanSettings)
        v = std::numeric_limits<float>::quiet_NaN();
    Rig rig (nanSettings);
    auto x = sine (ms (200), 1000.0, 0.5f);
    rig.run ({ &x });
    for (const auto v : x)
        ASSERT_TRUE (std::isfinite (v));
}

//==============================================================================
TEST (HushlineMaterial, TightGateSilencesDrumBleedAndPassesEveryHit)
{
    // Kick and snare on the quarters at 100 BPM peaking at -10 dBFS, bleed 30 dB lower.
    DrumLoop loop (8.0);
    Rig rig (preset (2));
    auto left = loop.left, right = loop.right;
    const auto trace = rig.run ({ &left, &right }, {}, 16);

    double worstGap = 1.0e9, worstOpen = 0.0, worstFull = 0.0, worstLag = 0.0, worstPeak = 0.0, worstBody = 0.0;

    for (const auto start : loop.hitStarts)
    {
        // The bleed in the last 120 ms before the next hit, after release has run its course.
        const auto gapFrom = start + loop.spacing - ms (130);
        const auto gap = gainToDb (rms (loop.left, gapFrom, ms (120)) / std::max (rms (left, gapFrom, ms (120)), 1.0e-12));
        worstGap = std::min (worstGap, gap);

        // When the gate opens, and when the gain is back within 1 dB of unity.
        const auto opened = trace.firstAt (start, GateState::open);
        worstOpen = std::max (worstOpen, (double) (opened - start) * 1000.0 / fs);
        for (size_t b = 0; b < trace.blockEnds.size(); ++b)
            if (trace.blockEnds[b] > start && trace.attenuations[b] <= 1.0f)
            {
                worstFull = std::max (worstFull, (double) (trace.blockEnds[b] - start) * 1000.0 / fs);
                break;
            }

        // Onset: the first sample reaching half the hit's peak, at the input and the output.
        const auto onset = [&] (const Signal& s) {
            for (size_t i = start; i < start + ms (50); ++i)
                if (std::abs (s[i]) >= 0.5f * loop.hitPeak)
                    return i;
            return SIZE_MAX;
        };
        worstLag = std::max (worstLag, (double) (onset (right) - onset (loop.right)) * 1000.0 / fs);
        worstPeak = std::max (worstPeak, -gainToDb (peak (right, start, ms (100)) / peak (loop.right, start, ms (100))));
        worstBody = std::max (worstBody, -gainToDb (rms (right, start, ms (60)) / rms (loop.right, start, ms (60))));
    }

    std::printf ("[ figures  ] drum loop, Tight Gate: %zu hits, bleed down >= %.1f dB between hits, gate open <= %.2f ms after "
                 "each hit's start, gain within 1 dB <= %.2f ms after it; half-peak onset late <= %.2f ms, hit peaks down <= %.2f dB, "
                 "first 60 ms down <= %.2f dB\n",
                 loop.hitStarts.size(), worstGap, worstOpen, worstFull, worstLag, worstPeak, worstBody);

    EXPECT_GT (worstGap, 59.0) << "the bleed falls by the range, 60 dB";
    EXPECT_LE (worstOpen, 1.0) << "every hit opens the gate within 1 ms of its start";
    EXPECT_LE (worstFull, 5.0) << "the 2 ms attack covers 60 dB to within 1 dB in about 3.6 ms";
    EXPECT_LT (worstBody, 1.0) << "the hits keep their level";
}

TEST (HushlineMaterial, GentleCleanupLowersRoomNoiseBetweenPhrasesAndLeavesTheVoice)
{
    VoiceTake take (14.0);
    const struct { int preset; double minimumGapDb, maximumGapDb; const char* name; } cases[] = {
        { 1, 6.0, 18.5, "Gentle Cleanup" },
        { 2, 55.0, 61.0, "Tight Gate" },
    };

    for (const auto& c : cases)
    {
        Rig rig (preset (c.preset));
        auto output = take.signal;
        const auto trace = rig.run ({ &output }, {}, 16);

        double gapDb = 1.0e9, phraseDb = 0.0;
        for (const auto& [at, length] : take.pauses)
            if (length > ms (700))
                gapDb = std::min (gapDb, gainToDb (rms (take.signal, at + ms (400), ms (250)) / rms (output, at + ms (400), ms (250))));

        int closingsInPhrases = 0;
        for (const auto& [at, length] : take.phrases)
        {
            phraseDb = std::max (phraseDb, std::abs (gainToDb (rms (output, at + ms (50), length - ms (150))
                                                              / rms (take.signal, at + ms (50), length - ms (150)))));
            for (size_t b = 1; b < trace.blockEnds.size(); ++b)
                if (trace.blockEnds[b] > at + ms (20) && trace.blockEnds[b] < at + length - ms (100))
                    closingsInPhrases += trace.states[b] == GateState::closed && trace.states[b - 1] != GateState::closed;
        }

        std::printf ("[ figures  ] voice over room noise at -62 dBFS, %s: noise down >= %.1f dB in pauses, phrases changed <= %.2f dB, "
                     "%d closings inside phrases\n", c.name, gapDb, phraseDb, closingsInPhrases);

        EXPECT_GT (gapDb, c.minimumGapDb) << c.name;
        EXPECT_LT (gapDb, c.maximumGapDb) << c.name;
        EXPECT_LT (phraseDb, 0.5) << c.name;
        EXPECT_EQ (closingsInPhrases, 0) << c.name;
    }
}

TEST (HushlineMaterial, HysteresisAndHoldKeepDecayingNotesFromChattering)
{
    // Four notes each decaying slowly through the thresholds, low ones (from 110 Hz, whose
    // envelope ripples between the waves) and high ones (from 440 Hz): an ideal gate closes once a note.
    const struct { float hysteresis, hold; bool defaults; } cases[] = {
        { 0.0f, 0.0f, false }, { 3.0f, 0.0f, false }, { 0.0f, 50.0f, false }, { 3.0f, 50.0f, true },
    };

    for (const auto lowestHz : { 110.0, 440.0 })
    {
        const auto notes = decayingNotes (4, 5.0, lowestHz);
        int withoutEither = 0;

        for (const auto& c : cases)
        {
            Rig rig (settings ({ { hysteresisDbIndex, c.hysteresis }, { holdMsIndex, c.hold } }));
            auto x = notes;
            const auto closings = rig.run ({ &x }, {}, 8).closings();
            std::printf ("[ figures  ] 4 decaying notes from %.0f Hz, hysteresis %.0f dB, hold %.0f ms: the gate closes %d times\n",
                         lowestHz, c.hysteresis, c.hold, closings);

            if (c.defaults)
            {
                EXPECT_EQ (closings, 4) << lowestHz;
            }

            if (c.hysteresis == 0.0f && c.hold == 0.0f)
                withoutEither = closings;
        }

        EXPECT_GT (withoutEither, 20) << "the material does make a gate without hysteresis or hold chatter";
    }
}
