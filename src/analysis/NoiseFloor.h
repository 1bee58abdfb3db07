#pragma once

namespace feedback::analysis
{
// The level the input's own noise reaches (a DI's hum and hiss), learned from the blocks
// the caller judges to hold no note: the envelope's block peaks there. The estimate falls
// quickly to a lower level and rises slowly, so a stray louder block barely moves it; its
// ceiling adds twice the peaks' mean deviation (at most the estimate itself, which it falls
// with), so that it stands above nearly every block of the noise alone. Noise wanders about
// its level while a string's tail only falls: the ceiling follows the estimate down at once
// but up only with a block that came back up to it. Decisions about the note take the
// note's level as what rises above the ceiling.
class NoiseFloor
{
public:
    void prepare(double sampleRate) noexcept;
    // A block of n samples holding only noise, whose largest envelope was `level`.
    void learn(float level, int numSamples) noexcept;
    // A pick's first samples rise under the gate before the pick is recognised: what the
    // last 50 to 100 ms taught is taken back.
    void forgetRecent() noexcept;
    // The level that the noise alone reaches (linear amplitude; 0 before any noise).
    float getCeiling() const noexcept { return now.ceiling; }

private:
    static constexpr float kSpreads = 2.0f;

    struct Estimate
    {
        float mean = 0.0f;
        float spread = 0.0f;
        float ceiling = 0.0f; // of the last estimate a block came back up to
        int heard = 0;        // samples of noise taken in, up to spreadSamples
    };

    double sampleRate = 44100.0;
    Estimate now;
    // The estimate at the last two checkpoints, at least kCheckpoint apart.
    Estimate recent;
    Estimate older;
    int sinceCheckpoint = 0;
    int checkpointSamples = 1;
    int spreadSamples = 1;
    // Per-block smoothing steps, worked out again only when the block length changes.
    int stepsBlock = -1;
    float fallStep = 0.0f;
    float riseStep = 0.0f;
};
} // namespace feedback::analysis
