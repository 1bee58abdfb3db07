#pragma once

#include "settings/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace feedback::plugin
{
// The automatable parameters of kParameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The plain value the parameter holds once a host has set it to `plain`: snapped to its
// interval and its choices, through the host's 0..1 mapping and clamped to its range.
float valueAsHostSets(const settings::ParameterDescriptor& descriptor, float plain);
} // namespace feedback::plugin
