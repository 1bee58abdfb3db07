#pragma once

#include "analysis/Fft.h"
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
// The ring keeps the newest 4096 samples of the input decimated to at most 60 kHz. A
// detection copies the newest 2048 into a frame and works out the difference function of its 1023
// lags, d(tau) = sum_{j<1024} (x_j - x_{j+tau})^2 = e_0 + e_tau - 2 r(tau), with the energies
// e from running sums and the products r(tau) = sum x_j x_{j+tau} from one FFT correlation;
// its cost is then the same for every note. The work is cut into pieces (the transforms'
// passes, the spectrum's product, the curve) handed out over the step() calls in proportion
// to the lags each call counts, so that a detection spread over several audio blocks costs
// each about the same. The finishing call normalises the curve, picks the period and leaves
// the raw pitch and its clarity for the pitch hold; its frame stays for the hold's spectral
// checks.
//
// A detection may also be counted without being worked out (count), and worked out later
// (workOutFinished): its result does not depend on how its pieces were spread. Frames
// alternate between two slots, so that the detection finished last keeps its frame while
// the next one runs. The ring holds two frames' worth, so that a counted detection's frame
// can wait in it, copied out only if the detection is worked out or before the ring would
// overwrite it: most such detections never are.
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

    void prepare(double sampleRate) noexcept;
    void pushSample(float x) noexcept;
    // What n calls of pushSample do.
    void pushSamples(const float* x, int n) noexcept;
    // At the rates whose input is decimated for the ring (88.2 kHz and up), a loop over a
    // block's samples can run the anti-alias filter in locals (see Run); end() hands it back.
    bool decimates() const noexcept { return decimation >= 2; }
    struct Run;
    // A run of at most n samples.
    Run begin(int n) noexcept;
    void end(Run& run) noexcept;
    // Zeros in leave the anti-alias filter as it is, so they only write its settled output
    // to the ring; skipZeros(n) does that as n calls of pushSample(0) would.
    bool isAtRest() const noexcept;
    void skipZeros(int n) noexcept;
    // Starts a detection on the newest frame (restarting one that is running). The frame is
    // copied out of the ring at once, or, for a detection that may only be counted, when
    // the detection is worked out.
    void beginDetect(bool copyWhenWorkedOut = false) noexcept;
    // Counts budget further lags and works out the detection's pieces they bring due; true
    // when this call finished the detection.
    bool step(int budget) noexcept;
    // Counts budget further lags without working anything out; true when this call finished
    // the detection, which workOutFinished can then still work out.
    bool count(int budget) noexcept;
    // True when the detection running would finish within budget further lags.
    bool finishesWithin(int budget) const noexcept
    {
        return detecting && counted + std::max(budget, 1) >= kLagCount - 1;
    }
    // Works out the detection finished last, which was only counted, as step() would have:
    // its pitch and clarity are then the ones visible and the spectral checks read its
    // frame. Called before the detection running, if any, has worked out anything.
    void workOutFinished() noexcept;
    // Synchronous form of beginDetect and all lags; returns the raw pitch.
    std::optional<float> detect() noexcept;

    // The period of the last finished detection as a pitch (Hz), present only when its
    // clarity reached the acceptance limit.
    std::optional<float> getRawPitch() const noexcept { return rawPitch; }
    float getClarity() const noexcept { return clarity; }
    bool isDetecting() const noexcept { return detecting; }

    // Goertzel power of the windowed frame at frequency (Hz); only ratios are meaningful.
    float spectralPower(float frequency) const noexcept;
    // Up to kMaxPowers frequencies in one pass over the frame, each exactly as spectralPower
    // gives it: the independent recurrences overlap instead of waiting on each other.
    void spectralPowers(const float* frequencies, int count, float* powers) const noexcept;

    int getDecimation() const noexcept { return decimation; }
    double getAnalysisRate() const noexcept { return analysisRate; }
    // Lags minLag <= tau < maxLag are searched.
    int getMinLag() const noexcept { return minLag; }
    int getMaxLag() const noexcept { return maxLag; }
    // The frame of the detection begun last, copied out or still in the ring.
    std::array<float, kFrameSize> getFrame() const noexcept;
    // The difference curve of the detection worked out last, lags 1 to kLagCount - 1.
    const std::array<float, kLagCount>& getDifference() const noexcept { return difference; }

