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
} // namespace feedback
