#pragma once

#include "plugin/PluginProcessor.h"
#include "ui/AboutPanel.h"
#include "ui/MetalKnob.h"
#include "ui/MetalSelect.h"
#include "ui/PanelWidgets.h"
#include "ui/PresetBar.h"
#include "ui/UiTheme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace feedback::ui
{
// The plug-in's metal panel: four sections, or five with the advanced controls, a state
// lamp and an About card. The panel is drawn in its own 900 x 406 coordinates and scaled
// as a whole, from 75 % to 200 %, to the window's size: the player picks a size from a
// menu or drags the corner, hosts resize the window within the same limits and aspect
// ratio, and a host's display scale multiplies whatever size is chosen. Both the layout
// and the size are remembered per user.
class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    // The panel's own size, at 100 %.
    static constexpr int kPanelWidth = 900;
    static constexpr int kPanelHeight = 406;
    static constexpr double kMinimumScale = 0.75;
    static constexpr double kMaximumScale = 2.0;
    // The sizes the menu offers, in percent.
    static constexpr std::array<int, 6> kMenuPercents{75, 100, 125, 150, 175, 200};

    struct Section
    {
        juce::String title;
        juce::Rectangle<float> area;
    };

    explicit PluginEditor(plugin::PluginProcessor& processor);
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void setAdvanced(bool on);
    void updateLayout();
    void showValueReadout(MetalKnob& knob, bool active);
    void openAbout();
    // Resizes the window to the panel at this scale (clamped to 75 % .. 200 %).
    void setPanelScale(double scale);
    // The sizes menu, as a right-click on the panel or the size label opens it.
    juce::PopupMenu buildSizeMenu() const;
    void showSizeMenu();

    // The per-user settings file that remembers the layout and the size.
    static juce::PropertiesFile::Options settingsOptions();
    // The window's size for the panel at a scale.
    static juce::Rectangle<int> windowBoundsFor(double scale);

    bool isAdvanced() const noexcept { return advanced; }
    double getPanelScale() const noexcept { return panelScale; }
    // The 900 x 406 component that holds and draws the whole panel, scaled to the window.
    juce::Component& getPanel() noexcept { return panel; }
    // The panel's controls in the order Tab visits them: reading order, the header first,
    // then each section from left to right, top to bottom.
    std::vector<KeyboardControl*> focusOrder();
    const juce::Array<Section>& getSections() const noexcept { return sections; }
    juce::Rectangle<float> getHarmonicCaptionArea() const noexcept { return harmonicCaptionArea; }
    // The knob bound to a parameter ID, or null.
    MetalKnob* findKnob(const juce::String& parameterId);
    MetalSelect& getHarmonicModeSelect() noexcept { return harmonicModeSelect; }
    StatusLamp& getStatusLamp() noexcept { return statusLamp; }
    SlideSwitch& getHoldSwitch() noexcept { return holdSwitch; }
    AdvToggle& getAdvToggle() noexcept { return advToggle; }
    EngravedTextButton& getVersionButton() noexcept { return versionButton; }
    EngravedTextButton& getSizeButton() noexcept { return sizeButton; }
    PresetBar& getPresetBar() noexcept { return presetBar; }
    ValueTooltip& getValueTooltip() noexcept { return valueTooltip; }
    AboutPanel* getAboutPanel() const noexcept { return aboutPanel.get(); }

private:
    // The window's limits and proportions, for the hosts and the corner resizer.
    class Constrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        Constrainer();
        void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                         const juce::Rectangle<int>& limits, bool isStretchingTop,
                         bool isStretchingLeft, bool isStretchingBottom,
                         bool isStretchingRight) override;

        // The editor's corner grip: while it is dragged, the window follows the pointer.
        const juce::Component* grip = nullptr;
    };

    class Panel : public juce::Component
    {
    public:
        explicit Panel(PluginEditor& owner);
        void paint(juce::Graphics& g) override;
        void mouseDown(const juce::MouseEvent& e) override;
        bool keyPressed(const juce::KeyPress& key) override;

    private:
        PluginEditor& editor;
    };

    void timerCallback() override;
    void paintPanel(juce::Graphics& g);
    bool moveFocus(bool forwards);
    void storeScale();
    std::array<MetalKnob*, 9> knobs() noexcept;

    // The base's processor reference, with the type the editor needs.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow-field")
    plugin::PluginProcessor& processor;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    theme::PanelLookAndFeel lookAndFeel;
    theme::Logo logo;
    Constrainer constrainer;
    Panel panel;
    PresetBar presetBar;
    MetalKnob sensitivityKnob;
    MetalKnob stabilityKnob;
    MetalSelect harmonicModeSelect;
    MetalKnob feedbackKnob;
    StatusLamp statusLamp;
    SlideSwitch holdSwitch;
    juce::ParameterAttachment holdAttachment;
    MetalKnob growlKnob;
    MetalKnob wanderKnob;
    MetalKnob attackKnob;
    MetalKnob releaseKnob;
    MetalKnob mixKnob;
    MetalKnob outputGainKnob;
    AdvToggle advToggle;
    EngravedTextButton versionButton;
    EngravedTextButton sizeButton;
    ValueTooltip valueTooltip;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<AboutPanel> aboutPanel;
    juce::ResizableCornerComponent corner{this, &constrainer};
    juce::Array<Section> sections;
    juce::Rectangle<float> harmonicCaptionArea;
    bool advanced = false;
    double panelScale = 1.0;
    // The plate in use, decoded once while the editor is open.
    juce::Image plate;
    bool plateIsHighResolution = false;
    // Set once construction has placed the window, so only a player's or a host's resize
    // is remembered; the write waits for the end of a drag.
    bool restored = false;
    bool scaleUnsaved = false;
    int saveCountdown = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};
} // namespace feedback::ui
