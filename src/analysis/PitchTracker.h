#pragma once

#include "analysis/PitchHold.h"
#include "analysis/YinDetector.h"

#include <optional>

namespace feedback::analysis
{
// The pitch of the monophonic input: a YIN detection spread over blocks, whose finished
// readings pass through the per-note, octave-aware hold that produces the reported pitch.
// Which detection runs, is only counted or is worked out late is its caller's choice.
class PitchTracker
{
public:
    void prepare(double sampleRate) noexcept
    {
        yin.prepare(sampleRate);
        pitchHold.reset();
    }

    void pushSample(float x) noexcept { yin.pushSample(x); }
    void pushSamples(const float* x, int n) noexcept { yin.pushSamples(x, n); }
    // The detector's input side for a run of samples in locals, when it decimates.
    bool decimates() const noexcept { return yin.decimates(); }
    YinDetector::Run begin(int n) noexcept { return yin.begin(n); }
    void end(YinDetector::Run& run) noexcept { yin.end(run); }
    bool isAtRest() const noexcept { return yin.isAtRest(); }
    // What n calls of pushSample(0) do, when isAtRest().
    void skipZeros(int n) noexcept { yin.skipZeros(n); }
    // Takes the frame and starts a detection (restarting one that is running); one that may
    // only be counted copies its frame out of the ring only if it is worked out.
    void beginDetect(bool copyWhenWorkedOut = false) noexcept
    {
        yin.beginDetect(copyWhenWorkedOut);
    }
    bool isDetecting() const noexcept { return yin.isDetecting(); }
    bool finishesWithin(int budget) const noexcept { return yin.finishesWithin(budget); }

    // Counts budget further lags and works out what they bring due; true when this call
    // finished the detection, whose clarity and (possibly new) reported pitch are then
    // visible.
    bool step(int budget) noexcept
    {
        if (!yin.step(budget))
            return false;
        pitchHold.update(yin);
        return true;
    }
    // Counts budget further lags only; true when this call finished the detection.
    bool count(int budget) noexcept { return yin.count(budget); }
    // Gives the detection finished last, which was only counted, as the call that finished
    // it would have, in a block after which the hold was reset: its clarity and reported
    // pitch become visible, and the hold is reset again.
    void workOutFinished() noexcept
    {
        yin.workOutFinished();
        pitchHold.update(yin);
        pitchHold.resetHold();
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

    const YinDetector& detector() const noexcept { return yin; }
    const PitchHold& hold() const noexcept { return pitchHold; }

private:
    YinDetector yin;
    PitchHold pitchHold;
};
} // namespace feedback::analysis
