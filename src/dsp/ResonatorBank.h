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

    // A copy of partial i's filter as it stands.
    Resonator getResonator(std::size_t i) const noexcept;
    float getGain(std::size_t i) const noexcept { return gains[i]; }
    std::int32_t getOctaveShift(std::size_t i) const noexcept { return octaveShifts[i]; }
    float getPower(std::size_t i) const noexcept { return power[i]; }
    float getShare(std::size_t i) const noexcept { return shares[i]; }
    float getModulation(std::size_t i) const noexcept { return modulation[i]; }
    float getWander() const noexcept { return wander; }

private:
    // The four filters side by side, one array per coefficient and state, so that each
    // step of the filter runs on all partials in one vector instruction.
    using Lanes = std::array<float, kNumPartials>;
    // Until the first tuning, each partial is a filter as a lone Resonator starts.
    alignas(16) Lanes g{0.1f, 0.1f, 0.1f, 0.1f};
    alignas(16) Lanes k{1.0f, 1.0f, 1.0f, 1.0f};
    alignas(16) Lanes targetG{0.1f, 0.1f, 0.1f, 0.1f};
    alignas(16) Lanes targetK{1.0f, 1.0f, 1.0f, 1.0f};
    alignas(16) Lanes coeffSmoothing{1.0f, 1.0f, 1.0f, 1.0f};
    alignas(16) Lanes state1{};
    alignas(16) Lanes state2{};
    std::array<bool, kNumPartials> primed{};
    alignas(16) Lanes gains{};
    std::array<std::int32_t, kNumPartials> octaveShifts{};
    alignas(16) Lanes power{};
    Lanes modulation{};
    float powerSmoothing = 0.01f;
    alignas(16) Lanes shares{};
    float shareSmoothing = 0.0f;
    bool natural = false;
    float wander = 0.0f;
    MinimalStandardRandom rng{kSeed};
    double sampleRate = 0.0;

    static constexpr std::int32_t kSeed = 506952122;
};

// Inline: it runs once per sample inside the voice's feedback loop. Each loop over the
// partials is one vector operation; the two sums run in partial order, as four separate
// filters would add them.
inline float ResonatorBank::processSample(float x) noexcept
{
    alignas(16) Lanes outputs{};
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        outputs[i] = Resonator::step(x, g[i], k[i], targetG[i], targetK[i], coeffSmoothing[i],
                                     state1[i], state2[i]);
        power[i] += (outputs[i] * outputs[i] - power[i]) * powerSmoothing;
    }
    float total = 0.0f;
    for (std::size_t i = 0; i < kNumPartials; ++i)
        total += power[i];
    total += 1e-9f; // keeps the shares defined in silence

    alignas(16) Lanes weighted{};
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        shares[i] += (power[i] / total - shares[i]) * shareSmoothing;
        // In Natural mode the partial carrying most of the energy is favoured by up to 15%.
        const float emphasis = natural ? 0.85f + 0.15f * shares[i] : 1.0f;
        weighted[i] = outputs[i] * gains[i] * emphasis;
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < kNumPartials; ++i)
        sum += weighted[i];
    return sum;
}
} // namespace feedback::dsp
