#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace Chronotone
{

/** One region rendered with its edits (or neutrally, without them) at the host rate. Shared
    and immutable once a job has returned it; a render that is not ready carries its reason
    in its status. */
struct Render
{
    bool ready = false;
    juce::String status;
    double start = 0.0;        // playback time of its first sample (seconds)
    int64_t length = 0;        // samples
};

} // namespace Chronotone
