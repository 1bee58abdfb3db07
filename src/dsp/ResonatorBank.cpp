#include "dsp/ResonatorBank.h"

#include <algorithm>
#include <cmath>

namespace feedback::dsp
{
namespace
{
constexpr std::array<float, ResonatorBank::kNumPartials> kBaseWeights{1.0f, 0.6f, 0.35f, 0.2f};
constexpr std::array<float, ResonatorBank::kNumPartials> kModulationTimes{0.4f, 0.6f, 0.9f, 1.4f};
constexpr float kQ = 15.0f;
constexpr std::int32_t kMaxOctaveShift = 4;
// Partials are raised until they reach the lower edge and lowered again only when one
// octave down would still reach the upper edge; the gap is the hysteresis.
constexpr float kFoldUpBelow = 250.0f;
constexpr float kFoldDownFrom = 315.0f;
// Time constants of the partial power (60 ms) and share (120 ms) trackers.
constexpr float kPowerRate = 1.0f / 0.06f;
constexpr float kShareRate = 1.0f / 0.12f;
// A partial sounds the string's own within half a semitone of its place: a chord's other
// strings pull the detected pitch up to a third of a semitone off its root, and the note's
// neighbouring partials lie a whole partial away.
constexpr float kHeardWithin = 0.0293f;

// 2^shift for a shift of 0 to kMaxOctaveShift: a product with it is exact.
float octaves(std::int32_t shift) noexcept
{
    return static_cast<float>(1 << shift);
}

std::array<float, ResonatorBank::kNumPartials> ratiosFor(HarmonicMode mode)
{
    switch (mode)
    {
    case HarmonicMode::Fundamental:
        return {1.0f, 1.0f, 1.0f, 1.0f};
    case HarmonicMode::Octave:
        return {2.0f, 2.0f, 4.0f, 4.0f};
    case HarmonicMode::UpperHarmonic:
        return {3.0f, 4.0f, 5.0f, 6.0f};
    case HarmonicMode::Natural:
        break;
    }
    return {1.0f, 2.0f, 3.0f, 4.0f};
}
} // namespace

void ResonatorBank::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto fs = static_cast<float>(sampleRate);
    // A prepared bank starts as a constructed one: its tuning and priming too, so that
    // preparing again renders exactly what a fresh instance does.
    filters = Filters{};
    primed.fill(false);
    filters.powerSmoothing = 1.0f - std::exp(-kPowerRate / fs);
    natural = false;
    gains = Lanes{};
    shareStep = 0;
    coefficientGlide = Resonator::glideSmoothing(sampleRate);
    modulationStep = 0;
    rng.seed(kSeed);
    reset();
}

void ResonatorBank::reset() noexcept
{
    filters.state1 = Lanes{};
    filters.state2 = Lanes{};
    filters.power = Lanes{};
    filters.run = 0;
    shares = Lanes{0.25f, 0.25f, 0.25f, 0.25f};
    octaveShifts.fill(0);
    modulation.fill(0.0f);
    weigh();
}

float ResonatorBank::processSample(float x) noexcept
{
    const float y = filters.processSample(x);
    followShares();
    return y;
}

void ResonatorBank::followShares() noexcept
{
    const int n = filters.run;
    if (n <= 0)
        return;
    filters.run = 0;
    // The voice steps at one fixed interval, so the coefficient is seldom worked out again.
    if (n != shareStep)
    {
        shareStep = n;
        shareSmoothing =
            1.0f - std::exp(-kShareRate * static_cast<float>(n) / static_cast<float>(sampleRate));
    }
    const float total = Filters::sum(filters.power) + 1e-9f; // keeps the shares defined in silence
    shares += (filters.power / total - shares) * shareSmoothing;
    weigh();
}

void ResonatorBank::weigh() noexcept
{
    // In Natural mode the partial carrying most of the energy is favoured by up to 15%.
    const Lanes emphasis = natural ? 0.85f + 0.15f * shares : Lanes{1.0f, 1.0f, 1.0f, 1.0f};
    filters.weights = filters.k * gains * emphasis;
}

void ResonatorBank::setWander(float amount) noexcept
{
    wander = std::clamp(amount, 0.0f, 1.0f);
}

void ResonatorBank::advanceModulation(int numSamples) noexcept
{
    std::array<float, kNumPartials> draws{};
    for (auto& draw : draws)
        draw = bipolarDraw(rng);

    // The voice steps at one fixed interval, so the coefficients are worked out once.
    if (numSamples != modulationStep)
    {
        modulationStep = numSamples;
        const auto fs = static_cast<float>(sampleRate);
        for (std::size_t i = 0; i < kNumPartials; ++i)
            modulationCoefficients[i] =
                1.0f - std::exp(-static_cast<float>(numSamples) / (kModulationTimes[i] * fs));
    }
    for (std::size_t i = 0; i < kNumPartials; ++i)
        modulation[i] += modulationCoefficients[i] * (draws[i] - modulation[i]);
}

