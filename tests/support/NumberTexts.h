#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace TestSupport
{

/** True for a text whose leading number is a zero with a minus sign: "-0", "-0.0 dB", "-0.00". */
inline bool signsAZero (const juce::String& text)
{
    const auto number = text.trimStart().initialSectionContainingOnly ("-0123456789.");
    return number.startsWithChar ('-') && number.containsChar ('0') && number.substring (1).containsOnly ("0.");
}

/** How many texts of a shown line sign a zero: every number in it, not only the first. */
inline int signedZeroCount (const juce::String& line)
{
    auto count = 0;

    for (int i = 0; i < line.length(); ++i)
        if (line[i] == '-' && (i == 0 || ! juce::CharacterFunctions::isLetterOrDigit (line[i - 1])))
            count += signsAZero (line.substring (i)) ? 1 : 0;

    return count;
}

/** The plain values a host or user reaches near zero in a range that holds it: a sweep of 1e-4
    steps to half a unit either side (the rounding edges of up to three decimals, and of none),
    and values just either side of each rounding edge down to 1e-9. Values outside the range are
    left out. */
inline std::vector<float> valuesAroundZero (const juce::NormalisableRange<float>& range)
{
    std::vector<float> values;

    if (! (range.start <= 0.0f && range.end >= 0.0f))
        return values;

    const auto add = [&] (double v) {
        if (v >= range.start && v <= range.end)
            values.push_back ((float) v);
    };

    for (int i = -6000; i <= 6000; ++i)
        add (i * 1.0e-4);

    for (double edge = 0.5; edge > 1.0e-9; edge /= 10.0)
        for (const auto factor : { 0.2, 0.8, 0.98, 0.999, 1.001, 1.02 })
        {
            add (edge * factor);
            add (-edge * factor);
        }

    return values;
}

/** One parameter's value texts as a host asks for them (the text of a normalised value, at most
    128 characters, as a VST3 controller's string of a value): across its range in 4000 steps and
    at every value of valuesAroundZero. Returns those that sign a zero, with the plain value. */
inline std::vector<std::pair<float, juce::String>> signedZeroValueTexts (const juce::RangedAudioParameter& parameter, int* textsRead = nullptr)
{
    const auto& range = parameter.getNormalisableRange();
    std::vector<float> normalised;

    for (int k = 0; k <= 4000; ++k)
        normalised.push_back ((float) k / 4000.0f);

    for (const auto v : valuesAroundZero (range))
        normalised.push_back (range.convertTo0to1 (v));

    std::vector<std::pair<float, juce::String>> found;

    for (const auto n : normalised)
        if (const auto text = parameter.getText (n, 128); signsAZero (text))
            found.emplace_back (parameter.convertFrom0to1 (n), text);

    if (textsRead != nullptr)
        *textsRead += (int) normalised.size();

    return found;
}

} // namespace TestSupport
