#include "ui/PluginEditor.h"

#include "plugin/Identity.h"
#include "plugin/ParameterTable.h"

namespace feedback::ui
{
namespace
{
constexpr int kWidth = 900;
constexpr int kHeight = 406;
constexpr int kStatePollHz = 20;
constexpr int kTooltipDelayMs = 600;
constexpr float kSmallKnob = 56.0f;
constexpr float kLargeKnob = 84.0f;
constexpr float kCaptionBand = 21.0f;
const char* const kAdvancedModeKey = "advancedMode";

juce::RangedAudioParameter& parameterFor(plugin::PluginProcessor& p, plugin::Parameter which)
{
    auto* parameter = p.apvts.getParameter(plugin::idOf(which));
    jassert(parameter != nullptr);
    return *parameter;
}

juce::AudioParameterChoice& choiceFor(plugin::PluginProcessor& p, plugin::Parameter which)
{
    auto* parameter =
        dynamic_cast<juce::AudioParameterChoice*>(p.apvts.getParameter(plugin::idOf(which)));
    jassert(parameter != nullptr);
    return *parameter;
}

const char* advTooltip(bool advanced)
{
    return advanced ? "Hide advanced controls" : "Show advanced controls";
}

void place(juce::Component& c, juce::Rectangle<float> r)
{
    c.setBounds(r.getSmallestIntegerContainer());
}
} // namespace

PluginEditor::PluginEditor(plugin::PluginProcessor& p)
    : juce::AudioProcessorEditor(p)
    , processor(p)
    , sensitivityKnob(parameterFor(p, plugin::Parameter::Sensitivity), p.apvts.undoManager, "Sens",
                      kSmallKnob, theme::tickIdleDim)
    , stabilityKnob(parameterFor(p, plugin::Parameter::Stability), p.apvts.undoManager, "Stability",
                    kSmallKnob, theme::tickIdleDim)
    , harmonicModeSelect(choiceFor(p, plugin::Parameter::HarmonicMode), p.apvts.undoManager)
    , feedbackKnob(parameterFor(p, plugin::Parameter::FeedbackAmount), p.apvts.undoManager,
                   "Feedback", kLargeKnob, theme::tickIdle)
    , growlKnob(parameterFor(p, plugin::Parameter::Growl), p.apvts.undoManager, "Growl", kSmallKnob,
                theme::tickIdleDim)
    , wanderKnob(parameterFor(p, plugin::Parameter::Wander), p.apvts.undoManager, "Wander",
                 kSmallKnob, theme::tickIdleDim)
    , attackKnob(parameterFor(p, plugin::Parameter::Attack), p.apvts.undoManager, "Attack",
                 kSmallKnob, theme::tickIdleDim)
    , releaseKnob(parameterFor(p, plugin::Parameter::Release), p.apvts.undoManager, "Release",
                  kSmallKnob, theme::tickIdleDim)
    , mixKnob(parameterFor(p, plugin::Parameter::Mix), p.apvts.undoManager, "Mix", kSmallKnob,
              theme::tickIdleDim)
    , outputGainKnob(parameterFor(p, plugin::Parameter::OutputGain), p.apvts.undoManager,
                     "Out Gain", kSmallKnob, theme::tickIdleDim)
    , versionButton(juce::String("v") + identity::kVersion)
    , tooltipWindow(this, kTooltipDelayMs)
{
    {
        juce::PropertiesFile settings(settingsOptions());
        advanced = settings.getBoolValue(kAdvancedModeKey, false);
    }

    setLookAndFeel(&lookAndFeel);
    setOpaque(true);

    for (auto* knob : knobs())
    {
        knob->onGesture = [this](MetalKnob& k, bool active) { showValueReadout(k, active); };
        addAndMakeVisible(*knob);
    }
    addAndMakeVisible(harmonicModeSelect);
    addAndMakeVisible(statusLamp);

    // Restored without animation or callback: the switch starts in place.
    advToggle.setToggleState(advanced, juce::dontSendNotification);
    advToggle.setTooltip(advTooltip(advanced));
    advToggle.onChange = [this](bool on) { setAdvanced(on); };
    addAndMakeVisible(advToggle);

    versionButton.setTooltip("About");
    versionButton.onClick = [this] { openAbout(); };
    addAndMakeVisible(versionButton);

    addChildComponent(valueTooltip);

    setSize(kWidth, kHeight);
    startTimerHz(kStatePollHz);
}

PluginEditor::~PluginEditor()
{
    // The look-and-feel is a member, gone before the base class lets go of it.
    setLookAndFeel(nullptr);
}

juce::PropertiesFile::Options PluginEditor::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Ondrel";
    options.folderName = "OSMARA";
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

void PluginEditor::setAdvanced(bool on)
{
    if (on == advanced)
        return;
    advanced = on;
    advToggle.setTooltip(advTooltip(on));

    {
        juce::PropertiesFile settings(settingsOptions());
        settings.setValue(kAdvancedModeKey, on);
        // The folder does not exist on a fresh machine.
        settings.getFile().getParentDirectory().createDirectory();
        settings.saveIfNeeded();
    }

    updateLayout();
    repaint();
}

void PluginEditor::updateLayout()
{
    sections.clear();
    const float w = advanced ? 179.6f : 224.5f;
    int next = 0;
    const auto addSection = [&](const char* title)
    {
        const float x = static_cast<float>(next++) * w + 1.0f;
        sections.add({title, {x, 79.0f, w, 350.0f}});
        return x;
    };
    const float upper = 131.0f;
    const float lower = 226.0f;

    sensitivityKnob.setVisible(advanced);
    stabilityKnob.setVisible(advanced);
    if (advanced)
    {
        const float x = addSection("Trigger");
        place(sensitivityKnob, {x, upper, w, kSmallKnob + kCaptionBand});
        place(stabilityKnob, {x, lower, w, kSmallKnob + kCaptionBand});
    }

    {
        const float x = addSection("Feedback");
        harmonicCaptionArea = {x, 123.0f, w, 10.0f};
        const float pw = harmonicModeSelect.preferredWidth();
        place(harmonicModeSelect, {(w - pw) * 0.5f + x, 139.0f, pw, 22.0f});
        feedbackKnob.setVisible(true);
        place(feedbackKnob, {x, 175.0f, w, kLargeKnob + kCaptionBand});
        place(statusLamp, {x, 294.0f, w, 11.0f});
    }
    {
        const float x = addSection("Texture");
        place(growlKnob, {x, upper, w, growlKnob.getDiameter() + kCaptionBand});
        place(wanderKnob, {x, lower, w, wanderKnob.getDiameter() + kCaptionBand});
    }
    {
        const float x = addSection("Envelope");
        place(attackKnob, {x, upper, w, attackKnob.getDiameter() + kCaptionBand});
        place(releaseKnob, {x, lower, w, releaseKnob.getDiameter() + kCaptionBand});
    }
    {
        const float x = addSection("Output");
        place(mixKnob, {x, upper, w, mixKnob.getDiameter() + kCaptionBand});
        outputGainKnob.setVisible(advanced);
        if (advanced)
            place(outputGainKnob, {x, lower, w, outputGainKnob.getDiameter() + kCaptionBand});
    }

    const float pv = versionButton.preferredWidth();
    place(versionButton, {885.0f - pv, 28.0f, pv, 16.0f});
    const float pt = AdvToggle::widthFor(theme::font(10.0f, theme::Weight::Bold, 0.16f));
    place(advToggle, {871.0f - pv - pt, 27.0f, pt, 18.0f});
}

void PluginEditor::resized()
{
    updateLayout();
    if (aboutPanel != nullptr)
        aboutPanel->setBounds(getLocalBounds());
}

void PluginEditor::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.fillAll(juce::Colour(0xFF2A2A2A));

