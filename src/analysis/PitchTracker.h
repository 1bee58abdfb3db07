#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace feedback::analysis
{
// Incremental YIN pitch tracker with a per-note, octave-aware hold.
//
// The ring keeps the input decimated to at most 60 kHz. A detection freezes the last
// 2048 analysis-rate samples and computes the 1023-lag difference function a bounded
// number of lags per step() call, so the cost can be spread over several audio blocks.
// Raw detections then pass through the hold (stabilizePitch, updateReportedPitch) that
// produces the reported pitch.
class PitchTracker
{
public:
    static constexpr int kFrameSize = 2048;
    static constexpr int kSumLength = 1024;
    static constexpr int kLagCount = 1024; // lags 1 to kLagCount - 1 are computed

    void prepare(double sampleRate) noexcept;
    void pushSample(float x) noexcept;
    void beginDetect() noexcept;
    // Computes up to budget further lags; true when this call finished the detection.
    bool step(int budget) noexcept;
    // Synchronous form of beginDetect, all lags and finalize; returns the reported pitch.
    std::optional<float> detect() noexcept;
    // Goertzel power of the windowed frame at frequency (Hz); only ratios are meaningful.
    float spectralPower(float frequency) const noexcept;
    // Up to kMaxPowers frequencies in one pass over the frame, each exactly as spectralPower
    // gives it: the independent recurrences overlap instead of waiting on each other.
    static constexpr int kMaxPowers = 4;
    void spectralPowers(const float* frequencies, int count, float* powers) const noexcept;
    // Forgets the held note; the last reported pitch and clarity stay visible.
    void resetPitchHold() noexcept;

    // The finishing and hold stages are public so tests can drive them with chosen
    // readings on a frozen frame; the audio path reaches them only through step().
    void finalize() noexcept;
    void stabilizePitch(float pitch) noexcept;
    void updateReportedPitch(float rawPitch, float previousHeld) noexcept;
    float liftToSupported(float frequency) const noexcept;

    // The AVX2/FMA difference loop is used wherever the CPU has it; tests and benchmarks
    // switch back to the portable loop to compare the two.
    void useWideKernel(bool enable) noexcept;
    bool isUsingWideKernel() const noexcept { return wideKernel; }
    static bool isWideKernelAvailable() noexcept;

    std::optional<float> getReportedPitch() const noexcept { return reportedPitch; }
    float getClarity() const noexcept { return clarity; }
    int getDetectPhase() const noexcept { return detectPhase; }
    float getHeldPitch() const noexcept { return heldPitch; }
    float getCandidatePitch() const noexcept { return candidatePitch; }
    int getCandidateCount() const noexcept { return candidateCount; }
    int getOctaveShift() const noexcept { return octaveShift; }
    int getPendingShift() const noexcept { return pendingShift; }
    int getPendingShiftCount() const noexcept { return pendingShiftCount; }
    int getDecimation() const noexcept { return decimation; }
    double getAnalysisRate() const noexcept { return analysisRate; }
    float getAntiAliasCoeff() const noexcept { return antiAliasCoeff; }
    int getNextLag() const noexcept { return nextLag; }
    // Lags minLag <= tau < maxLag are searched; lags above lastNeededLag are never read.
    int getMinLag() const noexcept { return minLag; }
    int getMaxLag() const noexcept { return maxLag; }
    int getLastNeededLag() const noexcept { return lastNeededLag; }
    const std::array<float, kFrameSize>& getFrame() const noexcept { return frame; }
    const std::array<float, kFrameSize>& getWindow() const noexcept { return window; }
    const std::array<float, kFrameSize>& getDifference() const noexcept { return difference; }
    const std::array<float, kFrameSize>& getNormalizedDifference() const noexcept
    {
        return normalizedDifference;
    }

private:
    void computeDifferences(int firstLag, int endLag) noexcept;

    std::array<float, kFrameSize> inputRing{};
    int ringWriteIndex = 0;
    double analysisRate = 44100.0;
    int decimation = 1;
    int decimationCounter = 0;
    float antiAliasCoeff = 0.0f;
    std::array<float, 4> antiAliasState{};
    int detectPhase = 0;
    alignas(32) std::array<float, kFrameSize> frame{};
    std::array<float, kFrameSize> difference{};
    std::array<float, kFrameSize> normalizedDifference{};
    int nextLag = 1;
    std::optional<float> reportedPitch;
    float clarity = 0.0f;
    std::array<float, kFrameSize> window{};
    float heldPitch = 0.0f;
    float candidatePitch = 0.0f;
    int candidateCount = 0;
    int octaveShift = 0;
    int pendingShift = 0;
    int pendingShiftCount = 0;

    // Derived in prepare from the analysis rate; the search never reads past lastNeededLag.
    int minLag = 31; // the values for the constructed analysis rate of 44100 Hz
    int maxLag = 735;
    int lastNeededLag = 736;
    bool silentFrame = false;
    bool wideKernel = isWideKernelAvailable();
};

// Inline: the block pipeline calls it for every input sample.
inline void PitchTracker::pushSample(float x) noexcept
{
    float v = x;
    if (decimation >= 2)
    {
        float input = x;
        for (float& s : antiAliasState)
        {
            s = s + (input - s) * antiAliasCoeff;
            input = s;
        }
        if (++decimationCounter < decimation)
            return;
        decimationCounter = 0;
        v = antiAliasState[3];
    }
    inputRing[static_cast<size_t>(ringWriteIndex)] = v;
    ringWriteIndex = (ringWriteIndex + 1) % kFrameSize;
}
} // namespace feedback::analysis
