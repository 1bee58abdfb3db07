#pragma once

#include "RenderOptions.h"

#include <string>
#include <vector>

namespace feedback::render
{
// The outcome of reading the arguments: options to render with, a request for
// help, or a message saying what is wrong.
struct ParsedCommandLine
{
    enum class Kind
    {
        Render,
        Help,
        Error,
    };
    Kind kind = Kind::Error;
    RenderOptions options;
    std::string error;
};

inline constexpr int kMinBlockSize = 1;
inline constexpr int kMaxBlockSize = 65536;
inline constexpr int kMinPlotSide = 200;
inline constexpr int kMaxPlotSide = 8000;

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);
} // namespace feedback::render
