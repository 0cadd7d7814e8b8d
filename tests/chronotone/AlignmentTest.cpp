/*
 * Checks how target events are paired with reference events, how each pair is judged, and how the
 * accepted judgements become anchors of a warp map. Data passes through two stages:
 * previewGuideAlignment validates both event lists, pairs them and gives each target event a
 * proposal, then applyAlignmentProposals turns the ready proposals into anchors on a copy of the
 * map. The second stage is tested with hand-made proposals, so its results do not depend on the
 * pairing. The tests share builders but no state, and give references their own id range wherever
 * a pairing is checked, so that mixing up the two sides shows.
 */
#include "RecordBuilders.h"
#include "chronotone/engine/Alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Chronotone;
using ChronotoneTest::anchor;

namespace
{
AlignmentEvent event (int64_t id, double time, float confidence = 1.0f)
{
    return { id, time, confidence, 1.0f };
}

/** Events with ids from first on, one at each time. */
std::vector<AlignmentEvent> eventsAt (std::initializer_list<double> times, int64_t first = 1)
{
    // The times are taken as given, neither sorted nor checked, so a test that wants a valid list
    // must pass them strictly increasing.
    std::vector<AlignmentEvent> events;

    for (const auto t : times)
        events.push_back (event (first++, t));

    return events;
}

/** A map over 0..4 s at 48 kHz with locked boundaries and one locked anchor at 2 s. */
WarpMap mapWithLockedAnchorAtTwoSeconds()
{
    WarpMap map;
    juce::String error;
    // The anchors run from boundary to boundary in increasing time, and the two times of each are
    // equal, so the map starts without any warp.
    map.setAnchors ({ anchor (firstBoundaryAnchorId, 0.0, 0.0, true), anchor (5, 2.0, 2.0, true), anchor (secondBoundaryAnchorId, 4.0, 4.0, true) },
                    { 48000.0, 0.125, 8.0 }, error);
    return map;
}

AlignmentProposal readyProposal (int64_t id, double time, double shift)
{
    // Fields not set here keep their defaults. The status has to be ready, since applying passes
    // over the others.
    AlignmentProposal p;
    p.targetId = id;
    p.targetTime = time;
    p.shift = shift;
    p.status = ProposalStatus::ready;
    return p;
}
} // namespace

//==============================================================================
TEST (Alignment, StatusNamesAndTheUnknownOnes)
{
    // A name's position is its numeric status, so this list pins the codes: 0 is "Ready to apply"
    // and 9 "Ambiguous correspondence". A status inserted in the middle would shift those after
    // it.
    const char* expected[] { "Ready to apply", "No correspondence", "Guide unavailable", "Low confidence", "Within precision",
                             "Strength zero", "Exceeds Max shift", "Locked anchor", "Conflicting anchor", "Ambiguous correspondence" };

    for (int status = 0; status < 10; ++status)
        EXPECT_EQ (proposalStatusName (status), expected[status]) << status;

    // One past the last code and one below the first: a number out of range gets a text instead of
    // reading outside a table.
    EXPECT_EQ (proposalStatusName (10), "Unknown");
    EXPECT_EQ (proposalStatusName (-1), "Unknown");
}

TEST (Alignment, ClassificationByConfidenceShiftPrecisionAndStrength)
{
    struct Case
    {
        const char* what;
        double offset, strength, maximumShift;
        float confidence;
        int32_t status;
        double shift;
    };

    // The refused cases each differ from a ready one in a single respect. 50 ms at strength 0 lies
    // between the precision and the maximum shift, so the strength alone stops it; the weak pair
    // would be ready at confidence 1.
    const Case cases[] {
        { "30 ms early at strength 0.5", 0.030, 0.5, 0.08, 1.0f, ProposalStatus::ready, 0.015 },
        { "30 ms late at strength 1", -0.030, 1.0, 0.08, 1.0f, ProposalStatus::ready, -0.030 },
        { "100 ms with max shift 0.08", 0.100, 1.0, 0.08, 1.0f, ProposalStatus::exceedsMaxShift, 0.0 },
        { "exactly the precision", 0.020, 1.0, 0.08, 1.0f, ProposalStatus::withinPrecision, 0.0 },
        { "strength 0", 0.050, 0.0, 0.08, 1.0f, ProposalStatus::strengthZero, 0.0 },
        { "weak events", 0.030, 1.0, 0.08, 0.3f, ProposalStatus::lowConfidence, 0.0 },
    };

    for (const auto& c : cases)
    {
        // The precision stays at its default, which these cases need to be at least 20 ms and
        // below 30 ms.
        AlignmentSettings settings;
        settings.strength = c.strength;
        settings.maximumShift = c.maximumShift;
        const auto p = classifyProposal (event (7, 1.0, c.confidence), event (9, 1.0 + c.offset, c.confidence), settings);

        EXPECT_EQ (p.status, c.status) << c.what;
        EXPECT_NEAR (p.shift, c.shift, 1.0e-12) << c.what;
        EXPECT_NEAR (p.offset, c.offset, 1.0e-12) << c.what;
        EXPECT_EQ (p.targetId, 7);
        EXPECT_EQ (p.referenceId, 9);
        // Both events have the same confidence, and it enters once, not squared: at 30 ms and 0.3
        // the result is exp (-0.06) * 0.3, about 0.283. The tolerance leaves room for float
        // storage.
        EXPECT_NEAR (p.confidence, std::exp (-std::abs (c.offset) / 0.5) * c.confidence, 1.0e-6) << c.what;
    }

    // Host seconds: at time scale 2 a source offset of 60 ms is 30 ms of host time.
    AlignmentSettings scaled;
    scaled.strength = 1.0;
    scaled.timeScale = 2.0;
    EXPECT_EQ (classifyProposal (event (1, 1.0), event (2, 1.06), scaled).status, ProposalStatus::ready);
    // 200 ms of source time is still 100 ms of host time, beyond the default maximum shift.
    EXPECT_EQ (classifyProposal (event (1, 1.0), event (2, 1.2), scaled).status, ProposalStatus::exceedsMaxShift);
}

