/*
 * One template scans for the maximum, eight floats at a time under SSE2 and singly for what is
 * left; both public functions are instances of it, differing only in whether the sign is dropped
 * first.
 */
#include "base/Largest.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace feedback
{
namespace
{
template <bool kMagnitude>
float largest(const float* x, int count) noexcept
{
    float result = 0.0f;
    int i = 0;
#if defined(__SSE2__)
    // Two registers of four; _mm_max_ps(v, lane) takes v only when v > lane. The compiler
    // does not vectorise that select itself.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const auto load = [&magnitude](const float* at)
    {
        const __m128 v = _mm_loadu_ps(at);
        return kMagnitude ? _mm_and_ps(v, magnitude) : v;
    };
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    for (; i + 8 <= count; i += 8)
    {
        // Swapped operands would let a NaN sample replace the running maximum and the next sample
        // replace the NaN, losing the peak so far.
        low = _mm_max_ps(load(x + i), low);
        high = _mm_max_ps(load(x + i + 4), high);
    }
    alignas(16) std::array<float, 8> lanes{};
    _mm_store_ps(lanes.data(), low);
    _mm_store_ps(lanes.data() + 4, high);
    for (const float lane : lanes)
        result = std::max(result, lane);
#endif
    // For count 11 the registers take indices 0 to 7 and this loop 8 to 10; without SSE2 it takes
    // all.
    for (; i < count; ++i)
        result = std::max(result, kMagnitude ? std::fabs(x[i]) : x[i]);
    return result;
}
} // namespace

float largestValue(const float* x, int count) noexcept
{
    return largest<false>(x, count);
}

float largestMagnitude(const float* x, int count) noexcept
{
    return largest<true>(x, count);
}
} // namespace feedback
