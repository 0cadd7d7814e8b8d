/*
 * Turns a rig into a JSON document and a document back into checked values, without touching the
 * processor. build makes the document and toText its stored form; on the way back parse limits
 * size, encoding and nesting before JUCE's parser runs, check validates the header, values and
 * editor place, and readEmbedded decodes the cabinet separately, so loading a rig needs both.
 * build and check share isInScope, so the rows written for a scope are the rows looked for when it
 * is read.
 */
#include "RigDocument.h"

#include <cmath>
#include <limits>

namespace Tubevane::RigDocument
{

namespace
{
    juce::String idOf (size_t row)
    {
        const auto id = parameterRows[row].definition.id;
        return juce::String (id.data(), id.size());
    }

    // Strings and booleans do not count, so "5" or true is refused where a number is needed.
    bool isNumber (const juce::var& v) noexcept { return v.isInt() || v.isInt64() || v.isDouble(); }

    /** A JSON number as a float parameter value; NaN when it is no number or out of float range. */
    float asValue (const juce::var& v) noexcept
    {
        if (! isNumber (v))
            return std::numeric_limits<float>::quiet_NaN();

        const auto d = (double) v;
        const auto largest = (double) std::numeric_limits<float>::max();
        // The range is tested as double, since converting a double beyond float's range is
        // undefined. The NaN needs no separate flag: it fails the range comparisons in check.
        return std::isfinite (d) && d >= -largest && d <= largest ? (float) d : std::numeric_limits<float>::quiet_NaN();
    }

    /** An integer property clamped to its range; missing or not a number reads as fallback. */
    int clampedInteger (const juce::var& object, const char* key, int fallback, int minimum, int maximum)
    {
        const auto v = object.getProperty (key, {});

        if (! isNumber (v) || ! std::isfinite ((double) v))
            return fallback;

        // Clamped before the cast, because a double beyond int's range cannot be converted; the
        // cast then cuts the fraction, so 1200.7, if within range, becomes 1200.
        return (int) std::clamp ((double) v, (double) minimum, (double) maximum);
    }

    /** A JSON object: JUCE counts arrays as objects too. */
    bool isJsonObject (const juce::var& v) noexcept { return v.getDynamicObject() != nullptr; }

