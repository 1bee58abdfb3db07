#include "dsp/PartialFollower.h"

#include "base/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace feedback::dsp
{
namespace
{
// Each of the two low-passes: 20 ms, narrow enough to keep out the string's neighbouring
// partials (at least a low E's 82 Hz away), wide enough to pass a partial up to half a
// semitone off.
constexpr double kEarTime = 0.02;
// The heard frequencies follow the readings over 300 ms, which averages out what the
// neighbours still leave in.
constexpr double kFollowTime = 0.3;
// Readings after a reset or a move start once the low-passes have settled.
constexpr int kSettlingReads = 10;
// A partial is heard down to about -74 dBFS (the demodulated amplitude is half the partial's).
constexpr float kHeardFloor = 1.0e-4f;
// A partial is heard while it stays within 20 dB (in power) of the loudest it was heard there:
// fainter, what the ear still passes of the neighbouring partials would carry the readings
// off.
constexpr float kFadedBelow = 0.01f;
// The ear hears at least this rate: every partial the bank places lies far below half of it.
constexpr double kHearingRate = 22050.0;
// Moves of less than a cent keep listening where the ear is.
constexpr float kMoveBelow = 5.8e-4f;
// A partial heard stays what the string sounds there until the places move 10 cents from
// where it was first heard: a bend, or a new reading of the note, hears afresh, while the
// detected pitch's smaller wavering keeps what was heard.
constexpr float kHeardUntil = 0.006f;
} // namespace

void PartialFollower::prepare(double newSampleRate)
{
    ear = Ear{};
    stride = std::max(1, static_cast<int>(newSampleRate / kHearingRate));
    countdown = 1;
    hearingRate = newSampleRate / stride;
    followHearings = 0;
    ear.smoothing = static_cast<float>(1.0 - std::exp(-1.0 / (kEarTime * hearingRate)));
    listening.fill(0.0f);
    turn.fill(0.0);
    reset();
}

void PartialFollower::reset() noexcept
{
    restartEar();
    heard.fill(0.0f);
    readings.fill(0);
    heardAt.fill(0.0f);
}

void PartialFollower::restartEar() noexcept
{
    ear.real1 = Lanes{};
    ear.imaginary1 = Lanes{};
    ear.real2 = Lanes{};
    ear.imaginary2 = Lanes{};
    loudest.fill(0.0f);
    lastReal.fill(0.0f);
    lastImaginary.fill(0.0f);
    hearings = 0;
    reads = 0;
}

void PartialFollower::listenAt(const std::array<float, kNumPartials>& frequencies) noexcept
{
    bool moved = false;
    for (std::size_t i = 0; i < kNumPartials; ++i)
        moved = moved || !(std::fabs(frequencies[i] - listening[i]) <= kMoveBelow * listening[i]);
    if (!moved)
        return;
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        if (!(std::fabs(frequencies[i] - heardAt[i]) <= kHeardUntil * heardAt[i]))
        {
            heard[i] = 0.0f;
            readings[i] = 0;
        }
        const double omega = kTwoPi * static_cast<double>(frequencies[i]) / hearingRate;
        ear.stepCosine[i] = static_cast<float>(std::cos(omega));
        ear.stepSine[i] = static_cast<float>(std::sin(omega));
        turn[i] = std::atan2(static_cast<double>(ear.stepSine[i]),
                             static_cast<double>(ear.stepCosine[i]));
        listening[i] = frequencies[i];
    }
    loudest.fill(0.0f);
    reads = 0;
}

void PartialFollower::read() noexcept
{
    if (hearings <= 0)
        return;
    // Input near the ends of the float range overflows the low-passes; they start again from
    // nothing, keeping what was heard, rather than stay non-finite until the next note.
    bool finite = true;
    for (std::size_t i = 0; i < kNumPartials; ++i)
        finite = finite && std::isfinite(ear.real2[i]) && std::isfinite(ear.imaginary2[i]) &&
                 std::isfinite(ear.real1[i]) && std::isfinite(ear.imaginary1[i]);
    if (!finite)
    {
        restartEar();
        return;
    }
    const auto n = static_cast<double>(hearings);
    // Reads come at one interval but for the stride's rounding: the weight is kept for it.
    if (hearings != followHearings)
    {
        followHearings = hearings;
        follow = static_cast<float>(1.0 - std::exp(-n / (kFollowTime * hearingRate)));
    }
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        const float re = ear.real2[i];
        const float im = ear.imaginary2[i];
        const float power = re * re + im * im;
        if (reads >= kSettlingReads)
            loudest[i] = std::max(loudest[i], power);
        const bool loud = power >= kHeardFloor * kHeardFloor && power >= kFadedBelow * loudest[i] &&
                          lastReal[i] * lastReal[i] + lastImaginary[i] * lastImaginary[i] >=
                              kHeardFloor * kHeardFloor;
        if (loud && reads >= kSettlingReads)
        {
            // The ear's output turns at the phasor's rate less the partial's.
            const double across =
                static_cast<double>(im) * lastReal[i] - static_cast<double>(re) * lastImaginary[i];
            const double along =
                static_cast<double>(re) * lastReal[i] + static_cast<double>(im) * lastImaginary[i];
            const double omega = turn[i] - std::atan2(across, along) / n;
            const double partial = omega * hearingRate / kTwoPi;
            // The mean of the readings so far, until there are enough for the average over
            // the follow time. Every reading counts: where another partial beats with the
            // strongest, the readings swing furthest to the side away from it, so leaving out
            // the far ones would draw the mean towards it, or towards where the ear listens.
            if (readings[i]++ == 0)
                heardAt[i] = listening[i];
            const float weight = std::max(follow, 1.0f / static_cast<float>(readings[i]));
            heard[i] += weight * (static_cast<float>(partial) - heard[i]);
        }
        lastReal[i] = re;
        lastImaginary[i] = im;
        // The phasor's rounding would slowly change its length.
        const float length = std::sqrt(ear.cosine[i] * ear.cosine[i] + ear.sine[i] * ear.sine[i]);
        ear.cosine[i] /= length;
        ear.sine[i] /= length;
    }
    hearings = 0;
    ++reads;
}

void PartialFollower::listen(const float* input, int numSamples) noexcept
{
    Ear e = ear;
    int i = countdown - 1;
    for (; i < numSamples; i += stride)
    {
        e.hear(input[i]);
        ++hearings;
    }
    countdown = i - numSamples + 1;
    ear = e;
}
} // namespace feedback::dsp
