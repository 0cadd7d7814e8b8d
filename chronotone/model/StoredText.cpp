/*
 * Converts attribute values between numbers and text, and measures how deeply an XML text nests
 * before a parser gets it. Reading has two stages: toNumber accepts text only when all of it is a
 * number, and the read functions then settle what an absent or unreadable attribute gives.
 * readInteger tries exact integer parsing before falling back on toNumber, and readUncheckedInt
 * narrows its result. nestingWithin runs a separate single-pass scan whose helpers share one
 * position that only moves forward.
 */
#include "StoredText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Chronotone::StoredText
{

// to_chars without a precision picks the fewest digits that round-trip, so 0.1 gives 0.1. It
// writes no terminating zero, hence the length taken from result.ptr. The longest double needs 24
// characters, so 40 leave room and the error code is not examined.
juce::String fromDouble (double value)
{
    char text[40];
    const auto result = std::to_chars (text, text + sizeof (text), value);
    return juce::String (text, (size_t) (result.ptr - text));
}

// The float overload matters: 0.1f gives 0.1 here, whereas widening it to double first would give
// 0.10000000149011612.
juce::String fromFloat (float value)
{
    char text[40];
    const auto result = std::to_chars (text, text + sizeof (text), value);
    return juce::String (text, (size_t) (result.ptr - text));
}

namespace
{
    /** The text between leading and trailing white space. */
    std::string_view trimmed (const juce::String& text, std::string& storage)
    {
        // The returned view points into storage, so the caller's string has to outlive it and stay
        // unchanged while the view is used.
        storage = text.trim().toStdString();
        return storage;
    }

    // Succeeds only if the parse uses up the whole text: 12.5 passes, 12.5x leaves a character
    // over and fails. 1e999 is out of range and gives nullopt too. from_chars does read nan and
    // inf, so a returned value need not be finite.
    std::optional<double> parseDouble (std::string_view text) noexcept
    {
        if (text.empty())
            return std::nullopt;

        double value = 0.0;
        const auto result = std::from_chars (text.data(), text.data() + text.size(), value);

        if (result.ec != std::errc() || result.ptr != text.data() + text.size())
            return std::nullopt;

        return value;
    }

    std::optional<int64_t> wholeNumber (double value) noexcept
    {
        // 2^63 is the first double beyond the 64-bit range.
        if (! std::isfinite (value) || value != std::floor (value) || value < -9.2233720368547758e18 || value >= 9.2233720368547758e18)
            return std::nullopt;

        return (int64_t) value;
    }
}

std::optional<double> toNumber (const juce::var& value)
{
    if (value.isString())
    {
        std::string storage;
        return parseDouble (trimmed (value.toString(), storage));
    }

    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return (double) value;

    return std::nullopt;
}

double readDouble (const juce::ValueTree& tree, const juce::Identifier& name, double missing)
{
    if (! tree.hasProperty (name))
        return missing;

    return toNumber (tree.getProperty (name)).value_or (std::numeric_limits<double>::quiet_NaN());
}

std::optional<int64_t> readInteger (const juce::ValueTree& tree, const juce::Identifier& name, int64_t missing)
{
    if (! tree.hasProperty (name))
        return missing;

    const auto& value = tree.getProperty (name);

    if (value.isInt() || value.isInt64() || value.isBool())
        return (int64_t) static_cast<juce::int64> (value);

    // Text is parsed as an integer first so that large values keep every digit: 9007199254740993
    // would become 9007199254740992 as a double. 1e3 stops at the e and 9223372036854775808
    // overflows, so both fall through; the first then reads as 1000, the second is refused by
    // wholeNumber.
    if (value.isString())
    {
        std::string storage;
        const auto text = trimmed (value.toString(), storage);
        int64_t whole = 0;
        const auto result = std::from_chars (text.data(), text.data() + text.size(), whole);

        if (! text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size())
            return whole;
    }

    if (const auto number = toNumber (value))
        return wholeNumber (*number);

    return std::nullopt;
}

int32_t readUncheckedInt (const juce::ValueTree& tree, const juce::Identifier& name, int32_t missing)
{
    if (! tree.hasProperty (name))
        return missing;

    const auto number = readInteger (tree, name, missing);

    if (! number)
        return 0;

    // Clamping comes before the narrowing cast, which would otherwise wrap: 3000000000 becomes
    // 2147483647, not -1294967296.
    return (int32_t) std::clamp<int64_t> (*number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

bool readBool (const juce::ValueTree& tree, const juce::Identifier& name, bool missing)
{
    if (! tree.hasProperty (name))
        return missing;

    const auto& value = tree.getProperty (name);

    if (value.isString())
    {
        const auto text = value.toString().trim();

        if (text.equalsIgnoreCase ("true"))
            return true;

        if (text.equalsIgnoreCase ("false"))
            return false;
    }

    // NaN has to be excluded because NaN != 0.0 is true, so the text nan would read as true. Text
    // such as yes fails in toNumber and ends at the missing value.
    if (const auto number = toNumber (value); number && ! std::isnan (*number))
        return *number != 0.0;

    return missing;
}

//==============================================================================
namespace
{
    class NestingScan
    {
    public:
        NestingScan (const char* textToScan, size_t sizeToScan) noexcept
            : text (textToScan), size (sizeToScan)
        {
        }

        // Opening tags raise depth; closing and self-closing ones lower it. With maxDepth 2, an
        // element holding one empty child goes 1, 2, 1, 0 and passes, while a grandchild would
        // make 3 and be refused. position is not reset, so an object serves for one call.
        bool within (int maxDepth) noexcept
        {
            int depth = 0;

            while (at (position) != 0)
            {
                const auto c = at (position);

                if (c == '&')
                {
                    if (! skipEntity())
                        return false;

                    continue;
                }

                if (c != '<')
                {
                    ++position;
                    continue;
                }

                // The longer openings are tested before the plain ! below, which refuses whatever
                // markup of that kind is left. Their contents are skipped whole, so a < inside a
                // comment is not counted as a tag.
                if (startsWith ("<!--"))
                {
                    if (! skipPast (4, "-->"))
                        return false;
                }
                else if (startsWith ("<![CDATA["))
                {
                    if (! skipPast (9, "]]>"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    if (! skipPast (2, "?>"))
                        return false;
                }
                else if (at (position + 1) == '!')
                {
                    return false;
                }
                else if (at (position + 1) == '/')
                {
                    // The name is not compared with the opening tag's, as only the count matters
                    // here. A closing tag with nothing open would take depth to -1 and is refused.
                    if (--depth < 0 || ! skipPast (2, ">"))
                        return false;

                    if (depth == 0)
                        return true;   // the root is complete; the parser reads no further
                }
                else
                {
                    if (++depth > maxDepth)
                        return false;

                    bool selfClosing = false;

                    if (! skipTag (selfClosing))
                        return false;

                    if (selfClosing && --depth == 0)
                        return true;
                }
            }

            // The text ran out with elements still open or none found. The depth limit held
            // throughout; whether the document is complete is left to the parser.
            return true;
        }

    private:
        // Past the end this yields a zero, which matches no expected character, so callers can
        // look ahead without bounds checks. A zero byte inside the text ends the scan the same
        // way.
        char at (size_t index) const noexcept { return index < size ? text[index] : '\0'; }

        static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        static bool isNameChar (char c) noexcept
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
        }

        static bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
        static bool isHexDigit (char c) noexcept { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

        bool startsWith (const char* prefix) const noexcept
        {
            for (size_t i = 0; prefix[i] != 0; ++i)
                if (at (position + i) != prefix[i])
                    return false;

            return true;
        }

        /** Moves past the first terminator after the opening; false when there is none. */
        bool skipPast (size_t openingLength, const char* terminator) noexcept
        {
            const auto length = std::strlen (terminator);

            // Starting after the opening keeps its own characters from serving as the end: the
            // dashes that open a comment cannot also close it.
            for (auto i = position + openingLength; at (i) != 0; ++i)
            {
                if (i + length <= size && std::memcmp (text + i, terminator, length) == 0)
                {
                    position = i + length;
                    return true;
                }
            }

            return false;
        }

        /** Moves past "&amp;", "&quot;", "&apos;", "&lt;", "&gt;", "&#digits;" or "&#xhex;". */
        bool skipEntity() noexcept
        {
            for (const auto* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
            {
                if (startsWith (named))
                {
                    position += std::strlen (named);
                    return true;
                }
            }

            if (at (position + 1) != '#')
                return false;

            const auto hex = at (position + 2) == 'x' || at (position + 2) == 'X';
            // Digits start after the # or the x, and their count must be 1 to 12 in decimal or 1
            // to 8 in hex. A decimal reference to 65 has two digits, and position moves past its 5
            // characters.
            auto i = position + (hex ? 3 : 2);
            const auto first = i;

            while (hex ? isHexDigit (at (i)) : isDigit (at (i)))
                ++i;

            const auto digits = i - first;

            if (digits == 0 || digits > (hex ? 8u : 12u) || at (i) != ';')
                return false;

            position = i + 1;
            return true;
        }

        void skipSpace() noexcept
        {
            while (isSpace (at (position)))
                ++position;
        }

        bool skipName() noexcept
        {
            const auto start = position;

            while (isNameChar (at (position)))
                ++position;

            return position > start;
        }

        /** From "<" of an opening tag past its ">" or "/>". */
        bool skipTag (bool& selfClosing) noexcept
        {
            ++position;

            if (! skipName())
                return false;

            for (;;)
            {
                skipSpace();
                const auto c = at (position);

                if (c == '/' && at (position + 1) == '>')
                {
                    position += 2;
                    selfClosing = true;
                    return true;
                }

                if (c == '>')
                {
                    ++position;
                    return true;
                }

                if (! skipName())
                    return false;

                skipSpace();

                if (at (position) != '=')
                    return false;

                ++position;
                skipSpace();
                const auto quote = at (position);

                if (quote != '"' && quote != '\'')
                    return false;

                ++position;

                // A > inside the value is stepped over, so it cannot end the tag early, and only
                // the kind of quote that opened the value closes it.
                for (;;)
                {
                    const auto v = at (position);

                    if (v == 0 || v == '<')
                        return false;

                    if (v == quote)
                    {
                        ++position;
                        break;
                    }

                    if (v == '&')
                    {
                        if (! skipEntity())
                            return false;

                        continue;
                    }

                    ++position;
                }
            }
        }

        const char* text;
        size_t size;
        size_t position = 0;
    };
}

bool nestingWithin (const char* text, size_t size, int maxDepth) noexcept
{
    // A null text holds no elements, so there is no nesting to refuse.
    if (text == nullptr)
        return true;

    return NestingScan (text, size).within (maxDepth);
}

} // namespace Chronotone::StoredText
