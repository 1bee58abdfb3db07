#include "StatePredictions.h"

#include <algorithm>
#include <cmath>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

int64_t samplesFor(double seconds, double rate)
{
    return static_cast<int64_t>(seconds * rate);
}

bool pitchUsable(const BlockRecord& r, float minClarity)
{
    return r.report.detectedPitch.has_value() && *r.report.detectedPitch > 0.0f &&
           r.report.detectedClarity >= minClarity;
}

// The first block after `from` by which at least `samples` samples have gone by.
int afterSamples(const ScenarioRun& run, int from, int64_t samples)
{
    int64_t elapsed = 0;
    for (int b = from + 1; b < static_cast<int>(run.blocks.size()); ++b)
    {
        elapsed += run.blocks[static_cast<size_t>(b)].n;
        if (elapsed >= samples)
            return b;
    }
    return -1;
}
} // namespace

StateTimeline observedTimeline(const ScenarioRun& run)
{
    StateTimeline t;
    t.listening = run.firstBlockInState(FeedbackState::Listening);
    t.armed = run.firstBlockInState(FeedbackState::Armed, t.listening);
    t.blooming = run.firstBlockInState(FeedbackState::Blooming, t.armed);
    t.sustaining = run.firstBlockInState(FeedbackState::Sustaining, t.blooming);
    t.decaying = run.firstBlockInState(FeedbackState::Decaying, t.sustaining);
    t.idle = run.firstBlockInState(FeedbackState::Idle, t.decaying);
    // A state searched from "never" was never reached either.
    const auto chain = [](int previous, int& next)
    {
        if (previous < 0)
            next = -1;
    };
    chain(t.listening, t.armed);
    chain(t.armed, t.blooming);
    chain(t.blooming, t.sustaining);
    chain(t.sustaining, t.decaying);
    chain(t.decaying, t.idle);
    return t;
}

double decayThreshold(double sensitivity, double notePeak)
{
    return std::max(std::pow(10.0, -3.0 - 0.6 * sensitivity),
                    std::pow(10.0, -2.1 - 0.6 * sensitivity) * notePeak);
}

std::vector<double> notePeaks(const ScenarioRun& run)
{
    std::vector<double> peaks(run.blocks.size());
    double peak = 0.0;
    for (size_t b = 0; b < run.blocks.size(); ++b)
    {
        const BlockRecord& r = run.blocks[b];
        const double level = r.report.inputLevel;
        const FeedbackState before = b > 0 ? run.blocks[b - 1].state() : FeedbackState::Idle;
        if (r.n > 0 && !r.analysis.suddenDrop)
        {
            peak = r.analysis.onset ? level : std::max(peak, level);
            if (before == FeedbackState::Idle)
                peak = level;
        }
        peaks[b] = peak;
    }
    return peaks;
}

int predictListening(const ScenarioRun& run, const MachineControls& c)
{
    return run.firstBlock(
        [&c](const BlockRecord& r)
        { return r.report.inputLevel > c.gateLinear && r.analysis.steadiness > 0.1f; });
}

int predictArmed(const ScenarioRun& run, const MachineControls& c, int listeningBlock)
{
    if (listeningBlock < 0)
        return -1;
    const int64_t required = samplesFor(0.22, run.rate);
    int64_t stableTimer = 0;
    for (int b = 0; b < static_cast<int>(run.blocks.size()); ++b)
    {
        const BlockRecord& r = run.blocks[static_cast<size_t>(b)];
        if (r.n == 0)
            continue;
        if (r.analysis.onset)
            stableTimer = 0;
        if (r.analysis.suddenDrop || r.report.inputLevel < c.gateLinear || !pitchUsable(r, 0.5f))
            stableTimer = 0;
        else
            stableTimer = std::min(stableTimer + r.n, required);
        // The Listening handler first runs in the block after the one that entered it.
        if (b > listeningBlock && stableTimer >= required)
            return b;
    }
    return -1;
}

int predictBlooming(const ScenarioRun& run, int armedBlock)
{
    if (armedBlock < 0)
        return -1;
    return afterSamples(run, armedBlock, samplesFor(0.06, run.rate));
}

int predictSustaining(const ScenarioRun& run, const MachineControls& c, int bloomBlock)
{
    if (bloomBlock < 0)
        return -1;
    // Both ramps advance by n / (attack x rate) per block after the bloom block.
    const double perSample = 1.0 / (static_cast<double>(c.attack) * run.rate);
    double ramp = 0.0;
    for (int b = bloomBlock + 1; b < static_cast<int>(run.blocks.size()); ++b)
    {
        ramp = std::min(ramp + run.blocks[static_cast<size_t>(b)].n * perSample, 1.0);
        if (ramp >= 1.0)
            return b;
    }
    return -1;
}

int predictDecaying(const ScenarioRun& run, const MachineControls& c, int sustainBlock)
{
    if (sustainBlock < 0)
        return -1;
    const auto peaks = notePeaks(run);
    const int64_t hold = samplesFor(0.3, run.rate);
    int64_t quiet = 0;
    for (int b = sustainBlock + 1; b < static_cast<int>(run.blocks.size()); ++b)
    {
        const BlockRecord& r = run.blocks[static_cast<size_t>(b)];
        if (r.report.inputLevel < decayThreshold(c.sensitivity, peaks[static_cast<size_t>(b)]))
            quiet += r.n;
        else
            quiet = 0;
        if (quiet >= hold)
            return b;
    }
    return -1;
}

int predictIdle(const ScenarioRun& run, const MachineControls& c, int decayBlock)
{
    if (decayBlock < 0)
        return -1;
    double intensity = run.blocks[static_cast<size_t>(decayBlock)].report.model.intensity;
    for (int b = decayBlock + 1; b < static_cast<int>(run.blocks.size()); ++b)
    {
        const int n = run.blocks[static_cast<size_t>(b)].n;
        intensity *= std::exp(-n / (static_cast<double>(c.release) * run.rate));
        if (intensity <= 0.005)
            return b;
    }
    return -1;
}
} // namespace feedback::test
