#pragma once

#include <random>

namespace feedback::dsp
{
// One step of the minimal-standard generator (multiplier 48271, modulus 2^31 - 1) mapped to a
// uniform value in (-1, 1): its values 1 .. 2^31 - 2 times 2^-30, less 1. Cheap and fully
// reproducible, which keeps renders identical from run to run.
inline float bipolarDraw(std::minstd_rand& rng) noexcept
{
    return static_cast<float>(rng()) * 0x1p-30f - 1.0f;
}
} // namespace feedback::dsp
