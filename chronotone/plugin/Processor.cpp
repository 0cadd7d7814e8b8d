/*
 * Connects the host's parameters and audio blocks with the document the instance is bound to.
 * processAudio publishes the transport, hands the block to capture and renders it in chunks
 * through the binding. timerCallback, started at 30 Hz, keeps an item selected and carries
 * settings between the parameters and the document, in whichever direction has changed.
 * parameterChanged leaves region edits as a flag for that timer, while a bypass change goes
 * straight to the controls as an atomic word. A writer slot per thread keeps the processor's own
 * parameter writes from coming back as edits.
 */
#include "Processor.h"
#include "ParameterWriter.h"

#include "chronotone/editor/Editor.h"

#include "frame/RealtimeSection.h"
#include "frame/SampleRate.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace Chronotone
{

// The processor that is writing host parameters itself on a thread, so that its own
// parameterChanged ignores the echo. A thread_local would do, but in a module the loader
// allocates thread-local storage on its first use in each thread, the audio thread included.
struct ScopedParameterWriter::Slot
{
    // A default-constructed id marks the slot as free; while a thread's id is stored here, the
    // pair belongs to that thread.
    std::atomic<std::thread::id> thread {};
    std::atomic<const Processor*> writer { nullptr };
};

namespace
{
    // Up to 16 threads can hold a slot at the same time; a slot is free again once the outermost
    // writer on its thread ends.
    std::array<ScopedParameterWriter::Slot, 16> parameterWriters;

    // A thread's id is stored and cleared by that thread alone, so a thread looking up its own id
    // gets a steady answer without a lock.
    ScopedParameterWriter::Slot* findWriterSlot (std::thread::id thread) noexcept
    {
        for (auto& slot : parameterWriters)
            if (slot.thread.load() == thread)
                return &slot;

        return nullptr;
    }
}

const Processor* currentParameterWriter() noexcept
{
    const auto* slot = findWriterSlot (std::this_thread::get_id());
    return slot != nullptr ? slot->writer.load() : nullptr;
}

ScopedParameterWriter::ScopedParameterWriter (const Processor& writer) noexcept
{
    const auto self = std::this_thread::get_id();
    // A nested writer finds the slot its thread already holds and leaves owner false, so that only
    // the outermost one frees it.
    slot = findWriterSlot (self);

    if (slot == nullptr)
    {
        for (auto& candidate : parameterWriters)
        {
            // Made anew for each candidate, because a failed exchange overwrites expected with the
            // id it found.
            auto expected = std::thread::id();

            if (candidate.thread.compare_exchange_strong (expected, self))
            {
                slot = &candidate;
                owner = true;
                break;
            }
        }
    }

    // When all slots are taken, slot stays null, the writer is not recorded and the destructor has
    // nothing to undo.
    if (slot != nullptr)
        previous = slot->writer.exchange (&writer);
}

ScopedParameterWriter::~ScopedParameterWriter()
{
    if (slot == nullptr)
        return;

    // The writer goes back before the slot is freed, so that the next thread to claim the slot
    // finds null as its previous writer.
    slot->writer.store (previous);

    if (owner)
        slot->thread.store (std::thread::id());
}

namespace
{
    juce::String idText (std::string_view id) { return juce::String (id.data(), id.size()); }

    // The region's address serves as its key, the form in which selectedItem and the engine's
    // lookups take it; 0 stands for no region.
    uint64_t keyOf (const Prototype::PlaybackRegion* region) noexcept
    {
        return (uint64_t) reinterpret_cast<uintptr_t> (region);
    }

    juce::String nameOrUnnamed (const juce::String& name)
    {
        return name.isNotEmpty() ? name : juce::String ("(unnamed)");
    }

}

//==============================================================================
Processor::Processor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Main", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Timing guide", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Main", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout())
{
    // The pointers are looked up by id once and kept by position, so later code indexes an array
    // instead of searching the tree.
    for (int i = 0; i < numParameters; ++i)
    {
        const auto id = idText (parameterIdAt (i));
        rawValues[(size_t) i] = parameters.getRawParameterValue (id);
        parameterAt[(size_t) i] = parameters.getParameter (id);
        parameters.addParameterListener (id, this);
    }

    // A parameter's listener list reserves its iteration slot the first time it calls out;
    // that happens here, on the message thread, rather than on the audio thread at the first
    // automation. The echo guard keeps these calls from changing anything.
    {
        const ScopedParameterWriter writer (*this);

        for (auto* parameter : parameterAt)
            if (parameter != nullptr)
                parameter->sendValueChangedMessageToListeners (parameter->getValue());
    }

    bypassParameter = parameterAt[(size_t) ParameterIndex::bypass];
    // Set before any binding exists; bindToDocument calls it once the roles have been created.
    binding.onBound = [this] { didBindToARA(); };
    midiGuide.reserve (65536);
    startTimerHz (30);
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    // The caller takes ownership of the editor, as JUCE expects of this method.
    return new Editor (*this);
}

Processor::~Processor()
{
    // The document's listener lambdas capture this, so they have to be gone before anything else
    // is taken down.
    if (auto* document = getDocument())
        document->removeListener (this);

    stopTimer();
    // The first drain takes what was captured before the switch-off, the second what arrived up to
    // it. The timer is already stopped and no longer drains.
    drainCaptureFifo();
    setHostParameter (ParameterIndex::captureEnabled, 0.0f);
    drainCaptureFifo();

    for (int i = 0; i < numParameters; ++i)
        parameters.removeParameterListener (idText (parameterIdAt (i)), this);
}

//==============================================================================
bool Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto disabled = juce::AudioChannelSet::disabled();
    // A missing bus counts as disabled, and since the main output has to be mono or stereo, a
    // layout without one is refused. Stereo in with mono out is refused too, because both sides
    // have to match.
    const auto input = layouts.inputBuses.isEmpty() ? disabled : layouts.getMainInputChannelSet();
    const auto output = layouts.outputBuses.isEmpty() ? disabled : layouts.getMainOutputChannelSet();

    if (input != output || (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo()))
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        // The guide need not match the main bus: it may be disabled, mono or stereo whatever the
        // main layout is.
        const auto& guide = layouts.inputBuses.getReference (1);

        if (! guide.isDisabled() && guide != juce::AudioChannelSet::mono() && guide != juce::AudioChannelSet::stereo())
            return false;
    }

    return true;
}

