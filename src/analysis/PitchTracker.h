#pragma once

#include "analysis/PitchHold.h"
#include "analysis/YinDetector.h"

#include <cstdint>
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
        pitchHold.reset();
        runningFrameEnd = unreadFrameEnd = readingFrameEnd = 0;
    }

    void pushSample(float x) noexcept { yin.pushSample(x); }
    void pushSamples(const float* x, int n) noexcept { yin.pushSamples(x, n); }
    // The detector's input side for a run of at most `samples` samples in locals, when it
    // decimates.
    bool decimates() const noexcept { return yin.decimates(); }
    YinDetector::Run begin(int samples) noexcept { return yin.begin(samples); }
    void end(YinDetector::Run& run) noexcept { yin.end(run); }
    bool isAtRest() const noexcept { return yin.isAtRest(); }
    // What n calls of pushSample(0) do, when isAtRest().
    void skipZeros(int n) noexcept { yin.skipZeros(n); }
    // Freezes the frame and starts a detection (restarting one that is running). frameEnd
    // is the caller's position of the frame's last sample, given back with its reading.
    void beginDetect(std::int64_t frameEnd = 0) noexcept
    {
        yin.beginDetect();
        runningFrameEnd = frameEnd;
    }
    bool isDetecting() const noexcept { return yin.isDetecting(); }

    // Computes up to budget further lags; true when this call finished the detection, whose
    // clarity and (possibly new) reported pitch are then visible. An unread result this
    // call does not supersede is worked out first.
    bool step(int budget) noexcept
    {
        if (yin.hasUnreadResult() && !yin.finishesWithin(budget))
            workOutUnread();
        if (!yin.step(budget))
            return false;
        readingFrameEnd = runningFrameEnd;
        pitchHold.update(yin);
        return true;
    }

    // Counts budget further lags without computing them, for a block after which the hold is
    // reset and which reads no pitch (the engine's Idle under the gate); true when this call
    // finished the detection, whose result then waits unread.
    bool skipStep(int budget) noexcept
    {
        if (!yin.skipStep(budget))
            return false;
        unreadFrameEnd = runningFrameEnd;
        return true;
    }
    bool hasUnreadResult() const noexcept { return yin.hasUnreadResult(); }
    // Gives the unread result as the call that finished it would have: its clarity and
    // reported pitch become visible, and the hold is reset again, as it was after that
    // call's block. False when there is none.
    bool workOutUnread() noexcept
    {
        if (!yin.hasUnreadResult())
            return false;
        yin.workOutUnread();
        readingFrameEnd = unreadFrameEnd;
        pitchHold.update(yin);
        pitchHold.resetHold();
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
    // Where the frame of the detection last worked out ended, as beginDetect was told.
    std::int64_t getReadingFrameEnd() const noexcept { return readingFrameEnd; }

    void useWideKernel(bool enable) noexcept { yin.useWideKernel(enable); }
    const YinDetector& detector() const noexcept { return yin; }
    const PitchHold& hold() const noexcept { return pitchHold; }

private:
    YinDetector yin;
    PitchHold pitchHold;
    // The frame ends of the detection running, the unread one and the one last worked out.
    std::int64_t runningFrameEnd = 0;
    std::int64_t unreadFrameEnd = 0;
    std::int64_t readingFrameEnd = 0;
};
} // namespace feedback::analysis
