#pragma once

#include <juce_core/juce_core.h>

namespace Frame
{

/** A number as a user or host reads it, with the given decimals: like juce::String (value,
    decimals), but a value that rounds to zero reads "0.0" (or "0", "0.00"), never "-0.0". */
inline juce::String numberText (double value, int decimals)
{
    const juce::String text (value, decimals);
    return text.startsWithChar ('-') && text.containsOnly ("-0.") ? text.substring (1) : text;
}

} // namespace Frame
