#pragma once

#include <optional>
#include <string>
#include <string_view>

// A player's preset is the file named after it. A name may hold any character a player
// types; the ones a file name cannot hold, or that a file manager would take for something
// else (a leading dot, blanks at either end), are written as %XX, and so is '%' itself, so
// that every name has exactly one file name and reads back from it unchanged.
namespace feedback::settings::preset_file_name
{
inline constexpr std::string_view kExtension = ".ondrelpreset";

// Why a name cannot be a preset's (no name, or one too long for a file name), or empty.
std::string problemWith(std::string_view name);

// The file name for a name that problemWith() accepts.
std::string forName(std::string_view name);

// The name a file name stands for; nothing for a file that is not a preset's.
std::optional<std::string> nameOf(std::string_view fileName);
} // namespace feedback::settings::preset_file_name
