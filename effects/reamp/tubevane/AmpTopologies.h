#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace Tubevane
{

/** What sets one topology's preamp and power stage apart. A topology with n stages uses the first
    n entries of each stage list. */
struct TopologyConstants
{
    int stages;
    std::array<double, 6> stageGains;
    std::array<double, 6> couplingHz;
    double tightAddHz, bleedHz, bleedBase, powerBase, outputScale, trimDb, slewBaseHz;

    /** The drive curve in dB at "preDrive" 0, 1, 3, 5, 8 and 10. */
    std::array<double, 6> driveCurveDb;
};

inline constexpr std::array<double, 6> driveCurveBreakpoints { 0.0, 1.0, 3.0, 5.0, 8.0, 10.0 };

inline constexpr std::array<TopologyConstants, 7> topologyConstants { {
    { 2, { 2.35, 3.0 }, { 12, 19 }, 32, 650, 0.1, 0.85, 0.48, 5, 18500, { 0, 3.2, 9.3, 12, 15, 17 } },
    { 3, { 3.4, 4.2, 2.25 }, { 16, 38, 22 }, 57, 1150, 0.34, 0.58, 0.103, 14, 14500, { 0, 1.2, 3.2, 4.6, 7.1, 8.4 } },
    { 4, { 3.4, 5.1, 4.9, 1.8 }, { 18, 65, 36, 19 }, 96, 730, 0.43, 0.55, 0.071, 12, 14000, { 0, 1, 3.4, 5, 9, 10.2 } },
    { 5, { 3.0, 5.8, 4.4, 3.0, 1.7 }, { 14, 36, 34, 18, 12 }, 86, 460, 0.32, 0.5, 0.058, 27, 12500, { 2, 6.8, 9, 10.6, 12, 12.9 } },
    { 5, { 3.2, 6.4, 4.7, 3.2, 1.75 }, { 18, 57, 52, 25, 13 }, 114, 820, 0.44, 0.64, 0.05, 12, 13500, { 2, 6.8, 9, 10.6, 12.2, 13 } },
    { 6, { 3.3, 6.4, 5.6, 3.4, 2.4, 1.7 }, { 15, 44, 45, 24, 16, 12 }, 100, 720, 0.35, 0.67, 0.051, 20, 13800, { 3, 8.4, 10, 10.8, 12, 13.2 } },
    { 3, { 3.3, 3.8, 2.0 }, { 5, 9, 8 }, 20, 360, 0.07, 1.0, 0.125, 13, 12000, { 0, 2.4, 5.2, 7.8, 10.4, 12 } },
} };

/** The number of triode stages of a topology; 2 below the first index, the last entry above the last. */
constexpr int stageCountForTopology (int topology) noexcept
{
    if (topology < 0)
        return 2;

    return topologyConstants[(size_t) std::min (topology, (int) topologyConstants.size() - 1)].stages;
}

/** The voicing of one topology: six base values in dB (level, low offset, 290 Hz gain, mid offset,
    high offset, 4.2 kHz shelf gain), what each knob adds to them per unit away from 5 ("low", "mid",
    "high", "presence", "resonance"), and the level over "preDrive" and "powerDrive". */
struct TopologyVoicing
{
    enum Value
    {
        level,
        lowOffset,
        gain290,
        midOffset,
        highOffset,
        shelfGain
    };

    std::array<double, 6> base;
    std::array<std::array<double, 6>, 5> knobRows;
    std::array<double, 5> preDriveBreakpoints;
    std::array<double, 5> preDriveLevelDb;

    /** The level in dB at "powerDrive" 2, 5 and 8. */
    std::array<double, 3> powerDriveLevelDb;
};

inline constexpr std::array<double, 3> powerDriveBreakpoints { 2.0, 5.0, 8.0 };

inline constexpr std::array<TopologyVoicing, 7> topologyVoicings { {
    { { 0.57, -4.62, 1.31, -5.51, 7.62, 15.57 },
      { { { -0.29, -1.35, 0.11, 0.12, 0.27, -0.08 }, { -0.26, 0.23, -0.55, -1.06, 0.61, 0.74 }, { -0.11, 0.29, 0.08, -0.32, -0.76, -0.63 },
          { 0.67, -0.62, -0.33, -0.13, -0.17, -0.79 }, { 0, 0, 0, 0, 0, 0 } } },
      { 1, 1.8, 3, 8, 10 }, { 3.16, 0, -7.35, -8.43, -8.58 }, { 0, 0, 0 } },
    { { 1.32, -0.2, 0.86, -5.03, -2.56, 0.9 },
      { { { -0.53, -0.91, 0.28, 0.27, 0.3, 0.14 }, { 0, 0, 0, 0, 0, 0 }, { -0.85, 0.2, -0.16, 0.27, 0.12, -0.69 },
          { -0.04, -0.03, -0.02, 0.54, -0.52, -1.35 }, { 0, 0, 0, 0, 0, 0 } } },
      { 1, 3, 6, 8, 10 }, { -9.83, -6.24, 0, 1.32, 1.05 }, { -2.16, 0, 5.49 } },
    { { 3.71, -0.96, -3.47, -3.91, 3.6, 1.65 },
      { { { -0.58, -1.25, 0.22, 0.4, 0.48, 0.04 }, { -0.49, 0.51, 0.03, -1.14, 0.53, 0.16 }, { -0.26, 0.26, 0.02, 0.23, -0.74, -0.58 },
          { 0.09, -0.09, 0, 0.31, -0.54, -1.35 }, { 0, 0, 0, 0, 0, 0 } } },
      { 1, 3, 5, 8, 10 }, { -0.85, 0.61, 0, 0.52, 0.52 }, { -5.59, 0, 3.11 } },
    { { -4.01, 7.48, -0.22, -0.48, 6.26, 5.29 },
      { { { -0.49, -1.23, 0.08, 0.29, 0.42, -0.01 }, { -0.44, 0.51, 0.05, -1.33, 0.53, 0.08 }, { -0.5, 0.47, 0.05, -0.06, -0.74, -0.25 },
          { 0.37, -0.32, -0.38, 0.03, -0.38, -1.52 }, { 0, 0, 0, 0, 0, 0 } } },
      { 1, 3, 5.7, 8, 10 }, { 0.24, -1.07, 0, 0.45, 0.18 }, { -7.06, 0, 6.42 } },
    { { -1.08, 0.85, -1, -0.93, 3.16, 2.5 },
      { { { -0.47, -0.78, 0.27, 0.12, 0.32, 0 }, { -0.34, 0.52, 0.27, -1.3, 0.53, 0.15 }, { -0.23, 0.29, 0.09, 0.36, -0.79, -0.4 },
          { 0.37, -0.32, -0.29, 0.47, -0.25, -1.14 }, { 0.08, 0.35, -0.03, -0.16, -0.14, -0.02 } } },
      { 1, 3, 5.4, 8, 10 }, { -2.94, -0.61, 0, 0.45, 0.26 }, { -5.81, 0, 2.48 } },
    { { -2.3, 4.16, -0.17, -0.8, 2, 3.72 },
      { { { -0.57, -1.08, 0.14, 0.38, 0.43, 0.04 }, { -0.47, 0.48, 0.34, -1.2, 0.56, 0.15 }, { -0.23, 0.21, -0.07, 0.44, -0.79, -0.39 },
          { 0.21, -0.22, -0.22, 0.43, -0.42, -1.23 }, { 0, 0, 0, 0, 0, 0 } } },
      { 1, 3, 7, 8, 10 }, { -3.35, -2.77, 0, 0.21, 0.34 }, { -6.42, 0, 4.59 } },
    { { -2.09, 2.06, 3.44, -0.96, 0.78, 4.71 },
      { { { -0.12, -0.09, 0.18, -0.05, 0.09, 0.03 }, { 0.09, -0.01, 0.05, -1.41, 0.46, -0.24 }, { 0.71, -0.75, -0.56, 0.51, -0.36, -0.47 },
          { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 } } },
      { 1, 2.5, 3, 8, 10 }, { -3.86, 0, 0.67, 5.88, 6.28 }, { 0, 0, 0 } },
} };

/** The Clean Platform's drive-dependent emphasis: over "preDrive" at these breakpoints the emphasis
    depth d, the stage-1 level C and the output level B, all in dB; above the last breakpoint all are 0. */
struct CleanEmphasis
{
    std::array<double, 5> breakpoints;
    std::array<double, 5> depthDb, stageLevelDb, outputLevelDb;
};

inline constexpr CleanEmphasis cleanEmphasis { { 1, 1.8, 3, 5, 8 },
                                               { 15.3, 15.3, 12.0, 7.0, 0 },
                                               { -3.52, -6.32, -9.95, -6.63, 0 },
                                               { 0.06, 0.21, -0.09, -3.81, 0 } };

/** Linear interpolation over ascending breakpoints: the first value at or below the first
    breakpoint, the last value above the last one. */
template <size_t N>
constexpr double interpolateBreakpoints (const std::array<double, N>& breakpoints, const std::array<double, N>& values, double x) noexcept
{
    if (x <= breakpoints[0])
        return values[0];

    for (size_t i = 1; i < N; ++i)
        if (x <= breakpoints[i])
            return values[i - 1] + (values[i] - values[i - 1]) * (x - breakpoints[i - 1]) / (breakpoints[i] - breakpoints[i - 1]);

    return values[N - 1];
}

} // namespace Tubevane
