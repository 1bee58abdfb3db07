#pragma once

#include <algorithm>

namespace feedback::dsp
{
// The feedback loop's saturator: a tanh-shaped soft clip, odd, rising monotonically from
// exactly 0 at 0 to exactly +-1 at +-8, and +-1 beyond.
//
// It is the rational function x P(x^2) / Q(x^2), P of degree 4 and Q of degree 3, on the
// input clamped to [-8, 8]. Its coefficients (tools/soft-clip/fit.py) make its largest
// distance from tanh over [0, 8] as small as it can be while it reaches 1 at 8 with zero
// slope, so the clamp joins it to +-1 without a kink. Against tanh in double precision the
// float version is within 3.3e-7 (about 2.8 units in the last place at 1) on every float;
// ondrel-soft-clip-sweep measures that, with the other properties, over all 2^32 of them.
//
// The loop takes one per sample and waits for it: Estrin's scheme evaluates both polynomials
// in a few dependent steps. Double precision keeps the rounded result monotonic and never
// above 1, where single-precision rounding would wobble by a unit in the last place along
// the flat top. An infinity gives +-1, a NaN stays a NaN.
inline double softClip(double x) noexcept;

// ceiling * softClip(x / ceiling), the scales taken into the coefficients, where a constant
// ceiling folds them, so that no product stands between the input and the polynomials. Its
// rounding differs from the scaled form's by a few units in the last place; a ceiling of 1
// gives softClip's own bits.
inline double softClip(double x, double ceiling) noexcept
{
    constexpr double kClamp = 8.0;
    constexpr double kP1 = 0.1268353210177537;
    constexpr double kP2 = 0.0026672153973798618;
    constexpr double kP3 = 6.946122184215853e-06;
    constexpr double kP4 = -5.762229115831667e-09;
    constexpr double kQ1 = 0.46016660561707756;
    constexpr double kQ2 = 0.0227256862861567;
    constexpr double kQ3 = 0.00019301454714039875;

    // The powers of ceiling^2 that the powers of (x / ceiling)^2 divide by.
    const double d = ceiling * ceiling;
    const double d2 = d * d;
    const double d3 = d2 * d;
    const double d4 = d2 * d2;
    // Comparisons with a NaN are false, so it passes through both.
    const double limit = kClamp * ceiling;
    const double c = std::min(std::max(x, -limit), limit);
    const double s = c * c;
    const double s2 = s * s;
    const double p = (1.0 + kP1 / d * s) + s2 * ((kP2 / d2 + kP3 / d3 * s) + kP4 / d4 * s2);
    const double q = (1.0 + kQ1 / d * s) + s2 * (kQ2 / d2 + kQ3 / d3 * s);
    // The division starts as soon as q is known, while p is still being formed.
    return c / q * p;
}

inline double softClip(double x) noexcept
{
    return softClip(x, 1.0);
}

inline float softClip(float x) noexcept
{
    return static_cast<float>(softClip(static_cast<double>(x)));
}
} // namespace feedback::dsp
