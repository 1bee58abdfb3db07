/*
 * Turns the argument list into render options, a help request or an error message.
 * parseCommandLine walks the arguments once from left to right, passing value options to
 * applyOption and --at to applyTimedSetting. Both write straight into the options being built and
 * return a message that is empty on success, and the first message ends the walk. Settings are
 * only split into id and value here; whether an id exists is checked later, when they are applied.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace feedback::render
{
namespace
{
// Starts from a fresh result, so options read before the error are dropped.
ParsedCommandLine failure(std::string message)
{
    ParsedCommandLine parsed;
    parsed.kind = ParsedCommandLine::Kind::Error;
    parsed.error = std::move(message);
    return parsed;
}

// Leaves out untouched unless the whole text is a number from min to max. "256k" fails because
// strtol stops at the k, while leading blanks and a plus sign pass.
bool parseWholeNumber(const std::string& text, long min, long max, int& out)
{
    if (text.empty())
        return false;
    // strtol reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < min || value > max)
        return false;
    out = static_cast<int>(value);
    return true;
}

// "1600x900" splits at index 4 into "1600" and "900". With "1600x900x2" the second part is
// "900x2", which parseWholeNumber rejects. width may already be set when height fails, so callers
// must drop both.
bool parsePlotSize(const std::string& text, int& width, int& height)
{
    const auto x = text.find_first_of("xX");
    if (x == std::string::npos)
        return false;
    return parseWholeNumber(text.substr(0, x), kMinPlotSide, kMaxPlotSide, width) &&
           parseWholeNumber(text.substr(x + 1), kMinPlotSide, kMaxPlotSide, height);
}

// "--at SECONDS ID=VALUE": a time of the input and a setting as --set takes it.
std::string applyTimedSetting(const std::string& time, const std::string& setting,
                              RenderOptions& options)
{
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(time.c_str(), &end);
    // The first '=' splits the setting, so "a=b=c" gives the id "a" and the value "b=c". strtod
    // accepts "inf" and "nan" without an error, hence the isfinite test below.
    const auto equals = setting.find('=');
    if (time.empty() || errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(seconds) ||
        seconds < 0.0 || equals == std::string::npos || equals == 0 || equals + 1 == setting.size())
        return "--at expects SECONDS ID=VALUE with a time of 0 or more, got '" + time + " " +
               setting + "'";
    options.timedSettings.push_back(
        {seconds, setting.substr(0, equals), setting.substr(equals + 1)});
    return {};
}

// Must list the same names as applyOption handles: a name found only here would be accepted and do
// nothing.
bool takesValue(const std::string& option)
{
    return option == "--preset" || option == "--set" || option == "--block" ||
           option == "--timeline" || option == "--plot" || option == "--plot-size";
}

// Applies one option with its value; returns an error message or an empty string.
std::string applyOption(const std::string& option, const std::string& value, RenderOptions& options)
{
    if (option == "--preset")
    {
        if (value.empty())
            return "--preset needs a name, an index or a file";
        options.preset = value;
    }
    else if (option == "--set")
    {
        const auto equals = value.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == value.size())
            return "--set expects ID=VALUE, got '" + value + "'";
        // The order of the command line is kept, and repeated ids stay as separate entries.
        options.settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    }
    else if (option == "--block")
    {
        if (!parseWholeNumber(value, kMinBlockSize, kMaxBlockSize, options.blockSize))
            return "--block must be a whole number from " + std::to_string(kMinBlockSize) + " to " +
                   std::to_string(kMaxBlockSize) + ", got '" + value + "'";
    }
    else if (option == "--timeline" || option == "--plot")
    {
        if (value.empty())
            return option + " needs a file name";
        (option == "--timeline" ? options.timelinePath : options.plotPath) = value;
    }
    else if (option == "--plot-size")
    {
        if (!parsePlotSize(value, options.plotWidth, options.plotHeight))
            return "--plot-size must be WIDTHxHEIGHT, each from " + std::to_string(kMinPlotSide) +
                   " to " + std::to_string(kMaxPlotSide) + ", got '" + value + "'";
    }
    return {};
}
} // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    RenderOptions& options = parsed.options;
    std::vector<std::string> positional;
    bool optionsEnded = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& argument = arguments[i];
        // A lone "-" counts as a file name. After "--" everything does, which allows names that
        // begin with a dash.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-')
        {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }
        // Help wins over missing file names and anything later on the line, but an earlier error
        // has already returned.
        if (argument == "--help" || argument == "-h")
        {
            parsed.kind = ParsedCommandLine::Kind::Help;
            return parsed;
        }
        if (argument == "--stereo")
        {
            options.stereo = true;
            continue;
        }
        if (argument == "--at")
        {
            if (i + 2 >= arguments.size())
                return failure("--at needs a time and a setting: --at SECONDS ID=VALUE");
            if (auto error = applyTimedSetting(arguments[i + 1], arguments[i + 2], options);
                !error.empty())
                return failure(std::move(error));
            i += 2;
            continue;
        }

        // Both "--block 256" and "--block=256".
        const auto equals = argument.find('=');
        // Without an '=' equals is npos, and substr then yields the whole argument.
        const std::string option = argument.substr(0, equals);
        if (!takesValue(option))
            return failure("unknown option '" + option + "'");
        // "--block=" gives an empty value and leaves the next argument alone. "--block" takes the
        // next argument whatever it looks like, even another option.
        std::string value;
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else
            return failure(option + " needs a value");

        if (auto error = applyOption(option, value, options); !error.empty())
            return failure(std::move(error));
    }

    if (positional.size() != 2)
        return failure(positional.size() < 2 ? "expected an input and an output WAV file"
                                             : "unexpected argument '" + positional[2] + "'");
    options.inputPath = positional[0];
    options.outputPath = positional[1];
    parsed.kind = ParsedCommandLine::Kind::Render;
    return parsed;
}
} // namespace feedback::render