    bool isGateRow (size_t row) noexcept { return row == Row::gateBypass || row == Row::gateThreshold || row == Row::gateRelease; }
}

bool isInScope (size_t row, Scope scope) noexcept
{
    if (row >= numParameters)
        return false;

    switch (scope)
    {
        case Scope::amp: return parameterRows[row].ampPreset;
        case Scope::rig: return row != Row::bypass;
        case Scope::hostState: return true;
    }

    return false;
}

juce::String invalidValueText (size_t row)
{
    const auto name = parameterRows[row].definition.name;
    return "Invalid value for " + juce::String (name.data(), name.size()) + ". Previous rig retained.";
}

juce::var build (const RigSnapshot& values, Scope scope, const juce::String& name, const EditorPlace& place, const CabinetKeys& cabinet)
{
    // Owned by reference count once wrapped in a juce::var below, as root is on return.
    auto* valueObject = new juce::DynamicObject();

    for (size_t row = 0; row < numParameters; ++row)
        if (isInScope (row, scope))
            valueObject->setProperty (idOf (row), (double) values[row]);

    auto* root = new juce::DynamicObject();
    root->setProperty ("schema", schema);
    root->setProperty ("model", modelRevision);
    // The host state also says "rig", so check accepts its header for a rig preset; a rig preset
    // read as host state fails instead at the absent bypass row.
    root->setProperty ("scope", scope == Scope::amp ? "amp" : "rig");
    root->setProperty ("name", name);
    root->setProperty ("values", juce::var (valueObject));

    if (scope != Scope::amp)
    {
        root->setProperty ("irSource", cabinet.source);

        if (cabinet.missing)
            root->setProperty ("irMissing", true);

        if (cabinet.embedded != nullptr)
        {
            root->setProperty ("ir", encodeBytes (cabinet.embedded->wavBytes));
            root->setProperty ("irName", cabinet.embedded->displayName);
            root->setProperty ("irHash", cabinet.embedded->sha256);
        }
    }

    if (scope == Scope::hostState)
    {
        root->setProperty ("width", place.width);
        root->setProperty ("height", place.height);
        root->setProperty ("tab", place.tab);
    }

    return juce::var (root);
}

namespace
{
    int sixBitsOf (juce::juce_wchar c) noexcept
    {
        if (c == '.')
            return 0;
        if (c >= 'A' && c <= 'Z')
            return 1 + (int) (c - 'A');
        if (c >= 'a' && c <= 'z')
            return 27 + (int) (c - 'a');
        if (c >= '0' && c <= '9')
            return 53 + (int) (c - '0');
        if (c == '+')
            return 63;
        return -1;
    }
}

juce::String encodeBytes (const juce::MemoryBlock& bytes)
{
    return bytes.toBase64Encoding();
}

bool decodeBytes (const juce::String& text, juce::MemoryBlock& bytes)
{
    const auto dot = text.indexOfChar ('.');

    // Allows one to ten digits, which keeps count * 8 far inside 64 bits; a text without a full
    // stop gives -1 and is refused here too.
    if (dot <= 0 || dot > 10)
        return false;

    juce::int64 count = 0;

    for (int i = 0; i < dot; ++i)
    {
        const auto c = text[i];

        if (c < '0' || c > '9')
            return false;

        count = count * 10 + (c - '0');
    }

    const auto characters = (juce::int64) text.length() - dot - 1;

    // Bits are rounded up to whole characters: 3 bytes are 24 bits and need (24 + 5) / 6 = 4, and
    // 1 byte needs 13 / 6 = 2. "0." passes as zero bytes.
    if ((count * 8 + 5) / 6 != characters)
        return false;

    // Zeroed, because the loop below only sets bits and never clears one.
    bytes.setSize ((size_t) count, true);
    auto* out = static_cast<juce::uint8*> (bytes.getData());
    auto p = text.getCharPointer() + dot + 1;
    juce::int64 bit = 0;

    for (juce::int64 i = 0; i < characters; ++i, bit += 6)
    {
        const auto v = sixBitsOf (p.getAndAdvance());

        if (v < 0)
            return false;

        for (int b = 0; b < 6; ++b)
        {
            const auto at = bit + b;

            // Stream bit "at" is bit at & 7 of byte at >> 3. In "1.AA" both characters have the
            // value 1: the first sets bit 0 and the second bit 6, so the byte is 0x41. The last
            // character's spare bits lie beyond count * 8 and are ignored.
            if (at < count * 8 && ((v >> b) & 1) != 0)
                out[at >> 3] = (juce::uint8) (out[at >> 3] | (1 << (at & 7)));
        }
    }

    return true;
}

Embedded readEmbedded (const juce::var& document)
{
    const auto ir = document.getProperty ("ir", {});

    if (ir.isVoid())
    {
        // A hash or name without "ir" shows that a cabinet was meant to travel along, so it is not
        // treated as simply absent.
        if (document.hasProperty ("irHash") || document.hasProperty ("irName"))
            return { nullptr, missingEmbeddedText };

        return {};
    }

    juce::MemoryBlock bytes;

    if (! ir.isString() || ir.toString().length() > maxIrCharacters || ! decodeBytes (ir.toString(), bytes))
        return { nullptr, invalidEmbeddedText };

    const auto name = document.getProperty ("irName", {});
    const auto hash = document.getProperty ("irHash", {});
    juce::String error;
    auto decoded = TV::decodeIr (bytes, name.isString() ? name.toString() : juce::String(), error);

    // The hash must match as exact text; a document that has the bytes but no hash is refused too.
    if (decoded == nullptr || ! hash.isString() || hash.toString() != decoded->sha256)
        return { nullptr, invalidEmbeddedHashText };

    return { std::move (decoded), {} };
}

juce::String toText (const juce::var& document)
{
    // Fifteen decimals are enough for a value such as 0.1f: stored as 0.100000001490116, it
    // converts back to the same float.
    return juce::JSON::toString (document, juce::JSON::FormatOptions {}.withSpacing (juce::JSON::Spacing::multiLine).withMaxDecimalPlaces (15));
}

bool nestsDeeperThan (const char* text, size_t size, int maxDepth) noexcept
{
    int depth = 0;
    bool inString = false, escaped = false;

    for (size_t i = 0; i < size; ++i)
    {
        const auto c = text[i];

        if (inString)
        {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and the brackets after it are still taken as text.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return true;
        }
        else if ((c == '}' || c == ']') && depth > 0)
        {
            --depth;
        }
    }

    return false;
}

juce::var parse (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > maxBytes)
        return {};

