#pragma once

#include "analysis/YinDetector.h"

#include <optional>

namespace feedback::test
{
// A detection's result as the finishing stage gives it.
struct RawDetection
{
    float clarity = 0.0f;
    std::optional<float> pitch;
    int curveEnd = 0; // the lags computed, 1 <= tau < curveEnd
};

// The oracle for the lags a detection skips: the same detection run again on the same frame
// by a copy of the detector that computes every one of the 1023 lags.
inline RawDetection fullRangeDetection(const analysis::YinDetector& detector)
{
    analysis::YinDetector full = detector;
    full.setEarlyStop(false);
    full.detect();
    return {full.getClarity(), full.getRawPitch(), full.getCurveEnd()};
}
} // namespace feedback::test