TEST (Alignment, IdenticalTimesAreAllWithinPrecision)
{
    AlignmentSettings settings;
    settings.strength = 1.0;
    // auto deduces an initializer_list, whose array lives as long as this variable, so both calls
    // below can read it.
    const auto times = { 0.5, 1.0, 1.5, 2.0 };
    const auto preview = previewGuideAlignment (eventsAt (times), eventsAt (times, 100), settings);

    ASSERT_TRUE (preview.valid);
    ASSERT_EQ (preview.proposals.size(), 4u);

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (preview.proposals[i].status, ProposalStatus::withinPrecision) << i;
        EXPECT_EQ (preview.proposals[i].referenceId, (int64_t) (100 + i)) << "paired in order";
    }

    EXPECT_EQ (preview.status, "Preview only; apply accepted proposals explicitly");
    // A pair that needs no move still counts as matched, so four of four gives 1. At offset 0 the
    // distance factor is exp (0) = 1, which leaves the mean confidence at 1 too.
    EXPECT_DOUBLE_EQ (preview.matchedFraction, 1.0);
    EXPECT_DOUBLE_EQ (preview.meanConfidence, 1.0);
}

TEST (Alignment, AnEarlyTargetIsMovedByTheStrengthsShare)
{
    AlignmentSettings settings;
    settings.strength = 0.5;
    // The middle target lies 30 ms before its reference and moves by half of that, 0.015. Its
    // neighbours coincide with theirs and must stay put.
    const auto preview = previewGuideAlignment (eventsAt ({ 1.0, 2.0, 3.0 }), eventsAt ({ 1.0, 2.03, 3.0 }, 10), settings);

    ASSERT_EQ (preview.proposals.size(), 3u);
    EXPECT_EQ (preview.proposals[1].status, ProposalStatus::ready);
    EXPECT_NEAR (preview.proposals[1].shift, 0.015, 1.0e-12);
    EXPECT_EQ (preview.proposals[1].referenceId, 11);
    EXPECT_EQ (preview.proposals[0].status, ProposalStatus::withinPrecision);
}

TEST (Alignment, ATargetMidwayBetweenTwoReferencesIsAmbiguous)
{
    AlignmentSettings settings;
    settings.strength = 1.0;
    // Both references are 20 ms away, a distance that counts as within precision for a certain
    // pair. Ambiguity takes precedence, because the tie leaves open which reference is meant.
    const auto preview = previewGuideAlignment (eventsAt ({ 1.0 }), eventsAt ({ 0.98, 1.02 }, 10), settings);

    ASSERT_EQ (preview.proposals.size(), 1u);
    const auto& p = preview.proposals[0];
    EXPECT_EQ (p.status, ProposalStatus::ambiguous);
    EXPECT_EQ (p.shift, 0.0);
    EXPECT_EQ (p.confidence, 0.0);
    EXPECT_EQ (preview.status, "Preview only; 1 ambiguous correspondences remain unchanged");

    // Clearly nearer one reference (costs 0.06 against 0.2) the pairing is certain again.
    const auto clear = previewGuideAlignment (eventsAt ({ 1.0 }), eventsAt ({ 0.90, 1.03 }, 10), settings);
    EXPECT_EQ (clear.proposals[0].status, ProposalStatus::ready);
    EXPECT_EQ (clear.proposals[0].referenceId, 11);
}

