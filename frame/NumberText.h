#pragma once

#include <juce_core/juce_core.h>

namespace Frame
{

/** A number's text without the minus of a zero: "-0.0" reads "0.0"; any other text is unchanged. */
inline juce::String withoutZeroSign (const juce::String& text)
{
    return text.startsWithChar ('-') && text.containsChar ('0') && text.containsOnly ("-0.") ? text.substring (1) : text;
}

/** A number as a user or host reads it, with the given decimals: like juce::String (value,
    decimals), but a value that rounds to zero reads "0.0" (or "0", "0.00"), never "-0.0". */
inline juce::String numberText (double value, int decimals)
{
    return withoutZeroSign (juce::String (value, decimals));
}

/** A signed number ("+1.2", "-0.4"): numberText with a "+" before a value that reads above zero.
    A value that rounds to zero reads without a sign, or with the plus when plusOnZero says that
    zero counts with the positive side (a tuner's "+0.0 cents"). */
inline juce::String signedNumberText (double value, int decimals, bool plusOnZero = false)
{
    const auto text = numberText (value, decimals);

    if (text.startsWithChar ('-'))
        return text;

    const auto readsZero = text.containsOnly ("0.");
    return (readsZero ? plusOnZero : value > 0.0) ? "+" + text : text;
}

} // namespace Frame
