/*
 * Loads the plug-in from its built bundles, opens its editor as a bare desktop window, and looks
 * at and drives that window through the X server, so that tests judge real pixels and real input.
 * Pictures are grabbed repeatedly, with the message loop run in between, until two in a row agree.
 * Pointer and key helpers send XTest events to the whole screen, so what lies under the pointer or
 * has the focus receives them. The settings helpers write or delete the per-user file, which must
 * happen before the editor that should see it is opened.
 */
#include "EditorWindow.h"

#include "HostedBuild.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace feedback::test
{
namespace
{
const juce::File kVst3Bundle{ONDREL_VST3_BUNDLE};
const juce::File kLv2Bundle{ONDREL_LV2_BUNDLE};

template <typename Format>
std::unique_ptr<juce::AudioPluginInstance> loadFrom(const juce::File& bundle)
{
    Format format;
    const auto found = scanBundle(format, bundle);
    // A bundle must describe exactly one plug-in; with none or several there is no telling which
    // to test, and the caller gets nullptr.
    if (found.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
}

// Holds one short-lived connection to the X server. Opening can fail and leave display null, so
// users check it before any Xlib call. Copying is barred because two copies would close the same
// connection twice.
struct DisplayConnection
{
    DisplayConnection()
        : display(XOpenDisplay(nullptr))
    {
    }
    ~DisplayConnection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    Display* display;
};

::Window windowOf(const juce::Component& c)
{
    // A component that is not on the desktop has no peer; the 0 returned then means "no window" to
    // the functions below.
    auto* peer = c.getPeer();
    return peer != nullptr ? reinterpret_cast<::Window>(peer->getNativeHandle()) : 0;
}

// Takes one picture of the window, or returns an invalid image when it cannot be read. That relies
// on ignoreXErrors having been called: Xlib's default handler ends the process on a failed
// request.
juce::Image grabOnce(::Window window)
{
    DisplayConnection connection;
    if (connection.display == nullptr || window == 0)
        return {};
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection.display, window, &attributes) == 0)
        return {};
    XImage* pixels =
        XGetImage(connection.display, window, 0, 0, static_cast<unsigned>(attributes.width),
                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return {};
    juce::Image image(juce::Image::RGB, attributes.width, attributes.height, false,
                      juce::SoftwareImageType());
    {
        const juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                // Takes the pixel as 0xRRGGBB: 0x336699 gives red 0x33, green 0x66 and blue 0x99.
                const auto p = XGetPixel(pixels, x, y);
                out.setPixelColour(x, y,
                                   juce::Colour(static_cast<juce::uint8>((p >> 16) & 0xFF),
                                                static_cast<juce::uint8>((p >> 8) & 0xFF),
                                                static_cast<juce::uint8>(p & 0xFF)));
            }
    }
    XDestroyImage(pixels);
    return image;
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    // An invalid image equals nothing, not even another invalid one, so the first grab never
    // counts as steady.
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}
// Xlib ignores the value returned; returning at all is what lets the process go on.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// Grabs about every 100 ms, up to 100 times, so it gives up after some ten seconds. It then
// returns the last grab, which may be unpainted or invalid, so callers must check what they get.
juce::Image steadyScreenshot(unsigned long window, const std::function<void()>& reexpose)
{
    // A busy machine may show the host's black for a while before the plug-in paints; the
    // panel's top left corner is metal at every size, and an app's title bar is not black.
    const auto painted = [](const juce::Image& image)
    { return image.isValid() && image.getPixelAt(20, 20) != juce::Colours::black; };
    juce::Image previous;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        EditorWindow::settle(100);
        auto current = grabOnce(window);
        if (painted(current) && samePixels(current, previous))
            return current;
        // Attempts 29, 59 and 89, roughly every three seconds, ask for a new expose.
        if (attempt % 30 == 29 && reexpose)
            reexpose();
        previous = current;
    }
    return previous;
}

juce::Point<int> screenPosition(unsigned long window)
{
    DisplayConnection connection;
    int x = 0, y = 0;
    ::Window child = 0;
    // Maps the window's own (0, 0) to the root window. Without a connection or window the result
    // stays (0, 0), which looks like a window in the screen's corner.
    if (connection.display != nullptr && window != 0)
        XTranslateCoordinates(connection.display, window, DefaultRootWindow(connection.display), 0,
                              0, &x, &y, &child);
    return {x, y};
}

void movePointer(juce::Point<int> onScreen)
{
    DisplayConnection connection;
    if (connection.display == nullptr)
        return;
    XTestFakeMotionEvent(connection.display, -1, onScreen.x, onScreen.y, CurrentTime);
    // Waits until the server has handled the motion, though not until any program has reacted to
    // it.
    XSync(connection.display, False);
}

