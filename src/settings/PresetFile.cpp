/*
 * Writes preset values as key = value text and reads such text back, accepting all of it or none.
 * Reading goes in stages: linesOf() cuts the text into views and holds back its first syntax
 * problem, read() settles whose file it is and which format it has, and only then are the lines
 * matched to kParameters and parsed by readValue(). That order decides which message the player
 * sees. The result's values are set in the last step alone, and every refusal goes through one
 * lambda that empties what was gathered.
 */
#include "settings/PresetFile.h"

#include "settings/Identity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace feedback::settings::preset_file
{
namespace
{
constexpr std::string_view kEnd = "end";
// The carriage return counts as a blank so that files with CRLF line ends read the same.
constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    // Folds ASCII letters only, whatever the locale. The sizes are compared first because
    // std::equal reads as many characters from b as a has.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The shortest text that reads back as the same float.
std::string formatted(float value)
{
    std::array<char, 32> text{};
    // to_chars ignores the locale, so the decimal separator is always a point; it writes no
    // terminator, hence the end pointer below.
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), result.ptr};
}

std::string valueText(const ParameterDescriptor& d, float value)
{
    switch (d.kind)
    {
    case ParameterKind::Choice:
        // The clamp keeps the index inside the name table for a value past either end; 2.0 picks
        // the third name, Octave.
        return d.choices[std::clamp(static_cast<int>(value), 0, d.numChoices - 1)];
    case ParameterKind::Switch:
        return value >= 0.5f ? "on" : "off";
    case ParameterKind::Float:
        break;
    }
    const std::string unit = d.label;
    return formatted(value) + (unit.empty() ? "" : " " + unit);
}

std::string header()
{
    return std::string("# ") + identity::kProductName + " preset";
}

// The views point into the text given to read(), which must outlive them.
struct Line
{
    int number;
    std::string_view key;
    std::string_view value;
};

// The problem with one parameter's text, or empty; the value lands in `out`.
std::string readValue(const ParameterDescriptor& d, std::string_view text, float& out,
                      bool& clamped)
{
    const std::string id = d.id;
    if (d.kind == ParameterKind::Choice)
    {
        for (int i = 0; i < d.numChoices; ++i)
            if (equalIgnoringCase(text, d.choices[i]))
            {
                out = static_cast<float>(i);
                return {};
            }
        std::string names;
        for (int i = 0; i < d.numChoices; ++i)
            names += (i == 0 ? "" : ", ") + std::string(d.choices[i]);
        return id + " is not one of " + names;
    }
    if (d.kind == ParameterKind::Switch)
    {
        if (equalIgnoringCase(text, "on") || equalIgnoringCase(text, "off"))
        {
            out = equalIgnoringCase(text, "on") ? 1.0f : 0.0f;
            return {};
        }
        return id + " is neither on nor off";
    }

    // The unit is optional and its case and spacing are free: "-40 dB", "-40db" and "-40" all
    // leave "-40". A text that is only the unit is kept and then fails as a number.
    const std::string_view unit = d.label;
    if (!unit.empty() && text.size() > unit.size() &&
        equalIgnoringCase(text.substr(text.size() - unit.size()), unit))
        text = trimmed(text.substr(0, text.size() - unit.size()));
    double number = 0.0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error == std::errc::result_out_of_range)
        return id + " is too large a number";
    // Parsing must use up the whole text, so "1.5x" is refused rather than read as 1.5.
    if (error != std::errc{} || stop != end)
        return id + " is not a number";
    // from_chars accepts "inf" and "nan", so they are turned away here; clamping would make
    // infinity the range's end and leave NaN as it is.
    if (!std::isfinite(number))
        return id + " is not a finite number";
    const double within =
        std::clamp(number, static_cast<double>(d.start), static_cast<double>(d.end));
    // In single precision, as the parameter holds it, so "0.05" is the start of 0.05..8.
    clamped = within < number || within > number;
    out = static_cast<float>(within);
    return {};
}

