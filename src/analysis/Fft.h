#pragma once

#include <array>
#include <cstddef>

namespace feedback::analysis
{
// The discrete Fourier transform X_k = sum_n x_n e^(-2 pi i k n / N) of N = 2^m complex
// points (N from 4 to kMaxSize) held as split real and imaginary arrays, taken one pass at a
// time so that a caller can spread a transform over several calls. Each pass is one radix-4
// split of the Stockham form (radix 2 for the last pass of an odd m): it reads one pair of
// buffers and writes the other, so no bit-reversed reordering is needed and the result is in
// natural order. The inner loops are long and unit-strided, taken four or eight lanes at a
// time, and each pass is built for AVX2 as well as the baseline.
class Fft
{
public:
    static constexpr int kMaxSize = 2048;

    Fft() noexcept;

    static int passCount(int size) noexcept;
    // Pass `pass` (0 to passCount(size) - 1) of a transform of `size` points (a power of two
    // from 4 to kMaxSize), from the pass's input to its output: the first pass reads the
    // data, each later one the output of the pass before, and the last one's output is the
    // transform.
    void pass(int size, int pass, const float* inRe, const float* inIm, float* outRe,
              float* outIm) const noexcept;
    // e^(-2 pi i k / size) for k < size, the factors the passes use.
    float twiddleReal(int k, int size) const noexcept
    {
        return twiddleRe[static_cast<size_t>(k) * static_cast<size_t>(kMaxSize / size)];
    }
    float twiddleImag(int k, int size) const noexcept
    {
        return twiddleIm[static_cast<size_t>(k) * static_cast<size_t>(kMaxSize / size)];
    }

private:
    // e^(-2 pi i k / kMaxSize) for k < kMaxSize.
    alignas(32) std::array<float, kMaxSize> twiddleRe{};
    alignas(32) std::array<float, kMaxSize> twiddleIm{};
};
} // namespace feedback::analysis
