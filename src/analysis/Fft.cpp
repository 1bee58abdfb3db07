#include "analysis/Fft.h"

#include "base/Avx2Clones.h"
#include "base/Lanes.h"
#include "base/MathConstants.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

// The passes are built for AVX2 as well as the baseline.
namespace feedback::analysis
{
namespace
{
using Index = std::ptrdiff_t;

// A pass reads one pair of buffers and writes the other.
struct Buffers
{
    const float* __restrict inRe;
    const float* __restrict inIm;
    float* __restrict outRe;
    float* __restrict outIm;
};

// The factors e^(-2 pi i k / kMaxSize) a pass takes, every `step`-th one.
struct Twiddles
{
    const float* re;
    const float* im;
    Index step;
};

// Consecutive floats as one vector: four lanes, or eight where the compiler has the
// vector extension (two four-lane operations each without AVX).
#if defined(__GNUC__) && !defined(ONDREL_PORTABLE_LANES)
using Wide = float __attribute__((vector_size(32)));
#else
using Wide = Lanes;
#endif

// Through references: a wide vector passed by value would take a different calling
// convention with AVX than without.
template <typename Vector>
void load(Vector& v, const float* from) noexcept
{
    std::memcpy(&v, from, sizeof v);
}

template <typename Vector>
void store(float* to, const Vector& v) noexcept
{
    std::memcpy(to, &v, sizeof v);
}

// With n = 4 m points in each of s interleaved sequences (point p of sequence q at q + s p)
// and w = e^(-2 pi i / n), the quarters a, b, c, d (p < m and p + m, p + 2m, p + 3m) give
// the four sequences of m points whose transforms are the bins 4k + r of the n-point one:
// r = 0: (a + c) + (b + d),  r = 1: ((a - c) - i (b - d)) w^p,
// r = 2: ((a + c) - (b + d)) w^2p,  r = 3: ((a - c) + i (b - d)) w^3p,
// stored interleaved at q + s (4 p + r) for the next pass. Here s is a multiple of four, the
// sequences q taken as many at a time as the vector holds, which s must be a multiple of.
template <typename Vector>
ONDREL_AVX2_CLONES void radix4(const Buffers& io, Index s, Index m, const Twiddles& w) noexcept
{
    constexpr auto kWidth = static_cast<Index>(sizeof(Vector) / sizeof(float));
    const Index quarter = s * m;
    for (Index p = 0; p < m; ++p)
    {
        const Index t1 = p * w.step;
        const float w1r = w.re[t1];
        const float w1i = w.im[t1];
        const float w2r = w.re[2 * t1];
        const float w2i = w.im[2 * t1];
        const float w3r = w.re[3 * t1];
        const float w3i = w.im[3 * t1];
        for (Index q = 0; q < s; q += kWidth)
        {
            const Index a = s * p + q;
            const Index y = 4 * s * p + q;
            Vector ar{};
            load(ar, io.inRe + a);
            Vector ai{};
            load(ai, io.inIm + a);
            Vector br{};
            load(br, io.inRe + a + quarter);
            Vector bi{};
            load(bi, io.inIm + a + quarter);
            Vector cr{};
            load(cr, io.inRe + a + 2 * quarter);
            Vector ci{};
            load(ci, io.inIm + a + 2 * quarter);
            Vector dr{};
            load(dr, io.inRe + a + 3 * quarter);
            Vector di{};
            load(di, io.inIm + a + 3 * quarter);
            const Vector acr = ar + cr;
            const Vector aci = ai + ci;
            const Vector bdr = br + dr;
            const Vector bdi = bi + di;
            const Vector xr = ar - cr;
            const Vector xi = ai - ci;
            const Vector yr = br - dr;
            const Vector yi = bi - di;
            store(io.outRe + y, acr + bdr);
            store(io.outIm + y, aci + bdi);
            const Vector r1 = xr + yi; // (a - c) - i (b - d)
            const Vector i1 = xi - yr;
            store(io.outRe + y + s, r1 * w1r - i1 * w1i);
            store(io.outIm + y + s, r1 * w1i + i1 * w1r);
            const Vector r2 = acr - bdr;
            const Vector i2 = aci - bdi;
            store(io.outRe + y + 2 * s, r2 * w2r - i2 * w2i);
            store(io.outIm + y + 2 * s, r2 * w2i + i2 * w2r);
            const Vector r3 = xr - yi; // (a - c) + i (b - d)
            const Vector i3 = xi + yr;
            store(io.outRe + y + 3 * s, r3 * w3r - i3 * w3i);
            store(io.outIm + y + 3 * s, r3 * w3i + i3 * w3r);
        }
    }
}

// The radix-2 split of the same form, halves a and b: r = 0: a + b, r = 1: (a - b) w^p; the
// last pass of an odd power of two, one butterfly per sequence (m = 1, w = 1, s a multiple
// of four).
ONDREL_AVX2_CLONES void radix2Last(const Buffers& io, Index s) noexcept
{
    for (Index q = 0; q < s; q += 4)
    {
        Lanes ar{};
        load(ar, io.inRe + q);
        Lanes ai{};
        load(ai, io.inIm + q);
        Lanes br{};
        load(br, io.inRe + q + s);
        Lanes bi{};
        load(bi, io.inIm + q + s);
        store(io.outRe + q, ar + br);
        store(io.outIm + q, ai + bi);
        store(io.outRe + q + s, ar - br);
        store(io.outIm + q + s, ai - bi);
    }
}

// The first pass of a long transform, s = 1, with its loop over p, whose four outputs of
// each p the compiler packs together.
ONDREL_AVX2_CLONES void radix4First(const Buffers io, Index m, const Twiddles w) noexcept
{
    for (Index p = 0; p < m; ++p)
    {
        const Index t1 = p * w.step;
        const float ar = io.inRe[p];
        const float ai = io.inIm[p];
        const float br = io.inRe[p + m];
        const float bi = io.inIm[p + m];
        const float cr = io.inRe[p + 2 * m];
        const float ci = io.inIm[p + 2 * m];
        const float dr = io.inRe[p + 3 * m];
        const float di = io.inIm[p + 3 * m];
        const float acr = ar + cr;
        const float aci = ai + ci;
        const float bdr = br + dr;
        const float bdi = bi + di;
        const float xr = ar - cr;
        const float xi = ai - ci;
        const float yr = br - dr;
        const float yi = bi - di;
        const float r1 = xr + yi;
        const float i1 = xi - yr;
        const float r2 = acr - bdr;
        const float i2 = aci - bdi;
        const float r3 = xr - yi;
        const float i3 = xi + yr;
        float* outRe = io.outRe + 4 * p;
        float* outIm = io.outIm + 4 * p;
        outRe[0] = acr + bdr;
        outIm[0] = aci + bdi;
        outRe[1] = r1 * w.re[t1] - i1 * w.im[t1];
        outIm[1] = r1 * w.im[t1] + i1 * w.re[t1];
        outRe[2] = r2 * w.re[2 * t1] - i2 * w.im[2 * t1];
        outIm[2] = r2 * w.im[2 * t1] + i2 * w.re[2 * t1];
        outRe[3] = r3 * w.re[3 * t1] - i3 * w.im[3 * t1];
        outIm[3] = r3 * w.im[3 * t1] + i3 * w.re[3 * t1];
    }
}
} // namespace

Fft::Fft() noexcept
{
    for (size_t k = 0; k < twiddleRe.size(); ++k)
    {
        const double angle = -kTwoPi * static_cast<double>(k) / kMaxSize;
        twiddleRe[k] = static_cast<float>(std::cos(angle));
        twiddleIm[k] = static_cast<float>(std::sin(angle));
    }
}

int Fft::passCount(int size) noexcept
{
    int log2 = 0;
    while ((2 << log2) <= size)
        ++log2;
    return (log2 + 1) / 2;
}

void Fft::pass(int size, int pass, const float* inRe, const float* inIm, float* outRe,
               float* outIm) const noexcept
{
    // Every pass but an odd size's last splits by four: s = 4^pass sequences of size / s.
    const Index s = Index{1} << (2 * pass);
    const Index n = size / s;
    const Twiddles w{twiddleRe.data(), twiddleIm.data(), s * (kMaxSize / size)};
    Buffers io{inRe, inIm, nullptr, nullptr};
    io.outRe = outRe;
    io.outIm = outIm;
    if (n == 2)
        radix2Last(io, s);
    else if (s == 1)
        radix4First(io, n / 4, w);
    else if (s % 8 == 0)
        radix4<Wide>(io, s, n / 4, w);
    else
        radix4<Lanes>(io, s, n / 4, w);
}
} // namespace feedback::analysis
