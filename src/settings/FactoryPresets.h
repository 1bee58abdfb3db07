#pragma once

#include "settings/ParameterTable.h"

#include <array>

namespace feedback::settings
{
// One factory program: a plain value for every parameter, in kParameters' order and units
// (a choice's index for a choice).
struct Preset
{
    const char* name;
    ParameterValues values;

    constexpr float operator[](Parameter parameter) const { return values[indexOf(parameter)]; }
};

extern const std::array<Preset, 5> kPresets;
} // namespace feedback::settings
