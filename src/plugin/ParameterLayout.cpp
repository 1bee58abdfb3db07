#include "plugin/ParameterLayout.h"

namespace feedback::plugin
{
namespace
{
constexpr int kVersionHint = 1;

std::unique_ptr<juce::AudioParameterFloat> makeFloat(const char* id, const char* name, float start,
                                                     float end, float interval, float skew,
                                                     float defaultValue,
                                                     const char* label = nullptr)
{
    const juce::NormalisableRange<float> range{start, end, interval, skew};
    if (label == nullptr)
        return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, kVersionHint},
                                                           name, range, defaultValue);
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{id, kVersionHint}, name, range, defaultValue,
        juce::AudioParameterFloatAttributes{}.withLabel(label));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(makeFloat(ids::feedbackAmount, "Feedback Amount", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f));
    layout.add(makeFloat(ids::sensitivity, "Sensitivity", 0.0f, 1.0f, 0.01f, 1.0f, 0.6f));
    layout.add(makeFloat(ids::attack, "Attack", 0.05f, 8.0f, 0.01f, 0.4f, 1.5f, "s"));
    layout.add(makeFloat(ids::release, "Release", 0.05f, 6.0f, 0.01f, 0.4f, 1.2f, "s"));
    layout.add(std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID{ids::harmonicMode, kVersionHint}, "Harmonic Mode",
        juce::StringArray{"Natural", "Fundamental", "Octave", "Upper Harmonic"}, 0));
    layout.add(makeFloat(ids::mix, "Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f));
    layout.add(makeFloat(ids::outputGain, "Output Gain", -18.0f, 6.0f, 0.1f, 1.0f, 0.0f, "dB"));
    layout.add(
        makeFloat(ids::gateThreshold, "Gate Threshold", -60.0f, -20.0f, 0.5f, 1.0f, -40.0f, "dB"));
    layout.add(makeFloat(ids::stability, "Stability", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f));
    layout.add(makeFloat(ids::growl, "Growl", 0.0f, 1.0f, 0.01f, 1.0f, 0.35f));
    layout.add(makeFloat(ids::wander, "Wander", 0.0f, 1.0f, 0.01f, 1.0f, 0.35f));
    return layout;
}
} // namespace feedback::plugin
