#pragma once

#include "base/Lanes.h"

#include <array>
#include <cstddef>

namespace feedback::dsp
{
// Hears the string's own partials near the frequencies the resonator bank sounds. For each,
// the input is turned by that frequency (complex demodulation) and low-passed twice, which
// leaves the string's partial there turning slowly at its distance from the frequency; read
// every few milliseconds, the turn gives the partial's true frequency. A string is slightly
// inharmonic and a pitch detector reads it a little off, so the partial real feedback sounds,
// driven by the string, is this one rather than a multiple of the detected pitch.
class PartialFollower
{
public:
    static constexpr std::size_t kNumPartials = 4;

    void prepare(double sampleRate);
    // Forgets what was heard, for a new note.
    void reset() noexcept;
    // Listens near these frequencies (Hz) from now on; a move of less than a cent keeps the
    // old ones, which serve as well.
    void listenAt(const std::array<float, kNumPartials>& frequencies) noexcept;
    // Takes in what the ear heard since the last read.
    void read() noexcept;
    // The string's partial heard near each frequency listened at, in Hz; 0 where none is.
    const std::array<float, kNumPartials>& getHeard() const noexcept { return heard; }

    // Hears a run of input samples: every stride-th, carrying the count across runs.
    void listen(const float* input, int numSamples) noexcept;

    // Hands visit(name, partial, value) every float that the heard samples move on.
    template <typename Visit>
    void visitState(Visit&& visit) const;

private:
    // Empties the low-passes and the reads since, keeping what was heard.
    void restartEar() noexcept;

    // What one heard sample changes. A run copies it into a local, which the compiler keeps
    // in registers, and stores it back once.
    struct Ear
    {
        Lanes cosine{1.0f, 1.0f, 1.0f, 1.0f};
        Lanes sine{};
        Lanes stepCosine{1.0f, 1.0f, 1.0f, 1.0f};
        Lanes stepSine{};
        Lanes real1{};
        Lanes imaginary1{};
        Lanes real2{};
        Lanes imaginary2{};
        float smoothing = 0.0f;

        void hear(float x) noexcept;
    };

    Ear ear;
    // The ear takes every stride-th sample: the partials it listens to lie far below the rate
    // of that, and the low-passes leave out what folds down from above.
    int stride = 1;
    int countdown = 1; // samples to the next one heard, that one included
    int hearings = 0;  // since the last read
    // The rate of the samples the ear hears.
    double hearingRate = 44100.0;
    std::array<float, kNumPartials> listening{};
    // Radians per sample that each lane's phasor actually turns by, as rounded to floats.
    std::array<double, kNumPartials> turn{};
    std::array<float, kNumPartials> heard{};
    std::array<int, kNumPartials> readings{}; // taken into heard since the last reset
    // Where the places were when each heard partial's first reading was taken.
    std::array<float, kNumPartials> heardAt{};
    // The ear's loudest power at each place since the last reset or move.
    std::array<float, kNumPartials> loudest{};
    std::array<float, kNumPartials> lastReal{};
    std::array<float, kNumPartials> lastImaginary{};
    int reads = 0; // since the last reset or move
    // The heard frequencies' step towards a reading of followHearings samples.
    int followHearings = 0;
    float follow = 0.0f;
};

template <typename Visit>
void PartialFollower::visitState(Visit&& visit) const
{
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        visit("ear cosine", i, ear.cosine[i]);
        visit("ear sine", i, ear.sine[i]);
        visit("ear real1", i, ear.real1[i]);
        visit("ear imaginary1", i, ear.imaginary1[i]);
        visit("ear real2", i, ear.real2[i]);
        visit("ear imaginary2", i, ear.imaginary2[i]);
        visit("heard", i, heard[i]);
    }
}

inline void PartialFollower::Ear::hear(float x) noexcept
{
    const Lanes c = cosine * stepCosine - sine * stepSine;
    sine = cosine * stepSine + sine * stepCosine;
    cosine = c;
    real1 += smoothing * (x * cosine - real1);
    imaginary1 += smoothing * (x * sine - imaginary1);
    real2 += smoothing * (real1 - real2);
    imaginary2 += smoothing * (imaginary1 - imaginary2);
}
} // namespace feedback::dsp