    {
        juce::Graphics::ScopedSaveState saved(g);
        juce::Path clip;
        clip.addRoundedRectangle(b, 6.0f);
        g.reduceClipRegion(clip);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        theme::drawImageCover(g, theme::backgroundImage(advanced), b);

        g.setColour(juce::Colours::white.withAlpha(0.5f));
        g.fillRect(b.getX() + 1.0f, 1.0f, std::max(0.0f, b.getWidth() - 2.0f), 2.0f);
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.15f), b.getX(),
                                               b.getBottom(), juce::Colours::transparentBlack,
                                               b.getX(), b.getBottom() - 6.0f, false));
        g.fillRect(b.getX(), b.getBottom() - 6.0f, b.getWidth(), 6.0f);
    }

    g.setColour(theme::panelBorder);
    g.drawRoundedRectangle(b.getX() + 0.5f, b.getY() + 0.5f, std::max(0.0f, b.getWidth() - 1.0f),
                           std::max(0.0f, b.getHeight() - 1.0f), 6.0f, 1.0f);

    logo.draw(g, {15.0f, 22.0f, 38.0f, 28.0f});
    const auto cl = juce::Justification::centredLeft;
    theme::drawText(g, "OSMARA", theme::font(12.0f, theme::Weight::Black, 0.18f), theme::engraved,
                    {65.0f, 23.5f, 300.0f, 12.0f}, cl);
    theme::drawText(g, "ONDREL", theme::font(11.0f, theme::Weight::Bold, 0.14f), theme::engraved,
                    {65.0f, 37.5f, 300.0f, 11.0f}, cl);

    const auto titleFont = theme::font(11.0f, theme::Weight::Bold, 0.22f);
    for (const auto& section : sections)
        theme::drawText(g, section.title.toUpperCase(), titleFont, theme::engraved,
                        {section.area.getX(), 97.0f, section.area.getWidth(), 12.0f},
                        juce::Justification::centred);
    theme::drawText(g, "HARMONIC MODE", theme::font(9.0f, theme::Weight::Regular, 0.18f),
                    theme::engraved, harmonicCaptionArea, juce::Justification::centred);
}

