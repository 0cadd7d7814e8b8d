#pragma once

#include "HostSourceReader.h"
#include "RegionSettings.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Prototype
{
class PlaybackRegion;
class RegionSequence;
}

namespace Chronotone
{

struct Analysis;

// Times are seconds, pitches MIDI note numbers (fractions are cents / 100), offsets cents.

/** One analysed or edited note of a modification. */
struct NoteRecord
{
    int64_t id = 0;
    int64_t analysisID = 0;
    double start = 0.0;          // source seconds
    double end = 0.0;            // source seconds, start < end
    double centre = 0.0;         // detected pitch centre
    double offset = 0.0;         // manual pitch offset in cents, |offset| <= 3600
    float confidence = 0.0f;     // 0..1
    bool split = false;          // made by splitting; kept across re-analysis
    bool conflict = false;       // no match in the current analysis; its edit is suspended
};

/** One timing anchor: a source time moved to an output time. */
struct AnchorRecord
{
    int64_t id = 0;
    double source = 0.0;
    double modified = 0.0;
    bool locked = false;
    double timingBase = std::numeric_limits<double>::quiet_NaN();  // output time when last unlocked or placed
};

/** The two boundary anchors a record without anchors gets when its warp map is built; anchor
    edits leave every id from the first of them up alone. */
inline constexpr int64_t firstBoundaryAnchorId = int64_t (1) << 62;
inline constexpr int64_t secondBoundaryAnchorId = firstBoundaryAnchorId + 1;

/** The engine's record of one host audio modification (keyed by its persistent ID). */
struct ModificationRecord
{
    RegionSettings settings;
    std::vector<NoteRecord> notes;            // sorted by start
    std::vector<AnchorRecord> anchors;
    uint64_t revision = 1;                    // raised by the engine on every change
    juce::String sourceID;                    // audio source the record was made from
    juce::String fingerprint;                 // content fingerprint of that source
    juce::String guide;                       // modification whose track is the alignment guide
    double guidePlaybackStart = 0.0;
    double guideSourceStart = 0.0;
    bool guideBindingKnown = false;
    bool conflict = false;                    // the source changed under edits; edits suspended
    bool timingMarkersInitialized = false;
    int32_t timingDetectionVersion = 0;

    /** The record asks for pitch work: correction, drift or vibrato below full retain, or a
        note offset (in conflict or not). */
    bool needsPitchProcessing() const noexcept;

    /** The record changes the sound: pitch work, a moved anchor, a fixed offset, a phase
        rotation or inverted polarity. */
    bool hasEdits() const noexcept;

    /** Places timing anchors at the analysis markers (or, without an analysis, at the starts of
        the notes not in conflict), once, and again when a newer marker detection is given: anchors
        at note starts that were never moved are detected afresh, moved or locked ones stay. New
        anchors take ids from the counter. Nothing changes for a record in conflict, or when its
        anchors do not make a valid warp map over the region length. */
    void initialiseTimingMarkers (double regionLength, double sampleRate, int64_t& nextElementId, const Analysis* analysis);
};

/** One MIDI event of a guide (the capture events have the same layout). */
struct GuideMessage
{
    double seconds = 0.0;       // host playback time
    double endSeconds = 0.0;    // coverage capture events only; 0 in stored messages
    double ppq = 0.0;
    double bpm = 0.0;
    int32_t pass = 0;
    int32_t channel = 1;        // 1..16
    int32_t note = 0;           // 0..127
    int32_t velocity = 0;
    int32_t type = 0;           // 0 note off, 1 note on, 2 all notes off; 3 coverage (capture only)
    bool known = false;         // the host supplied the quarter position
};

/** A span of host time in which a guide was recording. */
struct CoverageInterval
{
    double start = 0.0;
    double end = 0.0;
    int32_t pass = 0;
};

/** A guide note derived from the messages and coverage; never stored. */
struct GuideNoteSpan
{
    int64_t spanId = 0;
    double start = 0.0;
    double end = 0.0;
    int32_t note = 0;
    int32_t channel = 0;
    int32_t pass = 0;
    int32_t order = 0;
};

/** A recorded guide: MIDI notes or a sidechain snapshot's coverage. */
struct GuideRecord
{
    static constexpr size_t maxMessages = 262144;
    static constexpr size_t maxCoverage = 65536;

