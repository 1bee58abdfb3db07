/*
 * Supplies pi and two pi as compile-time constants in double precision.
 */
#pragma once

namespace feedback
{
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;
} // namespace feedback
