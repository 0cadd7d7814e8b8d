#pragma once

#include "Jobs.h"

#include "chronotone/model/WarpMap.h"

#include <vector>

namespace Chronotone
{

/** The shift in semitones the renderer applies at every analysis frame of a region's source:
    the notes' offsets and their correction towards the pitch target, less the drift and vibrato
    that are not retained, averaged over the transition time. 0 at frames that are unvoiced or
    less than half sure of their pitch. */
struct PitchShiftCurve
{
    std::vector<double> times;     // frame times, source seconds
    std::vector<float> values;     // semitones
    std::vector<bool> valid;
    bool missingGuideNote = false; // a MIDI-target frame found no guide note and used the Manual target

    /** The shift at a source time, linear between two valid frames; 0 outside the frames or next
        to an invalid frame. */
    double valueAt (double sourceTime) const noexcept;

    bool isEmpty() const noexcept { return times.empty(); }
};

/** The curve of a render request's record over its analysis (empty without an analysis). MIDI
    targets look the guide up at the song time of each frame through the warp map. */
PitchShiftCurve buildPitchShiftCurve (const RenderRequest& request, const WarpMap& warpMap);

/** The record asks for pitch work at all. */
inline bool needsPitchProcessing (const ModificationRecord& record) noexcept { return record.needsPitchProcessing(); }

} // namespace Chronotone