    const auto* text = static_cast<const char*> (data);

    // The nesting is measured before JSON::parse, which recurses into each level. The size limit
    // above makes sure that size fits the int casts.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) size) || nestsDeeperThan (text, size, maxNesting))
        return {};

    juce::var document;

    if (juce::JSON::parse (juce::String::fromUTF8 (text, (int) size), document).failed())
        return {};

    return document;
}

Result check (const juce::var& document, Scope scope, const RigSnapshot& live)
{
    const auto fail = [] (juce::String text) { return Result { std::nullopt, std::move (text) }; };

    // Header.
    if (! isJsonObject (document))
        return fail (corruptText);

    const auto schemaValue = document.getProperty ("schema", {});
    const auto modelValue = document.getProperty ("model", {});
    const auto model = asValue (modelValue);
    const auto values = document.getProperty ("values", {});
    const auto wantedScope = scope == Scope::amp ? "amp" : "rig";

    // The model test is a negated range so that NaN, from a missing or non-numeric model, fails: 1
    // to 6 pass, 2.5 and 7 do not.
    if (asValue (schemaValue) != (float) schema
        || ! (model >= 1.0f && model <= (float) modelRevision && model == std::floor (model))
        || ! document.getProperty ("scope", {}).isString() || document.getProperty ("scope", {}).toString() != wantedScope
        || ! isJsonObject (values))
        return fail (corruptText);

    // Values: every row in scope present and valid, or a gate row absent from a model-1 document.
    Checked checked;
    checked.values = live;

    for (size_t row = 0; row < numParameters; ++row)
    {
        if (! isInScope (row, scope))
            continue;

        const auto& definition = parameterRows[row].definition;
        const auto id = idOf (row);

        // Only model 1 may lack gate rows, which then take the default and not the live value; in
        // a later model an absent row reads as NaN and is refused below.
        if (! values.hasProperty (id) && isGateRow (row) && model == 1.0f)
        {
            checked.values[row] = definition.defaultValue;
            continue;
        }

        const auto v = asValue (values.getProperty (id, {}));

        // Choice rows need whole numbers, so 2 can pass and 2.5 cannot. One bad row refuses the
        // whole document.
        if (! (v >= definition.minimum && v <= definition.maximum) || (definition.isChoice() && v != std::floor (v)))
            return fail (invalidValueText (row));

        checked.values[row] = v;
    }

    checked.name = document.getProperty ("name", {}).toString().substring (0, nameLength);

    if (scope == Scope::hostState)
    {
        const auto& format = stateFormat;
        // Unlike the values, a bad size or page is clamped or replaced by its default, so it does
        // not cost the user the rig.
        checked.place.width = clampedInteger (document, "width", format.defaultWidth, format.minWidth, format.maxWidth);
        checked.place.height = clampedInteger (document, "height", format.defaultHeight, format.minHeight, format.maxHeight);
        const auto& tab = stateExtras[0];
        checked.place.tab = clampedInteger (document, "tab", tab.defaultValue, tab.minimum, tab.maximum);
    }

    return { std::move (checked), {} };
}

} // namespace Tubevane::RigDocument
