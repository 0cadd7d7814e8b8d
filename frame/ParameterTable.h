#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>

namespace Frame
{

enum class ParameterKind
{
    floating,
    boolean,
    choice,
    integer
};

/** One row of an effect's parameter table: everything the layout, the snapshot, the host checks
    and the presets need to know of one parameter. Tables are constexpr arrays in layout order. */
struct ParameterSpec
{
    std::string_view id;
    std::string_view name;
    ParameterKind kind = ParameterKind::floating;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    float step = 0.0f;
    float skew = 1.0f;
    std::span<const std::string_view> choices {};

    /** A value the range puts at its middle (JUCE's skew for centre); used when strictly inside
        the range. Not a number (the default) leaves the range unskewed. */
    float centre = std::numeric_limits<float>::quiet_NaN();

    /** Decimals of the value text; -1 takes them from the step (one below a step of 1, none otherwise). */
    int decimals = -1;

    /** The value's text without unit; null uses the decimals rule. */
    juce::String (*toText) (float value) = nullptr;

    /** The value a typed text stands for; null reads the text's leading number. */
    float (*fromText) (const juce::String& text) = nullptr;

    /** Tells hosts the parameter moves in its steps (they then write only legal values, so
        what they automate and store is what the effect uses). Integer rows always are. */
    bool discrete = false;

    constexpr bool isChoice() const noexcept { return kind == ParameterKind::choice; }
    constexpr bool isBoolean() const noexcept { return kind == ParameterKind::boolean; }

    /** A value as an engine uses it: limited to the range, a non-finite value reading as
        nonFinite (limited too), so the engine's rule for one is its own choice. */
    float clampValue (float value, float nonFinite) const noexcept
    {
        return std::clamp (std::isfinite (value) ? value : nonFinite, minimum, maximum);
    }
};

/** A float parameter: range minimum..maximum, snapped to step (0: continuous), with a skew factor. */
constexpr ParameterSpec floatParameter (std::string_view id, std::string_view name, float minimum, float maximum,
                                        float defaultValue, float step = 0.0f, float skew = 1.0f)
{
    return { id, name, ParameterKind::floating, minimum, maximum, defaultValue, step, skew };
}

/** A switch: 0 or 1. */
constexpr ParameterSpec boolParameter (std::string_view id, std::string_view name, bool defaultValue)
{
    return { id, name, ParameterKind::boolean, 0.0f, 1.0f, defaultValue ? 1.0f : 0.0f, 1.0f };
}

/** A float parameter whose range puts centre at its middle position. */
constexpr ParameterSpec centredParameter (std::string_view id, std::string_view name, float minimum, float maximum,
                                          float defaultValue, float centre)
{
    ParameterSpec row { id, name, ParameterKind::floating, minimum, maximum, defaultValue };
    row.centre = centre;
    return row;
}

/** A list choice whose value is the entry's index; the texts are the host's and the editor's items. */
constexpr ParameterSpec choiceParameter (std::string_view id, std::string_view name,
                                         std::span<const std::string_view> choices, int defaultIndex)
{
    return { id, name, ParameterKind::choice, 0.0f, (float) choices.size() - 1.0f, (float) defaultIndex, 1.0f, 1.0f, choices };
}

/** A whole-number parameter (JUCE's AudioParameterInt, discrete for hosts), optionally with its
    own texts both ways (note names, for example). */
constexpr ParameterSpec integerParameter (std::string_view id, std::string_view name, int minimum, int maximum, int defaultValue,
                                          juce::String (*toText) (float) = nullptr, float (*fromText) (const juce::String&) = nullptr)
{
    ParameterSpec row { id, name, ParameterKind::integer, (float) minimum, (float) maximum, (float) defaultValue, 1.0f };
    row.toText = toText;
    row.fromText = fromText;
    row.discrete = true;
    return row;
}

/** A stepped float row that hosts see as discrete. */
constexpr ParameterSpec discreteParameter (ParameterSpec row)
{
    row.discrete = true;
    return row;
}

/** A table's row index of an identifier; fails to compile when it is not in the table. */
template <size_t N>
consteval int parameterIndex (const std::array<ParameterSpec, N>& table, std::string_view id)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i].id == id)
            return (int) i;

    throw "parameter identifier not in the table";
}

/** A table's row index of an identifier, or -1. */
template <size_t N>
constexpr int findParameterIndex (const std::array<ParameterSpec, N>& table, std::string_view id) noexcept
{
    for (size_t i = 0; i < N; ++i)
        if (table[i].id == id)
            return (int) i;

    return -1;
}

