#pragma once

#include "analysis/PitchHold.h"
#include "analysis/YinDetector.h"

#include <optional>

namespace feedback::analysis
{
// The pitch of the monophonic input: a YIN detection spread over blocks, whose finished
// readings pass through the per-note, octave-aware hold that produces the reported pitch.
class PitchTracker
{
public:
    void prepare(double sampleRate) noexcept
    {
        yin.prepare(sampleRate);
        pitchHold.prepare();
    }

    void pushSample(float x) noexcept { yin.pushSample(x); }
    bool isAtRest() const noexcept { return yin.isAtRest(); }
    // What n calls of pushSample(0) do, when isAtRest().
    void skipZeros(int n) noexcept { yin.skipZeros(n); }
    // Freezes the frame and starts a detection (restarting one that is running).
    void beginDetect() noexcept { yin.beginDetect(); }
    bool isDetecting() const noexcept { return yin.isDetecting(); }

    // Computes up to budget further lags; true when this call finished the detection, whose
    // clarity and (possibly new) reported pitch are then visible.
    bool step(int budget) noexcept
    {
        if (!yin.step(budget))
            return false;
        pitchHold.update(yin);
        return true;
    }

    // Synchronous form of beginDetect and all steps; returns the reported pitch.
    std::optional<float> detect() noexcept
    {
        beginDetect();
        step(YinDetector::kLagCount);
        return getReportedPitch();
    }

    // Forgets the held note; the last reported pitch and clarity stay visible.
    void resetPitchHold() noexcept { pitchHold.resetHold(); }

    std::optional<float> getReportedPitch() const noexcept { return pitchHold.getReportedPitch(); }
    float getClarity() const noexcept { return yin.getClarity(); }

    void useWideKernel(bool enable) noexcept { yin.useWideKernel(enable); }
    const YinDetector& detector() const noexcept { return yin; }
    const PitchHold& hold() const noexcept { return pitchHold; }

private:
    YinDetector yin;
    PitchHold pitchHold;
};
} // namespace feedback::analysis
