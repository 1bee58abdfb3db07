#pragma once

#include "dsp/HarmonicMode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace feedback::settings
{
// Every automatable parameter, named by its position in kParameters: the order the host
// lists them and the order of a preset's values.
enum class Parameter : std::uint8_t
{
    FeedbackAmount,
    Sensitivity,
    Attack,
    Release,
    HarmonicMode,
    Mix,
    OutputGain,
    GateThreshold,
    Stability,
    Growl,
    Wander,
    Hold,
};

constexpr std::size_t indexOf(Parameter parameter) noexcept
{
    return static_cast<std::size_t>(parameter);
}

enum class ParameterKind : std::uint8_t
{
    Float,
    Choice,
    Switch,
};

// One parameter as the host sees it. Values are plain, in the parameter's own unit; a
// choice's values are its indices, a switch's 0 (off) and 1 (on). Value texts are the
// framework's: a float shows as many decimals as its interval has, a choice shows its name,
// a switch "On" or "Off".
struct ParameterDescriptor
{
    Parameter parameter;
    const char* id;  // the host's and the saved state's key: never rename a released one
    int versionHint; // the release that introduced it, as hosts expect
    const char* name;
    ParameterKind kind;
    float start;
    float end;
    float interval;
    float skew; // < 1 spends more of the control's travel on the low end
    float defaultValue;
    const char* label;          // the unit, "" for none
    const char* const* choices; // a choice's names in index order, else nullptr
    int numChoices;
};

inline constexpr std::array<const char*, 4> kHarmonicModeChoices{"Natural", "Fundamental", "Octave",
                                                                 "Upper Harmonic"};
static_assert(kHarmonicModeChoices.size() ==
                  static_cast<std::size_t>(HarmonicMode::UpperHarmonic) + 1,
              "one choice per HarmonicMode, in the enumeration's order");

// Row builders for the table below; a choice's range is its indices.
constexpr ParameterDescriptor floatParameter(Parameter parameter, const char* id, int versionHint,
                                             const char* name, float start, float end,
                                             float interval, float skew, float defaultValue,
                                             const char* label = "")
{
    ParameterDescriptor d{};
    d.parameter = parameter;
    d.id = id;
    d.versionHint = versionHint;
    d.name = name;
    d.kind = ParameterKind::Float;
    d.start = start;
    d.end = end;
    d.interval = interval;
    d.skew = skew;
    d.defaultValue = defaultValue;
    d.label = label;
    d.choices = nullptr;
    d.numChoices = 0;
    return d;
}

template <std::size_t N>
constexpr ParameterDescriptor
choiceParameter(Parameter parameter, const char* id, int versionHint, const char* name,
                const std::array<const char*, N>& choices, int defaultIndex)
{
    ParameterDescriptor d =
        floatParameter(parameter, id, versionHint, name, 0.0f, static_cast<float>(N - 1), 1.0f,
                       1.0f, static_cast<float>(defaultIndex));
    d.kind = ParameterKind::Choice;
    d.choices = choices.data();
    d.numChoices = static_cast<int>(N);
    return d;
}

// A switch: off is 0, on is 1.
constexpr ParameterDescriptor switchParameter(Parameter parameter, const char* id, int versionHint,
                                              const char* name, bool defaultOn)
{
    ParameterDescriptor d = floatParameter(parameter, id, versionHint, name, 0.0f, 1.0f, 1.0f, 1.0f,
                                           defaultOn ? 1.0f : 0.0f);
    d.kind = ParameterKind::Switch;
    return d;
}

// clang-format off
inline constexpr std::array kParameters{
    //             enumerator                  id                version name              start   end     interval skew  default label
    floatParameter(Parameter::FeedbackAmount, "feedback_amount", 1,     "Feedback Amount", 0.0f,   1.0f,   0.01f,   1.0f, 0.5f),
    floatParameter(Parameter::Sensitivity,    "sensitivity",     1,     "Sensitivity",     0.0f,   1.0f,   0.01f,   1.0f, 0.6f),
    floatParameter(Parameter::Attack,         "attack",          1,     "Attack",          0.05f,  8.0f,   0.01f,   0.4f, 1.5f,   "s"),
    floatParameter(Parameter::Release,        "release",         1,     "Release",         0.05f,  6.0f,   0.01f,   0.4f, 1.2f,   "s"),
    choiceParameter(Parameter::HarmonicMode,  "harmonic_mode",   1,     "Harmonic Mode",   kHarmonicModeChoices,          0),
    floatParameter(Parameter::Mix,            "mix",             1,     "Mix",             0.0f,   1.0f,   0.01f,   1.0f, 0.5f),
    floatParameter(Parameter::OutputGain,     "output_gain",     1,     "Output Gain",     -18.0f, 6.0f,   0.1f,    1.0f, 0.0f,   "dB"),
    floatParameter(Parameter::GateThreshold,  "gate_threshold",  1,     "Gate Threshold",  -60.0f, -20.0f, 0.5f,    1.0f, -40.0f, "dB"),
    floatParameter(Parameter::Stability,      "stability",       1,     "Stability",       0.0f,   1.0f,   0.01f,   1.0f, 0.5f),
    floatParameter(Parameter::Growl,          "growl",           1,     "Growl",           0.0f,   1.0f,   0.01f,   1.0f, 0.35f),
    floatParameter(Parameter::Wander,         "wander",          1,     "Wander",          0.0f,   1.0f,   0.01f,   1.0f, 0.35f),
    switchParameter(Parameter::Hold,          "hold",            2,     "Hold",            false),
};
// clang-format on

inline constexpr std::size_t kNumParameters = kParameters.size();

constexpr const ParameterDescriptor& descriptorOf(Parameter parameter) noexcept
{
    return kParameters[indexOf(parameter)];
}

constexpr const char* idOf(Parameter parameter) noexcept
{
    return descriptorOf(parameter).id;
}

// The descriptor with this ID, or nullptr.
constexpr const ParameterDescriptor* findParameter(std::string_view id) noexcept
{
    for (const auto& descriptor : kParameters)
        if (id == descriptor.id)
            return &descriptor;
    return nullptr;
}

namespace detail
{
constexpr bool inEnumerationOrder()
{
    for (std::size_t i = 0; i < kParameters.size(); ++i)
        if (indexOf(kParameters[i].parameter) != i)
            return false;
    return true;
}

constexpr bool idsAreUnique()
{
    for (std::size_t i = 0; i < kParameters.size(); ++i)
        for (std::size_t j = i + 1; j < kParameters.size(); ++j)
            if (std::string_view{kParameters[i].id} == kParameters[j].id)
                return false;
    return true;
}

constexpr bool defaultsLieInTheirRanges()
{
    for (const auto& d : kParameters)
        if (!(d.start < d.end && d.start <= d.defaultValue && d.defaultValue <= d.end))
            return false;
    return true;
}
} // namespace detail

static_assert(detail::inEnumerationOrder(), "kParameters rows follow the Parameter enumeration");
static_assert(detail::idsAreUnique(), "two parameters share an ID");
static_assert(detail::defaultsLieInTheirRanges(), "a default lies outside its range");

// A plain value for every parameter, in kParameters' order and units (a choice's index):
// what a preset holds and what the host's parameters hold at the start of a block.
using ParameterValues = std::array<float, kNumParameters>;

constexpr ParameterValues defaultValues() noexcept
{
    ParameterValues values{};
    for (const auto& descriptor : kParameters)
        values[indexOf(descriptor.parameter)] = descriptor.defaultValue;
    return values;
}

constexpr std::size_t countOfKind(ParameterKind kind) noexcept
{
    std::size_t count = 0;
    for (const auto& descriptor : kParameters)
        count += descriptor.kind == kind ? 1 : 0;
    return count;
}
} // namespace feedback::settings
