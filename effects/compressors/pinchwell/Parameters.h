#pragma once

#include "frame/ParameterTable.h"
#include "frame/Presets.h"
#include "frame/StateRecord.h"

#include <array>
#include <string_view>

namespace Pinchwell
{

enum DetectorSource { feedback, feedforward, sidechain };
enum SaturationStyle { tape, tube, transformer };
enum SaturationMode { saturationOff, saturationFixed, saturationCompression };

inline constexpr std::array<std::string_view, 3> detectorSourceNames { "Feedback", "Feedforward", "Sidechain" };
inline constexpr std::array<std::string_view, 3> saturationStyleNames { "Tape", "Tube", "Transformer" };
inline constexpr std::array<std::string_view, 3> saturationModeNames { "Off", "Fixed", "Compression" };

/** A float parameter whose range puts centre at its middle (no skew when the centre is not
    strictly inside), its value text with two decimals. It is continuous: a host keeps the value
    it writes, while a stepped float would be snapped by the effect behind the host's back (and
    steps that hosts see are even in the normalised range, which a skewed range is not). */
constexpr Frame::ParameterSpec compressorFloat (std::string_view id, std::string_view name, float minimum, float maximum,
                                                float defaultValue, float centre)
{
    auto row = Frame::floatParameter (id, name, minimum, maximum, defaultValue);
    row.centre = centre;
    row.decimals = 2;
    return row;
}

/** The parameters in host order ("globalBypass" sits between the detector high-pass switch and
    its frequency). */
inline constexpr std::array parameterTable {
    Frame::choiceParameter ("detectorSource", "Input", detectorSourceNames, feedforward),
    compressorFloat ("threshold", "Threshold (dBFS)", -60.0f, 0.0f, -18.0f, 0.0f),
    compressorFloat ("ratio", "Ratio", 1.0f, 20.0f, 4.0f, 4.0f),
    compressorFloat ("makeup", "Makeup (dB)", -24.0f, 24.0f, 0.0f, 0.0f),
    compressorFloat ("attack", "Attack (ms)", 0.05f, 200.0f, 10.0f, 10.0f),
    compressorFloat ("release", "Release (ms)", 5.0f, 3000.0f, 150.0f, 150.0f),
    compressorFloat ("attackShape", "Attack shape (%)", -100.0f, 100.0f, 0.0f, 0.0f),
    compressorFloat ("releaseShape", "Release shape (%)", -100.0f, 100.0f, 0.0f, 0.0f),
    Frame::boolParameter ("autoGain", "Auto-Gain", false),
    Frame::boolParameter ("detectorHPF", "Detector HPF", false),
    Frame::boolParameter ("globalBypass", "Global Bypass", false),
    compressorFloat ("detectorHPFHz", "Detector HPF (Hz)", 20.0f, 500.0f, 80.0f, 80.0f),
    Frame::choiceParameter ("saturationStyle", "Saturation style", saturationStyleNames, transformer),
    Frame::choiceParameter ("saturationMode", "Saturation mode", saturationModeNames, saturationOff),
    compressorFloat ("amount", "Saturation amount (%)", 0.0f, 100.0f, 20.0f, 0.0f),
};

static_assert (Frame::isWellFormed (parameterTable));

using ParameterSnapshot = Frame::Snapshot<parameterTable.size()>;

inline constexpr int detectorSourceIndex = Frame::parameterIndex (parameterTable, "detectorSource");
inline constexpr int thresholdIndex = Frame::parameterIndex (parameterTable, "threshold");
inline constexpr int ratioIndex = Frame::parameterIndex (parameterTable, "ratio");
inline constexpr int makeupIndex = Frame::parameterIndex (parameterTable, "makeup");
inline constexpr int attackIndex = Frame::parameterIndex (parameterTable, "attack");
inline constexpr int releaseIndex = Frame::parameterIndex (parameterTable, "release");
inline constexpr int attackShapeIndex = Frame::parameterIndex (parameterTable, "attackShape");
inline constexpr int releaseShapeIndex = Frame::parameterIndex (parameterTable, "releaseShape");
inline constexpr int autoGainIndex = Frame::parameterIndex (parameterTable, "autoGain");
inline constexpr int detectorHpfIndex = Frame::parameterIndex (parameterTable, "detectorHPF");
inline constexpr int bypassIndex = Frame::parameterIndex (parameterTable, "globalBypass");
inline constexpr int detectorHpfHzIndex = Frame::parameterIndex (parameterTable, "detectorHPFHz");
inline constexpr int saturationStyleIndex = Frame::parameterIndex (parameterTable, "saturationStyle");
inline constexpr int saturationModeIndex = Frame::parameterIndex (parameterTable, "saturationMode");
inline constexpr int amountIndex = Frame::parameterIndex (parameterTable, "amount");

/** The snapshot of every parameter at its default. */
constexpr ParameterSnapshot defaultSnapshot() noexcept { return Frame::defaultSnapshot (parameterTable); }

/** The built-in presets. They write 14 parameters, in this order, each as one gesture; never the
    bypass. */
inline constexpr Frame::PresetTable<14, 4> presetTable {
    { "detectorSource", "threshold", "ratio", "makeup", "attack", "release", "attackShape", "releaseShape",
      "autoGain", "detectorHPF", "detectorHPFHz", "saturationStyle", "saturationMode", "amount" },
    { {
        { "FET-Style",      { feedback,    -18.0f, 8.0f, 0.0f, 0.2f, 80.0f,  -40.0f, -20.0f, 0.0f, 0.0f, 80.0f, transformer, saturationCompression, 35.0f } },
        { "Opto-Style",     { feedback,    -20.0f, 3.0f, 0.0f, 15.0f, 700.0f, -20.0f, -60.0f, 0.0f, 0.0f, 80.0f, tube, saturationCompression, 25.0f } },
        { "Bus Comp-Style", { feedforward, -12.0f, 2.0f, 0.0f, 30.0f, 150.0f, 0.0f,   -20.0f, 0.0f, 1.0f, 80.0f, transformer, saturationCompression, 15.0f } },
        { "VCA-Style",      { feedforward, -18.0f, 4.0f, 0.0f, 3.0f, 100.0f,  0.0f,   0.0f,   0.0f, 1.0f, 60.0f, transformer, saturationOff, 20.0f } },
    } }
};

/** How far a value may move from the remembered preset before the preset counts as modified. */
inline constexpr float presetTolerance = 0.004f;

/** The saved state: the compressors' record under the tag "Pinchwell". */
inline constexpr Frame::StateRecordFormat stateFormat = Frame::compressorStateFormat ("Pinchwell");

} // namespace Pinchwell
