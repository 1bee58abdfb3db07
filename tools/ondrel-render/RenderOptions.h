#pragma once

#include <string>
#include <utility>
#include <vector>

namespace feedback::render
{
// One parameter set from a time of the input on, as a host's automation would set it.
struct TimedSetting
{
    double seconds = 0.0;
    std::string id;
    std::string value;
};

// Everything the command line asks for, still as text where the processor's own
// parameter set decides whether a value is valid.
struct RenderOptions
{
    std::string inputPath;
    std::string outputPath;
    std::string preset;                                        // empty: the parameters' defaults
    std::vector<std::pair<std::string, std::string>> settings; // ID, value, in command-line order
    std::vector<TimedSetting> timedSettings;                   // in command-line order
    int blockSize = 512;
    bool stereo = false;
    std::string timelinePath;
    std::string plotPath;
    int plotWidth = 1600;
    int plotHeight = 900;
};
} // namespace feedback::render