    std::vector<GuideMessage> messages;
    std::vector<CoverageInterval> coverage;
    std::vector<GuideNoteSpan> noteSpans;     // derived
    uint64_t revision = 1;
    juce::String scope;                       // modification the latest recording started from
    bool hasOverlappingNotes = false;         // derived: two notes start within 5 ms

    /** Sorts the messages and coverage, merges touching coverage of one pass and rebuilds the
        note spans and the overlapping-notes flag. */
    void normalise();

    /** The guide's note at a host time: the latest-started note of the highest pass recorded
        there. */
    bool noteAt (double time, int32_t& note) const noexcept;

    /** Two notes of one pass overlap inside [rangeStart, rangeEnd] (the guide is not monophonic
        there). */
    bool hasOverlappingNotesIn (double rangeStart, double rangeEnd) const noexcept;

    /** Removes what was recorded in [rangeStart, rangeEnd): messages and coverage; a note held
        across the range end starts again there. */
    void eraseRange (double rangeStart, double rangeEnd);
};

/** One host playback region that belongs to a region sequence. The two references are
    identities, compared but never followed outside the message thread. */
struct TrackItem
{
    const Prototype::PlaybackRegion* region = nullptr;
    juce::String modificationID;
    juce::String sourceID;
    juce::String regionName;
    juce::String trackName;
    double playbackStart = 0.0;
    double playbackDuration = 0.0;
    double modificationStart = 0.0;
    double modificationDuration = 0.0;
    double sampleRate = 48000.0;
    int32_t channelCount = 2;
    const Prototype::RegionSequence* regionSequence = nullptr;

    /** The region identifier the engine keys its render slots by. */
    uint64_t regionKey() const noexcept { return (uint64_t) reinterpret_cast<uintptr_t> (region); }

    /** Only regions with finite starts and durations strictly between 0 and 7200 s become items. */
    static bool isUsable (double playbackStart, double playbackDuration, double modificationStart, double modificationDuration) noexcept;
};

/** One host audio source as the model sync saw it. */
struct SourceSnapshot
{
    juce::String persistentID;
    juce::String name;
    int32_t revision = 1;                       // raised on a new format signature or a change of samples
    double sampleRate = 48000.0;
    int64_t sampleCount = 0;
    int32_t channelCount = 2;
    bool samplesAccessEnabled = false;
    std::shared_ptr<HostSourceReader> reader;   // present when samples access is enabled
};

struct TempoEntry
{
    double seconds = 0.0;
    double quarters = 0.0;
};

struct BarSignature
{
    double position = 0.0;   // quarters
    int32_t numerator = 4;
    int32_t denominator = 4;
};

/** Host seconds to quarter positions and back along tempo entries, linear between entries and
    extrapolated beyond the ends; 0 with fewer than two entries. */
double secondsToQuarters (const std::vector<TempoEntry>& entries, double seconds) noexcept;
double quartersToSeconds (const std::vector<TempoEntry>& entries, double quarters) noexcept;

/** The host's tempo map and bar signatures, in host order. */
struct TempoMap
{
    std::vector<TempoEntry> tempoEntries;
    std::vector<BarSignature> barSignatures;

    double secondsToQuarters (double seconds) const noexcept { return Chronotone::secondsToQuarters (tempoEntries, seconds); }
    double quartersToSeconds (double quarters) const noexcept { return Chronotone::quartersToSeconds (tempoEntries, quarters); }
};

} // namespace Chronotone
