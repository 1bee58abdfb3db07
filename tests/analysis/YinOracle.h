#pragma once

#include "analysis/YinDetector.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace feedback::test
{
// YIN's cumulative-mean normalised difference of the detector's frame, from its definition
// in double precision: the difference of every lag summed directly over its 1024 squared
// steps, then normalised by the running mean of the lags up to it (1 at lag 0 and wherever
// the running sum is still nothing).
inline std::vector<double> directNormalizedDifference(const analysis::YinDetector& detector)
{
    using analysis::YinDetector;
    const auto& x = detector.getFrame();
    std::vector<double> d(YinDetector::kLagCount, 1.0);
    double running = 0.0;
    for (int tau = 1; tau < YinDetector::kLagCount; ++tau)
    {
        double sum = 0.0;
        for (int j = 0; j < YinDetector::kSumLength; ++j)
        {
            const double step = static_cast<double>(x[static_cast<size_t>(j)]) -
                                x[static_cast<size_t>(j) + static_cast<size_t>(tau)];
            sum += step * step;
        }
        running += sum;
        d[static_cast<size_t>(tau)] = running > 1e-20 ? sum * tau / running : 1.0;
    }
    return d;
}

// A detection's result as the finishing stage gives it.
struct RawDetection
{
    float clarity = 0.0f;
    std::optional<float> pitch;
};

// The oracle for a detection: YIN from its definition on the same frame, in double
// precision (directNormalizedDifference), the first dip under 0.15 between the detector's
// search bounds (else the deepest under 1), its clarity 1 - d', a pitch only from a clarity
// of 0.35, refined by the parabola through the dip and its neighbours.
inline RawDetection directDetection(const analysis::YinDetector& detector)
{
    const std::vector<double> d = directNormalizedDifference(detector);
    const auto at = [&d](int tau) { return d[static_cast<size_t>(tau)]; };
    int best = -1;
    for (int tau = detector.getMinLag(); tau < detector.getMaxLag() && best < 0; ++tau)
        if (at(tau) < 0.15 && at(tau) <= at(tau - 1) && at(tau) <= at(tau + 1))
            best = tau;
    if (best < 0)
        for (int tau = detector.getMinLag(); tau < detector.getMaxLag(); ++tau)
            if (at(tau) < 1.0 && (best < 0 || at(tau) < at(best)))
                best = tau;
    if (best < 0)
        return {};
    const double clarity = std::clamp(1.0 - at(best), 0.0, 1.0);
    if (clarity < 0.35)
        return {static_cast<float>(clarity), std::nullopt};
    double delta = 0.0;
    if (best >= 2)
    {
        const double a = at(best - 1);
        const double b = at(best);
        const double c = at(best + 1);
        delta = std::clamp((c - a) / (2.0 * (2.0 * b - a - c) + 1e-9), -1.0, 1.0);
    }
    return {static_cast<float>(clarity),
            static_cast<float>(detector.getAnalysisRate() / (best + delta))};
}
} // namespace feedback::test
