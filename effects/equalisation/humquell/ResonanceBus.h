#pragma once

#include "frame/AnalysisBus.h"
#include "frame/DisplayFrameRing.h"

namespace Humquell
{

/** One analysis snapshot for the editor: 512 points from 20 Hz to 20 kHz on a logarithmic axis,
    row 0 the input and row 1 the output spectrum in dB, row 2 the reduction in dB (positive). */
struct DisplayFrame
{
    static constexpr int numPoints = 512;
    float rows[3][numPoints] {};
};

/** Humquell's analysis bus: the frame's peaks (input left, right, output left, right), channel
    count, rate and generation, value 1 the largest reduction of the last frame in dB, and display
    frames instead of scope samples (the frame's scope ring is left at two unused slots). */
struct ResonanceBus : Frame::BasicAnalysisBus<1, 2>
{
    Frame::DisplayFrameRing<DisplayFrame, 8> display;
};

} // namespace Humquell
