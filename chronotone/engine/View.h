#pragma once

#include "Alignment.h"
#include "chronotone/model/Analysis.h"
#include "Render.h"
#include "Source.h"

#include "chronotone/model/Records.h"

#include <memory>
#include <vector>

namespace Chronotone
{

/** One item of a track as the editor draws it. */
struct TrackItemView
{
    TrackItem item;
    std::shared_ptr<const Source> source;
    std::shared_ptr<const Analysis> analysis;
    std::shared_ptr<const Render> render;
    int32_t noteCount = 0;    // notes of its modification that start inside the item
    bool busy = false;        // its source loads or is analysed
};

/** An immutable snapshot of the document around one selected item; the editor draws only from it. */
struct View
{
    std::vector<TrackItem> items;
    std::vector<TrackItemView> trackItems;
    std::vector<TrackItemView> guideTrackItems;
    TrackItem selectedItem;
    TrackItem guideItem;
    ModificationRecord record;
    std::shared_ptr<const Source> source, guideSource;
    std::shared_ptr<const Analysis> analysis, guideAnalysis;
    std::shared_ptr<const Render> render;
    GuideRecord midiGuide, sidechainGuide;
    AlignmentPreview preview;
    std::vector<bool> rejected;
    double recordingOffset = 0.0;
    double recordingOffsetConfidence = 0.0;
    std::vector<TempoEntry> tempoEntries;
    std::vector<BarSignature> barSignatures;
    juce::String status;
    juce::String gridStatus;
    bool sourceLoaded = false;
    bool analysing = false;
    bool renderOutdated = false;
    bool offlineRenderFailed = false;
    bool canUndo = false;
    bool canRedo = false;
    bool recording = false;
    bool recordingSidechain = false;
    uint64_t revision = 0;
    const void* recordingProcessor = nullptr;   // identity only

    bool hasItems() const noexcept { return ! items.empty(); }
};

} // namespace Chronotone
