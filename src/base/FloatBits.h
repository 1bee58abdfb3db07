#pragma once

#include <cstdint>
#include <cstring>

namespace feedback
{
// A float's bit pattern, for exact comparisons (a sign of zero included) and bit-level
// arithmetic; memcpy is the defined way to read it and compiles to a register move.
inline std::uint32_t bitsOf(float x) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline float fromBits(std::uint32_t bits) noexcept
{
    float x = 0.0f;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
} // namespace feedback
