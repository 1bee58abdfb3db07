#pragma once

#include "base/FloatBits.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace feedback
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

// Every sample +0.0f: digital silence as hosts deliver it. Eight lanes, which the compiler
// keeps in two vector registers: one register would chain every load on the one before.
inline bool isDigitalSilence(const float* samples, int n) noexcept
{
    constexpr int kLanes = 8;
    std::array<std::uint32_t, kLanes> lanes{};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            lanes[static_cast<std::size_t>(k)] |= bitsOf(samples[i + k]);
    std::uint32_t any = 0;
    for (; i < n; ++i)
        any |= bitsOf(samples[i]);
    for (const std::uint32_t lane : lanes)
        any |= lane;
    return any == 0;
}
} // namespace feedback
