#pragma once

namespace feedback::state
{
// A bloom's intensity rises as its ramp to the power kBloomCurve (the voice's onset fade
// follows the same curve); a bloom resumed from a decaying intensity ratio r restarts its
// ramp at r^kBloomCurveInverse. kBloomCurve is 1 / 0.602 to eight digits: the written
// value stays, as 1.0 / 0.602 differs from it in the eighth digit.
inline constexpr double kBloomCurveInverse = 0.602;
inline constexpr double kBloomCurve = 1.6611296;
static_assert(kBloomCurve * kBloomCurveInverse > 1.0 - 1e-7 &&
              kBloomCurve * kBloomCurveInverse < 1.0 + 1e-7);
} // namespace feedback::state
