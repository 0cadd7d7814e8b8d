/*
 * Pairs target events with reference events at the lowest total cost and turns accepted pairs into
 * warp map anchors. previewGuideAlignment validates its input, fills a cost table from front to
 * back, walks it backwards to find the pairs, has classifyProposal judge them and then tests how
 * close a rival alignment comes. The caller hands that preview to applyAlignmentProposals, which
 * edits a copy of the map and takes up only proposals marked ready. Times and shifts are in source
 * seconds, but the limits in the settings are compared after division by timeScale.
 */
#include "Alignment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Chronotone
{

namespace
{
    constexpr size_t maxEvents = 2048;
    // Skipping a target and a reference costs 1.5 together, while a pair inside the window costs
    // at most 0.35 + 1.0 = 1.35, so pairing two events beats skipping both.
    constexpr double gapCost = 0.75;
    constexpr double infinity = std::numeric_limits<double>::infinity();

    bool inRange (double value, double low, double high) noexcept
    {
        return std::isfinite (value) && value >= low && value <= high;
    }

    bool unitInterval (float value) noexcept
    {
        return std::isfinite (value) && value >= 0.0f && value <= 1.0f;
    }

    /** The cost of pairing two events: their confidence's shortfall plus their distance from
        the expected offset in windows; infinite beyond the window. */
    double matchCost (const AlignmentEvent& a, const AlignmentEvent& b, const AlignmentSettings& settings) noexcept
    {
        const auto d = (b.time - a.time) / settings.timeScale - settings.expectedOffset;

        if (! (std::abs (d) <= settings.window))
            return infinity;

        // With both confidences 1, a window of 0.5 and a distance of 0.1 the cost is 0 + 0.2;
        // confidences of 0.25 and 1 would add 0.175.
        return 0.35 * (1.0 - std::sqrt ((double) a.confidence * (double) b.confidence)) + std::abs (d) / settings.window;
    }

    enum Choice : uint8_t
    {
        up = 1,        // the target event stays unpaired
        left = 2,      // the reference event stays unpaired
        pairing = 3
    };
}

//==============================================================================
bool validateAlignmentEvents (const std::vector<AlignmentEvent>& events) noexcept
{
    if (events.size() > maxEvents)
        return false;

    auto previous = -infinity;

    for (const auto& event : events)
    {
        // Times must rise strictly, so two events at 1.0 fail; starting from minus infinity lets
        // the first event have any finite time.
        if (! std::isfinite (event.time) || ! (event.time > previous) || ! unitInterval (event.confidence) || ! unitInterval (event.weight))
            return false;

        previous = event.time;
    }

    // Sorting a copy makes equal identifiers neighbours without disturbing the time order. The
    // array has room for maxEvents entries, so the size check has to come first.
    std::array<int64_t, maxEvents> identifiers {};

    for (size_t i = 0; i < events.size(); ++i)
        identifiers[i] = events[i].identifier;

    std::sort (identifiers.begin(), identifiers.begin() + (ptrdiff_t) events.size());
    return std::adjacent_find (identifiers.begin(), identifiers.begin() + (ptrdiff_t) events.size()) == identifiers.begin() + (ptrdiff_t) events.size();
}

bool validateAlignmentSettings (const AlignmentSettings& s) noexcept
{
    // window and timeScale must stay above zero because matchCost and classifyProposal divide by
    // them; inRange accepts its lower bound, hence the extra test for window.
    return inRange (s.strength, 0.0, 1.0)
        && inRange (s.precision, 0.0, 0.1)
        && inRange (s.maximumShift, 0.0, 0.25)
        && inRange (s.minimumConfidence, 0.0, 1.0)
        && inRange (s.window, 0.0, 2.0) && s.window > 0.0
        && inRange (s.expectedOffset, -0.1, 0.1)
        && inRange (s.ambiguityMargin, 0.0, 1.0)
        && inRange (s.timeScale, 1.0e-6, 1.0e6);
}

// The first test that applies gives the status, so a weak pair reads as low confidence even when
// its offset is also too large. The shift stays 0 unless the pair is ready.
AlignmentProposal classifyProposal (const AlignmentEvent& a, const AlignmentEvent& b, const AlignmentSettings& s) noexcept
{
    AlignmentProposal proposal;
    proposal.targetId = a.identifier;
    proposal.referenceId = b.identifier;
    proposal.targetTime = a.time;
    proposal.referenceTime = b.time;
    proposal.offset = b.time - a.time;

    const auto x = proposal.offset / s.timeScale;
    proposal.confidence = std::exp (-std::abs (x - s.expectedOffset) / s.window) * std::sqrt ((double) a.confidence * (double) b.confidence);

    // The 1e-12 keeps an offset on a limit inside it despite rounding: 1.08 - 1.0 comes out
    // slightly above 0.08 and would otherwise exceed a maximum of 0.08.
    if (proposal.confidence < s.minimumConfidence)
        proposal.status = ProposalStatus::lowConfidence;
    else if (std::abs (x) > s.maximumShift + 1.0e-12)
        proposal.status = ProposalStatus::exceedsMaxShift;
    else if (std::abs (x) <= s.precision + 1.0e-12)
        proposal.status = ProposalStatus::withinPrecision;
    else if (s.strength != 0.0)
    {
        proposal.status = ProposalStatus::ready;
        // Scales the offset, not x, because anchors are in source seconds: 0.06 at strength 0.5
        // gives a shift of 0.03.
        proposal.shift = proposal.offset * s.strength;
    }
    else
        proposal.status = ProposalStatus::strengthZero;

    return proposal;
}

//==============================================================================
AlignmentPreview previewGuideAlignment (const std::vector<AlignmentEvent>& A, const std::vector<AlignmentEvent>& B,
                                        const AlignmentSettings& settings)
{
    AlignmentPreview preview;

    if (! validateAlignmentSettings (settings) || ! validateAlignmentEvents (A) || ! validateAlignmentEvents (B))
    {
        preview.status = AlignmentText::invalidInput;
        return preview;
    }

    preview.valid = true;
    const auto n = A.size();
    const auto m = B.size();
    preview.proposals.resize (n);

    for (size_t i = 0; i < n; ++i)
    {
        auto& proposal = preview.proposals[i];
        proposal.targetId = A[i].identifier;
        proposal.targetTime = A[i].time;
        proposal.status = m == 0 ? ProposalStatus::guideUnavailable : ProposalStatus::noCorrespondence;
    }

    if (m == 0)
    {
        preview.status = AlignmentText::guideUnavailable;
        return preview;
    }

    // Events are numbered from 1 in the tables; row 0 and column 0 are the empty prefixes.
    const auto cost = [&] (size_t i, size_t j) { return matchCost (A[i - 1], B[j - 1], settings); };
    const auto width = m + 1;
    // D(i, j) is the cheapest alignment of the first i targets with the first j references; choice
    // remembers the last step to it for the backtrack.
    std::vector<double> D ((n + 1) * width);
    std::vector<uint8_t> choice ((n + 1) * width);
    const auto at = [width] (size_t i, size_t j) { return i * width + j; };

    // On the edges only one kind of step is possible, so the backtrack ends at (0, 0) and neither
    // index drops below zero.
    for (size_t j = 0; j <= m; ++j)
    {
        D[at (0, j)] = gapCost * (double) j;
        choice[at (0, j)] = left;
    }

    for (size_t i = 1; i <= n; ++i)
    {
        D[at (i, 0)] = gapCost * (double) i;
        choice[at (i, 0)] = up;

        for (size_t j = 1; j <= m; ++j)
        {
            const auto fromUp = D[at (i - 1, j)] + gapCost;
            const auto fromLeft = D[at (i, j - 1)] + gapCost;
            auto best = fromUp;
            auto chosen = up;

            // On a tie, skipping the target wins over skipping the reference, and pairing wins
            // over both. A pair beyond the window costs infinity and cannot pass the test below.
            if (fromLeft < fromUp)
            {
                best = fromLeft;
                chosen = left;
            }

            if (const auto paired = D[at (i - 1, j - 1)] + cost (i, j); paired <= best)
            {
                best = paired;
                chosen = pairing;
            }

            D[at (i, j)] = best;
            choice[at (i, j)] = (uint8_t) chosen;
        }
    }

    // The partner of each target event (0: none), from the backtrack.
    std::vector<size_t> partner (n + 1, 0);

    for (auto i = n, j = m; i > 0 || j > 0;)
    {
        const auto step = choice[at (i, j)];

        if (step == pairing)
        {
            preview.proposals[i - 1] = classifyProposal (A[i - 1], B[j - 1], settings);
            partner[i] = j;
            --i;
            --j;
        }
        else if (step == up)
        {
            --i;
        }
        else
        {
            --j;
        }
    }

    // Ambiguity: is there a complete alignment that does not make this pairing and costs at
    // most the margin more? S(i, j) is the cheapest alignment of the events after A(i) and
    // B(j); two rows of it are kept, built from the last row up.
    const auto total = D[at (n, m)];
    std::vector<double> rowBelow (width), row (width);

    for (size_t j = 0; j <= m; ++j)
        row[j] = gapCost * (double) (m - j);

    for (auto i = n; i >= 1; --i)
    {
        if (const auto k = partner[i]; k != 0)
        {
            // A complete alignment either skips target i after some first j references or pairs it
            // with reference j + 1. Prefix cost, step and suffix cost give the cheapest alignment
            // with that step; trying each j but leaving out partner k covers the rivals.
            auto alternative = infinity;

            for (size_t j = 0; j <= m; ++j)
            {
                alternative = std::min (alternative, D[at (i - 1, j)] + gapCost + row[j]);

                if (j < m && j + 1 != k)
                    alternative = std::min (alternative, D[at (i - 1, j)] + cost (i, j + 1) + row[j + 1]);
            }

            // Example: a target at 1.0 between references at 0.95 and 1.05, full confidence,
            // window 0.5. Either pairing costs 0.1 plus one gap of 0.75, so the alternative
            // matches the total of 0.85 and the pair is ambiguous, whatever status it had.
            if (alternative <= total + settings.ambiguityMargin + 1.0e-12)
            {
                auto& proposal = preview.proposals[i - 1];
                proposal.status = ProposalStatus::ambiguous;
                proposal.shift = 0.0;
                proposal.confidence = 0.0;
            }
        }

        // S(i - 1, .) from S(i, .).
        std::swap (rowBelow, row);
        // With no references left, each remaining target costs a gap. The rest is filled from the
        // right because row[j] needs the new row[j + 1].
        row[m] = gapCost * (double) (n - (i - 1));

        for (auto j = m; j-- > 0;)
            row[j] = std::min ({ rowBelow[j] + gapCost, row[j + 1] + gapCost, cost (i, j + 1) + rowBelow[j + 1] });
    }

    size_t matched = 0, ambiguous = 0;
    auto confidenceSum = 0.0;

    // Ambiguous pairs count as matched with confidence 0, so one pair at 0.9 and one ambiguous
    // pair give a mean of 0.45.
    for (const auto& proposal : preview.proposals)
    {
        if (proposal.status == ProposalStatus::ambiguous)
            ++ambiguous;

        if (proposal.status != ProposalStatus::noCorrespondence && proposal.status != ProposalStatus::guideUnavailable)
        {
            ++matched;
            confidenceSum += proposal.confidence;
        }
    }

    preview.matchedFraction = n > 0 ? (double) matched / (double) n : 0.0;
    preview.meanConfidence = matched > 0 ? confidenceSum / (double) matched : 0.0;
    preview.status = ambiguous == 0 ? AlignmentText::previewOnly
                                    : "Preview only; " + juce::String ((int64_t) ambiguous) + " ambiguous correspondences remain unchanged";
    return preview;
}

//==============================================================================
AlignmentApplyResult applyAlignmentProposals (const WarpMap& map, const AlignmentPreview& preview)
{
    AlignmentApplyResult result;
    result.map = map;
    result.proposals = preview.proposals;

    if (! preview.valid || map.getAnchors().empty())
    {
        result.status = AlignmentText::applyRequirements;
        return result;
    }

    const auto sample = 1.0 / result.map.getLimits().sampleRate;
    auto previous = -infinity;

    for (auto& proposal : result.proposals)
    {
        if (proposal.status != ProposalStatus::ready)
            continue;

        const auto g = proposal.targetTime;
        // Ready targets must come in strictly rising time. previous also advances for a proposal
        // refused further down, so a second one at the same time is refused too.
        const auto ordered = std::isfinite (g) && std::isfinite (proposal.shift) && g > previous;

        if (std::isfinite (g))
            previous = std::max (previous, g);

        if (! ordered)
        {
            proposal.status = ProposalStatus::conflictingAnchor;
            continue;
        }

        auto anchors = result.map.getAnchors();
        // Reuses an anchor less than one sample away or with the target's id, so applying the same
        // note again replaces its anchor instead of adding another.
        const auto match = std::find_if (anchors.begin(), anchors.end(), [&] (const AnchorRecord& anchor)
                                         { return std::abs (anchor.source - g) < sample || anchor.id == proposal.targetId; });

        if (match != anchors.end() && match->locked)
        {
            proposal.status = ProposalStatus::lockedAnchor;
            continue;
        }

        // The first and last anchors are the region boundaries; a target has to lie at least one
        // sample inside them.
        if (! (g >= anchors.front().source + sample && g <= anchors.back().source - sample))
        {
            proposal.status = ProposalStatus::conflictingAnchor;
            continue;
        }

        AnchorRecord anchor;
        anchor.id = proposal.targetId;
        anchor.source = g;
        anchor.modified = g + proposal.shift;

        if (match != anchors.end())
            *match = anchor;
        else
            anchors.insert (std::find_if (anchors.begin(), anchors.end(), [g] (const AnchorRecord& a) { return a.source >= g; }), anchor);

        juce::String error;

        // The next pass reads the anchors back from the map, so later proposals are judged against
        // those already accepted.
        if (result.map.setAnchors (std::move (anchors), result.map.getLimits(), error))
            ++result.applied;
        else
            proposal.status = ProposalStatus::conflictingAnchor;
    }

    result.status = juce::String ((int64_t) result.applied) + " alignment anchors applied; locked/conflicting proposals retained for review";
    return result;
}

juce::String proposalStatusName (int32_t status)
{
    // The position in this list is the ProposalStatus value, so both have to keep the same order.
    static const juce::StringArray names { "Ready to apply", "No correspondence", "Guide unavailable", "Low confidence",
                                           "Within precision", "Strength zero", "Exceeds Max shift", "Locked anchor",
                                           "Conflicting anchor", "Ambiguous correspondence" };

    return status >= 0 && status < names.size() ? names[status] : juce::String ("Unknown");
}

} // namespace Chronotone
