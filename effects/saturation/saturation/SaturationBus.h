#pragma once

#include "frame/AnalysisBus.h"

namespace Saturation
{

/** The frame's analysis bus plus the generation counter the editor watches: bumped by every
    prepare and engine reset so the editor knows to clear its histories. Peaks are input left,
    input right, output left, output right; scope records are output L/R, input L/R. */
struct SaturationBus : Frame::AnalysisBus
{
    Frame::GenerationCounter generation {};
};

} // namespace Saturation
