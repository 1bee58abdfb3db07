#pragma once

#include <cstddef>
#include <vector>

namespace feedback::test
{
struct SpectralPeak
{
    double frequency = 0.0; // Hz, interpolated between bins
    double level = 0.0;     // dB relative to the strongest peak
};

// The local maxima of the Hann-windowed magnitude spectrum of x[0..n) between the two
// frequencies, strongest first, with their frequencies refined by a parabola through the
// log magnitudes of the three bins around each maximum (zero-padded to at least four times
// the length, so the refinement error is a small fraction of a cent above 60 Hz).
std::vector<SpectralPeak> spectralPeaks(const float* x, size_t n, double rate,
                                        double lowestFrequency, double highestFrequency);
} // namespace feedback::test
