#pragma once

namespace Chronotone
{

/** The analysis of one original source (pitch frames, notes, timing markers). Shared and
    immutable; the engine makes one per finished analyse job. */
struct Analysis
{
    bool cancelled = false;            // the analysis stopped early; it is never installed
    bool possiblePolyphony = false;    // the source may hold more than one voice
};

} // namespace Chronotone
