#pragma once

#include <cstdint>

namespace feedback::dsp
{
// Minimal-standard linear congruential generator (multiplier 48271, modulus 2^31 - 1),
// stepped with Schrage's method so the product never overflows 32 bits. Cheap and fully
// reproducible, which keeps renders identical from run to run.
class MinimalStandardRandom
{
public:
    explicit constexpr MinimalStandardRandom(std::int32_t seedValue) noexcept
        : state(seedValue)
    {
    }

    void seed(std::int32_t seedValue) noexcept { state = seedValue; }

    // One step; returns the new state, 1 .. 2^31 - 2.
    std::int32_t next() noexcept
    {
        constexpr std::int32_t kMultiplier = 48271;
        constexpr std::int32_t kModulus = 2147483647;
        constexpr std::int32_t kQuotient = 44488; // kModulus / kMultiplier
        constexpr std::int32_t kRemainder = 3399; // kModulus % kMultiplier
        state = kMultiplier * (state % kQuotient) - kRemainder * (state / kQuotient);
        if (state < 0)
            state += kModulus;
        return state;
    }

    // One step mapped to a uniform value in (-1, 1).
    float nextBipolar() noexcept { return static_cast<float>(next()) * 0x1p-30f - 1.0f; }

    std::int32_t getState() const noexcept { return state; }

private:
    std::int32_t state;
};
} // namespace feedback::dsp
