#pragma once

#include <cstdint>
#include <vector>

namespace Chronotone
{

/** One 5 ms frame of an analysis: the pitch path's choice and the level around the frame. */
struct PitchFrame
{
    double time = 0.0;         // seconds
    float pitch = 0.0f;        // MIDI note number; 0 where the path is unvoiced
    float confidence = 0.0f;   // clarity of the chosen candidate, 0..1; 0 where unvoiced
    float rms = 0.0f;          // level of the analysed channel around the frame
    bool voiced = false;       // the path chose a candidate of clarity 0.7 or more
};

/** A note found in the pitch track. */
struct AnalysedNote
{
    int64_t id = 0;            // 1-based position in the note list when made
    double start = 0.0;        // seconds
    double end = 0.0;          // seconds, at least start + 0.005
    float centre = 0.0f;       // median pitch of the note's voiced frames
    float confidence = 0.0f;   // mean confidence of its voiced frames
    int64_t firstFrame = 0;    // first frame whose time is >= start
    int64_t endFrame = 0;      // first frame whose time is >= end
};

/** An onset: a level rise or a change of pitch. */
struct TimingMarker
{
    double time = 0.0;         // seconds
    float strength = 0.0f;     // 0..1, relative to the strongest marker
};

/** The analysis of one original source: pitch frames, notes and timing markers, all in time
    order. Shared and immutable; every region cut from the source reuses it. */
struct Analysis
{
    double sampleRate = 0.0;           // the rate analysed; 0 when it was not finite
    double startTime = 0.0;            // added to every time of the record
    std::vector<PitchFrame> frames;
    std::vector<AnalysedNote> notes;
    std::vector<TimingMarker> markers;
    bool cancelled = false;            // the analysis stopped early; it is never installed
    bool polyphonic = false;           // the source may hold more than one voice
};

} // namespace Chronotone
