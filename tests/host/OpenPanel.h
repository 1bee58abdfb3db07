#pragma once

// Ondrel's panel open in each host a player uses, on the X server: the framework's VST3 and
// LV2 hosts, and the built app started as a player starts it.

#include "EditorWindow.h"
#include "support/ChildProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <ostream>

namespace feedback::test
{
enum class Host
{
    Vst3,
    Lv2,
    Standalone
};

inline const Host kHosts[] = {Host::Vst3, Host::Lv2, Host::Standalone};

const char* nameOf(Host host);
void PrintTo(Host host, std::ostream* out);

inline constexpr int kPanelWidth = 900;
inline constexpr int kPanelHeight = 406;
inline const juce::Rectangle<int> kPanelArea{kPanelWidth, kPanelHeight};
// Generous: a loaded machine paints late, but a panel that is coming shows within seconds.
inline constexpr double kPanelSeconds = 60.0;

// Ondrel's panel at 100 %, open in a host on the X server.
class OpenPanel
{
public:
    virtual ~OpenPanel() = default;
    virtual bool isOpen() const = 0;
    // What the window shows, once steady, and where the panel lies in it.
    virtual juce::Image windowPicture() const = 0;
    virtual unsigned long window() const = 0;
    virtual juce::Point<int> panelOrigin(const juce::Image& picture) const = 0;
    // What the host printed, where it is a process of its own.
    virtual juce::String output() const { return {}; }

    juce::Image picture() const
    {
        const auto whole = windowPicture();
        const auto area = kPanelArea.withPosition(panelOrigin(whole));
        return whole.getBounds().contains(area) ? whole.getClippedImage(area) : juce::Image();
    }

    void clickPanelAt(juce::Point<int> inPanel) const { click(onScreen(inPanel)); }
    void movePointerOnPanelTo(juce::Point<int> inPanel) const { movePointer(onScreen(inPanel)); }

    // Polls the picture until it passes the check; the last picture either way.
    juce::Image waitForPicture(const std::function<bool(const juce::Image&)>& check) const
    {
        juce::Image last;
        waitFor(
            [&]
            {
                last = picture();
                return check(last);
            },
            kPanelSeconds);
        return last;
    }

private:
    juce::Point<int> onScreen(juce::Point<int> inPanel) const
    {
        return screenPosition(window()) + panelOrigin(windowPicture()) + inPanel;
    }
};

// The plug-in in the framework's host for its format, the editor in the host's window.
class PluginPanel : public OpenPanel
{
public:
    explicit PluginPanel(PluginFormat format)
        : instance(loadPlugin(format))
    {
        if (instance != nullptr)
            editor = std::make_unique<EditorWindow>(*instance);
    }

    bool isOpen() const override { return editor != nullptr && editor->isOpen(); }
    juce::Image windowPicture() const override { return editor->screenshot(); }
    unsigned long window() const override { return editor->nativeWindow(); }
    juce::Point<int> panelOrigin(const juce::Image&) const override { return {}; }

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<EditorWindow> editor;
};

// The built app, started as a player starts it on a fresh machine (in the test's private
// home, without JACK, its input muted under the framework's banner), its window found on the
// X server by its title.
class AppPanel : public OpenPanel
{
public:
    // The app's output goes to this file in the private home.
    explicit AppPanel(const juce::String& logName = "standalone.log");

    bool isOpen() const override { return appWindow != 0; }
    juce::Image windowPicture() const override { return steadyScreenshot(appWindow); }
    unsigned long window() const override { return appWindow; }
    // The window's frame is as wide left, right and below the panel; the title bar and the
    // banner are above it.
    juce::Point<int> panelOrigin(const juce::Image& picture) const override
    {
        const int border = (picture.getWidth() - kPanelWidth) / 2;
        return {border, picture.getHeight() - kPanelHeight - border};
    }

    juce::String output() const override { return log.loadFileAsString(); }

private:
    Child app;
    juce::File log;
    unsigned long appWindow = 0;
};

// The LV2 bundle in Debian's jalv.gtk3, the reference LV2 host, which embeds the panel
// through suil rather than the framework: against a JACK server of its own (the dummy
// backend), in the test's private home, printing line by line what the plug-in tells the
// panel (-d), and stopped, with its server, when it goes.
class JalvPanel : public OpenPanel
{
public:
    JalvPanel();

    bool isOpen() const override { return jalvWindow != 0; }
    juce::Image windowPicture() const override { return steadyScreenshot(jalvWindow); }
    unsigned long window() const override { return jalvWindow; }
    // Below jalv's menu bar, as wide as the window.
    juce::Point<int> panelOrigin(const juce::Image& picture) const override
    {
        return {0, picture.getHeight() - kPanelHeight};
    }

    juce::String output() const override { return log.loadFileAsString(); }

private:
    // Declared first, so that it stops last.
    Child jackd;
    Child jalv;
    juce::File log;
    unsigned long jalvWindow = 0;
};

std::unique_ptr<OpenPanel> openIn(Host host);

// The largest difference of two pictures in any pixel's channel over an area, in levels of
// 255; 255 where either picture does not cover the area.
int largestDifference(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area);
} // namespace feedback::test
