/*
 * Turns the constexpr rows of a parameter table into live JUCE parameters, and writes editor
 * changes back to them. createParameter picks the JUCE class from the row's kind, and
 * createBandGroup calls it per row with shared prefixes. The text callbacks given to the
 * parameters hold copies of what they need from the row. Editor writes go the other way: a plain
 * value is snapped, normalised and sent to the host inside one gesture.
 */
#include "ParameterTable.h"

#include "NumberText.h"

#include <algorithm>
#include <cmath>

namespace Frame
{

namespace
{
    /** JUCE's parameters report themselves continuous to hosts unless they say otherwise; a
        discrete one counts its steps from its range's interval. */
    template <typename Parameter>
    struct Discrete final : Parameter
    {
        using Parameter::Parameter;
        bool isDiscrete() const override { return true; }
        // The qualified call skips the override in Parameter, whose count for a float ignores the
        // interval. A range of 0 to 10 with interval 0.5 gives 10 / 0.5 + 1 = 21 steps.
        int getNumSteps() const override { return juce::RangedAudioParameter::getNumSteps(); }
    };

    template <typename Parameter, typename... Args>
    std::unique_ptr<juce::RangedAudioParameter> makeParameter (bool discrete, Args&&... args)
    {
        if (discrete)
            return std::make_unique<Discrete<Parameter>> (std::forward<Args> (args)...);

        return std::make_unique<Parameter> (std::forward<Args> (args)...);
    }
}

std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterSpec& row, const juce::String& idPrefix,
                                                             const juce::String& namePrefix)
{
    // The length is passed along because a string_view need not end in a null character.
    const juce::ParameterID parameterId { idPrefix + juce::String (row.id.data(), row.id.size()), 1 };
    const auto name = namePrefix + juce::String (row.name.data(), row.name.size());

    switch (row.kind)
    {
        case ParameterKind::boolean:
            return std::make_unique<juce::AudioParameterBool> (parameterId, name, row.defaultValue >= 0.5f);

        case ParameterKind::choice:
        {
            juce::StringArray texts;

            for (const auto& choice : row.choices)
                texts.add (juce::String (choice.data(), choice.size()));

            return std::make_unique<juce::AudioParameterChoice> (parameterId, name, texts, (int) row.defaultValue);
        }

        case ParameterKind::integer:
        {
            // Copied to locals because the lambdas live as long as the parameter and so must not
            // refer to row.
            const auto toText = row.toText;
            const auto fromText = row.fromText;
            const auto minimum = (int) row.minimum, maximum = (int) row.maximum;

            return makeParameter<juce::AudioParameterInt> (
                true, parameterId, name, minimum, maximum, (int) row.defaultValue,
                juce::AudioParameterIntAttributes()
                    .withStringFromValueFunction ([toText] (int v, int) { return toText != nullptr ? toText ((float) v) : juce::String (v); })
                    .withValueFromStringFunction ([fromText, minimum, maximum] (const juce::String& text) {
                        // Clamping comes before rounding so that a huge number cannot overflow the
                        // int: with a range of 0 to 127, "200" gives 127. NaN or infinity gives
                        // the minimum.
                        const auto v = fromText != nullptr ? fromText (text) : text.getFloatValue();
                        return std::isfinite (v) ? (int) std::lround (std::clamp (v, (float) minimum, (float) maximum)) : minimum;
                    }));
        }

        case ParameterKind::floating:
            break;
    }

    // With decimals at -1, a step of 0.5 or 0 (continuous) shows one decimal, and a step of 1 or
    // more shows none.
    const auto decimals = row.decimals >= 0 ? row.decimals : (row.step >= 1.0f ? 0 : 1);
    const auto toText = row.toText;
    const auto fromText = row.fromText;

    juce::NormalisableRange<float> range (row.minimum, row.maximum, row.step, row.skew, false);

    // The default NaN fails both comparisons, so row.skew stays in force; a valid centre replaces
    // it. For 0 to 100 with centre 25 the skew becomes 0.5, since 0.25 to the power 0.5 is 0.5.
    if (row.centre > row.minimum && row.centre < row.maximum)
        range.setSkewForCentre (row.centre);

    return makeParameter<juce::AudioParameterFloat> (
        row.discrete, parameterId, name, range,
        row.defaultValue,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([decimals, toText] (float v, int) { return toText != nullptr ? toText (v) : numberText (v, decimals); })
            .withValueFromStringFunction ([fromText] (const juce::String& text) { return fromText != nullptr ? fromText (text) : text.getFloatValue(); }));
}

std::unique_ptr<juce::AudioProcessorParameterGroup> createBandGroup (const juce::String& groupId, const juce::String& groupName,
                                                                    const juce::String& idPrefix, const juce::String& namePrefix,
                                                                    std::span<const ParameterSpec> bandRows)
{
    auto group = std::make_unique<juce::AudioProcessorParameterGroup> (groupId, groupName, "|");

    for (const auto& row : bandRows)
        group->addChild (createParameter (row, idPrefix, namePrefix));

    return group;
}

void setParameterFromUi (juce::RangedAudioParameter* parameter, float plainValue)
{
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    // Snapping works on plain values, so it precedes normalising: on an unskewed 0 to 10 range
    // with step 0.5, 3.3 snaps to 3.5 and is sent as 0.35.
    const auto normalised = range.convertTo0to1 (range.snapToLegalValue (plainValue));

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void setParameterFromUi (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float plainValue)
{
    // getParameter returns null for an unknown identifier, which the pointer overload ignores
    // before any gesture begins.
    setParameterFromUi (parameters.getParameter (id), plainValue);
}

} // namespace Frame
