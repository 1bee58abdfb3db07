#pragma once

#include <cstdint>

namespace feedback
{
// Which partials the resonator bank places on the locked note. The values are the
// choice indices of the harmonic_mode parameter.
enum class HarmonicMode : std::uint8_t
{
    Natural = 0,
    Fundamental = 1,
    Octave = 2,
    UpperHarmonic = 3,
};

// The mode's enumerator name, for logs and test names; hosts show the parameter's own texts.
constexpr const char* modeName(HarmonicMode mode) noexcept
{
    switch (mode)
    {
    case HarmonicMode::Natural:
        return "Natural";
    case HarmonicMode::Fundamental:
        return "Fundamental";
    case HarmonicMode::Octave:
        return "Octave";
    case HarmonicMode::UpperHarmonic:
        return "UpperHarmonic";
    }
    return "";
}
} // namespace feedback