TEST (Alignment, UnpairedEventsAndAnEmptyReference)
{
    AlignmentSettings settings;
    settings.strength = 1.0;

    // A target event with no reference near it stays unpaired and out of the statistics.
    const auto preview = previewGuideAlignment (eventsAt ({ 1.0, 5.0 }), eventsAt ({ 1.03 }, 10), settings);
    ASSERT_EQ (preview.proposals.size(), 2u);
    EXPECT_EQ (preview.proposals[0].status, ProposalStatus::ready);
    EXPECT_EQ (preview.proposals[1].status, ProposalStatus::noCorrespondence);
    EXPECT_EQ (preview.proposals[1].targetTime, 5.0);
    // One of two targets is paired, so the fraction is 1 / 2.
    EXPECT_DOUBLE_EQ (preview.matchedFraction, 0.5);

    // An empty reference is valid input, unlike a malformed one: the preview stays valid and the
    // proposals say that there is nothing to align to.
    const auto empty = previewGuideAlignment (eventsAt ({ 1.0, 2.0 }), {}, settings);
    EXPECT_TRUE (empty.valid);
    EXPECT_EQ (empty.status, "Guide unavailable; choose an audio/MIDI Guide or explicit Grid");

    for (const auto& p : empty.proposals)
        EXPECT_EQ (p.status, ProposalStatus::guideUnavailable);

    EXPECT_EQ (empty.matchedFraction, 0.0);
}

TEST (Alignment, InvalidInputIsRefusedWithOneText)
{
    std::vector<AlignmentEvent> tooMany;

    // Ids and times are all distinct and increasing, so the count of 2049 is the one thing wrong
    // with this list.
    for (int i = 0; i < 2049; ++i)
        tooMany.push_back (event (i + 1, i * 0.01));

    // Each of these lists starts out valid and has one field spoiled. Together they pin that times
    // strictly increase, ids are unique, confidence does not exceed 1 and times are finite.
    auto equalTimes = eventsAt ({ 1.0, 2.0 });
    equalTimes[1].time = 1.0;
    auto repeatedIds = eventsAt ({ 1.0, 2.0 });
    repeatedIds[1].identifier = 1;
    auto badConfidence = eventsAt ({ 1.0 });
    badConfidence[0].confidence = 1.5f;
    auto notFinite = eventsAt ({ 1.0 });
    notFinite[0].time = std::numeric_limits<double>::quiet_NaN();

    const std::vector<std::vector<AlignmentEvent>> badLists { tooMany, equalTimes, repeatedIds, badConfidence, notFinite };

    for (size_t i = 0; i < badLists.size(); ++i)
    {
        EXPECT_FALSE (validateAlignmentEvents (badLists[i])) << i;
        const auto preview = previewGuideAlignment (badLists[i], eventsAt ({ 1.0 }, 100), {});
        EXPECT_FALSE (preview.valid) << i;
        EXPECT_TRUE (preview.proposals.empty()) << i;
        EXPECT_EQ (preview.status, "Invalid settings/events or more than 2048 events; split selection") << i;
    }

    // Dropping one event lands exactly on the limit, which is inclusive.
    tooMany.pop_back();
    EXPECT_TRUE (validateAlignmentEvents (tooMany)) << "2048 events are allowed";

    AlignmentSettings settings;
    EXPECT_TRUE (validateAlignmentSettings (settings));
    // Each call starts from fresh defaults, which passed just above, so a refusal can only come
    // from the one field changed.
    const auto refused = [] (auto change)
    {
        AlignmentSettings s;
        change (s);
        return ! validateAlignmentSettings (s);
    };
    EXPECT_TRUE (refused ([] (AlignmentSettings& s) { s.window = 0.0; }));
    EXPECT_TRUE (refused ([] (AlignmentSettings& s) { s.maximumShift = 0.26; }));
    EXPECT_TRUE (refused ([] (AlignmentSettings& s) { s.timeScale = 0.0; }));
    EXPECT_TRUE (refused ([] (AlignmentSettings& s) { s.strength = std::numeric_limits<double>::infinity(); }));
    // The events are good here, so the preview is refused for its settings: it validates them as
    // well as the events.
    EXPECT_FALSE (previewGuideAlignment (eventsAt ({ 1.0 }), eventsAt ({ 1.0 }, 5), AlignmentSettings { .precision = 0.2 }).valid);
}

