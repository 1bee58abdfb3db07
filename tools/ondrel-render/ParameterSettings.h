#pragma once

#include "settings/ParameterTable.h"

#include <optional>
#include <string>

namespace feedback::render
{
// Finds a factory preset by index ("2") or by name, ignoring case, spaces and
// punctuation ("octave-squeal"); empty when there is none.
std::optional<int> findPreset(const std::string& nameOrIndex);

// Sets one parameter from text in its own units: a number for the float parameters
// (an optional unit suffix such as "s" or "dB" is accepted), a choice index or name for
// harmonic_mode, on or off (or 1 or 0) for a switch such as hold. The value is stored as a host's
// automation would leave it. Returns a message naming the problem, or an empty string.
std::string applySetting(settings::ParameterValues& values, const std::string& id,
                         const std::string& valueText);

// The preset's values as a host holds them after selecting the program.
settings::ParameterValues presetValues(int index);
// Plain values as a host holds them once it has set them.
settings::ParameterValues valuesAsHostSets(settings::ParameterValues values);

// The presets and the parameters with their ranges, defaults and units, for --help.
std::string describePresets();
std::string describeParameters();

// The preset list as one line, for error messages.
std::string presetList();
} // namespace feedback::render
