#pragma once

#include <array>
#include <cstdint>

namespace feedback::plugin
{
// One factory program: plain parameter values in the parameters' own units.
struct Preset
{
    const char* name;
    float feedbackAmount;
    float sensitivity;
    float attack;
    float release;
    std::int32_t harmonicMode;
    float mix;
    float outputGain;
    float gateThreshold;
    float stability;
    float growl;
    float wander;
};

extern const std::array<Preset, 5> kPresets;
} // namespace feedback::plugin
