#pragma once

#include "ui/KeyboardControl.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

namespace feedback::ui
{
// Cap textures and drop shadows by pixel size, made on demand and shared by
// every knob.
class KnobArtwork
{
public:
    const juce::Image& capTexture(int size);
    const juce::Image& capShadow(int size);

private:
    juce::CriticalSection lock;
    std::map<int, juce::Image> textures;
    std::map<int, juce::Image> shadows;
};

// Rotary control for one float parameter: a turned metal cap, a ring of scale
// ticks, a pointer dot and a caption. From the keyboard, the arrows step it by 1 % of
// its travel, Page Up and Page Down by 10 %, Home and End go to its ends; a step always
// moves the value by at least one step of the parameter's resolution.
class MetalKnob : public KeyboardControl
{
public:
    MetalKnob(juce::RangedAudioParameter& parameter, juce::UndoManager* undoManager,
              juce::String label, float diameter, juce::Colour accent);
    ~MetalKnob() override;

    juce::Rectangle<float> dialBounds() const;
    juce::String valueText() const;
    void setNormalisedFromGesture(float v);
    void nudge(float delta);

    float getNormalised() const noexcept { return normalised; }
    bool isDragging() const noexcept { return dragging; }
    float getDiameter() const noexcept { return diameter; }
    const juce::String& getLabel() const noexcept { return label; }
    juce::Colour getAccent() const noexcept { return accent; }
    juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

    // Called on user interaction; active while a drag is in progress.
    std::function<void(MetalKnob&, bool active)> onGesture;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void paint(juce::Graphics& g) override;

private:
    class AccessibleValue;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void valueChanged(float newValue);
    void setAsCompleteGesture(float v);
    void notifyGesture(bool active);

    juce::SharedResourcePointer<KnobArtwork> artwork;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    juce::String label;
    float diameter;
    juce::Colour accent;
    float normalised = 0.0f;
    bool dragging = false;
    float dragStartValue = 0.0f;
    float dragStartY = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MetalKnob)
};
} // namespace feedback::ui