void Processor::prepareToPlay (double rate, int maximumBlockSize)
{
    // processAudio divides by this rate, so one that is NaN, infinite, zero or negative is
    // replaced by the fallback.
    sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : Frame::fallbackSampleRate;
    onsetDetector.prepare (Frame::guardSampleRate (rate));

    // Allocated here so that processAudio can copy into it without allocating. Two channels cover
    // the widest main layout accepted, and a buffer that already has the right size is kept.
    if (scratchBuffer.getNumChannels() != 2 || scratchBuffer.getNumSamples() != chunkSize)
        scratchBuffer.setSize (2, chunkSize);

    // A restart is no jump: the next block sets the tracker's expectation without raising the pass
    // count.
    positionTracker.forget();
    lastCaptureEnabled = false;

    binding.prepareToPlayForARA (rate, maximumBlockSize, getMainBusNumOutputChannels(), getProcessingPrecision());

    // An offline bounce starts once every region's render is current (the renderers are not
    // told the host is offline, so this is the only wait).
    if (isNonRealtime())
        if (auto* document = getDocument())
            if (auto* engine = document->getEngine())
                engine->waitForPreparedRenders (120.0);

    setLatencySamples (0);
}

void Processor::releaseResources()
{
    binding.releaseResourcesForARA();
}

