#pragma once

namespace feedback::dsp
{
// Band-pass state-variable filter with trapezoidal integrators, normalised to unity gain
// at its centre frequency. Coefficient changes glide over about 8 ms so that re-tuning
// while the feedback loop runs does not click.
class Resonator
{
public:
    void setFrequency(float frequencyHz, float q, double sampleRate) noexcept;
    float processSample(float x) noexcept;
    // Clears the filter memory only; the tuning stays.
    void reset() noexcept;

    float getG() const noexcept { return g; }
    float getK() const noexcept { return k; }
    float getTargetG() const noexcept { return targetG; }
    float getTargetK() const noexcept { return targetK; }
    float getState1() const noexcept { return state1; }
    float getState2() const noexcept { return state2; }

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
} // namespace feedback::dsp
