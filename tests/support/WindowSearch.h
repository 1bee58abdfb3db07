#pragma once

#include <string>
#include <vector>

// Last in any file that includes it: Xlib's macros (None, Bool, Status) clash with other
// headers.
#include <X11/Xlib.h>

namespace feedback::test
{
// The window's title (WM_NAME, which the framework writes as UTF-8).
inline std::string titleOf(Display* display, Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "WM_NAME", False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr)
    {
        title.assign(reinterpret_cast<const char*>(data),
                     count * static_cast<unsigned>(format / 8));
        XFree(data);
    }
    return title;
}

// The windows under `window` (itself included) whose title is the given one; the window
// tree is only a few levels deep. A window that vanishes while the tree is walked raises a
// BadWindow, which the caller's error handler must let pass.
// NOLINTNEXTLINE(misc-no-recursion)
inline void findWindows(Display* display, Window window, const std::string& title,
                        std::vector<Window>& found)
{
    if (titleOf(display, window) == title)
        found.push_back(window);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count; ++i)
            findWindows(display, children[i], title, found);
        if (children != nullptr)
            XFree(children);
    }
}
} // namespace feedback::test