//==============================================================================
void Processor::processAudio (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed) noexcept
{
    const Frame::RealtimeSection realtimeSection;
    const juce::ScopedNoDenormals noDenormals;

    // The guide's input channels follow the main ones in the same buffer and are not rendered:
    // stereo main with a stereo guide gives 4 buffer channels, of which 2 are processed.
    const auto channels = std::min (buffer.getNumChannels(), getMainBusNumOutputChannels());

    if (channels < 1)
        return;

    const auto numSamples = buffer.getNumSamples();
    const auto rate = sampleRate;
    // Stays empty when the host offers no play head or no position; the time, tempo and beat
    // position published below are then 0.
    juce::AudioPlayHead::PositionInfo position;

    if (auto* playHead = getPlayHead())
        if (const auto info = playHead->getPosition())
            position = *info;

    // Seconds are taken as the host reports them and otherwise derived from samples: 96000 samples
    // at 48000 Hz give 2.0.
    if (const auto seconds = position.getTimeInSeconds())
        hostSeconds.store (*seconds);
    else if (const auto samples = position.getTimeInSamples())
        hostSeconds.store ((double) *samples / rate);
    else
        hostSeconds.store (0.0);

    hostBpm.store (position.getBpm().orFallback (0.0));
    hostPpq.store (position.getPpqPosition().orFallback (0.0));

    const auto pass = positionTracker.update (position, numSamples, rate);
    seekLoopPass.store (pass);
    // This has to precede the chunk loop, which overwrites the main channels, and the clearing of
    // the guide channels at the end, so that capture gets the block as the host delivered it.
    captureBlock (buffer, midi, position, pass);

    if (isEditorInstance())
        if (const auto controls = controlList.acquire())
            for (auto* control : *controls)
                if (control != nullptr)
                    control->hostBypass.store (hostBypassed);

    if (auto* renderer = binding.getPlaybackRenderer())
    {
        // pendingBypass is 0 or 1 while a state waits to be handed over and negative otherwise. It
        // is cleared only when a control was reached, so a later block or timer tick tries again.
        if (const auto pending = pendingBypass.load(); pending >= 0 && publishBypassState (pending != 0 ? 1 : 0, true))
            pendingBypass.store (-1);

        // Sent again with each block so that controls which have appeared since the change get it
        // too. A control keeps the larger word, so repeating the same one changes nothing.
        if (const auto word = bypassWord.load(); word != 0)
            publishBypassState (word, false);

        renderer->setHostBypass (hostBypassed);
    }

    const auto realtime = ! isNonRealtime();
    // Read once up front, because getWritePointer in the loop marks the buffer as no longer
    // cleared.
    const auto inputClear = buffer.hasBeenCleared();
    // Without a scratch buffer of the right size the chunks skip the renderers and the input
    // passes through, with non-finite samples still set to zero.
    const auto scratchFits = scratchBuffer.getNumChannels() >= channels && scratchBuffer.getNumSamples() >= chunkSize;

    // The renderers get at most chunkSize samples per call, however long the host's block is. With
    // a chunkSize of 512, a block of 1200 would run as 512, 512 and 176.
    for (int offset = 0; offset < numSamples; offset += chunkSize)
    {
        const auto length = std::min (chunkSize, numSamples - offset);

        if (scratchFits)
        {
            for (int c = 0; c < channels; ++c)
            {
                if (inputClear)
                    scratchBuffer.clear (c, 0, length);
                else
                    scratchBuffer.copyFrom (c, 0, buffer, c, offset, length);
            }

            // Each chunk carries the time of its own first sample: at 48000 Hz an offset of 480
            // adds 0.01 seconds. The other position fields keep the block's values.
            auto chunkPosition = position;

            // Wrapping, like the host's own counter, rather than overflowing at its limits.
            if (const auto samples = position.getTimeInSamples())
                chunkPosition.setTimeInSamples ((int64_t) ((uint64_t) *samples + (uint64_t) offset));

            if (const auto seconds = position.getTimeInSeconds())
                chunkPosition.setTimeInSeconds (*seconds + offset / rate);

            // At most two channels: the view keeps its channel pointers inline.
            juce::AudioBuffer<float> view (scratchBuffer.getArrayOfWritePointers(), channels, 0, length);
            binding.processBlockForARA (view, realtime, chunkPosition);
        }

        for (int c = 0; c < channels; ++c)
        {
            const auto* from = scratchFits ? scratchBuffer.getReadPointer (c) : buffer.getReadPointer (c, offset);
            auto* to = buffer.getWritePointer (c, offset);

            // A NaN or infinity, whether from the input or a renderer, reaches the host as a zero
            // sample.
            for (int i = 0; i < length; ++i)
                to[i] = std::isfinite (from[i]) ? from[i] : 0.0f;
        }
    }

    // These channels still hold the guide's input, which would otherwise go back to the host in
    // the buffer.
    for (int c = channels; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numSamples);
}

