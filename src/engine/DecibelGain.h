#pragma once

#include "base/Silence.h"

#include <cmath>

namespace feedback
{
// A level in decibels as a linear gain, worked out again only when the level changes: a
// parameter that sits still costs a comparison per block instead of a powf.
class DecibelGain
{
public:
    float operator()(float decibels) noexcept
    {
        if (!sameBits(decibels, lastDecibels))
        {
            lastDecibels = decibels;
            gain = std::pow(10.0f, 0.05f * decibels);
        }
        return gain;
    }

private:
    // 0 dB is a gain of exactly 1.
    float lastDecibels = 0.0f;
    float gain = 1.0f;
};
} // namespace feedback
