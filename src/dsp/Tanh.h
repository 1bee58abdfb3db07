#pragma once

// Single-precision tanh written out inline. The feedback loop takes one per sample, and a
// call into the C library there costs more than the function itself: every vector register
// is caller-saved, so the loop's whole state goes to memory and back around it. This is the
// long-standing single-precision algorithm of the freely distributable math library (the
// one glibc's tanhf has long used), so on such a C library the loop renders exactly as it
// did with the library call, and elsewhere it renders the same as on Linux.
//
// Derived from fdlibm's s_tanhf.c and s_expm1f.c:
// Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
// Developed at SunPro, a Sun Microsystems, Inc. business.
// Permission to use, copy, modify, and distribute this software is freely granted, provided
// that this notice is preserved.

#include "dsp/FloatBits.h"

#include <cmath>
#include <cstdint>

namespace feedback::dsp
{
namespace tanhDetail
{
// exp(x) - 1 for the arguments tanh gives it: 2^-55 < |x| < 44, negative only above -2.
inline float expm1(float x) noexcept
{
    constexpr float kLn2Hi = 6.9313812256e-01f;
    constexpr float kLn2Lo = 9.0580006145e-06f;
    constexpr float kInvLn2 = 1.4426950216e+00f;
    // Scaled coefficients of the rational approximation on [-ln2/2, ln2/2].
    constexpr float kQ1 = -3.3333335072e-02f;
    constexpr float kQ2 = 1.5873016091e-03f;
    constexpr float kQ3 = -7.9365076090e-05f;
    constexpr float kQ4 = 4.0082177293e-06f;
    constexpr float kQ5 = -2.0109921195e-07f;

    const std::uint32_t magnitude = bitsOf(x) & 0x7fffffffu;
    const bool negative = x < 0.0f;

    // Reduce x to r in [-ln2/2, ln2/2] with x = k ln2 + r, r carried as x - c.
    float c = 0.0f;
    std::int32_t k = 0;
    if (magnitude > 0x3eb17218u) // |x| > ln2/2
    {
        float hi = 0.0f;
        float lo = 0.0f;
        if (magnitude < 0x3f851592u) // |x| < 3 ln2/2
        {
            hi = negative ? x + kLn2Hi : x - kLn2Hi;
            lo = negative ? -kLn2Lo : kLn2Lo;
            k = negative ? -1 : 1;
        }
        else
        {
            k = static_cast<std::int32_t>(kInvLn2 * x + (negative ? -0.5f : 0.5f));
            const auto t = static_cast<float>(k);
            hi = x - t * kLn2Hi; // exact: kLn2Hi has its low bits clear
            lo = t * kLn2Lo;
        }
        x = hi - lo;
        c = (hi - x) - lo;
    }
    else if (magnitude < 0x33000000u) // |x| < 2^-25
    {
        return x;
    }

    const float hfx = 0.5f * x;
    const float hxs = x * hfx;
    const float r1 = 1.0f + hxs * (kQ1 + hxs * (kQ2 + hxs * (kQ3 + hxs * (kQ4 + hxs * kQ5))));
    const float t = 3.0f - r1 * hfx;
    float e = hxs * ((r1 - t) / (6.0f - x * t));
    if (k == 0)
        return x - (x * e - hxs);
    e = x * (e - c) - c;
    e -= hxs;
    if (k == -1)
        return 0.5f * (x - e) - 0.5f;
    if (k == 1)
        return x < -0.25f ? -2.0f * (e - (x + 0.5f)) : 1.0f + 2.0f * (x - e);

    // 2^k (1 + r) - 1, with 2^k applied to the exponent bits.
    const auto scale = [k](float y)
    { return fromBits(bitsOf(y) + (static_cast<std::uint32_t>(k) << 23)); };
    if (k <= -2 || k > 56)
        return scale(1.0f - (e - x)) - 1.0f;
    if (k < 23)
        return scale(fromBits(0x3f800000u - (0x1000000u >> k)) - (e - x)); // 1 - 2^-k
    return scale(x - (e + fromBits(static_cast<std::uint32_t>(0x7f - k) << 23)) + 1.0f);
}
} // namespace tanhDetail

inline float tanh(float x) noexcept
{
    const std::uint32_t magnitude = bitsOf(x) & 0x7fffffffu;
    const bool negative = (bitsOf(x) >> 31) != 0;
    if (magnitude >= 0x7f800000u) // +-inf gives +-1, NaN stays NaN
        return negative ? 1.0f / x - 1.0f : 1.0f / x + 1.0f;
    if (magnitude == 0)
        return x;                // keeps the sign of zero
    if (magnitude < 0x24000000u) // |x| < 2^-55
        return x * (1.0f + x);

    float z = 1.0f; // |x| >= 22: 1 to within rounding
    if (magnitude < 0x41b00000u)
    {
        if (magnitude >= 0x3f800000u) // |x| >= 1
            z = 1.0f - 2.0f / (tanhDetail::expm1(2.0f * std::fabs(x)) + 2.0f);
        else
        {
            const float t = tanhDetail::expm1(-2.0f * std::fabs(x));
            z = -t / (t + 2.0f);
        }
    }
    return negative ? -z : z;
}
} // namespace feedback::dsp