//==============================================================================
DocumentEngine* Processor::getEngine() const noexcept
{
    auto* document = getDocument();
    return document != nullptr ? document->getEngine() : nullptr;
}

std::vector<TrackItem> Processor::trackSet (DocumentEngine& engine) const
{
    const auto selected = (uint64_t) selectedItem.load();
    auto items = engine.getTrackItems (selected);
    // Moving the selected item to the front makes it the one kept for its modification below. With
    // items A and B of modification 1 and C of modification 2, selecting B gives B, A, C and then
    // the result B, C.
    std::stable_partition (items.begin(), items.end(), [selected] (const TrackItem& item) { return item.regionKey() == selected; });

    std::vector<TrackItem> result;

    for (auto& item : items)
        if (std::none_of (result.begin(), result.end(), [&] (const TrackItem& kept) { return kept.modificationID == item.modificationID; }))
            result.push_back (std::move (item));

    return result;
}

bool Processor::referenceIsSidechain() const noexcept
{
    // Choice 3, "Sidechain snapshot".
    return rawValues[(size_t) (numHostParameters + RegionRow::alignReference)]->load() >= 2.5f;
}

Prototype::DocumentCore* Processor::getDocument() const noexcept
{
    // bindToDocument creates the roles from one document, so the first role present answers for
    // all of them; with no role the result is null.
    if (auto* renderer = binding.getPlaybackRenderer())
        return &renderer->getDocument();

    if (auto* renderer = binding.getEditorRenderer())
        return &renderer->getDocument();

    if (auto* view = binding.getEditorView())
        return &view->getDocument();

    return nullptr;
}

void Processor::didBindToARA()
{
    araBindingObserved = true;
    auto* document = getDocument();

    if (document == nullptr || ! isEditorInstance())
        return;

    // Both lambdas capture this, so the listener has to be removed before the processor goes,
    // which the destructor does first.
    document->addListener (
        this,
        [this]
        {
            // Drained on both sides of the switch-off, as in the destructor, so that nothing
            // captured up to that point stays in the FIFO.
            drainCaptureFifo();
            setHostParameter (ParameterIndex::captureEnabled, 0.0f);
            drainCaptureFifo();
        },
        [this] { refreshControlList(); });
}

