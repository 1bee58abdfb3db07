#include "ParameterSettings.h"

#include "plugin/FactoryPresets.h"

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

bool parseNumber(const std::string& text, double& out)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0)
        return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

std::string formatNumber(float value)
{
    std::ostringstream out;
    out << static_cast<double>(value);
    return out.str();
}

std::string parameterIds(plugin::PluginProcessor& processor)
{
    std::string ids;
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter))
            ids += (ids.empty() ? "" : ", ") + withId->paramID.toStdString();
    return ids;
}

std::string choiceList(const juce::AudioParameterChoice& choice)
{
    std::string list;
    for (int i = 0; i < choice.choices.size(); ++i)
        list += (i == 0 ? "" : ", ") + choice.choices[i].toStdString();
    return list;
}

std::string applyChoice(juce::AudioParameterChoice& choice, const std::string& setting,
                        const std::string& valueText)
{
    const int count = choice.choices.size();
    int index = -1;
    if (double number = 0.0; parseNumber(valueText, number))
    {
        if (std::floor(number) < number || number < 0.0 || number > count - 1)
            return setting + " is out of range (0 to " + std::to_string(count - 1) + ": " +
                   choiceList(choice) + ")";
        index = static_cast<int>(number);
    }
    else
    {
        for (int i = 0; i < count && index < 0; ++i)
            if (simplified(choice.choices[i].toStdString()) == simplified(valueText))
                index = i;
        if (index < 0)
            return setting + " is not one of " + choiceList(choice) + " (or 0 to " +
                   std::to_string(count - 1) + ")";
    }
    choice.setValueNotifyingHost(choice.convertTo0to1(static_cast<float>(index)));
    return {};
}

std::string applyFloat(juce::RangedAudioParameter& parameter, const std::string& setting,
                       std::string valueText)
{
    const std::string unit = parameter.getLabel().toStdString();
    if (!unit.empty() && valueText.size() > unit.size() &&
        simplified(valueText.substr(valueText.size() - unit.size())) == simplified(unit))
        valueText.resize(valueText.size() - unit.size());

    double number = 0.0;
    if (!parseNumber(valueText, number))
        return setting + " is not a number";
    // Compared in single precision, so "0.05" is exactly the start of 0.05..8.
    const auto& range = parameter.getNormalisableRange();
    const auto value = static_cast<float>(number);
    if (!std::isfinite(value) || value < range.start || value > range.end)
        return setting + " is out of range (" + formatNumber(range.start) + " to " +
               formatNumber(range.end) + (unit.empty() ? "" : " " + unit) + ")";
    parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
    return {};
}
} // namespace

std::optional<int> findPreset(const std::string& nameOrIndex)
{
    const int count = static_cast<int>(plugin::kPresets.size());
    if (double number = 0.0; parseNumber(nameOrIndex, number))
    {
        if (!(std::floor(number) < number) && number >= 0.0 && number < count)
            return static_cast<int>(number);
        return std::nullopt;
    }
    for (int i = 0; i < count; ++i)
        if (simplified(plugin::kPresets[static_cast<size_t>(i)].name) == simplified(nameOrIndex))
            return i;
    return std::nullopt;
}

std::string applySetting(plugin::PluginProcessor& processor, const std::string& id,
                         const std::string& valueText)
{
    auto* parameter = processor.apvts.getParameter(id);
    if (parameter == nullptr)
        return "unknown parameter '" + id + "' (parameters: " + parameterIds(processor) + ")";
    const std::string setting = id + "=" + valueText;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
        return applyChoice(*choice, setting, valueText);
    return applyFloat(*parameter, setting, valueText);
}

std::string describePresets()
{
    std::string text;
    for (size_t i = 0; i < plugin::kPresets.size(); ++i)
        text += "  " + std::to_string(i) + "  " + plugin::kPresets[i].name + "\n";
    return text;
}

std::string presetList()
{
    std::string list;
    for (size_t i = 0; i < plugin::kPresets.size(); ++i)
        list += (i == 0 ? "" : ", ") + std::to_string(i) + " " + plugin::kPresets[i].name;
    return list;
}

std::string describeParameters(plugin::PluginProcessor& processor)
{
    std::ostringstream text;
    for (auto* base : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base);
        if (parameter == nullptr)
            continue;
        std::string line = "  " + parameter->paramID.toStdString();
        line.resize(std::max<size_t>(line.size() + 1, 20), ' ');
        const float defaultValue = parameter->convertFrom0to1(parameter->getDefaultValue());
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
        {
            line += "0 to " + std::to_string(choice->choices.size() - 1) + " or " +
                    choiceList(*choice) + "; default " +
                    choice->choices[static_cast<int>(defaultValue)].toStdString();
        }
        else
        {
            const auto& range = parameter->getNormalisableRange();
            const std::string unit = parameter->getLabel().toStdString();
            line += formatNumber(range.start) + " to " + formatNumber(range.end) +
                    (unit.empty() ? "" : " " + unit) + "; default " + formatNumber(defaultValue);
        }
        text << line << "\n";
    }
    return text.str();
}
} // namespace feedback::render