void ResonatorBank::tune(float frequencyHz, HarmonicMode mode, float detune) noexcept
{
    natural = mode == HarmonicMode::Natural;
    const auto ratios = ratiosFor(mode);

    std::array<float, kNumPartials> folded{};
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        const float f = ratios[i] * frequencyHz * detune;
        std::int32_t s = octaveShifts[i];
        while (s < kMaxOctaveShift && f * octaves(s) < kFoldUpBelow)
            ++s;
        while (s > 0 && f * octaves(s - 1) >= kFoldDownFrom)
            --s;
        octaveShifts[i] = s;
        folded[i] = f * octaves(s);
        places[i] = ratios[i] * frequencyHz * octaves(s);
    }

    const auto fs = static_cast<float>(sampleRate);
    std::array<Resonator::Targets, kNumPartials> targets{};
    std::array<std::size_t, kNumPartials> group{};
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        // Coinciding partials share the loudness of the strongest instead of adding up.
        float sum = kBaseWeights[i];
        float top = kBaseWeights[i];
        group[i] = i;
        for (std::size_t j = 0; j < kNumPartials; ++j)
        {
            if (j != i && std::fabs(folded[j] - folded[i]) <= 0.001f * folded[i])
            {
                sum += kBaseWeights[j];
                top = std::max(top, kBaseWeights[j]);
                group[i] = std::min(group[i], j);
            }
        }

        const float heard = stringPartials[i];
        const float place =
            std::fabs(heard - places[i]) <= kHeardWithin * places[i] ? heard : places[i];
        const float m = modulation[i] * wander;
        const float drifted = place * detune * std::exp2(m / 240.0f); // at most +-5 cents
        const float frequency = drifted < 60.0f ? 60.0f : std::min(drifted, 0.45f * fs);
        targets[i] = {Resonator::coefficientFor(frequency, sampleRate), 1.0f / kQ,
                      coefficientGlide};
        gains[i] = (1.0f + 0.5f * m) * (top / sum) * kBaseWeights[i];
    }
    if (inLoop)
        centreForLoop(targets, group);

    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        filters.targetG[i] = targets[i].g;
        // Every tuning asks for the same damping, so k does not glide.
        filters.k[i] = targets[i].k;
        filters.coeffSmoothing[i] = targets[i].smoothing;
        if (!primed[i])
        {
            filters.g[i] = targets[i].g;
            primed[i] = true;
        }
    }
    weigh();
}

void ResonatorBank::centreForLoop(std::array<Resonator::Targets, kNumPartials>& targets,
                                  const std::array<std::size_t, kNumPartials>& group) const noexcept
{
    // Worked in the filters' own terms: at a frequency whose coefficient is t = tan(w / 2), a
    // partial centred on coefficient c responds 1 / (1 + j x) with x = Q (t / c - c / t). The
    // loop's phase must vanish at each group's frequency, so each group of coinciding partials
    // is detuned as one against the delay, the DC blocker and the other partials as they
    // respond there, centred on their own frequencies (their own detuning, a few cents, hardly
    // changes how they respond an interval away).
    std::array<float, kNumPartials> weights{};
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        const float emphasis = natural ? 0.85f + 0.15f * shares[i] : 1.0f;
        weights[i] = gains[i] * emphasis;
    }
    std::array<float, kNumPartials> ratios{};
    for (std::size_t leader = 0; leader < kNumPartials; ++leader)
    {
        if (group[leader] != leader)
            continue;
        const float t = targets[leader].g;
        // z = e^(-jw) from t; the rest of the loop is z (1 - z) / (1 - pole z), of which only
        // the direction counts.
        const float norm = 1.0f / (1.0f + t * t);
        const float zr = (1.0f - t * t) * norm;
        const float zi = -2.0f * t * norm;
        const float nr = zr * (1.0f - zr) + zi * zi; // z (1 - z)
        const float ni = zi * (1.0f - zr) - zr * zi;
        const float dr = 1.0f - loopPole * zr; // 1 - pole z
        const float di = -loopPole * zi;
        const float restR = nr * dr + ni * di; // divided by |1 - pole z|^2, which scales only
        const float restI = ni * dr - nr * di;
        const float length = std::sqrt(restR * restR + restI * restI);
        const float cosine = restR / length;
        const float sine = -restI / length; // the bank must turn the phase by theta

        float own = 0.0f;
        float othersR = 0.0f;
        float othersI = 0.0f;
        for (std::size_t j = 0; j < kNumPartials; ++j)
        {
            if (group[j] == leader)
            {
                own += weights[j];
                continue;
            }
            const float c = targets[j].g;
            const float x = kQ * (t * t - c * c) / (t * c);
            const float w = weights[j] / (1.0f + x * x);
            othersR += w;
            othersI -= w * x;
        }
        // With the others' share r = Im(e^(-j theta) others) / own, the group's own response
        // turns the phase by theta for the root of r u^2 - cos(theta) u + r - sin(theta) = 0
        // that goes to -tan(theta) as r vanishes.
        const float r = (cosine * othersI - sine * othersR) / own;
        const float root = std::sqrt(std::max(cosine * cosine - 4.0f * r * (r - sine), 0.0f));
        const float u = 2.0f * (r - sine) / (cosine + root);
        // Q (t / c - c / t) = u for the centre c.
        const float v = u / kQ;
        ratios[leader] = 0.5f * (v + std::sqrt(v * v + 4.0f));
    }
    for (std::size_t i = 0; i < kNumPartials; ++i)
        targets[i].g /= ratios[group[i]];
}

void ResonatorBank::placeInLoop(float dcBlockerPole) noexcept
{
    inLoop = true;
    loopPole = dcBlockerPole;
}

void ResonatorBank::clearOctaveShifts() noexcept
{
    octaveShifts.fill(0);
}

void ResonatorBank::resetTimbre() noexcept
{
    filters.power = Lanes{};
    filters.run = 0;
    shares = Lanes{0.25f, 0.25f, 0.25f, 0.25f};
    weigh();
}
} // namespace feedback::dsp