void Processor::setHostParameter (int index, float plainValue)
{
    // The parameter takes a value from 0 to 1, hence the conversion. No writer guard is set, so
    // parameterChanged does run for this write, but it does nothing for captureEnabled.
    if (auto* parameter = parameterAt[(size_t) index])
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

//==============================================================================
void Processor::makeBypassWord (bool bypassed)
{
    const auto word = Chronotone::makeBypassWord (bypassed);
    // Kept in the instance before it is published: if no control can be reached yet, a later
    // block, timer tick or control list refresh still finds the word.
    storeBypassWordIfLarger (bypassWord, word);
    publishBypassState (word, false);
}

// Gives a bypass state to the controls this instance can reach and tells whether it found any.
// With onlyIfUnset, word is just a 0 or 1 for a control's initial state; otherwise it is a full
// word that replaces a smaller one.
bool Processor::publishBypassState (uint64_t word, bool onlyIfUnset) noexcept
{
    const auto apply = [word, onlyIfUnset] (Control& control)
    {
        if (onlyIfUnset)
            storeInitialBypassWord (control.bypassWord, word != 0);
        else
            storeBypassWordIfLarger (control.bypassWord, word);
    };

    // A filled control list is used on its own; the search through the render state below serves
    // when the list is missing or empty.
    if (const auto controls = controlList.acquire(); controls && ! controls->empty())
    {
        for (auto* control : *controls)
            if (control != nullptr)
                apply (*control);

        return true;
    }

    auto* renderer = binding.getPlaybackRenderer();

    if (renderer == nullptr)
        return false;

    const auto regions = renderer->regionList.acquire();
    const auto state = renderer->getDocument().renderStateSlot.acquire();

    if (! regions || ! state)
        return false;

    auto reached = false;

    // Regions are matched to their prepared entries by address. A region with no entry or no
    // control is passed over, and one match is enough for the result to be true.
    for (const auto* region : *regions)
    {
        for (const auto& prepared : state->regions)
        {
            if (prepared.region == region && prepared.control != nullptr)
            {
                apply (*prepared.control);
                reached = true;
                break;
            }
        }
    }

    return reached;
}

// Looks in the same places and order as publishBypassState, but the first control found answers
// for the whole instance. When there is none, flag keeps its value and the result is false.
bool Processor::readControlBypass (bool& flag) noexcept
{
    if (const auto controls = controlList.acquire(); controls && ! controls->empty())
    {
        for (auto* control : *controls)
        {
            if (control != nullptr)
            {
                flag = control->effectiveBypass();
                return true;
            }
        }
    }

    auto* renderer = binding.getPlaybackRenderer();

    if (renderer == nullptr)
        return false;

    const auto regions = renderer->regionList.acquire();
    const auto state = renderer->getDocument().renderStateSlot.acquire();

    if (! regions || ! state)
        return false;

    for (const auto* region : *regions)
    {
        for (const auto& prepared : state->regions)
        {
            if (prepared.region == region && prepared.control != nullptr)
            {
                flag = prepared.control->effectiveBypass();
                return true;
            }
        }
    }

    return false;
}

void Processor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (currentParameterWriter() == this)
        return;

    // Compared without making strings: this runs on whatever thread changes a parameter.
    const auto is = [&parameterID] (std::string_view id) { return parameterID.getCharPointer().compare (juce::CharPointer_UTF8 (id.data())) == 0; };

    // Bypass goes out at once, while a region setting only raises a flag, so that several changes
    // between two timer ticks become one update of the engine. The ids compared here are string
    // literals, which supply the terminating null that the comparison needs.
    if (is (ParameterId::bypass))
        makeBypassWord (newValue >= 0.5f);
    else if (! is (ParameterId::araRender) && ! is (ParameterId::midiChannel) && ! is (ParameterId::captureEnabled))
        settingsDirty.store (true);
}

void Processor::refreshControlList()
{
    auto* renderer = binding.getEditorRenderer();
    auto* engine = renderer != nullptr ? renderer->getDocument().getEngine() : nullptr;

    // Without an engine the list published last stays in place.
    if (engine == nullptr)
        return;

    FixedPointerList<Control> list;

    const auto add = [&] (const Prototype::PlaybackRegion* region)
    {
        // A region can be assigned directly and also belong to an assigned sequence, and regions
        // may share a control, so a control already listed is not added again.
        if (auto* control = engine->getControl (keyOf (region)); control != nullptr && ! list.contains (control))
            list.add (control);
    };

    for (const auto* region : renderer->getPlaybackRegions())
        add (region);

    for (const auto* sequence : renderer->getRegionSequences())
        for (const auto* region : sequence->getPlaybackRegions())
            add (region);

    // Published before the bypass is sent on, because publishBypassState reads this list and can
    // then reach the controls that were just added.
    controlList.publish (list);

    if (const auto pending = pendingBypass.load(); pending >= 0 && publishBypassState (pending != 0 ? 1 : 0, true))
        pendingBypass.store (-1);

    if (const auto word = bypassWord.load(); word != 0)
        publishBypassState (word, false);
}

RegionSettings Processor::readRegionParameters() const noexcept
{
    RegionSettings settings;

    for (int row = 0; row < numRegionSettings; ++row)
        settings.setChecked (row, rawValues[(size_t) (numHostParameters + row)]->load());

    return settings;
}

// Copies the selected item's settings from the document into the host parameters, the opposite
// direction to the settingsDirty branch of timerCallback. Without an engine or items it changes
// nothing.
void Processor::syncRegionParameters()
{
    auto* document = getDocument();
    auto* engine = document != nullptr ? document->getEngine() : nullptr;

    if (engine == nullptr)
        return;

    const auto view = engine->getView ((uint64_t) selectedItem.load());

    if (view == nullptr || ! view->hasItems())
        return;

    {
        // Keeps parameterChanged from taking these writes for edits, which would set settingsDirty
        // and send the values back to the engine.
        const ScopedParameterWriter writer (*this);

        for (int row = 0; row < numRegionSettings; ++row)
        {
            const auto value = view->record.settings[row];
            // Remembers what the document held, so that timerCallback sees a difference only when
            // the document changes again.
            settingsCopy[row] = value;

            if (auto* parameter = parameterAt[(size_t) (numHostParameters + row)])
            {
                const auto normalised = parameter->convertTo0to1 (value);

                // A difference of up to a millionth of the normalised range counts as conversion
                // rounding and is not reported to the host.
                if (std::abs (normalised - parameter->getValue()) > 1.0e-6f)
                    parameter->setValueNotifyingHost (normalised);
            }
        }
    }

    settingsDirty.store (false);
}

