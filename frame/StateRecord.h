#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <span>
#include <string_view>

namespace Frame
{

/** One integer property on the root of the saved tree, with its range and missing value. */
struct StateInteger
{
    std::string_view property;
    int minimum = 0;
    int maximum = 0;
    int defaultValue = 0;
};

/** The shape of an effect's saved state: tag, version, editor size limits and extra integers. */
struct StateRecordFormat
{
    std::string_view tag = "VelmoraState";
    int defaultWidth = 1600;
    int defaultHeight = 1000;
    int minWidth = 0;
    int minHeight = 0;
    std::span<const StateInteger> extras {};

    int maxWidth = 2400;
    int maxHeight = 1500;
    std::string_view widthProperty = "editorWidth";
    std::string_view heightProperty = "editorHeight";

    /** The version written; a record without the property counts as missingVersion. Records
        from oldestVersion up to version load (older ones through migrate), others are refused.
        An empty property name writes and checks no version at all. */
    std::string_view versionProperty = "schema";
    int version = 1;
    int missingVersion = 1;
    int oldestVersion = 1;

    /** Brings an accepted older record up to the current version in place; false refuses it. */
    bool (*migrate) (juce::ValueTree& record, int fromVersion) = nullptr;

    /** False writes the version but never reads it: a record of any version, or of none, loads
        as the current one (what it holds that this build does not know is left aside). */
    bool readsVersion = true;

    /** A parameter the loaded record lacks (saved before it existed) loads at its default;
        false keeps its current value, as the parameter tree does by itself. */
    bool missingParametersAtDefault = false;

    /** The suite-wide tag several modules write; the tag alone then does not tell whose record it is. */
    constexpr bool tagIsShared() const noexcept { return tag == "VelmoraState"; }
};

/** The zoom and selection of a graph editor, saved as the record's two extra integers
    "graphZoom" (0..maxZoom, 0 when missing) and "selectedBand". */
constexpr std::array<StateInteger, 2> graphViewExtras (int maxZoom, int minSelected, int maxSelected, int defaultSelected)
{
    return { { { "graphZoom", 0, maxZoom, 0 }, { "selectedBand", minSelected, maxSelected, defaultSelected } } };
}

/** The record of the equalisers with a frequency graph: their own tag, the version property
    "schemaVersion" (1, also when missing), an editor of 1600 x 1000 by default that is at least
    minWidth x 800, the graph view's extras, and parameters a record lacks loaded at their defaults. */
constexpr StateRecordFormat graphEditorStateFormat (std::string_view tag, int minWidth, std::span<const StateInteger> viewExtras)
{
    StateRecordFormat format;
    format.tag = tag;
    format.minWidth = minWidth;
    format.minHeight = 800;
    format.extras = viewExtras;
    format.versionProperty = "schemaVersion";
    format.missingParametersAtDefault = true;
    return format;
}

/** The "preset" integer of the compressors' record: -1 (none chosen, also when missing) or 0..3. */
inline constexpr std::array<StateInteger, 1> compressorStateExtras { { { "preset", -1, 3, -1 } } };

/** The record both compressors keep under their own tag: "schema" 1, written but not read (a
    record of a later schema loads), the editor size as "width" (1000..2400, 1600 when missing)
    and "height" (760..1500, 1000 when missing), and "preset". */
constexpr StateRecordFormat compressorStateFormat (std::string_view tag)
{
    StateRecordFormat format;
    format.tag = tag;
    format.readsVersion = false;
    format.minWidth = 1000;
    format.minHeight = 760;
    format.extras = compressorStateExtras;
    format.widthProperty = "width";
    format.heightProperty = "height";
    return format;
}

/** An effect's saved state bound once to its parameter tree, format and atomics: the parameter
    tree with integer properties on its root, and optional child elements of the effect's own,
    as XML in JUCE's binary wrapper. */
class StateRecord
{
public:
    StateRecord (juce::AudioProcessorValueTreeState& parametersToUse, const StateRecordFormat& formatToUse,
                 std::atomic<int>& editorWidth, std::atomic<int>& editorHeight, std::span<std::atomic<int>> extras = {});

    /** Writes the record into the host's block. */
    void save (juce::MemoryBlock& destination) const;

    /** Restores a record of this format; false (nothing changed) for anything else: no XML,
        another tag, a version it cannot read, or, under the shared tag, another module's record:
        one that names no parameter, or a parameter this effect does not have. A stored value
        that is no finite number loads as the parameter's default. The caller raises its reset
        request when this returns true. */
    bool load (const void* data, int sizeInBytes);

    /** Optional: adds the effect's child elements to a record being saved. */
    std::function<void (juce::ValueTree& record)> writeChildren;

    /** Optional: reads the effect's child elements of an accepted record before the parameters
        are replaced. Only parameter children stay in the parameter tree. */
    std::function<void (const juce::ValueTree& record)> readChildren;

    /** A stored integer clamped to minimum..maximum; missing or unreadable values give missing. */
    static int readClamped (const juce::ValueTree& tree, std::string_view property, int minimum, int maximum, int missing);

private:
    bool holdsOwnParameters (const juce::ValueTree& record) const;
    void addMissingParametersAtDefault (juce::ValueTree& record) const;

    /** A stored value that is no finite number (NaN, an infinity, beyond a float's range) would
        reach the host and the next save as it is: it loads as the parameter's default instead. */
    void loadNonFiniteValuesAtDefault (juce::ValueTree& record) const;

    juce::AudioProcessorValueTreeState& parameters;
    const StateRecordFormat& format;
    std::atomic<int>& width;
    std::atomic<int>& height;
    std::span<std::atomic<int>> extraValues;
};

} // namespace Frame
