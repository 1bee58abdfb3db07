#pragma once

#include "settings/ParameterTable.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A player's preset as a text file a person can read and mail: the format version, the
// plug-in it belongs to, and one line per parameter, by its ID, in its own unit (a choice by
// its name, a switch on or off), closed by an "end" line so that a cut-off file is known.
//
//     # Ondrel preset
//     format = 1
//     vendor = OSMARA
//     plugin = Ondrel
//     feedback_amount = 0.7
//     attack = 1 s
//     harmonic_mode = Octave
//     hold = off
//     ...
//     end
namespace feedback::settings::preset_file
{
inline constexpr int kFormat = 1;
// Larger than any preset could be: such a file is refused unread.
inline constexpr std::size_t kMaximumBytes = std::size_t{64} * 1024;

std::string write(const ParameterValues& values);

struct Reading
{
    // Every parameter's value, or nothing when the file is refused.
    std::optional<ParameterValues> values;
    // Why the file is refused, for the player; empty when it was read.
    std::string problem;
    // The IDs of values that lay outside their ranges and were brought into them.
    std::vector<std::string> clamped;
};

// Accepts a file only whole: every parameter present once with a usable value, nothing
// unknown, the "end" line last. A finite value outside its range is clamped into it, as a
// saved state's would be.
Reading read(std::string_view text);
} // namespace feedback::settings::preset_file