void click(juce::Point<int> onScreen)
{
    DisplayConnection connection;
    if (connection.display == nullptr)
        return;
    // Button events carry no position, so the pointer has to be moved first.
    XTestFakeMotionEvent(connection.display, -1, onScreen.x, onScreen.y, CurrentTime);
    XTestFakeButtonEvent(connection.display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(connection.display, Button1, False, CurrentTime);
    XSync(connection.display, False);
}

void pressKey(unsigned long keysym)
{
    DisplayConnection connection;
    if (connection.display == nullptr)
        return;
    const auto code = XKeysymToKeycode(connection.display, keysym);
    XTestFakeKeyEvent(connection.display, code, True, CurrentTime);
    XTestFakeKeyEvent(connection.display, code, False, CurrentTime);
    XSync(connection.display, False);
}

void typeText(const std::string& text)
{
    DisplayConnection connection;
    if (connection.display == nullptr)
        return;
    const auto shift = XKeysymToKeycode(connection.display, XK_Shift_L);
    for (const char c : text)
    {
        // Capitals are typed as Shift plus the small letter's key: 'A' becomes Shift and 'a'.
        // Other characters are sent without Shift, so they must be ones the layout gives
        // unshifted.
        const bool upper = c >= 'A' && c <= 'Z';
        const auto keysym = c == ' ' ? static_cast<KeySym>(XK_space)
                                     : static_cast<KeySym>(upper ? c - 'A' + 'a' : c);
        const auto code = XKeysymToKeycode(connection.display, keysym);
        if (upper)
            XTestFakeKeyEvent(connection.display, shift, True, CurrentTime);
        XTestFakeKeyEvent(connection.display, code, True, CurrentTime);
        XTestFakeKeyEvent(connection.display, code, False, CurrentTime);
        if (upper)
            XTestFakeKeyEvent(connection.display, shift, False, CurrentTime);
    }
    XSync(connection.display, False);
}

void ignoreXErrors()
{
    // The handler belongs to the whole process, so one call covers every connection opened later.
    XSetErrorHandler(ignoreXError);
}

// These names go into snapshot file names, test names and the line the editor probe prints and its
// parent searches for.
const char* nameOf(PluginFormat format)
{
    return format == PluginFormat::Vst3 ? "Vst3" : "Lv2";
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(PluginFormat format)
{
    return format == PluginFormat::Vst3 ? loadFrom<juce::VST3PluginFormat>(kVst3Bundle)
                                        : loadFrom<juce::LV2PluginFormat>(kLv2Bundle);
}

juce::PropertiesFile::Options editorSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Ondrel";
    options.folderName = "OSMARA";
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

void writeEditorSettings(bool advanced, std::optional<double> panelScale)
{
    // PropertiesFile loads a file that already exists, so an old panelScale would survive when
    // none is given.
    removeEditorSettings();
    const auto file = editorSettingsOptions().getDefaultFile();
    file.getParentDirectory().createDirectory();
    juce::PropertiesFile settings(file, editorSettingsOptions());
    settings.setValue("advancedMode", advanced);
    if (panelScale)
        settings.setValue("panelScale", *panelScale);
    settings.saveIfNeeded();
}

void removeEditorSettings()
{
    editorSettingsOptions().getDefaultFile().deleteFile();
}

EditorWindow::EditorWindow(juce::AudioPluginInstance& instance)
    : editor(instance.createEditor())
{
    if (editor == nullptr)
        return;
    // No style flags means no title bar or border, so the window's size is the editor's own.
    editor->addToDesktop(0);
    editor->setTopLeftPosition(0, 0);
    editor->setVisible(true);
    settle();
}

EditorWindow::~EditorWindow()
{
    // The editor goes first, so that messages left from its closing are handled here, while the
    // instance still exists.
    editor.reset();
    settle(50);
}

juce::Rectangle<int> EditorWindow::physicalBounds() const
{
    // Once the window shows a steady picture, it has taken the size it was given.
    screenshot();
    DisplayConnection connection;
    const auto window = windowOf(*editor);
    XWindowAttributes attributes{};
    if (connection.display == nullptr || window == 0 ||
        XGetWindowAttributes(connection.display, window, &attributes) == 0)
        return {};
    // Sizes come from the server in real pixels, with any display scale already applied.
    return {attributes.x, attributes.y, attributes.width, attributes.height};
}

unsigned long EditorWindow::nativeWindow() const
{
    return windowOf(*editor);
}

juce::Image EditorWindow::screenshot() const
{
    // An embedded window mapped while the server is busy can miss its first expose; showing
    // the host's window again sends it another.
    return steadyScreenshot(windowOf(*editor),
                            [this]
                            {
                                editor->setVisible(false);
                                // Lets the hiding take effect before the window is shown again.
                                settle(50);
                                editor->setVisible(true);
                            });
}

void EditorWindow::settle(int milliseconds)
{
    // Blocks for the given time while dispatching messages; call it on the message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
} // namespace feedback::test
