#pragma once

#include "dsp/HarmonicMode.h"
#include "dsp/MinimalStandardRandom.h"
#include "dsp/Resonator.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace feedback::dsp
{
// Four tuned resonators placing the partials of the locked note by harmonic mode. Low
// partials are folded up by octaves into the range where feedback rings, partials that
// land on one frequency share the loudness of the strongest, and a slow random
// modulation (wander) lets each partial drift a little in pitch and gain.
class ResonatorBank
{
public:
    static constexpr std::size_t kNumPartials = 4;

    void prepare(double sampleRate);
    // Back to silence; tuning, wander and the generator stay.
    void reset() noexcept;
    void setWander(float amount) noexcept;
    void advanceModulation(int numSamples) noexcept;
    void tune(float frequencyHz, HarmonicMode mode) noexcept;
    float processSample(float x) noexcept;

    // A new note starts folding afresh instead of keeping the old note's octaves.
    void clearOctaveShifts() noexcept;
    // Forgets which partial carried the energy, for a note of a different pitch.
    void resetTimbre() noexcept;

    const Resonator& getResonator(std::size_t i) const noexcept { return resonators[i]; }
    float getGain(std::size_t i) const noexcept { return gains[i]; }
    std::int32_t getOctaveShift(std::size_t i) const noexcept { return octaveShifts[i]; }
    float getPower(std::size_t i) const noexcept { return power[i]; }
    float getShare(std::size_t i) const noexcept { return shares[i]; }
    float getModulation(std::size_t i) const noexcept { return modulation[i]; }
    float getWander() const noexcept { return wander; }

private:
    std::array<Resonator, kNumPartials> resonators{};
    std::array<float, kNumPartials> gains{};
    std::array<std::int32_t, kNumPartials> octaveShifts{};
    std::array<float, kNumPartials> power{};
    std::array<float, kNumPartials> modulation{};
    float powerSmoothing = 0.01f;
    std::array<float, kNumPartials> shares{};
    float shareSmoothing = 0.0f;
    bool natural = false;
    float wander = 0.0f;
    MinimalStandardRandom rng{kSeed};
    double sampleRate = 0.0;

    static constexpr std::int32_t kSeed = 506952122;
};

// Inline: it runs once per sample inside the voice's feedback loop.
inline float ResonatorBank::processSample(float x) noexcept
{
    std::array<float, kNumPartials> outputs{};
    float total = 0.0f;
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        outputs[i] = resonators[i].processSample(x);
        power[i] += (outputs[i] * outputs[i] - power[i]) * powerSmoothing;
        total += power[i];
    }
    total += 1e-9f; // keeps the shares defined in silence

    float sum = 0.0f;
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        shares[i] += (power[i] / total - shares[i]) * shareSmoothing;
        // In Natural mode the partial carrying most of the energy is favoured by up to 15%.
        const float emphasis = natural ? 0.85f + 0.15f * shares[i] : 1.0f;
        sum += outputs[i] * gains[i] * emphasis;
    }
    return sum;
}
} // namespace feedback::dsp