TEST (Alignment, ALongPreviewPairsEveryEventWithItsOwnReference)
{
    // 2048 events against references 30 ms later: the table is at its largest.
    std::vector<AlignmentEvent> target, reference;

    for (int i = 0; i < 2048; ++i)
    {
        // Targets are 250 ms apart, so a target's own reference is 30 ms away and the nearest
        // other one 220 ms. That gap keeps the pairs from being ambiguous.
        target.push_back (event (i + 1, i * 0.25));
        reference.push_back (event (10000 + i, i * 0.25 + 0.03));
    }

    AlignmentSettings settings;
    settings.strength = 1.0;
    const auto preview = previewGuideAlignment (target, reference, settings);
    ASSERT_EQ (preview.proposals.size(), 2048u);

    for (size_t i = 0; i < preview.proposals.size(); ++i)
    {
        // ASSERT ends the test at the first wrong pair instead of reporting up to 2048 of them.
        ASSERT_EQ (preview.proposals[i].status, ProposalStatus::ready) << i;
        ASSERT_EQ (preview.proposals[i].referenceId, (int64_t) (10000 + i)) << i;
    }
}

//==============================================================================
TEST (Alignment, ApplyingTurnsReadyProposalsIntoAnchors)
{
    const auto map = mapWithLockedAnchorAtTwoSeconds();
    AlignmentPreview preview;
    preview.valid = true;
    // The second proposal is half a sample after the locked anchor at 2 s, the third and fourth
    // want the same target time, and the fifth goes back to the start after 3 s.
    preview.proposals = { readyProposal (11, 1.0, 0.02), readyProposal (12, 2.0 + 0.5 / 48000.0, 0.01), readyProposal (13, 3.0, -0.01),
                          readyProposal (14, 3.0, 0.01), readyProposal (15, 0.5 / 48000.0, 0.0) };
    // A copy of the first proposal with a status other than ready: applying must neither count it
    // nor call it a conflict with its twin.
    preview.proposals.push_back (preview.proposals[0]);
    preview.proposals.back().status = ProposalStatus::withinPrecision;

    const auto result = applyAlignmentProposals (map, preview);

    EXPECT_EQ (result.applied, 2u);
    EXPECT_EQ (result.proposals[0].status, ProposalStatus::ready);
    EXPECT_EQ (result.proposals[1].status, ProposalStatus::lockedAnchor) << "within one sample of a locked anchor";
    EXPECT_EQ (result.proposals[2].status, ProposalStatus::ready);
    EXPECT_EQ (result.proposals[3].status, ProposalStatus::conflictingAnchor) << "the same target time twice";
    EXPECT_EQ (result.proposals[4].status, ProposalStatus::conflictingAnchor) << "not before the previous one";
    EXPECT_EQ (result.proposals[5].status, ProposalStatus::withinPrecision) << "others are left alone";
    EXPECT_EQ (result.status, "2 alignment anchors applied; locked/conflicting proposals retained for review");

    const auto& anchors = result.map.getAnchors();
    // Three anchors plus two applied, sorted by time: ids 11 and 13 land at positions 1 and 3, on
    // either side of the locked one at 2 s. Modified time is target time plus shift, 3.0 - 0.01 =
    // 2.99.
    ASSERT_EQ (anchors.size(), 5u);
    EXPECT_EQ (anchors[1].id, 11);
    EXPECT_DOUBLE_EQ (anchors[1].modified, 1.02);
    EXPECT_FALSE (anchors[1].locked);
    // NaN is unequal to itself, so an equality check could not confirm it.
    EXPECT_TRUE (std::isnan (anchors[1].timingBase));
    EXPECT_EQ (anchors[3].id, 13);
    EXPECT_DOUBLE_EQ (anchors[3].modified, 2.99);
    EXPECT_EQ (map.getAnchors().size(), 3u) << "the map given is not changed";
}

TEST (Alignment, ApplyingNeedsAValidPreviewAndAnchorsInsideTheBoundaries)
{
    // A new preview is not valid until something sets it so; the map is a good one here, so the
    // refusal comes from the preview.
    AlignmentPreview invalid;
    invalid.proposals = { readyProposal (1, 1.0, 0.01) };
    EXPECT_EQ (applyAlignmentProposals (mapWithLockedAnchorAtTwoSeconds(), invalid).status,
               "A valid preview and explicit region boundaries are required");

    auto valid = invalid;
    valid.valid = true;
    // The reverse case: the preview is valid, but an empty map has no boundaries to place anchors
    // between.
    EXPECT_EQ (applyAlignmentProposals (WarpMap(), valid).status, "A valid preview and explicit region boundaries are required");

    // Outside the boundaries, and a shift past the next anchor that the map refuses.
    valid.proposals = { readyProposal (1, 4.5, 0.01), readyProposal (2, 2.5, 2.0) };
    const auto result = applyAlignmentProposals (mapWithLockedAnchorAtTwoSeconds(), valid);
    EXPECT_EQ (result.applied, 0u);
    EXPECT_EQ (result.proposals[0].status, ProposalStatus::conflictingAnchor);
    EXPECT_EQ (result.proposals[1].status, ProposalStatus::conflictingAnchor);
    EXPECT_EQ (result.map.getAnchors().size(), 3u);
}
