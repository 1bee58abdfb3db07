#include "OpenPanel.h"

#include <vector>

// Last: Xlib's macros clash with the headers above.
#include "support/WindowSearch.h"

namespace feedback::test
{
const char* nameOf(Host host)
{
    switch (host)
    {
    case Host::Vst3:
        return "Vst3";
    case Host::Lv2:
        return "Lv2";
    case Host::Standalone:
        return "Standalone";
    }
    return "";
}

void PrintTo(Host host, std::ostream* out)
{
    *out << nameOf(host);
}

AppPanel::AppPanel(const juce::String& logName)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    log = home.getChildFile(logName);
    if (!app.start({ONDREL_STANDALONE_APP}, {}, log.getFullPathName().toStdString()))
        return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    waitFor(
        [&]
        {
            std::vector<Window> found;
            findWindows(display, DefaultRootWindow(display), "Ondrel", found);
            for (const auto w : found)
            {
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(display, w, &attributes) != 0 &&
                    attributes.map_state == IsViewable)
                    appWindow = w;
            }
            return appWindow != 0 || app.poll();
        },
        kPanelSeconds);
    XCloseDisplay(display);
}

std::unique_ptr<OpenPanel> openIn(Host host)
{
    switch (host)
    {
    case Host::Vst3:
        return std::make_unique<PluginPanel>(PluginFormat::Vst3);
    case Host::Lv2:
        return std::make_unique<PluginPanel>(PluginFormat::Lv2);
    case Host::Standalone:
        return std::make_unique<AppPanel>();
    }
    return nullptr;
}
} // namespace feedback::test
