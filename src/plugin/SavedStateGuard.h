#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace feedback::plugin
{
// Guards for restoring a saved state from a damaged or hand-edited project, applied
// before the framework sees the data; none of them changes a well-formed state.

// The stored text as a number, read as the framework reads it (locale-free, "nan" and
// "inf" included); nothing when it holds anything but one number and blanks, or an exponent
// the framework's reader would overflow on.
std::optional<double> readStoredNumber(const juce::String& text);

// False for data whose XML text the framework's unwrapping cannot take safely.
bool isSafeToUnwrap(const void* data, int sizeInBytes);

// Keeps only the first of each repeated attribute on the root and its children.
void dropRepeatedProperties(juce::ValueTree& state);

// Non-finite stored values fall back to the parameter's default; finite ones are
// clamped into its range.
void makeParameterValuesUsable(juce::ValueTree& state,
                               juce::AudioProcessorValueTreeState& parameters);
} // namespace feedback::plugin
