#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace feedback
{
// Four floats, one per partial of the resonator bank, with element-wise arithmetic: each
// operation runs on all four at once with exactly the arithmetic of a single float, so both
// forms below render the same bits.
#if defined(__GNUC__) && !defined(ONDREL_PORTABLE_LANES)
// One vector register, through the GCC and Clang vector extension.
using Lanes = float __attribute__((vector_size(16)));
#else
// Any other compiler (and builds that ask for it with ONDREL_PORTABLE_LANES): four floats
// with the same operators, which an optimiser may still keep in one register.
struct Lanes
{
    float v[4];

    float& operator[](std::size_t i) noexcept { return v[i]; }
    float operator[](std::size_t i) const noexcept { return v[i]; }

    template <typename Op>
    friend Lanes apply(Lanes a, Lanes b, Op op) noexcept
    {
        return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
    }
    static Lanes broadcast(float x) noexcept { return {{x, x, x, x}}; }

    friend Lanes operator+(Lanes a, Lanes b) noexcept
    {
        return apply(a, b, [](float x, float y) { return x + y; });
    }
    friend Lanes operator-(Lanes a, Lanes b) noexcept
    {
        return apply(a, b, [](float x, float y) { return x - y; });
    }
    friend Lanes operator*(Lanes a, Lanes b) noexcept
    {
        return apply(a, b, [](float x, float y) { return x * y; });
    }
    friend Lanes operator/(Lanes a, Lanes b) noexcept
    {
        return apply(a, b, [](float x, float y) { return x / y; });
    }
    // A float on either side stands for four copies of itself, as in the vector extension.
    friend Lanes operator+(Lanes a, float b) noexcept { return a + broadcast(b); }
    friend Lanes operator+(float a, Lanes b) noexcept { return broadcast(a) + b; }
    friend Lanes operator-(Lanes a, float b) noexcept { return a - broadcast(b); }
    friend Lanes operator-(float a, Lanes b) noexcept { return broadcast(a) - b; }
    friend Lanes operator*(Lanes a, float b) noexcept { return a * broadcast(b); }
    friend Lanes operator*(float a, Lanes b) noexcept { return broadcast(a) * b; }
    friend Lanes operator/(Lanes a, float b) noexcept { return a / broadcast(b); }
    friend Lanes operator/(float a, Lanes b) noexcept { return broadcast(a) / b; }
    Lanes& operator+=(Lanes b) noexcept { return *this = *this + b; }
    Lanes& operator-=(Lanes b) noexcept { return *this = *this - b; }
    Lanes& operator*=(Lanes b) noexcept { return *this = *this * b; }
};
#endif
static_assert(sizeof(Lanes) == 4 * sizeof(float), "one float per lane");

// {x, v[0], v[1], v[2]}: the lanes moved up by one, x entering the first.
inline Lanes shiftedIn(Lanes v, float x) noexcept
{
#if defined(__GNUC__) && !defined(ONDREL_PORTABLE_LANES) && defined(__SSE2__)
    // One shift and one move within the register, where the compiler builds it from four
    // unpacks.
    const __m128i shifted = _mm_slli_si128(_mm_castps_si128(v), 4);
    return _mm_move_ss(_mm_castsi128_ps(shifted), _mm_set_ss(x));
#else
    return {{x, v[0], v[1], v[2]}};
#endif
}
} // namespace feedback
