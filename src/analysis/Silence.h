#pragma once

#include "dsp/FloatBits.h"

#include <cstdint>

namespace feedback::analysis
{
// +0.0f only: what every filter state settles at when fed exact zeros. A -0 state is not
// settled, since the next zero sample turns it into +0.
inline bool isPositiveZero(float value) noexcept
{
    return bitsOf(value) == 0;
}

// Bit-for-bit equality: a state that a step leaves with the same bits is settled for good.
inline bool sameBits(float a, float b) noexcept
{
    return bitsOf(a) == bitsOf(b);
}

// Every sample +0.0f: digital silence as hosts deliver it. A loop the compiler vectorises.
inline bool isDigitalSilence(const float* samples, int n) noexcept
{
    std::uint32_t any = 0;
    for (int i = 0; i < n; ++i)
        any |= bitsOf(samples[i]);
    return any == 0;
}
} // namespace feedback::analysis
