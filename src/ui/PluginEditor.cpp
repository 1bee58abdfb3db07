#include "ui/PluginEditor.h"

#include "settings/Identity.h"
#include "settings/ParameterTable.h"

#include <cmath>

namespace feedback::ui
{
namespace
{
constexpr int kStatePollHz = 20;
constexpr int kTooltipDelayMs = 600;
constexpr float kSmallKnob = 56.0f;
constexpr float kLargeKnob = 84.0f;
constexpr float kCaptionBand = 21.0f;
const char* const kAdvancedModeKey = "advancedMode";
const char* const kPanelScaleKey = "panelScale";
// A resize is remembered this many state polls after the last one (a drag sends many).
constexpr int kScaleSaveDelayTicks = 10;
// Above this many device pixels per panel pixel the normal layout's own plate (1490 source
// pixels across the window) would be enlarged: the 2x plate takes over.
constexpr float kNormalPlateResolution = 1490.0f / 900.0f;

juce::RangedAudioParameter& parameterFor(plugin::PluginProcessor& p, settings::Parameter which)
{
    auto* parameter = p.apvts.getParameter(settings::idOf(which));
    jassert(parameter != nullptr);
    return *parameter;
}

juce::AudioParameterChoice& choiceFor(plugin::PluginProcessor& p, settings::Parameter which)
{
    auto* parameter =
        dynamic_cast<juce::AudioParameterChoice*>(p.apvts.getParameter(settings::idOf(which)));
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

double clampScale(double scale)
{
    return std::isfinite(scale)
               ? juce::jlimit(PluginEditor::kMinimumScale, PluginEditor::kMaximumScale, scale)
               : 1.0;
}

juce::String percentText(double scale)
{
    return juce::String(juce::roundToInt(scale * 100.0)) + "%";
}
} // namespace

PluginEditor::Constrainer::Constrainer()
{
    // 406 x 0.75 is 304.5: a minimum height of 305 would push the smallest width to 676.
    const auto largest = windowBoundsFor(kMaximumScale);
    setSizeLimits(windowBoundsFor(kMinimumScale).getWidth(),
                  static_cast<int>(kPanelHeight * kMinimumScale), largest.getWidth(),
                  largest.getHeight());
    setFixedAspectRatio(static_cast<double>(kPanelWidth) / kPanelHeight);
}

void PluginEditor::Constrainer::checkBounds(juce::Rectangle<int>& bounds,
                                            const juce::Rectangle<int>&,
                                            const juce::Rectangle<int>&, bool, bool, bool, bool)
{
    const double w = bounds.getWidth();
    const double h = bounds.getHeight();
    // A host's request gets the largest panel that fits the window it asked for, as the
    // VST3 wrapper's size check answers (the LV2 wrapper has no such check and comes here).
    double scale = std::min(w / kPanelWidth, h / kPanelHeight);
    // The corner grip lands on the panel's diagonal at the point nearest the pointer, so it
    // follows a drag in any direction.
    if (grip != nullptr && grip->isMouseButtonDown())
        scale = (kPanelWidth * w + kPanelHeight * h) /
                (double(kPanelWidth) * kPanelWidth + double(kPanelHeight) * kPanelHeight);
    const auto fitted = windowBoundsFor(scale);
    bounds.setSize(fitted.getWidth(), fitted.getHeight());
}

PluginEditor::Panel::Panel(PluginEditor& owner)
    : editor(owner)
{
    setOpaque(true);
    // The panel holds the focus when no control has it, so Tab always has somewhere to go.
    setWantsKeyboardFocus(true);
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);
}

void PluginEditor::Panel::paint(juce::Graphics& g)
{
    editor.paintPanel(g);
}

void PluginEditor::Panel::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        editor.showSizeMenu();
}

