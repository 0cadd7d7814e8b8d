#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// Values as the plug-in state and the document archive keep them: attributes written as text
// and read back from text that may have been damaged or made by someone else.

namespace Chronotone::StoredText
{

/** The shortest decimal text that reads back as the same double; "nan", "inf" and "-inf" for
    the values that are not numbers. */
juce::String fromDouble (double value);

/** The shortest decimal text that reads back (as a double, then a float) as the same float. */
juce::String fromFloat (float value);

/** A stored number: text that holds exactly one decimal number (surrounding white space
    allowed), or a number or bool value; nullopt for anything else. */
std::optional<double> toNumber (const juce::var& value);

/** A double attribute: missing when absent, NaN when present but not a number. */
double readDouble (const juce::ValueTree& tree, const juce::Identifier& name, double missing);

/** An integer attribute: missing when absent; nullopt when present but not a whole number in
    the 64-bit range. */
std::optional<int64_t> readInteger (const juce::ValueTree& tree, const juce::Identifier& name, int64_t missing);

/** An integer attribute that nothing checks: the whole number clamped to 32 bits, missing when
    absent, 0 when it is not a whole number. */
int32_t readUncheckedInt (const juce::ValueTree& tree, const juce::Identifier& name, int32_t missing);

/** A bool attribute written as 1 or 0 ("true" and "false" and other numbers read too); missing
    when absent or unreadable. */
bool readBool (const juce::ValueTree& tree, const juce::Identifier& name, bool missing);

/** Whether an XML text nests its elements no deeper than maxDepth, judged by a scan that builds
    nothing and never recurses, so that JUCE's recursive parser only ever sees texts it can
    parse without running deep. The scan also refuses what it cannot vouch for: "<!" markup
    other than comments and character data (a document type could define entities that expand
    to elements), entities other than the five named ones and character references, tag and
    attribute names outside ASCII letters, digits and "_-:.", attributes without a quoted value,
    "<" inside a tag or a value, and unterminated comments, sections, tags or values. It ends
    with the root element, as the parser does, and at the first zero byte. */
bool nestingWithin (const char* text, size_t size, int maxDepth) noexcept;

/** The element nesting the state and the archive accept (they need three levels). */
inline constexpr int maxNesting = 16;

} // namespace Chronotone::StoredText
