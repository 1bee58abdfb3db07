/*
 * Opens the panel in a chosen host and gives tests a common handle on it. The two constructors
 * start their processes, then poll the X server for a viewable window titled "Ondrel" and keep its
 * id, which screenshots and clicks later use. A constructor reports no error: when a step fails,
 * the id stays 0 and isOpen() is false, so callers check that first. The picture comparison works
 * on the images these panels deliver.
 */
#include "OpenPanel.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// Last: Xlib's macros clash with the headers above.
#include "support/WindowSearch.h"

#include <X11/Xutil.h>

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
    // Reached only by a value outside the enumeration; with no default case, compilers can warn
    // when a new host lacks a name.
    return "";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Host.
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
    // The window must be viewable, not merely created; if several match, the last one found is
    // kept. The wait also ends once the app's process has ended, rather than running to the full
    // timeout.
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
    // Window ids belong to the X server, so appWindow remains usable through other connections.
    XCloseDisplay(display);
}

namespace
{
bool isJalvWindow(Display* display, Window window)
{
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0)
        return false;
    // GTK names the instance after the program and capitalises the class.
    const bool jalv = hint.res_name != nullptr && std::string(hint.res_name) == "jalv.gtk3";
    // XGetClassHint allocates both strings and the caller frees them, so the name is compared
    // before this.
    XFree(hint.res_name);
    XFree(hint.res_class);
    return jalv;
}
} // namespace

JalvPanel::JalvPanel()
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    log = home.getChildFile("jalv.log");
    // The process id keeps test processes running side by side on separate servers; jalv receives
    // the same name through JACK_DEFAULT_SERVER.
    const std::string server = "ondrel-jalv-" + std::to_string(getpid());
    // Without real-time scheduling, and with a client timeout a loaded machine cannot reach.
    if (!jackd.start({ONDREL_JACKD, "--no-realtime", "-t", "5000", "-n", server, "-d", "dummy",
                      "-r", "48000", "-p", "256"},
                     {"JACK_NO_AUDIO_RESERVATION=1"},
                     home.getChildFile("jackd.log").getFullPathName().toStdString()))
        return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    // jalv gives up when the server is not up yet: it is started again until its window shows.
    bool running = false;
    waitFor(
        [&]
        {
            if (!running || jalv.poll())
            {
                // The same Child is reused for each attempt, so the previous run's end must not
                // count against the new one.
                jalv.exited = false;
                // Line-buffered, so that what the plug-in says can be read while jalv runs.
                running = jalv.start({ONDREL_STDBUF, "-oL", ONDREL_JALV, "-d",
                                      "https://ondrel.osmara.audio/plugins/ondrel"},
                                     {"JACK_DEFAULT_SERVER=" + server},
                                     log.getFullPathName().toStdString());
                EditorWindow::settle(500);
                return false;
            }
            std::vector<Window> found;
            findWindows(display, DefaultRootWindow(display), "Ondrel", found);
            for (const auto w : found)
            {
                XWindowAttributes attributes{};
                // A matching title is not enough here: the class hint must also name jalv.
                if (isJalvWindow(display, w) &&
                    XGetWindowAttributes(display, w, &attributes) != 0 &&
                    attributes.map_state == IsViewable)
                    jalvWindow = w;
            }
            return jalvWindow != 0;
        },
        kPanelSeconds);
    XCloseDisplay(display);
}

int largestDifference(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    if (!a.getBounds().contains(area) || !b.getBounds().contains(area))
        return 255;
    int largest = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt(x, y);
            const auto q = b.getPixelAt(x, y);
            // For example, (10, 20, 30) against (12, 15, 30) differs by 2, 5 and 0, which raises
            // the result to at least 5.
            largest = std::max({largest, std::abs(p.getRed() - q.getRed()),
                                std::abs(p.getGreen() - q.getGreen()),
                                std::abs(p.getBlue() - q.getBlue())});
        }
    return largest;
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
