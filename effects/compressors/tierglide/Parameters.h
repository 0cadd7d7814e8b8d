#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Tierglide
{

inline constexpr int numBands = 4;
inline constexpr int numCrossovers = 3;

/** A band's dynamics: pulled down above the threshold, raised above it, or held toward a target. */
enum BandMode : int
{
    compress = 0,
    expand = 1,
    stabilize = 2
};

inline constexpr std::array<std::string_view, 3> modeNames { "Compress", "Expand", "Stabilize" };

/** Band identifiers' prefixes, the bands' names in parameter names, and their captions. */
inline constexpr std::array<std::string_view, numBands> bandPrefixes { "low", "lowMid", "highMid", "high" };
inline constexpr std::array<std::string_view, numBands> bandNames { "Low", "Low Mid", "High Mid", "High" };
inline constexpr std::array<std::string_view, numBands> bandCaptions { "LOW", "LOW MID", "HIGH MID", "HIGH" };

/** A band's parameters by their place among its ten. */
enum BandRow : int
{
    modeRow,
    thresholdRow,
    ratioRow,
    attackRow,
    releaseRow,
    rangeRow,
    windowRow,
    makeupRow,
    bypassRow,
    soloRow,
    rowsPerBand
};

inline constexpr int crossover1Index = 0;
inline constexpr int mixIndex = 3;
inline constexpr int outputIndex = 4;
inline constexpr int bypassIndex = 5;
inline constexpr int firstBandIndex = 6;
inline constexpr int numParameters = firstBandIndex + numBands * rowsPerBand;

/** The layout index of a band's parameter: 6 + 10 band + row. */
constexpr int bandIndex (int band, int row) noexcept
{
    return firstBandIndex + band * rowsPerBand + row;
}

namespace Detail
{
    /** Text assembled at compile time, so that the generated identifiers and names of the band
        parameters can live in the constexpr table. */
    struct FixedText
    {
        char data[48] {};
        size_t size = 0;

        constexpr void append (std::string_view text)
        {
            for (auto c : text)
                data[size++] = c;
        }

        constexpr std::string_view view() const { return { data, size }; }
    };

    struct BandRowSpec
    {
        std::string_view suffix, nameSuffix;
        Frame::ParameterKind kind;
        float minimum, maximum, defaultValue, centre;
    };

    inline constexpr std::array<BandRowSpec, rowsPerBand> bandRows { {
        { "mode", "Mode", Frame::ParameterKind::choice, 0.0f, 2.0f, 0.0f, 0.0f },
        { "threshold", "Threshold / Target (dBFS)", Frame::ParameterKind::floating, -60.0f, 0.0f, -24.0f, 0.0f },
        { "ratio", "Ratio", Frame::ParameterKind::floating, 1.0f, 10.0f, 1.0f, 2.0f },
        { "attack", "Attack (ms)", Frame::ParameterKind::floating, 0.1f, 500.0f, 30.0f, 30.0f },
        { "release", "Release (ms)", Frame::ParameterKind::floating, 10.0f, 3000.0f, 200.0f, 200.0f },
        { "range", "Range (dB)", Frame::ParameterKind::floating, 0.0f, 12.0f, 3.0f, 0.0f },
        { "window", "Window half-width (dB)", Frame::ParameterKind::floating, 0.0f, 12.0f, 3.0f, 0.0f },
        { "makeup", "Makeup (dB)", Frame::ParameterKind::floating, -12.0f, 12.0f, 0.0f, 0.0f },
        { "bypass", "Bypass", Frame::ParameterKind::boolean, 0.0f, 1.0f, 0.0f, 0.0f },
        { "solo", "Solo", Frame::ParameterKind::boolean, 0.0f, 1.0f, 0.0f, 0.0f },
    } };

    /** "low.mode" .. "high.solo" and "Low Mode" .. "High Solo". */
    inline constexpr auto bandTexts = [] {
        struct Texts
        {
            std::array<FixedText, numBands * rowsPerBand> ids, names;
        } texts;

        for (int b = 0; b < numBands; ++b)
        {
            for (int k = 0; k < rowsPerBand; ++k)
            {
                auto& id = texts.ids[(size_t) (b * rowsPerBand + k)];
                id.append (bandPrefixes[(size_t) b]);
                id.append (".");
                id.append (bandRows[(size_t) k].suffix);

                auto& name = texts.names[(size_t) (b * rowsPerBand + k)];
                name.append (bandNames[(size_t) b]);
                name.append (" ");
                name.append (bandRows[(size_t) k].nameSuffix);
            }
        }

        return texts;
    }();

    /** A float row as both compressors make them: a non-zero centre strictly inside the range
        sits at its middle (0 means none), two decimals, continuous so that a host keeps exactly
        the value it writes. */
    constexpr Frame::ParameterSpec compressorFloat (std::string_view id, std::string_view name, float minimum, float maximum,
                                                    float defaultValue, float centre)
    {
        auto row = Frame::floatParameter (id, name, minimum, maximum, defaultValue);
        row.centre = centre != 0.0f ? centre : minimum;
        row.decimals = 2;
        return row;
    }
}

/** The 46 parameters in host order: three crossovers, mix, output, the global bypass, then ten
    per band. */
inline constexpr std::array<Frame::ParameterSpec, numParameters> parameterTable = [] {
    std::array<Frame::ParameterSpec, numParameters> rows {};
    rows[0] = Detail::compressorFloat ("crossover1", "Crossover 1 (Hz)", 50.0f, 12000.0f, 120.0f, 1000.0f);
    rows[1] = Detail::compressorFloat ("crossover2", "Crossover 2 (Hz)", 50.0f, 12000.0f, 1000.0f, 1000.0f);
    rows[2] = Detail::compressorFloat ("crossover3", "Crossover 3 (Hz)", 50.0f, 12000.0f, 6000.0f, 1000.0f);
    rows[3] = Detail::compressorFloat ("mix", "Mix (%)", 0.0f, 100.0f, 100.0f, 0.0f);
    rows[4] = Detail::compressorFloat ("output", "Output (dB)", -24.0f, 12.0f, 0.0f, 0.0f);
    rows[5] = Frame::boolParameter ("bypass", "Global Bypass", false);

    for (int b = 0; b < numBands; ++b)
    {
        for (int k = 0; k < rowsPerBand; ++k)
        {
            const auto& definition = Detail::bandRows[(size_t) k];
            const auto at = (size_t) (b * rowsPerBand + k);
            const auto id = Detail::bandTexts.ids[at].view();
            const auto name = Detail::bandTexts.names[at].view();
            auto& row = rows[(size_t) bandIndex (b, k)];

            switch (definition.kind)
            {
                case Frame::ParameterKind::choice: row = Frame::choiceParameter (id, name, modeNames, compress); break;
                case Frame::ParameterKind::boolean: row = Frame::boolParameter (id, name, false); break;
                case Frame::ParameterKind::floating:
                case Frame::ParameterKind::integer:
                    row = Detail::compressorFloat (id, name, definition.minimum, definition.maximum, definition.defaultValue, definition.centre);
                    break;
            }
        }
    }

    return rows;
}();

static_assert (Frame::isWellFormed (parameterTable));
static_assert (Frame::parameterIndex (parameterTable, "low.mode") == 6);
static_assert (Frame::parameterIndex (parameterTable, "high.solo") == 45);
static_assert (Frame::parameterIndex (parameterTable, "bypass") == bypassIndex);
static_assert (Frame::parameterIndex (parameterTable, "lowMid.makeup") == bandIndex (1, makeupRow));

using ParameterSnapshot = Frame::Snapshot<(size_t) numParameters>;

/** Every parameter at its default, in layout order. */
inline constexpr ParameterSnapshot defaultParameterValues = Frame::defaultSnapshot (parameterTable);

//==============================================================================
inline constexpr int numPresets = 4;

namespace Detail
{
    /** One band's settings in a preset. */
    struct BandPreset
    {
        float mode, threshold, ratio, attack, release, range;
    };

    constexpr ParameterSnapshot presetValues (std::array<BandPreset, numBands> bands)
    {
        auto values = defaultParameterValues;

        for (int b = 0; b < numBands; ++b)
        {
            const auto& band = bands[(size_t) b];
            values[(size_t) bandIndex (b, modeRow)] = band.mode;
            values[(size_t) bandIndex (b, thresholdRow)] = band.threshold;
            values[(size_t) bandIndex (b, ratioRow)] = band.ratio;
            values[(size_t) bandIndex (b, attackRow)] = band.attack;
            values[(size_t) bandIndex (b, releaseRow)] = band.release;
            values[(size_t) bandIndex (b, rangeRow)] = band.range;
        }

        return values;
    }

    constexpr std::array<BandPreset, numBands> allBands (BandPreset band) { return { band, band, band, band }; }

    /** The built-in presets as whole snapshots; crossovers, mix, output, window, makeup, bypass
        and solo keep their defaults in every one. */
    inline constexpr std::array<ParameterSnapshot, numPresets> presetSnapshots {
        defaultParameterValues,
        presetValues ({ { { compress, -24.0f, 1.5f, 40.0f, 250.0f, 3.0f },
                          { stabilize, -24.0f, 1.3f, 80.0f, 400.0f, 2.0f },
                          { compress, -26.0f, 1.5f, 15.0f, 150.0f, 2.0f },
                          { compress, -30.0f, 1.3f, 5.0f, 100.0f, 2.0f } } }),
        presetValues (allBands ({ stabilize, -24.0f, 1.3f, 100.0f, 500.0f, 2.0f })),
        presetValues (allBands ({ expand, -24.0f, 1.2f, 10.0f, 150.0f, 2.0f })),
    };

    inline constexpr std::array<std::string_view, numPresets> presetNames { "Neutral", "Gentle Master", "Gentle Stabilize",
                                                                           "Restore Movement" };
}

/** The built-in presets: every parameter but the global bypass, in layout order. */
inline constexpr auto presetTable = [] {
    constexpr size_t numWritten = (size_t) numParameters - 1;
    Frame::PresetTable<numWritten, numPresets> table {};

    for (size_t i = 0, w = 0; i < parameterTable.size(); ++i)
        if ((int) i != bypassIndex)
            table.ids[w++] = parameterTable[i].id;

    for (size_t p = 0; p < (size_t) numPresets; ++p)
    {
        table.presets[p].name = Detail::presetNames[p];

        for (size_t i = 0, w = 0; i < parameterTable.size(); ++i)
            if ((int) i != bypassIndex)
                table.presets[p].values[w++] = Detail::presetSnapshots[p][i];
    }

    return table;
}();

static_assert (! presetTable.writes ("bypass"));

/** How far a value may move from the remembered preset before the preset counts as modified. */
inline constexpr float presetTolerance = 0.004f;

/** The compressors' saved state under the tag "Tierglide". */
inline constexpr Frame::StateRecordFormat stateFormat = Frame::compressorStateFormat ("Tierglide");

} // namespace Tierglide