private:
    struct Frame
    {
        alignas(32) std::array<float, kFrameSize> samples{};
        // Every sample +0 or -0: all differences are exactly 0.
        bool silent = true;
        // Every sample +0, as a detection on an all-zero ring leaves it.
        bool zero = true;
        // Not copied yet: the samples (and silent) are the ring's kFrameSize before ringEnd,
        // which `age` ring writes have followed.
        bool inRing = false;
        int ringEnd = 0;
        int age = 0;
    };
    // The FFT correlation's two pairs of split complex buffers, which its passes alternate.
    struct Spectrum
    {
        alignas(32) std::array<float, kFrameSize> re{};
        alignas(32) std::array<float, kFrameSize> im{};
    };

    // Copies the frame out of the ring.
    void copyOut(Frame& frame) noexcept;
    // Before `writes` more ring writes: copies out each frame they would reach.
    void keepFrames(int writes) noexcept;
    // Works out the pieces from `done` up to `to` of the detection on a frame.
    void workOut(const Frame& frame, int done, int to) noexcept;
    void pack(const Frame& frame) noexcept;
    void multiplySpectra() noexcept;
    // The curves of the range-th quarter of the lags (lag 0 and up), the ranges in order.
    void computeCurve(const Frame& frame, int range) noexcept;
    void writeSilentCurves() noexcept;
    // The products' rounding is a share of the whole frame's energy, which a deep dip's
    // difference may lie far under: the lags the period and clarity are read from are summed
    // directly. Returns the dip, moved to a neighbour the exact sums find lower.
    int refineDip(const Frame& frame, int dip) noexcept;
    // The pieces the first `lags` counted lags bring due, counted `budget` a call.
    static int piecesDue(int lags, int budget) noexcept;
    void finalize(int frameSlot) noexcept;
    // Ends a detection without a pitch.
    void fail(float withClarity) noexcept;

    std::array<float, kRingSize> inputRing{};
    int ringWriteIndex = 0;
    double analysisRate = 44100.0;
    int decimation = 1;
    int decimationCounter = 0;
    float antiAliasCoeff = 0.0f;
    std::array<float, 4> antiAliasState{};
    // How many of the latest ring writes were +0 (up to the ring's length): once a frame's
    // worth are, a detection knows its frame without reading the ring, and once every slot
    // holds +0, writing +0 leaves the ring as it is.
    int zeroWrites = kRingSize;

    std::array<Frame, 2> frames{};
    // The slot of the detection begun last, and the one the spectral checks read: that of
    // the detection worked out last, or begun since.
    int slot = 0;
    int spectralSlot = 0;
    bool detecting = false;
    // Lags counted and pieces worked out for the detection running.
    int counted = 0;
    int piecesDone = 0;

    Fft fft;
    std::array<Spectrum, 2> spectra{};
    // The correlation's transform P for bins 0 to N/2, and its products r(tau) by lag.
    Spectrum products{};
    std::array<float, kLagCount> lagProducts{};
    std::array<float, kLagCount> difference{};
    std::array<float, kLagCount> normalizedDifference{};
    // The running sum of the differences up to each lag.
    std::array<float, kLagCount> cumulative{};
    // Where the curve's ranges stand: the energies of the frame's first half and of the
    // window after the last lag done, and the running sum there.
    struct CurveSums
    {
        double firstEnergy = 0.0;
        double shiftedEnergy = 0.0;
        float running = 0.0f;
    };
    CurveSums curve;
    std::optional<float> rawPitch;
    float clarity = 0.0f;
    std::array<float, kFrameSize> window{};

    // Derived in prepare from the analysis rate.
    int minLag = 31; // the values for the constructed analysis rate of 44100 Hz
    int maxLag = 735;
    // Every lag's difference is 0, as a silent detection leaves it; the next silent one need
    // not write it again.
    bool silentCurves = false;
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
        return stages + (shiftedIn(stages, x) - stages) * antiAliasCoeff;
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

inline YinDetector::Run YinDetector::begin(int n) noexcept
{
    // Every sample of the run reaches the last stage by end().
    keepFrames((decimationCounter + std::max(n, 0)) / decimation);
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