//==============================================================================
void Processor::timerCallback()
{
    auto* document = getDocument();
    auto* engine = document != nullptr ? document->getEngine() : nullptr;

    // The early returns drain the FIFO too, so that captured data does not pile up while there is
    // no engine or no item.
    if (engine == nullptr || ! isEditorInstance())
    {
        drainCaptureFifo();
        return;
    }

    engine->runTimerStep();
    auto view = engine->getView ((uint64_t) selectedItem.load());

    if (view == nullptr || ! view->hasItems())
    {
        drainCaptureFifo();
        return;
    }

    const auto selected = (uint64_t) selectedItem.load();
    // A selection whose item is not in the view is replaced. The candidates are, in order, the
    // item with the remembered modification, the editor renderer's first region or the first item
    // of its first sequence, and the first item in the view.
    const auto listed = std::any_of (view->items.begin(), view->items.end(), [selected] (const TrackItem& item) { return item.regionKey() == selected; });

    if (! listed)
    {
        juce::String wanted;

        {
            // Copied under the lock so that the search through the items runs without holding it.
            const std::lock_guard lock (guideMutex);
            wanted = selectedModification;
        }

        uint64_t chosen = 0;

        if (wanted.isNotEmpty())
        {
            for (const auto& item : view->items)
            {
                if (item.modificationID == wanted)
                {
                    chosen = item.regionKey();
                    break;
                }
            }
        }

        if (chosen == 0)
        {
            if (auto* renderer = binding.getEditorRenderer())
            {
                if (! renderer->getPlaybackRegions().empty())
                    chosen = keyOf (renderer->getPlaybackRegions().front());
                else if (! renderer->getRegionSequences().empty())
                    chosen = engine->findFirstItemOfTrack (nameOrUnnamed (renderer->getRegionSequences().front()->getName()));
            }

            if (chosen == 0)
                chosen = view->items.front().regionKey();
        }

        selectedItem.store ((int64_t) chosen);

        // A waiting edit takes precedence over the new item's own settings: the parameters keep
        // their values, and the settingsDirty branch below writes them to the new selection.
        if (! settingsDirty.load())
            syncRegionParameters();

        // Fetched again for the new key, since the steps below read the selected item's record
        // from the view.
        view = engine->getView (chosen);
    }

    // The MIDI guide of an older state goes into the document once, when it has none of its own.
    if (legacyGuidePending.exchange (false) && view->midiGuide.messages.empty())
        if (const auto legacy = getMidiGuide(); ! legacy.empty())
            engine->migrateLegacyMidiGuide (legacy, (uint64_t) selectedItem.load());

    if (const auto pending = pendingBypass.load(); pending >= 0 && publishBypassState (pending != 0 ? 1 : 0, true))
        pendingBypass.store (-1);

    drainCaptureFifo();

    // The flag is cleared before the parameters are read, so an edit that arrives during the read
    // raises it again and is picked up on the next tick.
    if (settingsDirty.exchange (false))
    {
        const auto settings = readRegionParameters();

        // trackSet yields one item per modification, so each modification is given the settings
        // once.
        for (const auto& item : trackSet (*engine))
            engine->setSettings (item.regionKey(), settings);

        settingsCopy = settings;
    }
    else if (! view->record.settings.approximatelyEquals (settingsCopy))
    {
        // No edit is waiting here, so the difference comes from the document, and the parameters
        // follow it.
        syncRegionParameters();
    }

    // Repeated on each tick as in processAudio, so that new controls get the word even while no
    // audio is being processed.
    if (const auto word = bypassWord.load(); word != 0)
        publishBypassState (word, false);
}

} // namespace Chronotone
