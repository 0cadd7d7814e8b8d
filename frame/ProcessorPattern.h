#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace Frame
{

/** The name of the single program every effect has; hosts and validators expect one. */
inline const juce::String programName { "Default" };

/** Main input and output must carry the same set, and that set must be mono or stereo. */
inline bool isMainLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts)
{
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    return input == output
        && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

/** Channels an engine processes: at most two, and never more than the inputs. */
inline int processedChannelCount (const juce::AudioBuffer<float>& buffer, int totalInputChannels) noexcept
{
    return std::max (0, std::min ({ buffer.getNumChannels(), totalInputChannels, 2 }));
}

/** Silences the buffer's channels from index first up to its last. */
inline void clearChannelsFrom (juce::AudioBuffer<float>& buffer, int first) noexcept
{
    for (int c = first; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());
}

/** Bus declarations; derived from the processor only to reach its protected BusesProperties. */
struct Buses : private juce::AudioProcessor
{
    /** Buses of every effect on the frame: stereo "Main" in and out. */
    static BusesProperties main()
    {
        return BusesProperties()
            .withInput ("Main", juce::AudioChannelSet::stereo(), true)
            .withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    }
};

/** Runs an engine's preparation without letting an exception reach the host. False when it
    failed (typically out of memory); the caller then keeps its audio path in pass-through. */
template <typename Prepare>
bool prepareSafely (Prepare&& prepare) noexcept
{
    try
    {
        prepare();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace Frame
