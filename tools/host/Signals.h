#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Test signals and WAV files for the process command. */
namespace Signals
{

/** Makes a signal from a description: "sine:FREQ:DBFS[:SECONDS]", "impulse[:SECONDS]" or
    "noise:DBFS[:SECONDS]" (one second unless given); every channel gets the same signal
    except noise, which is independent per channel. Throws UsageError. */
juce::AudioBuffer<float> generate (const juce::String& description, double sampleRate, int numChannels);

/** White noise at the given peak level, independent per channel, from a fixed seed. */
juce::AudioBuffer<float> noise (int numChannels, int numSamples, float peak, juce::int64 seed = 1);

/** Reads a WAV (or any format JUCE reads) into memory with its sample rate; throws CommandFailure. */
juce::AudioBuffer<float> readFile (const juce::File& file, double& sampleRate);

/** Writes 32-bit float WAV; throws CommandFailure. */
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

/** Counts samples that are NaN or infinite. */
juce::int64 countNonFinite (const juce::AudioBuffer<float>& audio, int numSamples = -1);

} // namespace Signals
