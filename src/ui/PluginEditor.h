#pragma once

#include "plugin/PluginProcessor.h"
#include "ui/AboutPanel.h"
#include "ui/MetalKnob.h"
#include "ui/MetalSelect.h"
#include "ui/PanelWidgets.h"
#include "ui/UiTheme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace feedback::ui
{
// The plug-in's fixed-size metal panel: four sections, or five with the
// advanced controls, a state lamp and an About card.
class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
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

    // The per-user settings file that remembers the layout.
    static juce::PropertiesFile::Options settingsOptions();

    bool isAdvanced() const noexcept { return advanced; }
    const juce::Array<Section>& getSections() const noexcept { return sections; }
    juce::Rectangle<float> getHarmonicCaptionArea() const noexcept { return harmonicCaptionArea; }
    // The knob bound to a parameter ID, or null.
    MetalKnob* findKnob(const juce::String& parameterId);
    MetalSelect& getHarmonicModeSelect() noexcept { return harmonicModeSelect; }
    StatusLamp& getStatusLamp() noexcept { return statusLamp; }
    AdvToggle& getAdvToggle() noexcept { return advToggle; }
    VersionButton& getVersionButton() noexcept { return versionButton; }
    ValueTooltip& getValueTooltip() noexcept { return valueTooltip; }
    AboutPanel* getAboutPanel() const noexcept { return aboutPanel.get(); }

private:
    void timerCallback() override;
    std::array<MetalKnob*, 9> knobs() noexcept;

    // The base's processor reference, with the type the editor needs.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow-field")
    plugin::PluginProcessor& processor;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    theme::PanelLookAndFeel lookAndFeel;
    theme::Logo logo;
    MetalKnob sensitivityKnob;
    MetalKnob stabilityKnob;
    MetalSelect harmonicModeSelect;
    MetalKnob feedbackKnob;
    StatusLamp statusLamp;
    MetalKnob growlKnob;
    MetalKnob wanderKnob;
    MetalKnob attackKnob;
    MetalKnob releaseKnob;
    MetalKnob mixKnob;
    MetalKnob outputGainKnob;
    AdvToggle advToggle;
    VersionButton versionButton;
    ValueTooltip valueTooltip;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<AboutPanel> aboutPanel;
    juce::Array<Section> sections;
    juce::Rectangle<float> harmonicCaptionArea;
    bool advanced = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};
} // namespace feedback::ui
