#pragma once

#include "Jobs.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace Chronotone
{

/** Renders one region: a reference into the source when nothing changes its sound, otherwise its
    window of the source time-warped through the record's anchors, pitch-shifted along the pitch
    curve by the Rubber Band Library (offline with a key-frame map when the pitch is constant,
    in real time with a ratio and pitch per block when it varies), faded at both ends, then
    polarity and phase rotation. Never empty: refusals and cancellation come back not ready
    with the reason as status. Bad data never throws; running out of memory does. */
std::shared_ptr<const Render> renderModification (const RenderRequest& request, const std::atomic<bool>* cancel);

/** The stretcher options of a render: the finer engine, channels together and consistent pitch,
    formants preserved and real-time processing when asked. */
int renderStretcherOptions (bool preserveFormants, bool realtime) noexcept;

/** Moves everything the stretcher has ready into the per-channel output lists, at most 4096
    frames per retrieve through the two-channel scratch. */
void drainStretcherOutput (RubberBand::RubberBandStretcher& stretcher, std::array<std::vector<float>, 2>& scratch,
                           int channelCount, std::vector<std::vector<float>>& outputs);

/** The statuses a render can end with. */
namespace RenderText
{
    inline const juce::String cancelled { "Cancelled" };
    inline const juce::String sourceUnavailable { "Original source unavailable" };
    inline const juce::String conversionPending { "Source conversion pending" };
    inline const juce::String conflict { "Source changed: edits suspended; review conflicts" };
    inline const juce::String windowExtent { "Unsupported source window extent (15 min / 768 MiB)" };
    inline const juce::String renderedExtent { "Invalid or excessive rendered region extent" };
    inline const juce::String localStretchWindow { "Local combined stretch outside supported 1/8...8x range" };
    inline const juce::String renderedExtentLimit { "Invalid or excessive rendered region extent (15 min / 768 MiB limit)" };
    inline const juce::String pitchRange { "Pitch change exceeds supported +/-36 semitone range" };
    inline const juce::String analysisPending { "Analysis pending" };
    inline const juce::String polyphonic { "Potential polyphonic source: pitch processing unavailable; review source" };
    inline const juce::String combinedStretch { juce::CharPointer_UTF8 ("Combined stretch outside supported 1/8\xe2\x80\xa6" "8x range") };
    inline const juce::String anchorsTooClose { "Timing anchors too close at this sample rate/host stretch" };
    inline const juce::String localStretch { "Local combined stretch outside supported range" };
    inline const juce::String neutral { "Original / neutral" };
    inline const juce::String fixedOffset { "Fixed offset ready" };
    inline const juce::String ready { "Ready (one original-source render)" };
    inline const juce::String readyWithFallback { "Ready; missing MIDI targets use Manual fallback" };
}

} // namespace Chronotone
