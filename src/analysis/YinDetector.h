#pragma once

#include "base/Lanes.h"
#include "base/Silence.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace feedback::analysis
{
// Incremental YIN period detector.
//
// The ring keeps the input decimated to at most 60 kHz. A detection freezes the last
// 2048 analysis-rate samples and walks the 1023 lags of the difference function a bounded
// number per step() call, so the cost can be spread over several audio blocks. The lags
// are normalised and searched for the first dip under the threshold as they come in; once
// it is found, the lags after it are not computed, since nothing reads them. They still
// count towards the budget, so a detection always takes the same number of calls. The
// finishing call picks the period and leaves the raw pitch and its clarity for the pitch
// hold; the frozen frame stays available for the hold's spectral checks until the next
// beginDetect.
//
// A detection whose result nobody may read (the engine's Idle under the gate) can run on
// skipStep, which counts the budget and computes nothing. It then finishes on the same call
// as ever, but unworked: its result is worked out only if a later block reads the pitch
// before the next detection finishes, on its own frame, which the next detection does not
// overwrite (it freezes into the other of two frames).
//
// A frame is frozen where it lies: the ring holds twice the frame, so the samples a
// detection begins on stay in it for kFrameSize more writes. They are copied out when
// something first reads the frame, or just before the ring would overwrite them; a
// detection superseded unread in the meantime is never copied.
class YinDetector
{
public:
    static constexpr int kFrameSize = 2048;
    static constexpr int kRingSize = 2 * kFrameSize;
    static constexpr int kSumLength = 1024;
    static constexpr int kLagCount = 1024; // lags 1 to kLagCount - 1 are computed
    static constexpr int kMaxPowers = 4;
    // The highest pitch searched (Hz): above the guitar's top fret.
    static constexpr float kHighestPitch = 1400.0f;

    enum class Phase : std::uint8_t
    {
        Idle,
        ComputingLags,
    };

    void prepare(double sampleRate) noexcept;
    void pushSample(float x) noexcept;
    // What n calls of pushSample do.
    void pushSamples(const float* x, int n) noexcept;
    // At the rates whose input is decimated for the ring (88.2 kHz and up), a loop over a
    // block's samples can run the anti-alias filter in locals (see Run); end() hands it back.
    // A run takes at most `samples` samples, so that any frame they would overwrite in the
    // ring is copied out first.
    bool decimates() const noexcept { return decimation >= 2; }
    struct Run;
    Run begin(int samples) noexcept;
    void end(Run& run) noexcept;
    // Zeros in leave the anti-alias filter as it is, so they only write its settled output
    // to the ring; skipZeros(n) does that as n calls of pushSample(0) would.
    bool isAtRest() const noexcept;
    void skipZeros(int n) noexcept;
    void beginDetect() noexcept;
    // Computes up to budget further lags; true when this call finished the detection.
    bool step(int budget) noexcept;
    // Counts budget further lags without computing them; true when this call finished the
    // detection, whose result is then unread. An older unread result is forgotten then.
    bool skipStep(int budget) noexcept;
    // True when the detection running would finish within budget further lags.
    bool finishesWithin(int budget) const noexcept
    {
        return phase == Phase::ComputingLags && nextLag + std::max(budget, 1) >= kLagCount;
    }
    // A finished detection whose lags are not computed yet.
    bool hasUnreadResult() const noexcept { return unreadPending; }
    // Computes the unread detection's remaining lags and finishes it, exactly as step()
    // would have on the call that finished it: its pitch and clarity are then the ones
    // visible, and the spectral checks read its frame. The detection running, if any,
    // carries on untouched.
    void workOutUnread() noexcept;
    // Synchronous form of beginDetect and all lags; returns the raw pitch.
    std::optional<float> detect() noexcept;

    // The period of the last finished detection as a pitch (Hz), present only when its
    // clarity reached the acceptance limit.
    std::optional<float> getRawPitch() const noexcept { return rawPitch; }
    float getClarity() const noexcept { return clarity; }
    Phase getPhase() const noexcept { return phase; }
    bool isDetecting() const noexcept { return phase != Phase::Idle; }

    // Goertzel power of the windowed frame at frequency (Hz); only ratios are meaningful.
    float spectralPower(float frequency) const noexcept;
    // Up to kMaxPowers frequencies in one pass over the frame, each exactly as spectralPower
    // gives it: the independent recurrences overlap instead of waiting on each other.
    void spectralPowers(const float* frequencies, int count, float* powers) const noexcept;

    // The AVX2/FMA difference loop is used wherever the CPU has it; tests and benchmarks
    // switch back to the portable loop to compare the two.
    void useWideKernel(bool enable) noexcept;
    bool isUsingWideKernel() const noexcept { return wideKernel; }
    static bool isWideKernelAvailable() noexcept;

    // A detection stops computing lags a few past its first dip under the threshold, and
    // past the last lag the search reads. Tests switch that off to show that the lags it
    // skips change nothing.
    void setEarlyStop(bool enable) noexcept { earlyStop = enable; }

    int getDecimation() const noexcept { return decimation; }
    double getAnalysisRate() const noexcept { return analysisRate; }
    int getNextLag() const noexcept { return nextLag; }
    // Lags minLag <= tau < maxLag are searched; lags above lastNeededLag are never read.
    int getMinLag() const noexcept { return minLag; }
    int getMaxLag() const noexcept { return maxLag; }
    int getLastNeededLag() const noexcept { return lastNeededLag; }
    // The difference and normalised curves hold this detection's values for the lags
    // 1 <= tau < getCurveEnd(), those it has computed so far; the lags after them keep
    // whatever an earlier detection left there. A finished detection's curve ends a few lags
    // after its first dip under the threshold, or at lastNeededLag + 1 when it found none.
    int getCurveEnd() const noexcept { return current.curveEnd; }
    // The frame of the detection begun last.
    const std::array<float, kFrameSize>& getFrame() const noexcept
    {
        return frozen(current.frameSlot).samples;
    }
    const std::array<float, kFrameSize>& getWindow() const noexcept { return window; }
    const std::array<float, kFrameSize>& getDifference() const noexcept { return difference; }
    const std::array<float, kFrameSize>& getNormalizedDifference() const noexcept
    {
        return normalizedDifference;
    }

private:
    // Where one detection stands in its lags, and which frame it froze.
    struct Progress
    {
        int frameSlot = 0;
        int curveEnd = 1;
        // The difference sum over lags 1 to curveEnd - 1, added in lag order.
        float running = 0.0f;
        // The next lag the first-dip search tests, and the dip once found (-1 until then).
        int searchLag = 1;
        int firstDip = -1;
        // The lag up to which computing steps have brought the curve, and the budget of the
        // skipped steps since, whose pieces a later catch-up computes in the same cuts.
        int requestedEnd = 1;
        int skippedBudget = 1;
    };

    static constexpr int kNotInRing = -1;
    // A detection's frozen frame.
    struct Frame
    {
        alignas(32) std::array<float, kFrameSize> samples{};
        // Every sample +0 or -0: all differences are exactly 0.
        bool silent = true;
        // Every sample +0, as a detection on an all-zero ring leaves it.
        bool zero = true;
        // While the samples are still only in the ring: the write position when the
        // detection began, which the frame's last sample precedes; kNotInRing once copied.
        int ringEnd = kNotInRing;
    };

    // The frame in a slot, copied out of the ring if it is still there: reading it is what
    // freezes it, so even a const reader may have to copy.
    const Frame& frozen(int slot) const noexcept
    {
        const Frame& frame = frames[static_cast<size_t>(slot)];
        if (frame.ringEnd != kNotInRing)
            copyOutOfRing(slot);
        return frame;
    }
    void copyOutOfRing(int slot) const noexcept;
    // Copies out any frame still in the ring that `writes` more ring writes would reach. A
    // frame's samples are the kFrameSize writes before its ringEnd, and the ring's other
    // kRingSize - kFrameSize slots take the writes after them; as no frame is left in the
    // ring past that, the masked distance is the count of writes since it began.
    void keepFramesFor(int writes) noexcept
    {
        for (size_t slot = 0; slot < frames.size(); ++slot)
        {
            const int ringEnd = frames[slot].ringEnd;
            if (ringEnd != kNotInRing &&
                writes > kRingSize - kFrameSize - ((ringWriteIndex - ringEnd) & (kRingSize - 1)))
                copyOutOfRing(static_cast<int>(slot));
        }
    }
    // Drops the unread result; its frame is never read.
    void forgetUnread() noexcept;
    // Brings the curve up to endLag, or only up to its first dip under the threshold.
    void extendCurve(int endLag) noexcept;
    // Computes the lags of the steps skipped before lag `to`, step by step as they would
    // have been (the first-dip search works in chunks from where each step starts, so the
    // curve then ends exactly where theirs would have).
    void catchUp(int to) noexcept;
    // The lag the curve is brought up to once `counted` lags are counted.
    int curveTarget(int counted) const noexcept;
    void computeDifferences(const float* frame, int firstLag, int endLag) noexcept;
    void finalize() noexcept;
    // Ends a detection without a pitch.
    void fail(float withClarity) noexcept;

    std::array<float, kRingSize> inputRing{};
    int ringWriteIndex = 0;
    double analysisRate = 44100.0;
    int decimation = 1;
    int decimationCounter = 0;
    float antiAliasCoeff = 0.0f;
    std::array<float, 4> antiAliasState{};
    Phase phase = Phase::Idle;
    // Copied out of the ring lazily, by const readers too.
    mutable std::array<Frame, 2> frames{};
    std::array<float, kFrameSize> difference{};
    std::array<float, kFrameSize> normalizedDifference{};
    int nextLag = 1;
    // The detection running or finished last, and an unread one (its lags so far are in
    // the curves: nothing computes lags while it waits).
    Progress current;
    Progress unread;
    bool unreadPending = false;
    // The frame the spectral checks read: that of the detection finished last (an unread
    // one once it is worked out), or begun since.
    int spectralSlot = 0;
    // How many of the latest ring writes were +0 (up to the ring's length): once a frame's
    // worth are, a detection knows its frame without reading the ring, and once every slot
    // holds +0, writing +0 leaves the ring as it is.
    int zeroWrites = kRingSize;
    std::optional<float> rawPitch;
    float clarity = 0.0f;
    std::array<float, kFrameSize> window{};

    // Derived in prepare from the analysis rate; the search never reads past lastNeededLag.
    int minLag = 31; // the values for the constructed analysis rate of 44100 Hz
    int maxLag = 735;
    int lastNeededLag = 736;
    // Every searched lag's difference is 0 and its normalised value 1, as a silent
    // detection leaves them; the next silent one need not write them again.
    bool silentCurves = false;
    bool wideKernel = isWideKernelAvailable();
    bool earlyStop = true;
};

// The anti-alias filter and the ring position as locals the compiler keeps in registers
// across a block's loop, for a decimating detector; the ring is written through it. The
// filter's four stages run as a wavefront in one vector: lane k is stage k working on the
// sample k before the newest, whose input, stage k - 1's output, the step before gave. One
// step then advances all four with the arithmetic of four separate stages, and the chain
// from sample to sample is one stage long instead of four. The first steps of a run and
// three more in end() move only the lanes with a sample to work on, so that between runs
// every stage has taken the same samples.
struct YinDetector::Run
{
    void next(float x) noexcept;

    static_assert((kRingSize & (kRingSize - 1)) == 0, "the ring index wraps by a mask");
    static constexpr int kStages = 4;

    Lanes stepped(float x) const noexcept
    {
        const Lanes input = {x, stages[0], stages[1], stages[2]};
        return stages + (input - stages) * antiAliasCoeff;
    }
    // Lanes from..to take their step, the last stage's output goes on to the ring.
    void stepLanes(float x, int from, int to) noexcept;
    void emit(float filtered) noexcept;

    YinDetector& detector;
    int ringWriteIndex;
    int decimation;
    int decimationCounter;
    float antiAliasCoeff;
    Lanes stages;
    int taken; // samples taken in this run
    bool wrote;
};

inline YinDetector::Run YinDetector::begin(int samples) noexcept
{
    // Undecimated, a block goes to the ring whole in pushSamples, which keeps the frames.
    if (decimates())
        keepFramesFor((decimationCounter + std::max(samples, 0)) / decimation);
    const Lanes stages = {antiAliasState[0], antiAliasState[1], antiAliasState[2],
                          antiAliasState[3]};
    return {*this, ringWriteIndex, decimation, decimationCounter, antiAliasCoeff, stages, 0, false};
}

inline void YinDetector::end(Run& run) noexcept
{
    // The later stages finish the run's last samples.
    const int n = run.taken;
    for (int t = n; t < n + Run::kStages - 1; ++t)
        run.stepLanes(0.0f, std::max(t - n + 1, 0), std::min(t, Run::kStages - 1));
    for (size_t k = 0; k < antiAliasState.size(); ++k)
        antiAliasState[k] = run.stages[k];
    ringWriteIndex = run.ringWriteIndex;
    decimationCounter = run.decimationCounter;
    // Only the silence shortcut's skipZeros counts zeros; sound never needs the count.
    if (run.wrote)
        zeroWrites = 0;
}

inline void YinDetector::Run::emit(float filtered) noexcept
{
    if (++decimationCounter < decimation)
        return;
    decimationCounter = 0;
    detector.inputRing[static_cast<size_t>(ringWriteIndex)] = filtered;
    ringWriteIndex = (ringWriteIndex + 1) & (kRingSize - 1);
    wrote = true;
}

inline void YinDetector::Run::stepLanes(float x, int from, int to) noexcept
{
    const Lanes next = stepped(x);
    for (auto k = static_cast<size_t>(from); k <= static_cast<size_t>(to); ++k)
        stages[k] = next[k];
    if (to == kStages - 1 && from <= to)
        emit(stages[kStages - 1]);
}

inline void YinDetector::pushSample(float x) noexcept
{
    pushSamples(&x, 1);
}

// Inline: the block pipeline calls it for every input sample.
inline void YinDetector::Run::next(float x) noexcept
{
    if (taken >= kStages - 1)
    {
        stages = stepped(x);
        emit(stages[kStages - 1]);
    }
    else
    {
        stepLanes(x, 0, taken);
    }
    ++taken;
}
} // namespace feedback::analysis