// Splits the text into its key = value lines; the first problem, if any, lands in `problem`.
std::vector<Line> linesOf(std::string_view text, std::string& problem, bool& ended)
{
    std::vector<Line> lines;
    int number = 0;
    ended = false;
    const auto note = [&problem](std::string why)
    {
        // A later problem does not replace an earlier one, so the message names the first faulty
        // line.
        if (problem.empty())
            problem = std::move(why);
    };
    while (!text.empty())
    {
        const auto newline = text.find('\n');
        const auto raw = trimmed(text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // Blank and comment lines are counted too, so the number matches what a text editor shows.
        ++number;
        if (raw.empty() || raw.front() == '#')
            continue;
        if (ended)
            note("there is more after its end (line " + std::to_string(number) + ")");
        else if (raw == kEnd)
            ended = true;
        else if (const auto equals = raw.find('='); equals == std::string_view::npos)
            note("line " + std::to_string(number) + " is not a setting");
        else
            lines.push_back(
                {number, trimmed(raw.substr(0, equals)), trimmed(raw.substr(equals + 1))});
    }
    return lines;
}

// Returns the first line with the key, which read() relies on to spot a repeat. The pointer is
// into the vector, which must not change while it is in use.
const Line* find(const std::vector<Line>& lines, std::string_view key)
{
    const auto at =
        std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.key == key; });
    return at == lines.end() ? nullptr : &*at;
}
} // namespace

std::string write(const ParameterValues& values)
{
    std::string text = header() + "\n";
    text += "format = " + std::to_string(kFormat) + "\n";
    text += std::string("vendor = ") + identity::kVendor + "\n";
    text += std::string("plugin = ") + identity::kProductName + "\n";
    for (const auto& d : kParameters)
        text += std::string(d.id) + " = " + valueText(d, values[indexOf(d.parameter)]) + "\n";
    return text + std::string(kEnd) + "\n";
}

Reading read(std::string_view text)
{
    Reading reading;
    const auto refuse = [&reading](std::string why)
    {
        reading.values.reset();
        reading.clamped.clear();
        reading.problem = std::move(why);
        return reading;
    };
    if (text.size() > kMaximumBytes)
        return refuse("it is too large to be a preset");
    if (text.find('\0') != std::string_view::npos)
        return refuse("it is not an Ondrel preset");

    std::string problem;
    bool ended = false;
    // A syntax problem waits until ownership and version are checked, so a newer format with
    // unfamiliar lines is reported as newer, not as malformed.
    const auto lines = linesOf(text, problem, ended);
    const auto* format = find(lines, "format");
    const auto* vendor = find(lines, "vendor");
    const auto* plugin = find(lines, "plugin");
    const std::string incomplete = "it is incomplete (it stops before its end)";
    // A cut-off preset still begins as one, whatever its last line was cut to.
    if (!ended && text.rfind(header(), 0) == 0)
        return refuse(incomplete);
    if (format == nullptr || vendor == nullptr || plugin == nullptr)
        return refuse("it is not an Ondrel preset");
    if (vendor->value != identity::kVendor || plugin->value != identity::kProductName)
        return refuse("it is not an Ondrel preset (it is for " + std::string(vendor->value) + " " +
                      std::string(plugin->value) + ")");
    int version = 0;
    const auto* end = format->value.data() + format->value.size();
    // The whole value must be an integer of at least 1: "1.0" leaves ".0" unread and is refused.
    if (const auto [stop, error] = std::from_chars(format->value.data(), end, version);
        error != std::errc{} || stop != end || version < 1)
        return refuse("its format version is unreadable");
    if (version > kFormat)
        return refuse("it was saved by a newer Ondrel (preset format " + std::to_string(version) +
                      "; this one reads format " + std::to_string(kFormat) + ")");
    // Catches a text without its usual header line; the earlier check covers only those that begin
    // with it.
    if (!ended)
        return refuse(incomplete);
    if (!problem.empty())
        return refuse(problem);

    ParameterValues values{};
    std::array<bool, kNumParameters> seen{};
    for (const auto& line : lines)
    {
        if (line.key == "format" || line.key == "vendor" || line.key == "plugin")
        {
            // Compares addresses: the first "format" line finds itself, a second one finds the
            // first and is refused.
            if (find(lines, line.key) != &line)
                return refuse(std::string(line.key) + " is given twice");
            continue;
        }
        const auto* d = findParameter(line.key);
        if (d == nullptr)
            return refuse("line " + std::to_string(line.number) + " sets '" +
                          std::string(line.key) + "', which Ondrel does not have");
        // Values go in by table position, so the file's lines may come in any order.
        const auto index = indexOf(d->parameter);
        if (seen[index])
            return refuse(std::string(d->id) + " is given twice");
        seen[index] = true;
        bool clamped = false;
        if (auto why = readValue(*d, line.value, values[index], clamped); !why.empty())
            return refuse(why + " (line " + std::to_string(line.number) + ")");
        if (clamped)
            reading.clamped.emplace_back(d->id);
    }
    // Defaults are not filled in: a row added to kParameters makes every file without that ID
    // refused here.
    for (const auto& d : kParameters)
        if (!seen[indexOf(d.parameter)])
            return refuse(std::string("it has no value for ") + d.id);
    reading.values = values;
    return reading;
}
} // namespace feedback::settings::preset_file
