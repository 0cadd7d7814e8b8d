#pragma once

#include <cstdint>
#include <optional>
#include <vector>

/** Looks at the X server directly, through a connection of its own: where windows are, how
    big a hosted editor's window is, and what is on screen. Free of X11 and JUCE headers so
    that neither leaks into the callers. */
namespace X11Probe
{

struct Area
{
    int x = 0, y = 0, width = 0, height = 0;
};

/** Opaque pixels read from the screen, 0xAARRGGBB row by row. */
struct Pixels
{
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

/** True if an X display can be opened. */
bool isDisplayAvailable();

/** Makes X errors non-fatal for the whole process. The host's and each plug-in's copies of
    JUCE install and restore handlers on their own threads, which can leave Xlib's default
    handler (which exits) in place; errors about windows that come and go are expected. */
void installQuietErrorHandler();

/** The window's area on the root window; nothing if the window does not exist. */
std::optional<Area> getScreenArea (unsigned long window);

/** The largest window exactly two levels below the given one (host window, embedding
    window, the plug-in's own window), with its area on screen; nothing if there is none. */
std::optional<Area> findEmbeddedClientArea (unsigned long topLevelWindow);

/** Reads an area of the root window, which holds whatever every client drew there. */
std::optional<Pixels> grab (const Area& area);

} // namespace X11Probe