bool PluginEditor::Panel::keyPressed(const juce::KeyPress& key)
{
    // Keys the controls leave, Tab among them, arrive here.
    if (key.getKeyCode() != juce::KeyPress::tabKey)
        return false;
    const auto mods = key.getModifiers();
    if (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    return editor.moveFocus(!mods.isShiftDown());
}

PluginEditor::PluginEditor(plugin::PluginProcessor& p)
    : juce::AudioProcessorEditor(p)
    , processor(p)
    , panel(*this)
    , presetBar(p, panel)
    , sensitivityKnob(parameterFor(p, settings::Parameter::Sensitivity), p.apvts.undoManager,
                      "Sens", kSmallKnob, theme::tickIdleDim)
    , stabilityKnob(parameterFor(p, settings::Parameter::Stability), p.apvts.undoManager,
                    "Stability", kSmallKnob, theme::tickIdleDim)
    , harmonicModeSelect(choiceFor(p, settings::Parameter::HarmonicMode), p.apvts.undoManager)
    , feedbackKnob(parameterFor(p, settings::Parameter::FeedbackAmount), p.apvts.undoManager,
                   "Feedback", kLargeKnob, theme::tickIdle)
    , holdSwitch("HOLD", "Hold")
    // A change from the host moves the switch at once, without calling back.
    , holdAttachment(
          parameterFor(p, settings::Parameter::Hold),
          [this](float value)
          { holdSwitch.setToggleState(value >= 0.5f, juce::dontSendNotification); },
          p.apvts.undoManager)
    , growlKnob(parameterFor(p, settings::Parameter::Growl), p.apvts.undoManager, "Growl",
                kSmallKnob, theme::tickIdleDim)
    , wanderKnob(parameterFor(p, settings::Parameter::Wander), p.apvts.undoManager, "Wander",
                 kSmallKnob, theme::tickIdleDim)
    , attackKnob(parameterFor(p, settings::Parameter::Attack), p.apvts.undoManager, "Attack",
                 kSmallKnob, theme::tickIdleDim)
    , releaseKnob(parameterFor(p, settings::Parameter::Release), p.apvts.undoManager, "Release",
                  kSmallKnob, theme::tickIdleDim)
    , mixKnob(parameterFor(p, settings::Parameter::Mix), p.apvts.undoManager, "Mix", kSmallKnob,
              theme::tickIdleDim)
    , outputGainKnob(parameterFor(p, settings::Parameter::OutputGain), p.apvts.undoManager,
                     "Out Gain", kSmallKnob, theme::tickIdleDim)
    , versionButton(juce::String("v") + identity::kVersion)
    , sizeButton(percentText(1.0))
    , tooltipWindow(&panel, kTooltipDelayMs)
{
    {
        juce::PropertiesFile settings(settingsOptions());
        advanced = settings.getBoolValue(kAdvancedModeKey, false);
        // Anything but a positive number (a damaged or foreign file) gives the default size.
        const auto stored = settings.getValue(kPanelScaleKey).trim();
        const double value = stored.containsOnly("0123456789.eE+-") ? stored.getDoubleValue() : 0.0;
        panelScale = value > 0.0 ? clampScale(value) : 1.0;
    }

    setLookAndFeel(&lookAndFeel);
    setOpaque(true);
    addAndMakeVisible(panel);

    for (auto* knob : knobs())
    {
        knob->onGesture = [this](MetalKnob& k, bool active) { showValueReadout(k, active); };
        panel.addAndMakeVisible(*knob);
    }
    panel.addAndMakeVisible(harmonicModeSelect);
    panel.addAndMakeVisible(statusLamp);

    holdSwitch.setTooltip("Keep the feedback after the string fades");
    holdSwitch.onChange = [this](bool on)
    { holdAttachment.setValueAsCompleteGesture(on ? 1.0f : 0.0f); };
    holdAttachment.sendInitialUpdate();
    panel.addAndMakeVisible(holdSwitch);

    // Restored without animation or callback: the switch starts in place.
    advToggle.setToggleState(advanced, juce::dontSendNotification);
    advToggle.setTooltip(advTooltip(advanced));
    advToggle.onChange = [this](bool on) { setAdvanced(on); };
    panel.addAndMakeVisible(advToggle);

    versionButton.setTooltip("About");
    versionButton.setTitle("About");
    versionButton.onClick = [this] { openAbout(); };
    panel.addAndMakeVisible(versionButton);

    sizeButton.setTooltip("Panel size");
    sizeButton.setTitle("Panel size");
    sizeButton.onClick = [this] { showSizeMenu(); };
    panel.addAndMakeVisible(sizeButton);

    panel.addChildComponent(valueTooltip);
    // The layout is in the panel's own coordinates: the window's size never changes it.
    updateLayout();

    // Hosts and the corner resizer keep the panel's proportions and its size limits.
    // (Attaching the limits already resizes the window, so the remembered size is read first.)
    const auto bounds = windowBoundsFor(panelScale);
    setConstrainer(&constrainer);
    setResizable(true, false);
    constrainer.grip = &corner;
    addAndMakeVisible(corner);
    corner.setAlwaysOnTop(true);
    setSize(bounds.getWidth(), bounds.getHeight());
    restored = true;
    startTimerHz(kStatePollHz);
}

PluginEditor::~PluginEditor()
{
    if (scaleUnsaved)
        storeScale();
    // The look-and-feel is a member, gone before the base class lets go of it.
    setLookAndFeel(nullptr);
}

juce::Rectangle<int> PluginEditor::windowBoundsFor(double scale)
{
    const double s = clampScale(scale);
    return {static_cast<int>(std::lround(kPanelWidth * s)),
            static_cast<int>(std::lround(kPanelHeight * s))};
}

juce::PropertiesFile::Options PluginEditor::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = identity::kProductName;
    options.folderName = identity::kVendor;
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
    panel.repaint();
}

