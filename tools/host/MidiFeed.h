#pragma once

#include "Vst3.h"

#include <array>

/** Guide-like MIDI for a module with a MIDI input, the same whichever way the host delivers it:
    every block a note on (every fifth one with velocity 0) and its note off, on a channel that
    moves on block by block, and every eighth block the controllers "all sound off" (120) and
    "all notes off" (123). */
namespace MidiFeed
{

struct Message
{
    enum Kind { noteOn, noteOff, controller };

    int sampleOffset = 0;
    int channel = 1;   // 1..16
    Kind kind = noteOn;
    int number = 0;    // note or controller
    int value = 0;     // velocity or controller value
};

constexpr int maxMessagesPerBlock = 4;
using Block = std::array<Message, maxMessagesPerBlock>;

/** One block's messages in time order; returns how many there are. */
int messagesFor (juce::int64 blockIndex, int numSamples, Block& messages) noexcept;

/** Adds one block's messages to a buffer (host side: the buffer may allocate). */
void addTo (juce::MidiBuffer& buffer, juce::int64 blockIndex, int numSamples);

} // namespace MidiFeed

/** IEventList with fixed storage, for the notes of the direct processing path: filling, reading
    and clearing it never allocates. Reference counting is a no-op; the owner keeps it alive. */
class FixedEventList final : public Vst::IEventList
{
public:
    static constexpr int maxEvents = 64;

    void clear() noexcept   { numEvents = 0; }

    Steinberg::int32 PLUGIN_API getEventCount() override    { return numEvents; }
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Vst::Event& event) override;
    Steinberg::tresult PLUGIN_API addEvent (Vst::Event& event) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override    { return 1; }
    Steinberg::uint32 PLUGIN_API release() override   { return 1; }

private:
    std::array<Vst::Event, maxEvents> events {};
    Steinberg::int32 numEvents = 0;
};
