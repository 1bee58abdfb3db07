#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace feedback::test
{
enum class PluginFormat
{
    Vst3,
    Lv2
};

const char* nameOf(PluginFormat format);

// A bare X server has no window manager; the harmless errors that causes must not end the
// test process, as Xlib's default handler would.
void ignoreXErrors();

// A fresh instance of the built plug-in, loaded through the framework's host for the format.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(PluginFormat format);

// The per-user settings file the editor reads and writes, as a user's machine holds it.
juce::PropertiesFile::Options editorSettingsOptions();
void writeEditorSettings(bool advanced, std::optional<double> panelScale);
void removeEditorSettings();

// What the X server shows in a window, once it is painted (its top left corner is not the
// hosts' black) and two grabs in a row agree; `reexpose` is called now and then while not.
juce::Image steadyScreenshot(unsigned long window, const std::function<void()>& reexpose = {});

// Where a window's top left corner lies on the screen.
juce::Point<int> screenPosition(unsigned long window);

// A player's mouse: input made by the X server itself (its XTEST extension), so it reaches
// whichever window lies under the pointer, as real input does.
void movePointer(juce::Point<int> onScreen);
void click(juce::Point<int> onScreen);
// A player's keyboard, the same way: one key (an X keysym such as XK_Return), or text typed
// key by key (letters, digits and spaces), into whichever window has the focus.
void pressKey(unsigned long keysym);
void typeText(const std::string& text);

// The host's editor window for an instance, on the desktop as a DAW shows it.
class EditorWindow
{
public:
    explicit EditorWindow(juce::AudioPluginInstance& instance);
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    bool isOpen() const noexcept { return editor != nullptr; }
    juce::AudioProcessorEditor& hostEditor() { return *editor; }
    // The host's window on the X server.
    unsigned long nativeWindow() const;
    // The window's size on the X server, in physical pixels, once its picture is steady.
    juce::Rectangle<int> physicalBounds() const;
    // What the X server shows in the window, once two grabs in a row agree.
    juce::Image screenshot() const;
    // Runs the host's message loop for a while, so the plug-in can follow a change.
    static void settle(int milliseconds = 300);

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace feedback::test
