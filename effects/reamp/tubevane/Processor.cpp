#include "Processor.h"

namespace Tubevane
{

namespace
{
    const juce::String irRequiredText { "IR required - processed rig muted" };
}

Processor::Processor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
    core.analysisBus.editorOpen.store (0);

    lastSnapshot = readRigSnapshot();
    ampReference = lastSnapshot;
    rigReference = lastSnapshot;
    statusText = makeStatusText();

    startTimerHz (5);
}

Processor::~Processor()
{
    stopTimer();
    jobs.shutdown();
    pendingRig.take();
    currentConvolver.reset();
    previousConvolver.reset();
    drainRetired();
}

//==============================================================================
void Processor::prepareToPlay (double sampleRate, int)
{
    const std::scoped_lock lock (prepareLock);

    // The host does not process while it prepares: the audio thread's members are ours here.
    pendingRig.take();
    currentConvolver.reset();
    previousConvolver.reset();
    drainRetired();
    crossfadeRemaining = 0;

    core.prepare (sampleRate, [this] (double rate, const auto&) {
        lastSnapshot = readRigSnapshot();
        auto values = lastSnapshot;

        if (isNonRealtime())
            values[Row::live] = values[Row::offline];

        engine.prepare (rate, values);
        return engine.maxLatency();
    });

    modeChanged.store (false);
}

void Processor::setNonRealtime (bool isNonRealtime) noexcept
{
    const auto was = juce::AudioProcessor::isNonRealtime();
    juce::AudioProcessor::setNonRealtime (isNonRealtime);

    if (was != isNonRealtime)
        modeChanged.store (true);
}

void Processor::retire (std::unique_ptr<CabinetConvolver> convolver, std::unique_ptr<PreparedRig> rig) noexcept
{
    // Callers check for a free slot first; should none be free, the objects would be kept alive
    // rather than freed here.
    if (! retired.retire (convolver, rig))
    {
        jassertfalse;
        convolver.release();
        rig.release();
    }
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto sequence = rigSequence.readBegin();
    auto* waiting = pendingRig.peek();
    const auto block = core.beginBlock (buffer);

    if (! block.prepared)
        return;

    // The block's values: fresh ones unless a rig was being written meanwhile.
    auto snapshot = lastSnapshot;
    const auto consistent = rigSequence.readIsConsistent (sequence);

    if (consistent)
        snapshot = sanitiseRigSnapshot (block.snapshot);

    const auto rate = core.sampleRate();

    if (consistent && waiting != nullptr && crossfadeRemaining == 0 && retired.freeSlots() > 2)
    {
        if (auto* claimed = pendingRig.claim (waiting))
        {
            std::unique_ptr<PreparedRig> rig (claimed);

            if (rig->hasValues)
                snapshot = rig->values;

            if (rig->hasConvolver)
            {
                previousConvolver = std::move (currentConvolver);
                currentConvolver = std::move (rig->convolver);
                crossfadeRemaining = crossfadeLength (rate);
            }

            retire (nullptr, std::move (rig));
        }
    }

    lastSnapshot = snapshot;

    if (modeChanged.exchange (false))
    {
        engine.reset();
        engine.jumpToInstance ((int) snapshot[isNonRealtime() ? Row::offline : Row::live]);

        for (auto* convolver : { currentConvolver.get(), previousConvolver.get() })
            if (convolver != nullptr)
                convolver->reset();
    }

    if (block.resetDue())
    {
        engine.reset();

        for (auto* convolver : { currentConvolver.get(), previousConvolver.get() })
            if (convolver != nullptr)
                convolver->reset();
    }

    const auto numChannels = std::min (block.inputs, block.outputs);

    if (numChannels == 0)
    {
        buffer.clear();
        return;
    }

    const auto fadeLength = crossfadeLength (rate);
    const auto offline = isNonRealtime();
    const auto numSamples = buffer.getNumSamples();
    float* channels[2] {};

    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        const auto length = std::min (maxChunk, numSamples - offset);

        for (int c = 0; c < numChannels; ++c)
            channels[c] = buffer.getWritePointer (c, offset);

        const auto rampStart = 1.0f - (float) crossfadeRemaining / (float) fadeLength;
        const auto rampStep = crossfadeRemaining < 1 ? 0.0f : 1.0f / (float) fadeLength;

        engine.processChunk (channels, numChannels, length, snapshot, currentConvolver.get(), previousConvolver.get(), rampStart,
                             hostBypassed, core.analysisBus.peaks.data(), offline, rampStep);

        if (crossfadeRemaining > 0)
            crossfadeRemaining = std::max (0, crossfadeRemaining - length);

        if (crossfadeRemaining == 0 && previousConvolver != nullptr)
        {
            // With the queue full the old cabinet stays one more chunk rather than being freed here.
            if (retired.freeSlots() == 0)
                crossfadeRemaining = 1;
            else
                retire (std::move (previousConvolver), nullptr);
        }
    }

    activeOversampling.store (engine.currentInstance());
    oversamplingSwitching.store (engine.isSwitching());
}

