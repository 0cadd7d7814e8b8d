#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace Chronotone
{

/** One event that takes part in an alignment: a source onset or a guide event. */
struct AlignmentEvent
{
    int64_t identifier = 0;
    double time = 0.0;          // source seconds
    float confidence = 0.0f;
    float weight = 0.0f;
};

/** What an alignment preview computes with; a new job starts from these values. */
struct AlignmentSettings
{
    double strength = 0.0;
    double precision = 0.02;        // seconds
    double maximumShift = 0.08;     // seconds
    double minimumConfidence = 0.35;
    double window = 0.5;            // seconds
    double expectedOffset = 0.0;    // seconds
    double ambiguityMargin = 0.05;
    double timeScale = 1.0;
};

/** One proposed move of a source event towards a guide event. */
struct AlignmentProposal
{
    int64_t sourceIdentifier = 0;
    double sourceTime = 0.0;
    double targetTime = 0.0;
    int32_t status = 0;
};

/** The result of an alignment preview. */
struct AlignmentPreview
{
    std::vector<AlignmentProposal> proposals;
    juce::String status;            // the summary text
    double matchedFraction = 0.0;
    double meanConfidence = 0.0;
    bool valid = false;
};

} // namespace Chronotone
