/*
 * Derives a repeatable MIDI pattern from the block index alone and supplies it in two forms.
 * messagesFor fills a caller's array, and addTo turns that array into JUCE messages in a buffer.
 * FixedEventList stores VST3 events in a fixed array, which its owner clears before filling it
 * again.
 */
#include "MidiFeed.h"

namespace MidiFeed
{

int messagesFor (juce::int64 blockIndex, int numSamples, Block& messages) noexcept
{
    // Block 7, for example, gives channel 8 and note 36 + 49 % 48 = 37.
    const auto channel = (int) (blockIndex % 16) + 1;
    const auto note = 36 + (int) ((blockIndex * 7) % 48);
    // An empty block gives offset 0 instead of -1.
    const auto last = juce::jmax (0, numSamples - 1);
    int count = 0;

    messages[(size_t) count++] = { 0, channel, Message::noteOn, note, blockIndex % 5 == 4 ? 0 : 100 };
    messages[(size_t) count++] = { last / 2, channel, Message::noteOff, note, 64 };

    // Remainders 3 and 7 never meet in one block, so at most three of the four slots are used.
    if (blockIndex % 8 == 3)
        messages[(size_t) count++] = { last, channel, Message::controller, 120, 0 };

    if (blockIndex % 8 == 7)
        messages[(size_t) count++] = { last, channel, Message::controller, 123, 0 };

    return count;
}

void addTo (juce::MidiBuffer& buffer, juce::int64 blockIndex, int numSamples)
{
    Block messages;
    const auto count = messagesFor (blockIndex, numSamples, messages);

    for (int i = 0; i < count; ++i)
    {
        const auto& m = messages[(size_t) i];
        const auto message = m.kind == Message::noteOn  ? juce::MidiMessage::noteOn (m.channel, m.number, (juce::uint8) m.value)
                           : m.kind == Message::noteOff ? juce::MidiMessage::noteOff (m.channel, m.number, (juce::uint8) m.value)
                                                        : juce::MidiMessage::controllerEvent (m.channel, m.number, m.value);
        buffer.addEvent (message, m.sampleOffset);
    }
}

} // namespace MidiFeed

//==============================================================================
Steinberg::tresult PLUGIN_API FixedEventList::getEvent (Steinberg::int32 index, Vst::Event& event)
{
    if (index < 0 || index >= numEvents)
        return Steinberg::kInvalidArgument;

    event = events[(size_t) index];
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API FixedEventList::addEvent (Vst::Event& event)
{
    // A full list refuses the event and keeps what it has.
    if (numEvents == maxEvents)
        return Steinberg::kOutOfMemory;

    events[(size_t) numEvents++] = event;
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API FixedEventList::queryInterface (const Steinberg::TUID iid, void** object)
{
    // No reference is added, since counting does nothing here.
    if (Steinberg::FUnknownPrivate::iidEqual (iid, Vst::IEventList::iid) || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
    {
        *object = this;
        return Steinberg::kResultOk;
    }

    *object = nullptr;
    return Steinberg::kNoInterface;
}
