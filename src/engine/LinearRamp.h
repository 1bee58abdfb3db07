#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace feedback
{
// A value that moves to each new target along a straight line of a fixed number of samples,
// one step per sample, and lands on the target exactly. A target within a float's rounding
// of the current one (or both equal and non-finite) leaves a running ramp alone, so a
// control that is written again with the value it already has does not restart the line.
class LinearRamp
{
public:
    // The ramp's length, floor(seconds * rate) samples; a length of 0 jumps.
    void prepare(double sampleRate, double seconds) noexcept
    {
        length = static_cast<int>(std::floor(seconds * sampleRate));
        jumpTo(target);
    }

    // Ends any ramp at `value`.
    void jumpTo(float value) noexcept
    {
        current = target = value;
        remaining = 0;
    }

    void setTarget(float value) noexcept
    {
        if (sameTarget(value, target))
            return;
        if (length <= 0)
        {
            jumpTo(value);
            return;
        }
        target = value;
        remaining = length;
        step = (target - current) / static_cast<float>(remaining);
    }

    // The value for the next sample.
    float next() noexcept
    {
        if (remaining <= 0)
            return target;
        --remaining;
        current = remaining > 0 ? current + step : target;
        return current;
    }

    // Moves on as many steps as `samples` calls of next() would.
    void advance(int samples) noexcept
    {
        for (int i = 0; i < samples && remaining > 0; ++i)
            next();
    }

    bool isRamping() const noexcept { return remaining > 0; }
    float getCurrent() const noexcept { return current; }

private:
    // Equal within the smallest normal float or one part in 2^23 of the larger magnitude;
    // non-finite values only when identical.
    static bool sameTarget(float a, float b) noexcept
    {
        if (!(std::isfinite(a) && std::isfinite(b)))
            return !std::isnan(a) && !std::isnan(b) && !(a < b) && !(b < a);
        const float difference = std::fabs(a - b);
        return difference <= FLT_MIN ||
               difference <= FLT_EPSILON * std::max(std::fabs(a), std::fabs(b));
    }

    int length = 0;
    int remaining = 0;
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
};
} // namespace feedback
