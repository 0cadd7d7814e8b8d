#pragma once

#include "ImpulseResponse.h"
#include "Parameters.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace Tubevane
{

/** The JSON document of the host state and the preset files: header, name, values of the rows in
    scope, the cabinet's path and (where it travels along) its WAV bytes, and in the host state the
    editor's size and page. Building and checking only; applying a checked document is the
    processor's. */
namespace RigDocument
{
    inline constexpr int schema = 1;
    inline constexpr int modelRevision = 6;

    /** The largest host state or preset file read, in bytes. */
    inline constexpr size_t maxBytes = 13631488;

    /** Deeper nesting than this is refused before the parser sees the text. */
    inline constexpr int maxNesting = 32;

    inline constexpr int nameLength = 128;

    /** Which rows a document holds. */
    enum class Scope
    {
        amp,        // the 26 amplifier rows
        rig,        // every row but the bypass
        hostState   // the rig's rows and the bypass, with the editor's size and page
    };

    /** True when a row belongs to the scope's values. */
    bool isInScope (size_t row, Scope scope) noexcept;

    /** The editor's size and page as the host state keeps them. */
    struct EditorPlace
    {
        int width = 1800, height = 1100, tab = 1;
    };

    /** The longest "ir" text read, in characters. */
    inline constexpr int maxIrCharacters = 12582912;

    /** The cabinet keys of a rig document: the source path (empty for none), whether that source
        is missing, and the response whose bytes are embedded (null for none). */
    struct CabinetKeys
    {
        juce::String source;
        bool missing = false;
        const TV::IR* embedded = nullptr;
    };

    /** The document for values in the scope; the cabinet keys with the rig scopes, the editor's
        place only in the host state. */
    juce::var build (const RigSnapshot& values, Scope scope, const juce::String& name, const EditorPlace& place = {},
                     const CabinetKeys& cabinet = {});

    /** Bytes in JUCE's memory-block text form: the byte count, a full stop, then one character of
        ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+" per six bits, least
        significant bit first. */
    juce::String encodeBytes (const juce::MemoryBlock& bytes);

    /** The strict reverse of encodeBytes: the count must be plain decimal digits and the text
        exactly as long as that count needs, every character from the alphabet; the bytes are
        never reserved before the text has proved long enough to hold them. */
    bool decodeBytes (const juce::String& text, juce::MemoryBlock& bytes);

    /** The embedded cabinet of a rig document, checked: absent (null, no failure), decoded with
        its hash verified, or a failure text (a status text ending in ". Previous rig retained."). */
    struct Embedded
    {
        std::shared_ptr<TV::IR> ir;
        juce::String failure;
    };

    Embedded readEmbedded (const juce::var& document);

    /** The document's text as it is stored: JUCE's multi-line JSON with at most 15 decimals. */
    juce::String toText (const juce::var& document);

    /** A document read from stored bytes: they must be valid UTF-8 nested no deeper than 32
        levels, and parse as JSON. Anything else reads as no document (a void var). */
    juce::var parse (const void* data, size_t size);

    /** True when brackets and braces outside strings nest deeper than maxDepth. */
    bool nestsDeeperThan (const char* text, size_t size, int maxDepth) noexcept;

    /** A document that passed every check. */
    struct Checked
    {
        RigSnapshot values {};
        juce::String name;
        EditorPlace place;
    };

    /** Checks a document for the scope before anything changes. The values start from live and
        the rows in scope take the document's; a failure comes back as the status text. */
    struct Result
    {
        std::optional<Checked> document;
        juce::String failure;
    };

    Result check (const juce::var& document, Scope scope, const RigSnapshot& live);

    /** The status texts of refused documents. */
    inline const juce::String corruptText { "Unsupported or corrupt preset/state. Previous rig retained." };
    inline const juce::String invalidSizeText { "Invalid state size; previous rig retained." };
    inline const juce::String missingEmbeddedText { "Embedded IR is missing. Previous rig retained." };
    inline const juce::String invalidEmbeddedText { "Invalid embedded IR. Previous rig retained." };
    inline const juce::String invalidEmbeddedHashText { "Invalid embedded IR/hash. Previous rig retained." };
    inline const juce::String invalidPathText { "Invalid cabinet path." };
    juce::String invalidValueText (size_t row);
}

} // namespace Tubevane
