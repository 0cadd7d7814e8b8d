/*
 * Saves the instance as a JUCE ValueTree, written as XML in JUCE's binary wrapper, and restores it
 * from there. Saving starts from a copy of the parameter tree and adds the editor size, the guide
 * role, the selected modification and the MIDI guide. Loading does all its refusals before it
 * changes anything, then stops recording, takes the guide out of the tree, repairs the parameter
 * values and only then replaces the live parameter state. The bypass comes last, since it depends
 * on the loaded parameter and on whether this instance can reach a document.
 */
#include "ParameterWriter.h"
#include "Processor.h"

#include "chronotone/model/StoredText.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

namespace
{
    // States are written with schema 2. Schema 1 is still read, and loading it raises the two
    // flags set at the end of setStateInformation().
    constexpr int stateSchema = 2;
    constexpr int legacyStateSchema = 1;

    /** Far above the largest state this plug-in writes (its MIDI guide of 65,536 events takes
        about 10 MiB); a longer text is refused before it is parsed. */
    constexpr size_t maxStateTextBytes = size_t (64) << 20;

    namespace Property
    {
        const juce::Identifier schema { "schema" }, guideRole { "guideRole" }, editorWidth { "editorWidth" }, editorHeight { "editorHeight" };
        const juce::Identifier selectedModification { "selectedModification" };
        const juce::Identifier id { "id" }, value { "value" };
        const juce::Identifier seconds { "seconds" }, ppq { "ppq" }, ppqKnown { "ppqKnown" }, bpm { "bpm" }, pass { "pass" };
        const juce::Identifier channel { "channel" }, note { "note" }, velocity { "velocity" }, type { "type" };
    }

    const juce::Identifier parameterType { "PARAM" }, midiGuideType { "MIDI_GUIDE" }, eventType { "EVENT" };

    /** The binary wrapper's text as JUCE's reader takes it: after the magic number and the
        length, at most that many bytes. Empty when the reader would not parse anything. */
    std::pair<const char*, size_t> wrappedText (const void* data, int sizeInBytes) noexcept
    {
        constexpr uint32_t magic = 0x21324356;

        // The wrapper's header takes 8 bytes, so a block of 8 bytes or fewer holds no text. The
        // size is tested before the first read.
        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
            return { nullptr, 0 };

        // A stored length above the int range turns negative here and is refused by the next
        // check.
        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return { nullptr, 0 };

        // The shorter of the two lengths counts: in a 100-byte block, a stored length of 500 gives
        // 92 bytes and a stored length of 40 gives 40.
        return { static_cast<const char*> (data) + 8, (size_t) std::min (sizeInBytes - 8, length) };
    }

    /** An integer property clamped to its range; missing when absent or not a number. */
    int readClamped (const juce::ValueTree& tree, const juce::Identifier& name, int minimum, int maximum, int missing)
    {
        const auto value = StoredText::readDouble (tree, name, missing);
        // NaN needs its own test because std::clamp would let it through to the cast. Clamping
        // happens while the value is still a double, so a huge or infinite number is brought into
        // range before it becomes an int: 5000 in the range 1000 to 2400 gives 2400.
        return std::isnan (value) ? missing : (int) std::clamp (value, (double) minimum, (double) maximum);
    }

    // Uses the same property names as readEvent(), so a field added here must be added there as
    // well. The null arguments mean that no undo manager records the changes.
    juce::ValueTree writeEvent (const CaptureEvent& event)
    {
        juce::ValueTree element (eventType);
        element.setProperty (Property::seconds, StoredText::fromDouble (event.seconds), nullptr);
        element.setProperty (Property::ppq, StoredText::fromDouble (event.ppq), nullptr);
        element.setProperty (Property::ppqKnown, event.ppqKnown ? 1 : 0, nullptr);
        element.setProperty (Property::bpm, StoredText::fromDouble (event.bpm), nullptr);
        element.setProperty (Property::pass, event.pass, nullptr);
        element.setProperty (Property::channel, event.channel, nullptr);
        element.setProperty (Property::note, event.note, nullptr);
        element.setProperty (Property::velocity, event.velocity, nullptr);
        element.setProperty (Property::type, event.type, nullptr);
        return element;
    }

