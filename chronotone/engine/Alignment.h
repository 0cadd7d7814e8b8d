#pragma once

#include "chronotone/model/WarpMap.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace Chronotone
{

/** One event that takes part in an alignment: a target note or onset, or a reference event.
    Lists hold at most 2048 events in strictly increasing time with unique identifiers. */
struct AlignmentEvent
{
    int64_t identifier = 0;     // for target events the note id
    double time = 0.0;          // source seconds of the target
    float confidence = 0.0f;    // 0..1
    float weight = 0.0f;        // 0..1
};

/** What an alignment preview computes with; a new job starts from these values. */
struct AlignmentSettings
{
    double strength = 0.0;            // fraction of the measured offset to apply, 0..1
    double precision = 0.02;          // offsets at most this large stay, 0..0.1 s
    double maximumShift = 0.08;       // offsets larger than this are refused, 0..0.25 s
    double minimumConfidence = 0.35;  // pairs below it are refused, 0..1
    double window = 0.5;              // pairing window and confidence decay, (0, 2] s
    double expectedOffset = 0.0;      // offset the pairing centres on, -0.1..0.1 s
    double ambiguityMargin = 0.05;    // cost margin of the ambiguity test, 0..1
    double timeScale = 1.0;           // source seconds per host second, 1e-6..1e6
};

/** The statuses of a proposal. */
namespace ProposalStatus
{
    inline constexpr int32_t ready = 0;
    inline constexpr int32_t noCorrespondence = 1;
    inline constexpr int32_t guideUnavailable = 2;
    inline constexpr int32_t lowConfidence = 3;
    inline constexpr int32_t withinPrecision = 4;
    inline constexpr int32_t strengthZero = 5;
    inline constexpr int32_t exceedsMaxShift = 6;
    inline constexpr int32_t lockedAnchor = 7;
    inline constexpr int32_t conflictingAnchor = 8;
    inline constexpr int32_t ambiguous = 9;
}

/** One target event's pairing with a reference event and what to do about it. */
struct AlignmentProposal
{
    int64_t targetId = 0;
    int64_t referenceId = 0;        // 0 when none
    double targetTime = 0.0;
    double referenceTime = 0.0;
    double offset = 0.0;            // reference time - target time, source seconds
    double shift = 0.0;             // the move to apply (status ready only)
    double confidence = 0.0;
    int32_t status = ProposalStatus::noCorrespondence;
};

/** The result of an alignment preview: one proposal per target event, in target order. */
struct AlignmentPreview
{
    std::vector<AlignmentProposal> proposals;
    juce::String status;            // the summary text
    double matchedFraction = 0.0;
    double meanConfidence = 0.0;
    bool valid = false;
};

/** The result of applying a preview to a warp map. */
struct AlignmentApplyResult
{
    WarpMap map;
    std::vector<AlignmentProposal> proposals;
    uint32_t applied = 0;
    juce::String status;
};

/** At most 2048 events, times finite and strictly rising, confidence and weight finite in
    0..1, no identifier twice. */
bool validateAlignmentEvents (const std::vector<AlignmentEvent>& events) noexcept;

/** Every setting finite and inside its range. */
bool validateAlignmentSettings (const AlignmentSettings& settings) noexcept;

/** Classifies one pairing: its offset, confidence and status, and the shift when it is ready. */
AlignmentProposal classifyProposal (const AlignmentEvent& target, const AlignmentEvent& reference, const AlignmentSettings& settings) noexcept;

/** Pairs the target events with the reference events by a global dynamic-programming alignment
    (gap cost 0.75), classifies every pair and marks the pairs another alignment of nearly the
    same cost would pair differently as ambiguous. Nothing is applied. */
AlignmentPreview previewGuideAlignment (const std::vector<AlignmentEvent>& target, const std::vector<AlignmentEvent>& reference,
                                        const AlignmentSettings& settings);

/** Turns the preview's ready proposals into anchors of a copy of the map, one by one; each
    proposal the map cannot take gets a status that says why. */
AlignmentApplyResult applyAlignmentProposals (const WarpMap& map, const AlignmentPreview& preview);

/** The display text of a proposal status; "Unknown" for any other value. */
juce::String proposalStatusName (int32_t status);

namespace AlignmentText
{
    inline const juce::String invalidInput { "Invalid settings/events or more than 2048 events; split selection" };
    inline const juce::String guideUnavailable { "Guide unavailable; choose an audio/MIDI Guide or explicit Grid" };
    inline const juce::String previewOnly { "Preview only; apply accepted proposals explicitly" };
    inline const juce::String applyRequirements { "A valid preview and explicit region boundaries are required" };
}

} // namespace Chronotone
