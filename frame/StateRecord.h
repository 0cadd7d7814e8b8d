#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace Frame
{

/** One integer property on the root of the saved tree, with its range and missing value. */
struct StateInteger
{
    const char* property = nullptr;
    int minimum = 0;
    int maximum = 0;
    int defaultValue = 0;
};

/** The shape of an effect's saved state: tag, editor size limits and extra integers. */
struct StateRecordFormat
{
    static constexpr int schema = 1;
    static constexpr int maxWidth = 2400;
    static constexpr int maxHeight = 1500;

    const char* tag = "VelmoraState";
    int defaultWidth = 1600;
    int defaultHeight = 1000;
    int minWidth = 0;
    int minHeight = 0;
    std::array<StateInteger, 2> extras {};
    int numExtras = 0;
};

/** The processor's atomics that a state record writes and restores. */
struct StateValues
{
    std::atomic<int>& editorWidth;
    std::atomic<int>& editorHeight;
    std::array<std::atomic<int>*, 2> extras {};
};

/** An effect's saved state bound once to its parameter tree, format and atomics. */
class StateRecord
{
public:
    StateRecord (juce::AudioProcessorValueTreeState& parametersToUse, const StateRecordFormat& formatToUse, StateValues valuesToUse)
        : parameters (parametersToUse), format (formatToUse), values (valuesToUse) {}

    /** Writes the record into the host's block. */
    void save (juce::MemoryBlock& destination) const;

    /** Restores a record of this format; false (nothing changed) for anything else. The caller
        raises its reset request when this returns true. */
    bool load (const void* data, int sizeInBytes);

private:
    juce::AudioProcessorValueTreeState& parameters;
    const StateRecordFormat& format;
    StateValues values;
};

/** Writes the parameter tree with schema, editor size and extras as XML in JUCE's wrapper. */
void saveStateRecord (juce::AudioProcessorValueTreeState& parameters, const StateRecordFormat& format,
                      const StateValues& values, juce::MemoryBlock& destination);

/** Restores a record of this format; returns false (changing nothing) for anything else.
    The caller raises its reset request when this returns true. */
bool loadStateRecord (juce::AudioProcessorValueTreeState& parameters, const StateRecordFormat& format,
                      StateValues& values, const void* data, int sizeInBytes);

} // namespace Frame
