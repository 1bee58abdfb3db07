/*
 * Turns command-line text into parameter values and lists the presets and parameters for help and
 * error text. A setting is looked up by its ID, handled according to the descriptor's kind,
 * checked against the descriptor's range or choices, and only then stored through setPlain, so a
 * refused setting leaves the values as they were. Problems come back as message strings, with an
 * empty string meaning success. No state is kept between calls: the caller owns the values, and
 * the parameter and preset tables are only read.
 */
#include "ParameterSettings.h"

#include "plugin/ParameterLayout.h"
#include "settings/FactoryPresets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace feedback::render
{
namespace
{
// Lower case without spaces or punctuation, so "Upper Harmonic" matches "upper_harmonic".
std::string simplified(const std::string& text)
{
    std::string out;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) != 0)
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

// Accepts the text only when all of it is one finite number. On failure out is left untouched.
bool parseNumber(const std::string& text, double& out)
{
    // strtod skips leading white space, so " 5" has to be refused here. Empty text would otherwise
    // pass as 0, because its end pointer already stands on the terminator.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0)
        return false;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text left after the number, as in "5x", shows up as end not standing on the terminator. The
    // last test refuses "inf" and "nan", which strtod reads without an error.
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

std::string formatNumber(float value)
{
    // A stream's default six significant digits hide the rounding of a float: 0.05f prints as
    // 0.05, not 0.0500000007.
    std::ostringstream out;
    out << static_cast<double>(value);
    return out.str();
}

std::string parameterIds()
{
    std::string ids;
    for (const auto& descriptor : settings::kParameters)
        ids += (ids.empty() ? "" : ", ") + std::string(descriptor.id);
    return ids;
}

std::string choiceList(const settings::ParameterDescriptor& descriptor)
{
    std::string list;
    for (int i = 0; i < descriptor.numChoices; ++i)
        list += (i == 0 ? "" : ", ") + std::string(descriptor.choices[i]);
    return list;
}

// The value reaches the processor as a host's automation would set it.
void setPlain(settings::ParameterValues& values, const settings::ParameterDescriptor& descriptor,
              float plainValue)
{
    // The slot comes from the descriptor's parameter, not from its position in the table.
    values[settings::indexOf(descriptor.parameter)] =
        plugin::valueAsHostSets(descriptor, plainValue);
}

std::string applyChoice(settings::ParameterValues& values,
                        const settings::ParameterDescriptor& descriptor, const std::string& setting,
                        const std::string& valueText)
{
    const int count = descriptor.numChoices;
    int index = -1;
    // Text that reads as a number counts only as an index and is not tried as a name.
    if (double number = 0.0; parseNumber(valueText, number))
    {
        // Tested before the cast to int, so no fraction is silently dropped. With three choices
        // "2" passes, while "3", "-1" and "1.5" are refused.
        if (std::floor(number) < number || number < 0.0 || number > count - 1)
            return setting + " is out of range (0 to " + std::to_string(count - 1) + ": " +
                   choiceList(descriptor) + ")";
        index = static_cast<int>(number);
    }
    else
    {
        for (int i = 0; i < count && index < 0; ++i)
            if (simplified(descriptor.choices[i]) == simplified(valueText))
                index = i;
        if (index < 0)
            return setting + " is not one of " + choiceList(descriptor) + " (or 0 to " +
                   std::to_string(count - 1) + ")";
    }
    setPlain(values, descriptor, static_cast<float>(index));
    return {};
}

std::string applySwitch(settings::ParameterValues& values,
                        const settings::ParameterDescriptor& descriptor, const std::string& setting,
                        const std::string& valueText)
{
    // The words match in any case, but the digits are compared with the raw text, so "ON" is
    // accepted and "1.0" is not.
    const std::string word = simplified(valueText);
    if (word != "on" && word != "off" && valueText != "1" && valueText != "0")
        return setting + " is not on or off (or 1 or 0)";
    setPlain(values, descriptor, word == "on" || valueText == "1" ? 1.0f : 0.0f);
    return {};
}

std::string applyFloat(settings::ParameterValues& values,
                       const settings::ParameterDescriptor& descriptor, const std::string& setting,
                       std::string valueText)
{
    const std::string unit = descriptor.label;
    // The suffix is cut only if something remains before it. For the unit "dB", "-6db" becomes
    // "-6", while "dB" alone stays whole and fails as a number. The cut is made in this function's
    // own copy, so messages still quote the full text.
    if (!unit.empty() && valueText.size() > unit.size() &&
        simplified(valueText.substr(valueText.size() - unit.size())) == simplified(unit))
        valueText.resize(valueText.size() - unit.size());

    double number = 0.0;
    if (!parseNumber(valueText, number))
        return setting + " is not a number";
    // Compared in single precision, so "0.05" is exactly the start of 0.05..8.
    const auto value = static_cast<float>(number);
    // A double such as 1e39 gets through parseNumber but has no finite float.
    if (!std::isfinite(value) || value < descriptor.start || value > descriptor.end)
        return setting + " is out of range (" + formatNumber(descriptor.start) + " to " +
               formatNumber(descriptor.end) + (unit.empty() ? "" : " " + unit) + ")";
    setPlain(values, descriptor, value);
    return {};
}
} // namespace

std::optional<int> findPreset(const std::string& nameOrIndex)
{
    const int count = static_cast<int>(settings::kPresets.size());
    if (double number = 0.0; parseNumber(nameOrIndex, number))
    {
        // The index must be whole and below count: with four presets "3" is found, "4" and "1.5"
        // are not. A numeric text never falls through to the name search.
        if (!(std::floor(number) < number) && number >= 0.0 && number < count)
            return static_cast<int>(number);
        return std::nullopt;
    }
    // If two names simplify to the same text, the lower index wins.
    for (int i = 0; i < count; ++i)
        if (simplified(settings::kPresets[static_cast<size_t>(i)].name) == simplified(nameOrIndex))
            return i;
    return std::nullopt;
}

std::string applySetting(settings::ParameterValues& values, const std::string& id,
                         const std::string& valueText)
{
    const auto* descriptor = settings::findParameter(id);
    if (descriptor == nullptr)
        return "unknown parameter '" + id + "' (parameters: " + parameterIds() + ")";
    // Quoted at the head of the helpers' messages, so the user sees which setting was refused.
    const std::string setting = id + "=" + valueText;
    if (descriptor->kind == settings::ParameterKind::Choice)
        return applyChoice(values, *descriptor, setting, valueText);
    if (descriptor->kind == settings::ParameterKind::Switch)
        return applySwitch(values, *descriptor, setting, valueText);
    return applyFloat(values, *descriptor, setting, valueText);
}

// The index is not checked here. It must be one that findPreset could return.
settings::ParameterValues presetValues(int index)
{
    return valuesAsHostSets(settings::kPresets[static_cast<size_t>(index)].values);
}

settings::ParameterValues valuesAsHostSets(settings::ParameterValues values)
{
    // Each slot is read and written back on its own, in the by-value copy, so the caller's set is
    // unchanged.
    for (const auto& descriptor : settings::kParameters)
        setPlain(values, descriptor, values[settings::indexOf(descriptor.parameter)]);
    return values;
}

std::string describePresets()
{
    std::string text;
    for (size_t i = 0; i < settings::kPresets.size(); ++i)
        text += "  " + std::to_string(i) + "  " + settings::kPresets[i].name + "\n";
    return text;
}

std::string presetList()
{
    std::string list;
    for (size_t i = 0; i < settings::kPresets.size(); ++i)
        list += (i == 0 ? "" : ", ") + std::to_string(i) + " " + settings::kPresets[i].name;
    return list;
}

std::string describeParameters()
{
    std::ostringstream text;
    for (const auto& d : settings::kParameters)
    {
        std::string line = "  " + std::string(d.id);
        // Pads the ID column to 20 characters but keeps at least one space after a long ID: a
        // 4-letter ID fills 6 and is padded to 20, one of 18 letters fills 20 and grows to 21.
        line.resize(std::max<size_t>(line.size() + 1, 20), ' ');
        if (d.kind == settings::ParameterKind::Choice)
        {
            // A choice's default is stored as a float holding its index, hence the cast before the
            // name is looked up.
            line += "0 to " + std::to_string(d.numChoices - 1) + " or " + choiceList(d) +
                    "; default " + d.choices[static_cast<int>(d.defaultValue)];
        }
        else if (d.kind == settings::ParameterKind::Switch)
        {
            line += std::string("off or on (0 or 1); default ") +
                    (d.defaultValue >= 0.5f ? "on" : "off");
        }
        else
        {
            const std::string unit = d.label;
            line += formatNumber(d.start) + " to " + formatNumber(d.end) +
                    (unit.empty() ? "" : " " + unit) + "; default " + formatNumber(d.defaultValue);
        }
        text << line << "\n";
    }
    return text.str();
}
} // namespace feedback::render
