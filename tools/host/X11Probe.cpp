/*
 * Answers questions about windows and the screen, with each call opening an X connection and
 * closing it on return. Areas are given in root window coordinates, so one found by getScreenArea
 * or findEmbeddedClientArea can be passed straight to grab. A display that does not open or a
 * window that has gone gives an empty result. For that, the process-wide Xlib error handler is
 * replaced before the first request that can fail, and it stays replaced.
 */
#include "X11Probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace X11Probe
{

namespace
{
    struct DisplayCloser
    {
        void operator() (Display* d) const noexcept { XCloseDisplay (d); }
    };

    using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

    DisplayPtr openDisplay()
    {
        return DisplayPtr (XOpenDisplay (nullptr));
    }

    /** Swallows errors for windows that vanish while they are being looked at. */
    int ignoreErrors (Display*, XErrorEvent*) { return 0; }

    std::vector<Window> getChildren (Display* display, Window window)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;

        // Xlib allocates the child list, which has to be freed with XFree. A failed query and a
        // window without children both give an empty vector.
        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            result.assign (children, children + count);
            XFree (children);
        }

        return result;
    }

    std::optional<Area> areaOf (Display* display, Window window)
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, window, &attributes) == 0)
            return std::nullopt;

        int x = 0, y = 0;
        Window child = 0;
        // The position in the attributes is relative to the parent, so the window's own origin is
        // translated to the root window instead.
        XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return Area { x, y, attributes.width, attributes.height };
    }

    // Finds the lowest set bit: 0xff0000 gives 16. An empty mask gives 0 instead of looping for
    // ever.
    int shiftOf (unsigned long mask)
    {
        int shift = 0;

        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }

        return shift;
    }
}

void installQuietErrorHandler()
{
    XSetErrorHandler (ignoreErrors);
}

bool isDisplayAvailable()
{
    return openDisplay() != nullptr;
}

std::optional<Area> getScreenArea (unsigned long window)
{
    const auto display = openDisplay();

    if (display == nullptr)
        return std::nullopt;

    XSetErrorHandler (ignoreErrors);
    return areaOf (display.get(), (Window) window);
}

std::optional<Area> findEmbeddedClientArea (unsigned long topLevelWindow)
{
    const auto display = openDisplay();

    if (display == nullptr)
        return std::nullopt;

    XSetErrorHandler (ignoreErrors);
    std::optional<Area> best;

    // Windows that vanish during the walk are skipped, and of two equally large ones the first
    // found is kept.
    for (auto child : getChildren (display.get(), (Window) topLevelWindow))
        for (auto grandChild : getChildren (display.get(), child))
            if (const auto area = areaOf (display.get(), grandChild))
                if (! best || (long) area->width * area->height > (long) best->width * best->height)
                    best = area;

    return best;
}

std::optional<Pixels> grab (const Area& area)
{
    const auto display = openDisplay();

    if (display == nullptr || area.width <= 0 || area.height <= 0)
        return std::nullopt;

    // An area reaching off the screen makes XGetImage raise an X error; with this handler it
    // returns null instead of ending the process.
    XSetErrorHandler (ignoreErrors);
    XSync (display.get(), False);

    auto* image = XGetImage (display.get(), DefaultRootWindow (display.get()), area.x, area.y,
                             (unsigned int) area.width, (unsigned int) area.height, AllPlanes, ZPixmap);

    if (image == nullptr)
        return std::nullopt;

    // The server's visual decides where each colour sits in a pixel. With a green mask of 0x00ff00
    // the shift is 8, so pixel 0x123456 has green 0x34.
    const auto red = shiftOf (image->red_mask), green = shiftOf (image->green_mask), blue = shiftOf (image->blue_mask);
    Pixels pixels { area.width, area.height, {} };
    pixels.argb.reserve ((size_t) area.width * (size_t) area.height);

    for (int y = 0; y < area.height; ++y)
    {
        for (int x = 0; x < area.width; ++x)
        {
            const auto p = XGetPixel (image, x, y);
            pixels.argb.push_back (0xff000000u
                                   | (uint32_t) (((p & image->red_mask) >> red) & 0xff) << 16
                                   | (uint32_t) (((p & image->green_mask) >> green) & 0xff) << 8
                                   | (uint32_t) (((p & image->blue_mask) >> blue) & 0xff));
        }
    }

    // Frees the pixel data along with the image, so the image must not be used after this.
    XDestroyImage (image);
    return pixels;
}

} // namespace X11Probe