void PluginEditor::setPanelScale(double scale)
{
    const auto bounds = windowBoundsFor(scale);
    setSize(bounds.getWidth(), bounds.getHeight());
    storeScale();
}

juce::PopupMenu PluginEditor::buildSizeMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader("Panel size");
    for (const int percent : kMenuPercents)
        menu.addItem(percent, juce::String(percent) + "%", true,
                     std::abs(panelScale * 100.0 - percent) < 0.5);
    return menu;
}

void PluginEditor::showSizeMenu()
{
    // The menu can outlive the editor, so its callback checks first.
    buildSizeMenu().showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&sizeButton).withStandardItemHeight(22),
        [safe = juce::Component::SafePointer<PluginEditor>(this)](int result)
        {
            if (safe != nullptr && result > 0)
                safe->setPanelScale(result / 100.0);
        });
}

void PluginEditor::storeScale()
{
    scaleUnsaved = false;
    juce::PropertiesFile settings(settingsOptions());
    if (settings.containsKey(kPanelScaleKey) &&
        std::abs(settings.getDoubleValue(kPanelScaleKey) - panelScale) < 1.0e-4)
        return;
    settings.setValue(kPanelScaleKey, panelScale);
    settings.getFile().getParentDirectory().createDirectory();
    settings.saveIfNeeded();
}

std::vector<KeyboardControl*> PluginEditor::focusOrder()
{
    return {&presetBar.getPreviousButton(),
            &presetBar.getPlate(),
            &presetBar.getNextButton(),
            &sizeButton,
            &advToggle,
            &versionButton,
            &sensitivityKnob,
            &stabilityKnob,
            &harmonicModeSelect,
            &feedbackKnob,
            &holdSwitch,
            &growlKnob,
            &wanderKnob,
            &attackKnob,
            &releaseKnob,
            &mixKnob,
            &outputGainKnob};
}

bool PluginEditor::moveFocus(bool forwards)
{
    std::vector<KeyboardControl*> reachable;
    for (auto* control : focusOrder())
        if (control->isShowing())
            reachable.push_back(control);
    if (reachable.empty())
        return false;

    // From the panel itself (nothing focused yet) Tab starts at either end; past an end it
    // wraps round, so the focus never leaves the panel.
    const auto n = static_cast<int>(reachable.size());
    int index = forwards ? 0 : n - 1;
    for (int i = 0; i < n; ++i)
        if (reachable[static_cast<size_t>(i)]->hasKeyboardFocus(false))
            index = (i + (forwards ? 1 : n - 1)) % n;
    reachable[static_cast<size_t>(index)]->grabKeyboardFocus();
    return true;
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
        const float ph =
            SlideSwitch::widthFor(theme::font(10.0f, theme::Weight::Bold, 0.16f), "HOLD");
        place(holdSwitch, {(w - ph) * 0.5f + x, 318.0f, ph, 18.0f});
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

    // The preset bar in the middle of the header, its message line under it.
    presetBar.setBounds({334.0f, 24.0f, 232.0f, 22.0f});

    const float pv = versionButton.preferredWidth();
    place(versionButton, {885.0f - pv, 28.0f, pv, 16.0f});
    const float pt = AdvToggle::widthFor(theme::font(10.0f, theme::Weight::Bold, 0.16f));
    place(advToggle, {871.0f - pv - pt, 27.0f, pt, 18.0f});
    // The size label, as wide as its widest text, 10 px left of the ADV switch.
    EngravedTextButton widest(percentText(kMaximumScale));
    const float ps = widest.preferredWidth();
    place(sizeButton, {861.0f - pv - pt - ps, 28.0f, ps, 16.0f});

    // Screen readers walk the controls in the same order as Tab.
    int order = 1;
    for (auto* control : focusOrder())
        control->setExplicitFocusOrder(order++);
}

