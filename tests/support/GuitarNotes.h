#pragma once

#include "support/Fft.h"
#include "support/GuitarScore.h"
#include "support/TestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace feedback::test
{
inline int64_t sampleAt(double seconds, double rate)
{
    return static_cast<int64_t>(std::llround(seconds * rate));
}

// The part of a held note whose pitch is judged: from 100 ms after its onset until its
// envelope (the processor's EnvelopeFollower output, one value per sample) has fallen
// 30 dB below its peak, or the note ends.
inline std::pair<int64_t, int64_t> ringingWindow(const std::vector<float>& envelope, double rate,
                                                 const ScoreNote& note)
{
    const int64_t onset = sampleAt(note.onsetSeconds, rate);
    const int64_t release =
        std::min(sampleAt(note.releaseSeconds, rate), static_cast<int64_t>(envelope.size()));
    int64_t peakAt = onset;
    for (int64_t i = onset; i < release; ++i)
        if (envelope[static_cast<size_t>(i)] > envelope[static_cast<size_t>(peakAt)])
            peakAt = i;
    const float floor = envelope[static_cast<size_t>(peakAt)] * std::pow(10.0f, -30.0f / 20.0f);
    int64_t end = peakAt;
    while (end < release && envelope[static_cast<size_t>(end)] >= floor)
        ++end;
    return {onset + sampleAt(0.1, rate), end};
}

// The lowest octave multiple of the note (0 = the note itself), up to 1400 Hz, whose power
// over the first second of the ringing window is at least 5 % of the strongest such
// multiple: the octave the pitch tracker's lift aims for, measured in double precision on
// the recording itself.
inline int supportedOctave(const std::vector<float>& mono, const std::vector<float>& envelope,
                           double rate, const ScoreNote& note)
{
    const auto [from, to] = ringingWindow(envelope, rate, note);
    const int64_t length = std::min(to - from, sampleAt(1.0, rate));
    if (length <= 0)
        return 0;
    std::vector<double> power;
    for (double f = note.frequency; f <= 1400.0 && power.size() < 4; f *= 2.0)
        power.push_back(hannPowerAt(mono.data() + from, static_cast<size_t>(length), f, rate));
    const double strongest = *std::max_element(power.begin(), power.end());
    for (size_t k = 0; k < power.size(); ++k)
        if (power[k] >= 0.05 * strongest)
            return static_cast<int>(k);
    return 0;
}
} // namespace feedback::test