void PluginEditor::showValueReadout(MetalKnob& knob, bool active)
{
    valueTooltip.show(knob.valueText(), knob.dialBounds() + knob.getPosition().toFloat(), active);
    valueTooltip.toFront(false);
}

void PluginEditor::openAbout()
{
    if (aboutPanel != nullptr)
        return;

    auto snapshot = createComponentSnapshot(getLocalBounds(), false, 1.0f);
    aboutPanel = std::make_unique<AboutPanel>(identity::kVersion, identity::kBuildNumber);
    aboutPanel->setBackdrop(snapshot);
    aboutPanel->setBounds(getLocalBounds());

    // The card asks from inside its own mouse and key handlers, so it is
    // destroyed later, and only if the editor is still there.
    aboutPanel->onClose = [safe = juce::Component::SafePointer<PluginEditor>(this)]
    {
        juce::MessageManager::callAsync(
            [safe]
            {
                if (safe != nullptr)
                    safe->aboutPanel.reset();
            });
    };
    addAndMakeVisible(*aboutPanel);
    // The card was given its bounds before it was showing, when it could not
    // take the focus yet; Escape must reach it straight away.
    aboutPanel->grabKeyboardFocus();
}

MetalKnob* PluginEditor::findKnob(const juce::String& parameterId)
{
    for (auto* knob : knobs())
        if (knob->getParameter().getParameterID() == parameterId)
            return knob;
    return nullptr;
}

void PluginEditor::timerCallback()
{
    statusLamp.setMachineState(processor.getCurrentState());
}

std::array<MetalKnob*, 9> PluginEditor::knobs() noexcept
{
    return {&sensitivityKnob, &stabilityKnob, &feedbackKnob, &growlKnob,     &wanderKnob,
            &attackKnob,      &releaseKnob,   &mixKnob,      &outputGainKnob};
}
} // namespace feedback::ui
