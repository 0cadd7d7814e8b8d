/*
 * Builds a parameter list entry by entry, turns it into the layout JUCE's tree takes, then carries
 * values both ways: raw atomics into a plain array for a block, and editor values back to the host
 * as gestures. The functions keep no state of their own, and a value's index in the snapshot is
 * its index in the table.
 */
#include "Parameters.h"

#include <cmath>

namespace Frame
{

void addFloat (ParameterList& list, const juce::String& id, const juce::String& name,
               float minimum, float maximum, float defaultValue, float step)
{
    const int decimals = step >= 1.0f ? 0 : 1;

    list.push_back (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name,
        juce::NormalisableRange<float> (minimum, maximum, step, 1.0f, false),
        defaultValue,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([decimals] (float v, int) { return juce::String (v, decimals); })
            .withValueFromStringFunction ([] (const juce::String& text) { return text.getFloatValue(); })));
}

void addBool (ParameterList& list, const juce::String& id, const juce::String& name, bool defaultValue)
{
    list.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue));
}

void addChoice (ParameterList& list, const juce::String& id, const juce::String& name,
                const juce::StringArray& choices, int defaultIndex)
{
    list.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex));
}

juce::AudioProcessorValueTreeState::ParameterLayout toLayout (ParameterList list)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (auto& p : list)
        layout.add (std::move (p));

    return layout;
}

ParameterSnapshot snapshotParameters (const RawParameterTable& table) noexcept
{
    ParameterSnapshot snapshot {};

    // The first null ends the copy, so the table must be filled from the front without gaps; the
    // rest keeps the zeros set above.
    for (size_t i = 0; i < table.size() && table[i] != nullptr; ++i)
    {
        // Relaxed order suffices for single values, but two entries may stem from different
        // moments of a change.
        const auto v = table[i]->load (std::memory_order_relaxed);
        snapshot[i] = std::isfinite (v) ? v : 0.0f;
    }

    return snapshot;
}

void setParameterFromUi (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float plainValue)
{
    auto* parameter = parameters.getParameter (id);

    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    // Snapping comes first, in plain units, because the host is given 0..1: with a range of 0..10
    // and a step of 1, 7.4 becomes 7 and then 0.7.
    const auto normalised = range.convertTo0to1 (range.snapToLegalValue (plainValue));

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void setParametersFromUi (juce::AudioProcessorValueTreeState& parameters, const std::string_view* ids,
                          const float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        setParameterFromUi (parameters, juce::String (ids[i].data(), ids[i].size()), values[i]);
}

} // namespace Frame