/** True when no identifier appears twice and every row is sane (minimum below maximum, default in range). */
template <size_t N>
consteval bool isWellFormed (const std::array<ParameterSpec, N>& table)
{
    for (size_t i = 0; i < N; ++i)
    {
        const auto& row = table[i];

        if (row.id.empty() || ! (row.minimum < row.maximum) || row.defaultValue < row.minimum || row.defaultValue > row.maximum)
            return false;

        if (row.isChoice() && row.choices.size() < 2)
            return false;

        for (size_t j = i + 1; j < N; ++j)
            if (table[j].id == row.id)
                return false;
    }

    return true;
}

/** A host parameter's default in its own (plain) units. */
inline float defaultPlainValue (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

/** Plain parameter values in layout order, copied once per block, sized by the effect. */
template <size_t N>
using Snapshot = std::array<float, N>;

/** Every row's default in layout order: the snapshot of an effect nobody has touched. */
template <size_t N>
constexpr Snapshot<N> defaultSnapshot (const std::array<ParameterSpec, N>& table) noexcept
{
    Snapshot<N> values {};

    for (size_t i = 0; i < N; ++i)
        values[i] = table[i].defaultValue;

    return values;
}

/** What a snapshot stores for a non-finite raw value. */
enum class NonFinite
{
    zero,          // the frame's rule
    defaultValue,  // the parameter's default
    raw            // passed on unchanged; the engine guards its own input
};

/** Pointers to the parameters' raw values in layout order; the audio thread's only view. */
template <size_t N>
class RawParameterTable
{
public:
    /** Binds to the tree's parameters in the order the host sees them (groups flattened). The
        layout must hold exactly N parameters. */
    void bind (juce::AudioProcessorValueTreeState& tree)
    {
        const auto& list = tree.processor.getParameters();
        jassert ((size_t) list.size() == N);

        for (size_t i = 0; i < N && i < (size_t) list.size(); ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (list[(int) i]);
            jassert (ranged != nullptr);
            parameters[i] = ranged;
            values[i] = ranged != nullptr ? tree.getRawParameterValue (ranged->getParameterID()) : nullptr;
            defaults[i] = ranged != nullptr ? defaultPlainValue (*ranged) : 0.0f;
        }
    }

    /** Copies every raw value; non-finite values follow the rule. Lock-free, allocation-free. */
    Snapshot<N> read (NonFinite rule = NonFinite::zero) const noexcept
    {
        Snapshot<N> snapshot {};

        for (size_t i = 0; i < N; ++i)
        {
            const auto v = values[i] != nullptr ? values[i]->load (std::memory_order_relaxed) : 0.0f;

            if (std::isfinite (v) || rule == NonFinite::raw)
                snapshot[i] = v;
            else
                snapshot[i] = rule == NonFinite::defaultValue ? defaults[i] : 0.0f;
        }

        return snapshot;
    }

    juce::RangedAudioParameter* parameter (size_t index) const noexcept { return index < N ? parameters[index] : nullptr; }

    /** One raw (plain) value as the tree holds it, unfiltered; 0 for an index out of range. */
    float value (size_t index) const noexcept
    {
        return index < N && values[index] != nullptr ? values[index]->load (std::memory_order_relaxed) : 0.0f;
    }

    float defaultOf (size_t index) const noexcept { return index < N ? defaults[index] : 0.0f; }

private:
    std::array<juce::RangedAudioParameter*, N> parameters {};
    std::array<std::atomic<float>*, N> values {};
    std::array<float, N> defaults {};
};

/** Creates the host parameter of one table row; a banded row gets its identifier and name prefixed. */
std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterSpec& row, const juce::String& idPrefix = {},
                                                             const juce::String& namePrefix = {});

/** The layout of a flat table, in table order. */
template <size_t N>
juce::AudioProcessorValueTreeState::ParameterLayout createLayout (const std::array<ParameterSpec, N>& table)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : table)
        layout.add (createParameter (row));

    return layout;
}

/** A group of parameters generated from a per-band table: identifiers are idPrefix + the row's
    identifier (for example "band3_" + "gain", "low." + "ratio"), names namePrefix + the row's name. */
std::unique_ptr<juce::AudioProcessorParameterGroup> createBandGroup (const juce::String& groupId, const juce::String& groupName,
                                                                    const juce::String& idPrefix, const juce::String& namePrefix,
                                                                    std::span<const ParameterSpec> bandRows);

/** Writes one parameter from the editor as a single host gesture: begin, set (snapped to its
    legal values, with host notification), end. Null does nothing. */
void setParameterFromUi (juce::RangedAudioParameter* parameter, float plainValue);

/** The same by identifier; an identifier that names no parameter does nothing. */
void setParameterFromUi (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float plainValue);

} // namespace Frame
