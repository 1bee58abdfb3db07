#pragma once

#include "base/Lanes.h"
#include "dsp/BipolarDraw.h"
#include "dsp/HarmonicMode.h"
#include "dsp/Resonator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>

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
    // The bank sits in a loop that delays its output by one sample and passes it through a DC
    // blocker with this pole. The loop rings where its whole phase shift is zero, which the
    // delay, the blocker and the other partials move away from a resonator's centre, so tune
    // then centres each partial for the loop to ring on its frequency. Alone (the default),
    // each partial is centred on its frequency.
    void placeInLoop(float dcBlockerPole) noexcept;
    void advanceModulation(int numSamples) noexcept;
    // Places the partials of a note of that frequency, moved as a whole by the detune ratio
    // (the voice's wander). Where the string was heard sounding a partial near one's place,
    // the partial sounds the string's.
    void tune(float frequencyHz, HarmonicMode mode, float detune = 1.0f) noexcept;
    // The string's partials heard near the places of the last tuning (Hz, 0 for none), for
    // the tunings that follow.
    void setStringPartials(const std::array<float, kNumPartials>& heard) noexcept
    {
        stringPartials = heard;
    }
    // Where each partial of the last tuning belongs to the note, before the string's own
    // partials, the detune and the wander move it.
    const std::array<float, kNumPartials>& getPlaces() const noexcept { return places; }
    // A new note starts folding afresh instead of keeping the old note's octaves.
    void clearOctaveShifts() noexcept;
    // Forgets which partial carried the energy, for a note of a different pitch.
    void resetTimbre() noexcept;

    static_assert(sizeof(Lanes) == kNumPartials * sizeof(float), "one lane per partial");

    // What one sample of the four filters reads and changes. A run of samples copies it
    // into a local, which the compiler keeps in registers, and stores it back once.
    struct Filters
    {
        // Until the first tuning, each partial is a filter as a lone Resonator starts.
        Lanes g{0.1f, 0.1f, 0.1f, 0.1f};
        Lanes k{1.0f, 1.0f, 1.0f, 1.0f};
        Lanes targetG{0.1f, 0.1f, 0.1f, 0.1f};
        Lanes coeffSmoothing{1.0f, 1.0f, 1.0f, 1.0f};
        Lanes state1{};
        Lanes state2{};
        // Each partial's output in the bank's: k, its gain and Natural mode's emphasis.
        Lanes weights{};
        Lanes power{};
        float powerSmoothing = 0.01f;
        // Samples run since the shares last followed the power.
        int run = 0;

        float processSample(float x) noexcept;
        // The lanes added pairwise.
        static float sum(Lanes v) noexcept;
    };

    // One sample alone, the shares following it at once.
    float processSample(float x) noexcept;
    const Filters& getFilters() const noexcept { return filters; }
    void setFilters(const Filters& changed) noexcept { filters = changed; }
    // The partials' shares of the power follow it over the samples run since the last call,
    // and the emphasis with them. A 120 ms average moves little in the voice's steps of a few
    // milliseconds, so the samples between two steps need not divide by the total power; a
    // bank that did not run keeps its shares.
    void followShares() noexcept;

    // Hands visit(name, partial, value) every float that the samples move on, so that a check
    // can see whether any of it decays into the subnormal range, which costs time unheard.
    template <typename Visit>
    void visitState(Visit&& visit) const;

private:
    void centreForLoop(std::array<Resonator::Targets, kNumPartials>& targets,
                       const std::array<std::size_t, kNumPartials>& group) const noexcept;
    // The filters' weights for the gains and shares as they stand.
    void weigh() noexcept;

    Filters filters;
    Lanes shares{0.25f, 0.25f, 0.25f, 0.25f};
    bool natural = false;
    // The run length (samples) the shares' coefficient was computed for; 0 for none.
    int shareStep = 0;
    float shareSmoothing = 0.0f;
    Lanes gains{};
    std::array<bool, kNumPartials> primed{};
    std::array<std::int32_t, kNumPartials> octaveShifts{};
    std::array<float, kNumPartials> modulation{};
    std::array<float, kNumPartials> stringPartials{};
    std::array<float, kNumPartials> places{};
    // The step length (samples) the modulation coefficients were computed for; 0 for none.
    int modulationStep = 0;
    std::array<float, kNumPartials> modulationCoefficients{};
    float wander = 0.0f;
    float coefficientGlide = 1.0f; // how fast every partial's coefficients follow a tuning
    bool inLoop = false;
    float loopPole = 0.0f;
    std::minstd_rand rng{kSeed};
    double sampleRate = 0.0;

    static constexpr std::int32_t kSeed = 506952122;
};

// Inline: it runs once per sample inside the voice's feedback loop, which waits for its
// output. The bank is linear in its input, so its output is offset + slope * x with both parts
// formed from the filters' state before x arrives: the loop waits for one multiply-add. The
// partials' power is brought up to date after the output is known.
inline float ResonatorBank::Filters::processSample(float x) noexcept
{
    using Response = Resonator::Response<Lanes>;
    const Response r = Resonator::respond(g, k, targetG, coeffSmoothing, state1, state2);
    const float offset = sum(weights * r.offset);
    const float slope = sum(weights * r.slope);
    const float y = offset + slope * x;

    const Lanes bandPass = r.offset + r.slope * x;
    Resonator::advance(bandPass, g, state1, state2);
    const Lanes outputs = k * bandPass;
    power += (outputs * outputs - power) * powerSmoothing;
    ++run;
    return y;
}

template <typename Visit>
void ResonatorBank::visitState(Visit&& visit) const
{
    const Filters& f = filters;
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        visit("partial g", i, f.g[i]);
        visit("partial k", i, f.k[i]);
        visit("partial state1", i, f.state1[i]);
        visit("partial state2", i, f.state2[i]);
        visit("partial gain", i, gains[i]);
        visit("partial power", i, f.power[i]);
        visit("partial share", i, shares[i]);
        visit("partial modulation", i, modulation[i]);
    }
}

inline float ResonatorBank::Filters::sum(Lanes v) noexcept
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}
} // namespace feedback::dsp