    /** An event as stored, or nothing when a check fails (missing numbers read as 0). */
    std::optional<CaptureEvent> readEvent (const juce::ValueTree& element)
    {
        CaptureEvent event;
        event.seconds = StoredText::readDouble (element, Property::seconds, 0.0);
        event.ppq = StoredText::readDouble (element, Property::ppq, 0.0);
        event.bpm = StoredText::readDouble (element, Property::bpm, 0.0);

        // One number that is not finite drops the whole event, so none reaches the guide's times.
        if (! std::isfinite (event.seconds) || ! std::isfinite (event.ppq) || ! std::isfinite (event.bpm))
            return std::nullopt;

        // Compares in 64 bits before narrowing, so a large number cannot wrap into the range. A
        // missing property reads as 0, which is valid for note and type but not for channel: an
        // event without a channel is dropped.
        const auto inRange = [&element] (const juce::Identifier& name, int64_t minimum, int64_t maximum) -> std::optional<int32_t>
        {
            const auto value = StoredText::readInteger (element, name, 0);
            return value && *value >= minimum && *value <= maximum ? std::optional<int32_t> ((int32_t) *value) : std::nullopt;
        };

        const auto channel = inRange (Property::channel, 1, 16);
        const auto note = inRange (Property::note, 0, 127);
        const auto type = inRange (Property::type, 0, 2);

        if (! channel || ! note || ! type)
            return std::nullopt;

        event.channel = *channel;
        event.note = *note;
        event.type = *type;
        event.ppqKnown = StoredText::readBool (element, Property::ppqKnown, false);
        event.pass = StoredText::readUncheckedInt (element, Property::pass, 0);
        event.velocity = StoredText::readUncheckedInt (element, Property::velocity, 0);
        return event;
    }
}

//==============================================================================
void Processor::getStateInformation (juce::MemoryBlock& destination)
{
    // Brings events still in the queue into midiGuide before it is written out below.
    drainCaptureFifo();

    // copyState() returns a separate tree, so the changes below do not touch the live parameters.
    auto state = parameters.copyState();
    auto bypassed = rawValues[(size_t) ParameterIndex::bypass]->load() >= 0.5f;

    // What the regions play is the truth; the parameter may not have heard of it yet.
    if (readControlBypass (bypassed))
        for (auto child : state)
            if (child.hasType (parameterType) && child.getProperty (Property::id).toString() == "bypass")
                child.setProperty (Property::value, bypassed ? 1.0 : 0.0, nullptr);

    auto* document = getDocument();
    auto* engine = getEngine();
    // Zero stands for no size stored in the document. A document size of 1 or more wins over this
    // instance's own; otherwise editorWidth and editorHeight are saved.
    const auto storedWidth = document != nullptr ? document->storedEditorWidth.load() : 0;
    const auto storedHeight = document != nullptr ? document->storedEditorHeight.load() : 0;

    state.setProperty (Property::schema, stateSchema, nullptr);
    state.setProperty (Property::guideRole, guideRole.load(), nullptr);
    state.setProperty (Property::editorWidth, storedWidth >= 1 ? storedWidth : editorWidth.load(), nullptr);
    state.setProperty (Property::editorHeight, storedHeight >= 1 ? storedHeight : editorHeight.load(), nullptr);
    // The root can still carry the ID from an earlier load, because replaceState() took over the
    // loaded root's properties. Without this removal, an instance with no selected view would save
    // that old ID again.
    state.removeProperty (Property::selectedModification, nullptr);

    if (engine != nullptr)
        if (const auto view = engine->getView ((uint64_t) selectedItem.load()); view != nullptr && view->hasItems())
            state.setProperty (Property::selectedModification, view->selectedItem.modificationID, nullptr);

    juce::ValueTree guide (midiGuideType);

    {
        const std::lock_guard lock (guideMutex);

        for (const auto& event : midiGuide)
            guide.appendChild (writeEvent (event), nullptr);
    }

    // Leaves exactly one guide in the saved tree. Counting down keeps the indices still to be
    // visited valid after a removal.
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (midiGuideType))
            state.removeChild (i, nullptr);

    state.appendChild (guide, nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destination);
}

