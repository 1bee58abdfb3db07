#pragma once

#include "analysis/YinDetector.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace feedback::test
{
// A detection's result as the finishing stage gives it.
struct RawDetection
{
    float clarity = 0.0f;
    std::optional<float> pitch;
};

// The finishing stage written out plainly over all 1023 lags of a finished detection: the
// oracle for the lags the detector skips. The lags it computed are taken from the detector
// itself; every other lag is summed here in double precision.
inline RawDetection fullRangeFinalize(const analysis::YinDetector& detector)
{
    const auto& frame = detector.getFrame();
    std::vector<float> diff(1024, 0.0f);
    for (int tau = 1; tau < 1024; ++tau)
    {
        if (tau < detector.getCurveEnd())
        {
            diff[static_cast<size_t>(tau)] = detector.getDifference()[static_cast<size_t>(tau)];
            continue;
        }
        double sum = 0.0;
        for (int j = 0; j < 1024; ++j)
        {
            const double d = static_cast<double>(frame[static_cast<size_t>(j)]) -
                             frame[static_cast<size_t>(j) + static_cast<size_t>(tau)];
            sum += d * d;
        }
        diff[static_cast<size_t>(tau)] = static_cast<float>(sum);
    }
    std::vector<float> d(1024, 1.0f);
    float running = 0.0f;
    for (int tau = 1; tau < 1024; ++tau)
    {
        const auto t = static_cast<size_t>(tau);
        running += diff[t];
        d[t] = running > 1e-20f ? diff[t] * static_cast<float>(tau) / running : 1.0f;
    }
    RawDetection result;
    if (running <= 1e-20f)
        return result;
    const double rate = detector.getAnalysisRate();
    const int minLag = static_cast<int>(rate / 1400.0);
    const int maxLag = std::min(static_cast<int>(rate / 60.0), 1023);
    int best = -1;
    for (int tau = minLag; tau < maxLag && best < 0; ++tau)
    {
        const auto t = static_cast<size_t>(tau);
        if (d[t] < 0.15f && d[t] <= d[t - 1] && d[t] <= d[t + 1])
            best = tau;
    }
    if (best < 0)
        for (int tau = minLag; tau < maxLag; ++tau)
            if (d[static_cast<size_t>(tau)] < 1.0f &&
                (best < 0 || d[static_cast<size_t>(tau)] < d[static_cast<size_t>(best)]))
                best = tau;
    if (best < 0)
        return result;
    const auto b = static_cast<size_t>(best);
    result.clarity = std::clamp(1.0f - d[b], 0.0f, 1.0f);
    if (result.clarity < 0.35f)
        return result;
    const float delta = std::clamp(
        (d[b + 1] - d[b - 1]) / (2.0f * (2.0f * d[b] - d[b - 1] - d[b + 1]) + 1e-9f), -1.0f, 1.0f);
    result.pitch = static_cast<float>(rate / static_cast<double>(static_cast<float>(best) + delta));
    return result;
}
} // namespace feedback::test
