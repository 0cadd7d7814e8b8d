#pragma once

#include <cstdint>

namespace Chronotone
{

/** One event the audio thread captures for a guide and hands to the message thread. */
struct CaptureEvent
{
    enum Type : int32_t
    {
        noteOff = 0,
        noteOn = 1,
        allNotesOff = 2,
        coverage = 3,
        captureStart = 4,
        captureStop = 5
    };

    double seconds = 0.0;      // host time (start time of a coverage span)
    double ppq = 0.0;          // 0 when the host gives none
    double bpm = 0.0;          // 0 when the host gives none
    int32_t pass = 0;
    int32_t channel = 1;       // 1..16; 1 for events that are not MIDI
    int32_t note = 0;
    int32_t velocity = 0;
    int32_t type = noteOff;
    bool ppqKnown = false;
    double endSeconds = 0.0;   // end of a coverage span; 0 otherwise
};

} // namespace Chronotone
