/*
 * Runs the module's processor block by block on buffers laid out once in the constructor, and
 * implements the fixed-size parameter change list that is handed to it. A caller fills the input
 * channels, changes and events, calls process(), then reads the output channels. The change list
 * keeps one queue per parameter in a fixed array and reuses slots by resetting them, so its
 * pointers are valid only until the list is cleared.
 */
#include "DirectProcessor.h"

#include "RealtimeMonitor.h"

namespace
{
    bool sameInterface (const Steinberg::TUID a, const Steinberg::TUID b)
    {
        return Steinberg::FUnknownPrivate::iidEqual (a, b);
    }
}

//==============================================================================
bool FixedParameterChanges::add (Vst::ParamID id, int sampleOffset, double value) noexcept
{
    // Receives the queue's index first and the new point's index afterwards; neither is needed
    // here.
    Steinberg::int32 index = 0;

    if (auto* queue = addParameterData (id, index))
        return queue->addPoint (sampleOffset, value, index) == Steinberg::kResultOk;

    return false;
}

Vst::IParamValueQueue* PLUGIN_API FixedParameterChanges::getParameterData (Steinberg::int32 index)
{
    return index >= 0 && index < numQueues ? &queues[(size_t) index] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API FixedParameterChanges::addParameterData (const Vst::ParamID& id, Steinberg::int32& index)
{
    // A parameter has at most one queue, so a second change for the same id in a block is appended
    // to the existing one.
    for (Steinberg::int32 i = 0; i < numQueues; ++i)
    {
        if (queues[(size_t) i].getParameterId() == id)
        {
            index = i;
            return &queues[(size_t) i];
        }
    }

    // With 64 queues in use, the 65th distinct id gets null, and add() turns that into false.
    if (numQueues == maxQueues)
        return nullptr;

    index = numQueues++;
    // clear() only sets the queue count to zero, so a reused slot still holds the id and points of
    // an earlier block until it is reset.
    queues[(size_t) index].reset (id);
    return &queues[(size_t) index];
}

Steinberg::tresult PLUGIN_API FixedParameterChanges::queryInterface (const Steinberg::TUID iid, void** object)
{
    // Hands out the pointer without addRef(), which is harmless to the count because this class
    // keeps none.
    if (sameInterface (iid, Vst::IParameterChanges::iid) || sameInterface (iid, Steinberg::FUnknown::iid))
    {
        *object = this;
        return Steinberg::kResultOk;
    }

    *object = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::tresult PLUGIN_API FixedParameterChanges::Queue::getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                                                      Vst::ParamValue& value)
{
    if (index < 0 || index >= numPoints)
        return Steinberg::kInvalidArgument;

    sampleOffset = points[(size_t) index].first;
    value = points[(size_t) index].second;
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API FixedParameterChanges::Queue::addPoint (Steinberg::int32 sampleOffset, Vst::ParamValue value,
                                                                      Steinberg::int32& index)
{
    // The 33rd point is refused and index is left untouched. Points stay in the order they were
    // added; they are not sorted by sample offset.
    if (numPoints == maxPoints)
        return Steinberg::kResultFalse;

    index = numPoints++;
    points[(size_t) index] = { sampleOffset, value };
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API FixedParameterChanges::Queue::queryInterface (const Steinberg::TUID iid, void** object)
{
    if (sameInterface (iid, Vst::IParamValueQueue::iid) || sameInterface (iid, Steinberg::FUnknown::iid))
    {
        *object = this;
        return Steinberg::kResultOk;
    }

    *object = nullptr;
    return Steinberg::kNoInterface;
}

//==============================================================================
DirectProcessor::DirectProcessor (juce::AudioPluginInstance& instance, int maxBlock)
    : interfaces (getModuleInterfaces (instance)),
      maxBlockSize (maxBlock),
      sampleRate (instance.getSampleRate()),
      transport (sampleRate)
{
    // Inputs come first, so an input bus number is also its index in busPointers, which
    // getBusInput() relies on. Output bus n sits at inputBuses.size() + n.
    for (const auto isInput : { true, false })
    {
        auto& buses = isInput ? inputBuses : outputBuses;
        const auto numBuses = interfaces.component->getBusCount (Vst::kAudio, isInput ? Vst::kInput : Vst::kOutput);

        for (int bus = 0; bus < numBuses; ++bus)
        {
            // The component may report more buses than the JUCE instance has. Those get zero
            // channels but still an entry, so the bus count passed to the module matches its own.
            const auto numChannels = bus < instance.getBusCount (isInput) ? instance.getChannelCountOfBus (isInput, bus) : 0;
            auto& pointers = busPointers.emplace_back();

            for (int c = 0; c < numChannels; ++c)
            {
                // Keeping the raw pointer is valid although storage may grow later: moving an
                // inner vector leaves its heap buffer where it is. Each channel has maxBlockSize
                // samples, initially silent.
                pointers.push_back (storage.emplace_back ((size_t) maxBlockSize, 0.0f).data());

                if (bus == 0)
                    (isInput ? inputChannels : outputChannels).push_back (pointers.back());
            }

            Vst::AudioBusBuffers buffers {};
            buffers.numChannels = numChannels;
            buses.push_back (buffers);
        }
    }

    // The vectors above are complete now; point the bus buffers into them.
    size_t next = 0;

    // Walks the buses in the order the constructor created them, so the running index pairs each
    // with its own pointers. With two inputs and one output, the inputs take entries 0 and 1 and
    // the output takes entry 2.
    for (auto* buses : { &inputBuses, &outputBuses })
        for (auto& bus : *buses)
            bus.channelBuffers32 = busPointers[next++].data();
}

Steinberg::tresult DirectProcessor::process (int numSamples) noexcept
{
    // numSamples must not exceed maxBlockSize, the length of every channel buffer.
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = (Steinberg::int32) inputBuses.size();
    data.numOutputs = (Steinberg::int32) outputBuses.size();
    data.inputs = inputBuses.empty() ? nullptr : inputBuses.data();
    data.outputs = outputBuses.empty() ? nullptr : outputBuses.data();
    data.inputParameterChanges = &inputChanges;
    data.outputParameterChanges = &outputChanges;
    data.inputEvents = &inputEvents;
    data.processContext = &context;

    // The module sets these flags itself, so one left from the previous block would mark a
    // sounding output as silent.
    for (auto& bus : outputBuses)
        bus.silenceFlags = 0;

    transport.beginBlock (numSamples);
    transport.fillContext (context);

    // Emptied before the call, so the module finds all 64 queues free in each block.
    outputChanges.clear();

    Steinberg::tresult result;

    {
        // The scope holds nothing but the module's call, which keeps the host's own preparation
        // and clearing outside the monitored stretch.
        const RealtimeMonitor::ScopedModuleCall moduleCall;
        result = interfaces.processor->process (data);
    }

    // Cleared whatever the result was, so changes and events from a failed block are not sent
    // again.
    inputChanges.clear();
    inputEvents.clear();
    return result;
}
