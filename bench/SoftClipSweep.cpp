// ondrel-soft-clip-sweep [THREADS]: the loop's soft clip on every one of the 2^32 floats.
// Prints its largest distance from tanh in double precision (absolute, and in units in the
// last place of tanh's float value) and where each occurs, and counts every float that
// breaks one of its promises: odd to the bit, monotonic from one float to the next, within
// +-1, exactly +-1 from the clamp on, and NaN only for a NaN.

#include "base/FloatBits.h"
#include "dsp/SoftClip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using feedback::bitsOf;
using feedback::fromBits;
using feedback::dsp::softClip;

struct Findings
{
    double worstError = 0.0;
    float worstErrorAt = 0.0f;
    double worstUlps = 0.0;
    float worstUlpsAt = 0.0f;
    std::uint64_t notOdd = 0;
    std::uint64_t falls = 0; // a float whose clip lies below the clip of the float before it
    std::uint64_t outOfBounds = 0;
    std::uint64_t notOneFromClamp = 0;
    std::uint64_t wrongNaN = 0;

    void merge(const Findings& o)
    {
        if (o.worstError > worstError)
        {
            worstError = o.worstError;
            worstErrorAt = o.worstErrorAt;
        }
        if (o.worstUlps > worstUlps)
        {
            worstUlps = o.worstUlps;
            worstUlpsAt = o.worstUlpsAt;
        }
        notOdd += o.notOdd;
        falls += o.falls;
        outOfBounds += o.outOfBounds;
        notOneFromClamp += o.notOneFromClamp;
        wrongNaN += o.wrongNaN;
    }
};

std::uint64_t count(bool broken)
{
    return broken ? 1u : 0u;
}

// The non-negative floats with bit patterns [first, last), and their negations. Counting up
// the bit patterns of non-negative floats counts up their values.
Findings sweep(std::uint32_t first, std::uint32_t last)
{
    constexpr float kClamp = 8.0f;
    Findings f;
    float previous = first == 0 ? 0.0f : softClip(fromBits(first - 1));
    for (std::uint32_t bits = first; bits < last; ++bits)
    {
        const float x = fromBits(bits);
        const float y = softClip(x);
        const float negated = softClip(-x);
        if (std::isnan(x))
        {
            f.wrongNaN += count(!std::isnan(y) || !std::isnan(negated));
            continue;
        }
        f.wrongNaN += count(std::isnan(y) || std::isnan(negated));
        f.notOdd += count(bitsOf(negated) != bitsOf(-y));
        f.falls += count(y < previous);
        f.outOfBounds += count(y > 1.0f || y < 0.0f);
        f.notOneFromClamp += count(x >= kClamp && bitsOf(y) != bitsOf(1.0f));
        previous = y;

        const double exact = std::tanh(static_cast<double>(x));
        const double error = std::fabs(static_cast<double>(y) - exact);
        if (error > f.worstError)
        {
            f.worstError = error;
            f.worstErrorAt = x;
        }
        const auto rounded = static_cast<float>(exact);
        const double ulp = static_cast<double>(std::max(std::nextafter(rounded, 2.0f) - rounded,
                                                        std::numeric_limits<float>::denorm_min()));
        if (error / ulp > f.worstUlps)
        {
            f.worstUlps = error / ulp;
            f.worstUlpsAt = x;
        }
    }
    return f;
}
} // namespace

int main(int argc, char** argv)
{
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1]))
                                      : std::max(1u, std::thread::hardware_concurrency() / 2);
    // Every non-negative bit pattern, NaNs included; the negative ones are their negations.
    constexpr std::uint64_t kPatterns = 0x80000000ull;
    std::vector<Findings> parts(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(
            [&parts, t, threads]
            {
                const auto first = static_cast<std::uint32_t>(kPatterns * t / threads);
                const auto last = static_cast<std::uint32_t>(kPatterns * (t + 1) / threads);
                parts[t] = sweep(first, last);
            });
    for (auto& w : workers)
        w.join();
    Findings all;
    for (const auto& p : parts)
        all.merge(p);

    std::printf("soft clip against tanh (double precision) on all 2^32 floats\n");
    std::printf("largest error     %.4g at x = +-%.9g\n", all.worstError,
                static_cast<double>(all.worstErrorAt));
    std::printf("largest in ulps   %.3f ulp of tanh(x) at x = +-%.9g\n", all.worstUlps,
                static_cast<double>(all.worstUlpsAt));
    std::printf("not odd           %llu\n", static_cast<unsigned long long>(all.notOdd));
    std::printf("falls             %llu\n", static_cast<unsigned long long>(all.falls));
    std::printf("outside [-1, 1]   %llu\n", static_cast<unsigned long long>(all.outOfBounds));
    std::printf("not +-1 from +-8  %llu\n", static_cast<unsigned long long>(all.notOneFromClamp));
    std::printf("NaN handling      %llu wrong\n", static_cast<unsigned long long>(all.wrongNaN));
    const bool kept =
        all.notOdd + all.falls + all.outOfBounds + all.notOneFromClamp + all.wrongNaN == 0;
    return kept ? 0 : 1;
}
