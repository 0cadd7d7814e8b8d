#pragma once

#include "Alignment.h"
#include "chronotone/model/Analysis.h"
#include "Render.h"
#include "Source.h"

#include "chronotone/model/Records.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Chronotone
{

/** A job's cancel flag, shared between the job, its result and the engine, which raises it
    where it needs to; job bodies read it between their steps. */
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag makeCancelFlag() { return std::make_shared<std::atomic<bool>> (false); }

/** Raises a flag when there is one. */
inline void raise (const CancelFlag& flag) noexcept
{
    if (flag != nullptr)
        flag->exchange (true);
}

inline bool isRaised (const CancelFlag& flag) noexcept { return flag != nullptr && flag->load(); }

/** What a render (and a conversion, for its target rate) works from. */
struct RenderRequest
{
    std::shared_ptr<const Source> source;       // at the host rate
    std::shared_ptr<const Analysis> analysis;   // or empty
    TrackItem item;
    ModificationRecord record;
    GuideRecord guide;                          // the MIDI guide
    double targetSampleRate = 48000.0;
};

/** One piece of work for the worker thread. It carries copies and shared immutable inputs only. */
struct EngineJob
{
    enum Kind : int32_t
    {
        load = 0,
        convert = 1,
        analyse = 2,
        render = 3,
        alignmentPreview = 4
    };

    int32_t kind = load;
    juce::String sourceID;
    juce::String modificationID;        // render, alignment preview
    uint64_t region = 0;                // render, alignment preview
    int64_t sourceRevision = 0;
    uint64_t recordRevision = 0;        // render, alignment preview
    uint64_t guideRevision = 0;         // render, alignment preview
    uint64_t serial = 0;                // render, alignment preview
    uint64_t referenceSignature = 0;    // alignment preview
    bool neutral = false;               // render
    SourceSnapshot sourceSnapshot;      // load
    std::shared_ptr<const Source> inputSource;  // convert, analyse
    RenderRequest renderRequest;        // render; convert takes its target rate from it
    std::vector<AlignmentEvent> sourceEvents, guideEvents;   // alignment preview
    AlignmentSettings alignmentSettings;
    CancelFlag cancel = makeCancelFlag();
};

/** The answer to one job: the job itself, then what it produced or why it failed. */
struct EngineResult
{
    EngineJob job;
    std::shared_ptr<const Source> source;        // load, convert
    std::shared_ptr<const Analysis> analysis;    // analyse
    std::shared_ptr<const Render> render;        // render
    AlignmentPreview preview;                    // alignment preview
    juce::String error;                          // empty when the job succeeded
};

} // namespace Chronotone

#include <functional>

namespace Chronotone
{

/** The worker's job bodies by kind. A body fills the result (its product or its error text)
    from the job; an exception it throws is caught by the worker and becomes the kind's failure.
    The engine runs the standard bodies; tests may put their own in. */
struct JobBodies
{
    using Body = std::function<void (const EngineJob&, EngineResult&)>;

    Body load, convert, analyse, render, preview;

    static JobBodies standard();
};

/** The load body: reads the whole source through the job's host reader (on the worker). */
void loadOriginalSource (const EngineJob& job, EngineResult& result);

} // namespace Chronotone
