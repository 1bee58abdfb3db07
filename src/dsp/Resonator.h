#pragma once

namespace feedback::dsp
{
// Band-pass state-variable filter with trapezoidal integrators, normalised to unity gain
// at its centre frequency. Coefficient changes glide over about 8 ms so that re-tuning
// while the feedback loop runs does not click.
class Resonator
{
public:
    // What a tuning sets: the coefficients approached and how fast they are approached.
    struct Targets
    {
        float g;
        float k;
        float smoothing;
    };
    static Targets targetsFor(float frequencyHz, float q, double sampleRate) noexcept;
    // The two parts of the targets that change with the rate and the frequency alone, for a
    // caller that retunes often and keeps the glide's rate.
    static float coefficientFor(float frequencyHz, double sampleRate) noexcept;
    static float glideSmoothing(double sampleRate) noexcept;

    // One sample of the filter on plain values: floats, or vectors of them, so that the bank
    // runs several filters side by side with the arithmetic of a single one. It moves g along
    // its glide (k, the damping, is glided by a caller that changes it: the bank never does)
    // and gives the two parts of the band-pass output, which is offset + slope * x for this
    // sample's input x (the filter is linear), before it is scaled by k; advance() then takes
    // the filter past the sample.
    template <typename T>
    struct Response
    {
        T offset;
        T slope;
    };
    template <typename T>
    static Response<T> respond(T& g, T k, T targetG, T smoothing, T state1, T state2) noexcept;
    template <typename T>
    static void advance(T bandPass, T g, T& state1, T& state2) noexcept;

    void setFrequency(float frequencyHz, float q, double sampleRate) noexcept;
    float processSample(float x) noexcept;
    // Clears the filter memory only; the tuning stays.
    void reset() noexcept;

private:
    float g = 0.1f;
    float k = 1.0f;
    float targetG = 0.1f;
    float targetK = 1.0f;
    float coeffSmoothing = 1.0f;
    bool primed = false;
    float state1 = 0.0f;
    float state2 = 0.0f;
};

// Inline: the bank runs four of these per sample inside the feedback loop.
template <typename T>
inline Resonator::Response<T> Resonator::respond(T& g, T k, T targetG, T smoothing, T state1,
                                                 T state2) noexcept
{
    g += smoothing * (targetG - g);
    // The band-pass output h (state1 + g (x - state2)), split so that the part waiting for x
    // is one multiply-add.
    const T h = 1.0f / (1.0f + g * (g + k));
    return {h * (state1 - g * state2), h * g};
}

template <typename T>
inline void Resonator::advance(T bandPass, T g, T& state1, T& state2) noexcept
{
    const T lowPass = state2 + g * bandPass;
    state1 = 2.0f * bandPass - state1;
    state2 = 2.0f * lowPass - state2;
}

inline float Resonator::processSample(float x) noexcept
{
    k += coeffSmoothing * (targetK - k);
    const Response<float> r = respond(g, k, targetG, coeffSmoothing, state1, state2);
    const float bandPass = r.offset + r.slope * x;
    advance(bandPass, g, state1, state2);
    return k * bandPass;
}

} // namespace feedback::dsp
