#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** Running audio through a hosted instance the way a host does: prepared on the message
    thread, processed block by block on an audio thread. */
namespace BlockRunner
{

/** True if the instance accepts this many channels on its main input and output. */
bool supportsChannels (juce::AudioPluginInstance& instance, int numChannels);

/** Sets mono or stereo main buses and prepares the instance afresh; throws CommandFailure. */
void prepare (juce::AudioPluginInstance& instance, double sampleRate, int maxBlockSize, int numChannels);

/** Enables every input bus beyond the main one as stereo (a sidechain, fed from the audio's
    channels after the main ones) and prepares again; throws CommandFailure. */
void enableFurtherInputs (juce::AudioPluginInstance& instance);

/** How a run splits the audio and what happens between blocks. */
struct Plan
{
    int blockSize = 512;
    std::function<int (int blockIndex)> nextBlockSize;               // overrides blockSize
    std::function<void (int startSample, int numSamples)> beforeBlock; // automation, etc.
    std::function<bool (int blockIndex)> isBypassed;                  // host bypass per block
    std::function<void (int blockIndex, int numSamples, juce::MidiBuffer&)> addMidi;   // the block's MIDI
};

/** Processes the audio in place, on an audio thread, block by block. */
void process (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, const Plan& plan);

/** Delivers parameter values set since the last block with one silent block, then resets the
    module, so that the next block starts at those values instead of moving towards them. */
void settle (juce::AudioPluginInstance& instance);

} // namespace BlockRunner
