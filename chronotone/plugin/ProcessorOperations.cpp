/*
 * Carries out the editor's operations by looking up the bound document's engine afresh in each
 * call and handing it the selected item's key or, for track-wide work, the key of each item in
 * trackSet(). The edits themselves live in the engine; after operations that may change region
 * settings, syncRegionParameters() copies the result back into the host parameters. Operations
 * that change the selection, the recording switch or the guide call drainCaptureFifo() around the
 * change, so that queued events are handled under the state they were captured in. guideMutex
 * guards the processor's own MIDI guide and the remembered modification ID.
 */
#include "ParameterWriter.h"
#include "Processor.h"

#include "frame/NumberText.h"

namespace Chronotone
{

juce::String Processor::getDiagnosticText()
{
    // Draining first lets the counters and the event list below include what the audio thread has
    // queued so far.
    drainCaptureFifo();

    const auto yesNo = [] (bool flag) { return flag ? "yes" : "no"; };
    juce::String text;
    text << "Chronotone: original-source analysis and one-pass prepared pitch/time rendering\n"
         << (araBindingObserved ? "ARA binding observed\n" : "ARA not bound: ordinary host-input neutral pass-through\n")
         << "Instance roles: Playback " << yesNo (binding.getPlaybackRenderer() != nullptr)
         << " / Editor renderer " << yesNo (binding.getEditorRenderer() != nullptr)
         << " / Editor view " << yesNo (binding.getEditorView() != nullptr) << "\n";

    auto* document = getDocument();

    if (document != nullptr)
    {
        const auto& counters = document->counters;
        text << "Shared cached blocks " << counters.renderedBlocks.load() << " / fallback blocks " << counters.fallbackBlocks.load()
             << " / idle blocks " << counters.idleBlocks.load() << "\nAssigned playback regions " << counters.playbackRegionsAssigned.load()
             << " | ARA archives stored/restored " << counters.archivesStored.load() << " / " << counters.archivesRestored.load() << "\n";

        // The slot may hold no state yet, in which case the text simply goes without the render
        // part.
        if (const auto state = document->renderStateSlot.acquire())
            text << state->diagnosticText;
    }

    text << "\nMIDI received " << midiReceived.load() << " / recorded " << guideEventCount.load()
         << " / queue or capacity drops " << captureDrops.load()
         << "\nHost seconds " << Frame::numberText (hostSeconds.load(), 6) << " / PPQ " << Frame::numberText (hostPpq.load(), 6)
         << " / BPM " << Frame::numberText (hostBpm.load(), 3) << " / seek-loop pass " << seekLoopPass.load() << "\n";

    {
        const std::lock_guard lock (guideMutex);
        // Shows the last 20 events at most: with 25 stored, first is 5 and indices 5 to 24 are
        // listed; with 20 or fewer, the list starts at 0. The size check also keeps the unsigned
        // subtraction from wrapping.
        const auto first = midiGuide.size() > 20 ? midiGuide.size() - 20 : 0;

        for (auto i = first; i < midiGuide.size(); ++i)
        {
            const auto& event = midiGuide[i];
            const auto typeText = event.type == CaptureEvent::noteOn ? "ON" : event.type == CaptureEvent::noteOff ? "OFF" : "ALL OFF";
            text << Frame::numberText (event.seconds, 6) << " s | pass " << event.pass << " ch " << event.channel << " note " << event.note
                 << " " << typeText << " vel " << event.velocity << " | PPQ "
                 << (event.ppqKnown ? Frame::numberText (event.ppq, 6) : juce::String ("unavailable")) << "\n";
        }
    }

    // Asked for separately from the document above, because a bound document can still have no
    // engine.
    if (auto* engine = getEngine())
    {
        if (const auto view = engine->getView ((uint64_t) selectedItem.load()); view != nullptr && view->hasItems())
        {
            text << "\n" << view->status << "\nCaptured document guide " << (int) view->midiGuide.messages.size() << " events / "
                 << (int) view->midiGuide.coverage.size() << " coverage intervals\n";
        }
    }

    return text;
}

//==============================================================================
bool Processor::isBypassed()
{
    // The parameter supplies the starting value, and readControlBypass() overwrites it only when
    // it finds a Control. Its result can be ignored because the flag stays untouched otherwise.
    auto bypassed = rawValues[(size_t) ParameterIndex::bypass]->load() >= 0.5f;
    readControlBypass (bypassed);
    return bypassed;
}

// Makes the bypass word before telling the host, so the new state does not wait for the
// parameter's round trip. The writer's scope covers just the value change and ends before the
// gesture is closed; every path that opens the gesture also closes it.
void Processor::setBypass (bool bypassed)
{
    auto* parameter = parameterAt[(size_t) ParameterIndex::bypass];

    if (getEngine() == nullptr || parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    makeBypassWord (bypassed);

    {
        const ScopedParameterWriter writer (*this);
        parameter->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    }

    parameter->endChangeGesture();
}

std::shared_ptr<const View> Processor::getView()
{
    auto* engine = getEngine();
    return engine != nullptr ? engine->getView ((uint64_t) selectedItem.load()) : nullptr;
}

void Processor::selectItem (int64_t item)
{
    auto* engine = getEngine();

    if (engine == nullptr)
        return;

    // What was captured under the old selection goes to the old recording first.
    drainCaptureFifo();

    // A recording does not carry over to another item. It is switched off while selectedItem still
    // holds the old key, and the drain after the switch collects events that were queued in the
    // meantime.
    if (capturing)
    {
        drainCaptureFifo();
        setHostParameter (ParameterIndex::captureEnabled, 0.0f);
        drainCaptureFifo();
    }

    selectedItem.store (item);

    // The engine's view may describe another item than the one asked for, so the modification ID
    // is remembered only when the keys match; otherwise the earlier ID stays. State loading writes
    // the same string under guideMutex, hence the lock.
    if (const auto view = engine->getView ((uint64_t) item); view != nullptr && view->hasItems() && view->selectedItem.regionKey() == (uint64_t) item)
    {
        const std::lock_guard lock (guideMutex);
        selectedModification = view->selectedItem.modificationID;
    }

    syncRegionParameters();
}

void Processor::setGuideTrack (int64_t guideItem)
{
    auto* engine = getEngine();

    if (engine == nullptr)
        return;

    // trackSet() returns its list by value and the loop keeps that list alive, so the engine calls
    // in the body cannot disturb the iteration.
    for (const auto& item : trackSet (*engine))
    {
        engine->setGuideTrack (item.regionKey(), (uint64_t) guideItem);

        // Zero removes the guide track and leaves each item's alignment reference setting as it
        // was.
        if (guideItem == 0)
            continue;

        // A guide track makes another track's output the alignment reference.
        if (const auto view = engine->getView (item.regionKey()); view != nullptr && view->hasItems())
        {
            // Works on a copy of this item's own settings and changes one row, so differences
            // between the modifications on the track survive.
            auto settings = view->record.settings;
            settings[RegionRow::alignReference] = 0.0f;
            engine->setSettings (item.regionKey(), settings);
        }
    }

    syncRegionParameters();
}

void Processor::analyseTrack (bool reanalyse)
{
    if (auto* engine = getEngine())
        for (const auto& item : trackSet (*engine))
            engine->analyseItem (item.regionKey(), reanalyse);
}

void Processor::beginEdit (const juce::String& label)
{
    if (auto* engine = getEngine())
        engine->beginEdit ((uint64_t) selectedItem.load(), label);
}

void Processor::endEdit()
{
    // Takes no item, unlike beginEdit(), so a selection change during the gesture makes no
    // difference to this call.
    if (auto* engine = getEngine())
        engine->endEdit();
}

// The && stops at a null engine, giving false; otherwise the engine's own answer is returned. The
// offset is in cents, so 50 is half a semitone. The other note and anchor edits below follow the
// same pattern.
bool Processor::setNoteOffset (int64_t noteId, double cents, bool commit)
{
    auto* engine = getEngine();
    return engine != nullptr && engine->setNoteOffset ((uint64_t) selectedItem.load(), noteId, cents, commit);
}

bool Processor::splitNote (int64_t noteId, double sourceSeconds)
{
    auto* engine = getEngine();
    return engine != nullptr && engine->splitNote ((uint64_t) selectedItem.load(), noteId, sourceSeconds);
}

bool Processor::mergeNotes (const std::vector<int64_t>& noteIds)
{
    auto* engine = getEngine();
    return engine != nullptr && engine->mergeNotes ((uint64_t) selectedItem.load(), noteIds);
}

bool Processor::resetNoteEdits (const std::vector<int64_t>& noteIds)
{
    auto* engine = getEngine();
    return engine != nullptr && engine->resetNoteEdits ((uint64_t) selectedItem.load(), noteIds);
}

bool Processor::addAnchor (double sourceSeconds, double outputSeconds)
{
    auto* engine = getEngine();
    return engine != nullptr && engine->addAnchor ((uint64_t) selectedItem.load(), sourceSeconds, outputSeconds);
}

bool Processor::moveAnchor (int64_t anchorId, double outputSeconds, bool commit)
{
    auto* engine = getEngine();
    return engine != nullptr && engine->moveAnchor ((uint64_t) selectedItem.load(), anchorId, outputSeconds, commit);
}

bool Processor::deleteAnchor (int64_t anchorId)
{
    auto* engine = getEngine();
    return engine != nullptr && engine->deleteAnchor ((uint64_t) selectedItem.load(), anchorId);
}

bool Processor::setAnchorLocked (int64_t anchorId, bool locked)
{
    auto* engine = getEngine();
    return engine != nullptr && engine->setAnchorLocked ((uint64_t) selectedItem.load(), anchorId, locked);
}

void Processor::previewTrackAlignment()
{
    if (auto* engine = getEngine())
        for (const auto& item : trackSet (*engine))
            engine->previewAlignment (item.regionKey());
}

// Previewing and applying run over the whole track, but a proposal index only has meaning within
// one item's list, so this goes to the selected item alone.
void Processor::setProposalRejected (int proposalIndex, bool rejected)
{
    if (auto* engine = getEngine())
        engine->setProposalRejected ((uint64_t) selectedItem.load(), proposalIndex, rejected);
}

void Processor::applyTrackAlignment()
{
    if (auto* engine = getEngine())
        for (const auto& item : trackSet (*engine))
            engine->applyAlignmentPreview (item.regionKey());
}

void Processor::resetForSource()
{
    if (auto* engine = getEngine())
        engine->resetForSource ((uint64_t) selectedItem.load());
}

void Processor::undo()
{
    if (auto* engine = getEngine())
    {
        // The engine is given no item, so the step undone need not belong to the selected one. The
        // parameters are synced afterwards in case the step changed the selected item's settings.
        engine->undo();
        syncRegionParameters();
    }
}

void Processor::redo()
{
    if (auto* engine = getEngine())
    {
        engine->redo();
        syncRegionParameters();
    }
}

void Processor::setCompareOriginal (bool on)
{
    if (auto* engine = getEngine())
        for (const auto& item : trackSet (*engine))
            engine->setCompareOriginal (item.regionKey(), on);
}

void Processor::setGuideRecording (bool start)
{
    if (getEngine() == nullptr)
        return;

    // Events queued before the switch are handled under the old recording state, and the drain at
    // the end takes what arrived while the parameter changed.
    drainCaptureFifo();

    // The source is chosen only when a recording begins, and before the parameter is set, so that
    // it is in place when capture starts. A second start during a recording, or a stop, leaves the
    // running choice alone.
    if (start && ! capturing)
        sidechainCapture.store (referenceIsSidechain());

    setHostParameter (ParameterIndex::captureEnabled, start ? 1.0f : 0.0f);
    drainCaptureFifo();
}

void Processor::clearGuide()
{
    if (auto* engine = getEngine())
    {
        // Recording must be off and the queue emptied before the document guide is cleared, or
        // events captured earlier could be added to it again afterwards. The last drain does the
        // same for the processor's own guide, which is emptied below.
        drainCaptureFifo();
        setHostParameter (ParameterIndex::captureEnabled, 0.0f);
        drainCaptureFifo();
        engine->clearGuideScope ((uint64_t) selectedItem.load(), referenceIsSidechain());
        drainCaptureFifo();
    }

    // Reached without an engine too. The drains come before this lock because guideMutex is not
    // recursive, and the count is reset under it to stay in step with the list.
    const std::lock_guard lock (guideMutex);
    midiGuide.clear();
    guideEventCount.store (0);
}

void Processor::applyPitchPreset (int presetIndex)
{
    auto* engine = getEngine();

    if (engine == nullptr)
        return;

    // Each item's preset is laid over that item's own current settings, not over a copy of the
    // selected item's. Items for which the engine has no filled view are skipped.
    for (const auto& item : trackSet (*engine))
        if (const auto view = engine->getView (item.regionKey()); view != nullptr && view->hasItems())
            engine->setSettings (item.regionKey(), RegionSettings::withPitchPreset (view->record.settings, presetIndex));

    syncRegionParameters();
}

void Processor::applyAlignmentPreset (int presetIndex)
{
    auto* engine = getEngine();

    if (engine == nullptr)
        return;

    // Same scheme as applyPitchPreset(), with the alignment preset laid over each item's own
    // settings.
    for (const auto& item : trackSet (*engine))
        if (const auto view = engine->getView (item.regionKey()); view != nullptr && view->hasItems())
            engine->setSettings (item.regionKey(), RegionSettings::withAlignmentPreset (view->record.settings, presetIndex));

    syncRegionParameters();
}

} // namespace Chronotone