void Processor::setStateInformation (const void* data, int sizeInBytes)
{
    // The parser recurses once per level: a text nested too deeply is refused before it runs.
    const auto [text, textSize] = wrappedText (data, sizeInBytes);

    if (text == nullptr || textSize > maxStateTextBytes || ! StoredText::nestingWithin (text, textSize, StoredText::maxNesting))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (stateType.toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    // A missing schema reads as 0 and is refused like an unknown one. Up to this check nothing in
    // the instance has changed, so a refused state leaves it as it was.
    const auto schema = StoredText::readInteger (tree, Property::schema, 0);

    if (! schema || (*schema != legacyStateSchema && *schema != stateSchema))
        return;

    // Recording ends and the queue is emptied before the guide is replaced, so that events from
    // the old session do not end up in the restored guide.
    drainCaptureFifo();
    setHostParameter (ParameterIndex::captureEnabled, 0.0f);
    drainCaptureFifo();

    guideRole.store (readClamped (tree, Property::guideRole, 0, 2, 0));

    {
        const std::lock_guard lock (guideMutex);
        midiGuide.clear();
        selectedModification = tree.getProperty (Property::selectedModification).toString();

        // Without a guide child, getChildWithName() gives an invalid tree with no children, and
        // the guide stays empty. Only accepted events count towards the limit, as rejected ones
        // are never appended.
        for (const auto& event : tree.getChildWithName (midiGuideType))
        {
            if (midiGuide.size() >= maxMidiGuideEvents)
                break;

            if (const auto read = readEvent (event))
                midiGuide.push_back (*read);
        }

        guideEventCount.store ((int32_t) midiGuide.size());
    }

    // Only parameters stay in the parameter tree; the guide lives in midiGuide.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (! tree.getChild (i).hasType (parameterType))
            tree.removeChild (i, nullptr);

    // A value that is not a number loads as the parameter's default rather than as NaN.
    for (auto child : tree)
    {
        // Children whose ID matches no parameter are left as they are.
        if (auto* parameter = parameters.getParameter (child.getProperty (Property::id).toString()))
        {
            const auto value = StoredText::toNumber (child.getProperty (Property::value));

            // getDefaultValue() is normalised to 0 to 1, while the tree holds plain values, so the
            // default is converted before it is stored.
            if (! value || ! std::isfinite (*value))
                child.setProperty (Property::value, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        }
    }

    // A state without a region parameter resets it to its default.
    for (const auto& row : regionSettingRows)
    {
        const auto id = juce::String (row.id.data(), row.id.size());

        // The missing child has to be added before replaceState(), so that the default arrives
        // together with the loaded values instead of the current value staying in place.
        if (! tree.getChildWithProperty (Property::id, id).isValid())
        {
            juce::ValueTree child (parameterType);
            child.setProperty (Property::id, id, nullptr);
            child.setProperty (Property::value, row.defaultValue, nullptr);
            tree.appendChild (child, nullptr);
        }
    }

    editorWidth.store (readClamped (tree, Property::editorWidth, 1000, 2400, 1600));
    editorHeight.store (readClamped (tree, Property::editorHeight, 720, 1500, 1000));

    {
        // The writer covers the replacement and both corrections. They come after replaceState()
        // because the loaded tree may hold other values: a state saved during a recording must not
        // start one when it is loaded.
        const ScopedParameterWriter writer (*this);
        parameters.replaceState (tree);
        setHostParameter (ParameterIndex::captureEnabled, 0.0f);
        setHostParameter (ParameterIndex::araRender, 1.0f);
    }

    capturing = false;
    // Item keys are not part of the state. The modification ID read above is what remains to
    // identify the selection.
    selectedItem.store (0);

    // Read after replaceState(), so this is the loaded bypass and not the one from before.
    const auto bypassed = rawValues[(size_t) ParameterIndex::bypass]->load() >= 0.5f;

    // An editor instance with a document can make its bypass word right away, and -1 marks that
    // nothing is pending. Otherwise the loaded value waits in pendingBypass as 1 or 0, and the
    // word is zeroed so that none from the previous state remains.
    if (isEditorInstance() && getDocument() != nullptr)
    {
        pendingBypass.store (-1);
        makeBypassWord (bypassed);
    }
    else
    {
        pendingBypass.store (bypassed ? 1 : 0);
        bypassWord.store (0);
    }

    // Both flags are stored in either case, so loading a schema 2 state also clears what an
    // earlier schema 1 load had left pending.
    legacyGuidePending.store (*schema == legacyStateSchema);
    settingsDirty.store (*schema == legacyStateSchema);
}

} // namespace Chronotone
