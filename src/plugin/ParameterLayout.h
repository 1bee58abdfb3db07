#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace feedback::plugin
{
// Parameter IDs: the one vocabulary shared by processor, presets, saved state and editor.
namespace ids
{
inline constexpr const char* feedbackAmount = "feedback_amount";
inline constexpr const char* sensitivity = "sensitivity";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* harmonicMode = "harmonic_mode";
inline constexpr const char* mix = "mix";
inline constexpr const char* outputGain = "output_gain";
inline constexpr const char* gateThreshold = "gate_threshold";
inline constexpr const char* stability = "stability";
inline constexpr const char* growl = "growl";
inline constexpr const char* wander = "wander";
} // namespace ids

// The eleven automatable parameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace feedback::plugin
