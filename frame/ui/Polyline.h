#pragma once

#include <juce_graphics/juce_graphics.h>

namespace UI
{

/** Adds a point to a polyline drawn point by point: the first point starts a new sub-path,
    every other one extends it with a straight line. */
inline void addPolylinePoint (juce::Path& path, juce::Point<float> point, bool first)
{
    if (first)
        path.startNewSubPath (point);
    else
        path.lineTo (point);
}

inline void addPolylinePoint (juce::Path& path, float x, float y, bool first)
{
    addPolylinePoint (path, { x, y }, first);
}

} // namespace UI