void PluginEditor::resized()
{
    // The panel keeps its own coordinates; only its transform follows the window.
    const double scale = std::min(getWidth() / static_cast<double>(kPanelWidth),
                                  getHeight() / static_cast<double>(kPanelHeight));
    panel.setBounds(0, 0, kPanelWidth, kPanelHeight);
    constexpr int gripSize = 18;
    corner.setBounds(getWidth() - gripSize, getHeight() - gripSize, gripSize, gripSize);
    panel.setTransform(juce::approximatelyEqual(scale, 1.0)
                           ? juce::AffineTransform()
                           : juce::AffineTransform::scale(static_cast<float>(scale)));
    if (restored && std::abs(scale - panelScale) > 1.0e-6)
    {
        scaleUnsaved = true;
        saveCountdown = kScaleSaveDelayTicks;
    }
    panelScale = scale;
    sizeButton.setText(percentText(scale));
}

void PluginEditor::paint(juce::Graphics& g)
{
    // Only the slivers a window slightly off the panel's proportions leaves show this.
    g.fillAll(juce::Colour(0xFF2A2A2A));
}

void PluginEditor::paintPanel(juce::Graphics& g)
{
    const auto b = panel.getLocalBounds().toFloat();
    g.fillAll(juce::Colour(0xFF2A2A2A));

    {
        juce::Graphics::ScopedSaveState saved(g);
        juce::Path clip;
        clip.addRoundedRectangle(b, 6.0f);
        g.reduceClipRegion(clip);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // The plate with enough pixels for the device's resolution, decoded once.
        const bool highResolution =
            !advanced &&
            g.getInternalContext().getPhysicalPixelScaleFactor() > kNormalPlateResolution + 1.0e-3f;
        if (!plate.isValid() || highResolution != plateIsHighResolution)
        {
            plate = theme::backgroundImage(advanced, highResolution);
            plateIsHighResolution = highResolution;
        }
        theme::drawImageCover(g, plate, b);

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
    theme::drawText(g, identity::kVendor, theme::font(12.0f, theme::Weight::Black, 0.18f),
                    theme::engraved, {65.0f, 23.5f, 300.0f, 12.0f}, cl);
    theme::drawText(g, juce::String(identity::kProductName).toUpperCase(),
                    theme::font(11.0f, theme::Weight::Bold, 0.14f), theme::engraved,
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

    // The card lies in the panel's coordinates and scales with it; the backdrop is
    // blurred anyway, so a 100 % snapshot serves every size.
    auto snapshot = panel.createComponentSnapshot(panel.getLocalBounds(), false, 1.0f);
    aboutPanel = std::make_unique<AboutPanel>(identity::kVersion, identity::kBuildNumber);
    aboutPanel->setBackdrop(snapshot);
    aboutPanel->setBounds(panel.getLocalBounds());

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
    panel.addAndMakeVisible(*aboutPanel);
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
    statusLamp.setHeld(processor.isHeld());
    presetBar.refresh();

    // A resize is written once it has come to rest and no drag is still going on.
    if (!scaleUnsaved)
        return;
    if (juce::Desktop::getInstance().getMainMouseSource().isDragging())
        saveCountdown = kScaleSaveDelayTicks;
    else if (--saveCountdown <= 0)
        storeScale();
}

std::array<MetalKnob*, 9> PluginEditor::knobs() noexcept
{
    return {&sensitivityKnob, &stabilityKnob, &feedbackKnob, &growlKnob,     &wanderKnob,
            &attackKnob,      &releaseKnob,   &mixKnob,      &outputGainKnob};
}
} // namespace feedback::ui