//==============================================================================
void Processor::setParameterFromTable (size_t row, float value)
{
    Frame::setParameterFromUi (core.parameter (row), value);
}

juce::String Processor::getStatusText() const
{
    const std::scoped_lock lock (stateLock);
    return statusText;
}

void Processor::setStatusText (const juce::String& text)
{
    const std::scoped_lock lock (stateLock);
    statusText = text;
}

juce::String Processor::getPresetName (bool ampScope) const
{
    const std::scoped_lock lock (stateLock);
    return ampScope ? ampPresetName : rigName;
}

juce::String Processor::makeStatusText() const
{
    // Until impulse responses can be loaded no cabinet is ever set.
    return irRequiredText;
}

void Processor::applyRig (const RigSnapshot& values, RigDocument::Scope scope, const juce::String& name)
{
    const std::scoped_lock lock (prepareLock);
    const auto ampScope = scope == RigDocument::Scope::amp;

    auto rig = std::make_unique<PreparedRig>();
    rig->values = readRigSnapshot();

    for (size_t row = 0; row < numParameters; ++row)
        if (row != Row::bypass && RigDocument::isInScope (row, scope))
            rig->values[row] = values[row];

    rig->hasValues = true;
    rig->hasConvolver = ! ampScope;
    const auto applied = rig->values;

    rigSequence.beginWrite();

    for (size_t row = 0; row < numParameters; ++row)
        if (row != Row::bypass && RigDocument::isInScope (row, scope))
            if (auto* parameter = core.parameter (row))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (applied[row]));

    publishRig (std::move (rig));
    rigSequence.endWrite();

    const std::scoped_lock stateGuard (stateLock);

    if (ampScope)
    {
        ampPresetName = name;
    }
    else
    {
        rigName = name;
        rigReference = values;
        ampPresetName = "From rig";
    }

    ampReference = values;
    statusText = makeStatusText();
}

//==============================================================================
juce::var Processor::buildStateJson (RigDocument::Scope scope)
{
    const std::scoped_lock lock (prepareLock);
    juce::String name;

    {
        const std::scoped_lock stateGuard (stateLock);
        name = rigName;
    }

    return RigDocument::build (readRigSnapshot(), scope, name, { editorWidth.load(), editorHeight.load(), selectedTab.load() });
}

bool Processor::applyStateJson (const juce::var& document, RigDocument::Scope scope)
{
    const auto result = RigDocument::check (document, scope, readRigSnapshot());

    if (! result.document.has_value())
    {
        setStatusText (result.failure);
        return false;
    }

    const auto& checked = *result.document;
    applyRig (checked.values, scope == RigDocument::Scope::amp ? scope : RigDocument::Scope::rig, checked.name);

    if (scope == RigDocument::Scope::hostState)
    {
        setParameterFromTable (Row::bypass, checked.values[Row::bypass]);
        editorWidth.store (checked.place.width);
        editorHeight.store (checked.place.height);
        selectedTab.store (checked.place.tab);
    }

    return true;
}

void Processor::getStateInformation (juce::MemoryBlock& destination)
{
    const auto text = RigDocument::toText (buildStateJson (RigDocument::Scope::hostState));
    destination.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void Processor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || (size_t) sizeInBytes > RigDocument::maxBytes)
    {
        setStatusText (RigDocument::invalidSizeText);
        return;
    }

    const auto document = RigDocument::parse (data, (size_t) sizeInBytes);

    // Requests queued before the load must not overwrite the restored rig afterwards.
    jobs.cancelAll();
    applyStateJson (document, RigDocument::Scope::hostState);
}

} // namespace Tubevane
