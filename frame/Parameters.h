#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

namespace Frame
{

/** The layout's parameters in declaration order, which is the order the host sees. */
using ParameterList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

inline constexpr int maxParameters = 24;

/** Plain parameter values in layout order, copied once per block; non-finite reads as 0. */
using ParameterSnapshot = std::array<float, maxParameters>;

/** Pointers to the parameters' raw values in layout order; the audio thread's only view. */
using RawParameterTable = std::array<std::atomic<float>*, maxParameters>;

/** Appends a float parameter; its text shows one decimal when step < 1, none otherwise. */
void addFloat (ParameterList& list, const juce::String& id, const juce::String& name,
               float minimum, float maximum, float defaultValue, float step);

/** Appends a boolean parameter. */
void addBool (ParameterList& list, const juce::String& id, const juce::String& name, bool defaultValue);

/** Appends a choice parameter whose texts are also the editor's drop-down items. */
void addChoice (ParameterList& list, const juce::String& id, const juce::String& name,
                const juce::StringArray& choices, int defaultIndex);

/** Turns a list into the layout JUCE's parameter tree takes. */
juce::AudioProcessorValueTreeState::ParameterLayout toLayout (ParameterList list);

/** Fills the table from an identifier table, in its order; unused entries stay null. */
template <size_t N>
RawParameterTable makeRawParameterTable (juce::AudioProcessorValueTreeState& parameters,
                                         const std::array<std::string_view, N>& ids)
{
    static_assert (N <= (size_t) maxParameters);
    RawParameterTable table {};

    for (size_t i = 0; i < N; ++i)
    {
        table[i] = parameters.getRawParameterValue (juce::String (ids[i].data(), ids[i].size()));
        jassert (table[i] != nullptr);
    }

    return table;
}

/** Copies the raw values; entries past the table's end and non-finite values read as 0. */
ParameterSnapshot snapshotParameters (const RawParameterTable& table) noexcept;

/** Writes one parameter from the editor as a single host gesture; unknown ids do nothing. */
void setParameterFromUi (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float plainValue);

/** Writes count parameters from the editor, ids[i] to values[i], each as its own host gesture. */
void setParametersFromUi (juce::AudioProcessorValueTreeState& parameters, const std::string_view* ids,
                          const float* values, size_t count);

} // namespace Frame
