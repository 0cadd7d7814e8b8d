#pragma once

#include "Records.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace Chronotone
{

/** The piecewise-linear time map of one modification: its timing anchors map source times to
    output times. A map that never accepted anchors is the identity; an installed one has at
    least two anchors, locked at both ends, at least one sample apart in both times, with every
    segment's stretch inside the limits. Outside the anchors the map keeps slope 1. */
class WarpMap
{
public:
    struct Limits
    {
        double sampleRate = 48000.0;   // sets the one-sample spacing
        double minStretch = 0.125;     // output / source duration of a segment
        double maxStretch = 8.0;
    };

    /** Validates the anchors (in source order) and installs them with the limits; on failure the
        map keeps what it had and the error text says why. The error text is cleared first. */
    bool setAnchors (std::vector<AnchorRecord> anchors, Limits limits, juce::String& error);

    /** Where a source time lands in the output; 0 for a non-finite time. */
    double sourceToOutput (double sourceTime) const noexcept;

    /** Where an output time comes from in the source; 0 for a non-finite time. */
    double outputToSource (double outputTime) const noexcept;

    /** The output / source ratio of the segment holding the time (the segment to the right at an
        anchor); 1 outside the anchored range, at the last anchor and for a non-finite time. */
    double localStretchAt (double sourceTime) const noexcept;

    const std::vector<AnchorRecord>& getAnchors() const noexcept { return anchors; }
    const Limits& getLimits() const noexcept { return limits; }
    bool isEmpty() const noexcept { return anchors.empty(); }

private:
    std::vector<AnchorRecord> anchors;
    Limits limits;
};

namespace WarpText
{
    inline const juce::String invalidLimits { "Invalid warp limits" };
    inline const juce::String boundariesRequired { "Two explicit locked boundary anchors are required" };
    inline const juce::String finiteAndUnique { "Warp anchors need finite times and unique IDs" };
    inline const juce::String spacing { "Anchors must remain ordered and at least one sample apart" };
    inline const juce::String stretchRatio { "Anchor move exceeds supported stretch ratio" };
}

} // namespace Chronotone
