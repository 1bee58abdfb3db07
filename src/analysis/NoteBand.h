#pragma once

#include <array>
#include <cstddef>

namespace feedback::analysis
{
// The amplitude of one partial of the note: the input demodulated at the partial's frequency
// and low-passed to a few hertz. Broadband hiss reaches so narrow a band some 30 dB weaker
// than the whole input, and a hum's lines, at multiples of the mains frequency, stay outside
// it unless the partial sits on one; so the partial can be followed well under the noise.
class NoteBand
{
public:
    void prepare(double sampleRate) noexcept;
    // Forgets the level, for a new note or a new stretch of noise.
    void reset() noexcept;
    // Takes n samples in, listening at hz (the band follows a bend as hz moves).
    void process(const float* x, int n, float hz) noexcept;
    // The partial's amplitude (linear; 0 after a reset until the band has heard it).
    float getLevel() const noexcept;

private:
    static constexpr int kLanes = 4;

    void setFrequency(float hz) noexcept;
    void endGroup() noexcept;

    double sampleRate = 44100.0;
    float frequency = -1.0f;
    // The oscillator e^(-j w t) at the group's kLanes samples; each group turns it by
    // e^(-j kLanes w). Kept apart, the lanes' products do not wait for one another.
    std::array<float, kLanes> cosines{};
    std::array<float, kLanes> sines{};
    float turnCos = 1.0f;
    float turnSin = 0.0f;
    int lane = 0;
    float sumRe = 0.0f;
    float sumIm = 0.0f;
    // One-pole low-passes in turn, once per group: four of them leave a hum line 18 Hz
    // from the partial some 40 dB down.
    static constexpr std::size_t kPoles = 4;
    float smoothing = 1.0f;
    std::array<float, kPoles> stageRe{};
    std::array<float, kPoles> stageIm{};
};
} // namespace feedback::analysis
