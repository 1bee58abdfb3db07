/*
 * Measures a run's input and output and turns the measurements into the windows in which each
 * state change of a held note is due. One function finds the blocks where the changes were seen,
 * the window functions work out when they should come, and decidedWithin compares the two. From
 * Blooming on, each window builds on the block of an earlier change, so that block must have been
 * reached. Times are seconds of run time, and nothing is kept between calls.
 */
#include "StatePredictions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

// The road of a held note, in the times a player is told.
constexpr double kStablePitchSeconds = 0.22;
constexpr double kArmDelaySeconds = 0.06;
constexpr double kFadedHoldSeconds = 0.3;
constexpr double kSilentIntensity = 0.005;
// A pick's burst of upper partials, which makes its envelope anything but steady and
// its pitch unreadable, settles within a tenth of a second.
constexpr double kPickSettleSeconds = 0.1;
// A note has faded once its level has fallen this far within a second (a string rings
// down by a few dB per second): at least 20 dB, certainly once it is inaudible.
constexpr double kFadedAtMostDb = -20.0;
constexpr double kFadedAtLeastDb = -80.0;
// How long a level reading may hold on to a note that has stopped.
constexpr double kLevelMemorySeconds = 0.05;

double decibelsToGain(double db)
{
    // Dividing by 20 makes this an amplitude ratio: -20 dB gives 0.1 and -80 dB gives 0.0001.
    return std::pow(10.0, db / 20.0);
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
    // The order matters, because each call may set the value the next one tests. With armed at -1,
    // blooming, sustaining, decaying and idle all end at -1, whatever their searches found.
    chain(t.listening, t.armed);
    chain(t.armed, t.blooming);
    chain(t.blooming, t.sustaining);
    chain(t.sustaining, t.decaying);
    chain(t.decaying, t.idle);
    return t;
}

double firstInputAt(const ScenarioRun& run, double level)
{
    for (size_t i = 0; i < run.input.size(); ++i)
        if (std::fabs(run.input[i]) >= level)
            return run.secondsAt(static_cast<int64_t>(i));
    return -1.0;
}

double lastInputAt(const ScenarioRun& run, double level)
{
    // The test comes before the decrement, so sample 0 is still visited and the unsigned index
    // never wraps inside the loop. Empty input gives -1.
    for (size_t i = run.input.size(); i-- > 0;)
        if (std::fabs(run.input[i]) >= level)
            return run.secondsAt(static_cast<int64_t>(i));
    return -1.0;
}

double inputFadedAt(const ScenarioRun& run, double db, double from)
{
    // The input's peak magnitude over consecutive 10 ms stretches.
    const auto stretch = static_cast<size_t>(run.sampleAt(0.01));
    std::vector<double> envelope;
    // A last stretch shorter than 10 ms is left out.
    for (size_t i = 0; i + stretch <= run.input.size(); i += stretch)
    {
        double peak = 0.0;
        for (size_t k = i; k < i + stretch; ++k)
            peak = std::max(peak, std::fabs(static_cast<double>(run.input[k])));
        envelope.push_back(peak);
    }
    const double ratio = decibelsToGain(db);
    const size_t second = 100;
    for (auto k = static_cast<size_t>(std::max(0.0, from / 0.01)); k < envelope.size(); ++k)
    {
        const size_t begin = k >= second ? k - second : 0;
        // The range includes stretch k itself, so it is never empty, and near the start it covers
        // less than a second.
        const double before = *std::max_element(envelope.begin() + static_cast<long>(begin),
                                                envelope.begin() + static_cast<long>(k) + 1);
        // With -20 dB and a highest peak of 0.5, the first stretch under 0.05 counts. The strict
        // comparison keeps unbroken silence from counting as a fade, since 0 is not below 0.
        if (envelope[k] < ratio * before)
            return static_cast<double>(k) * 0.01;
    }
    return -1.0;
}

bool decidedWithin(const ScenarioRun& run, int b, const Window& due)
{
    // A state that was never reached has block -1 and fails whatever the window.
    if (b < 0 || b >= static_cast<int>(run.blocks.size()))
        return false;
    const int first = run.blockAt(run.sampleAt(due.earliest));
    const int last = run.blockAt(run.sampleAt(due.latest));
    return b >= first - 1 && b <= last + 1;
}

Window listeningDue(const ScenarioRun& run, const PlayerSettings& s)
{
    const double above = firstInputAt(run, s.gateLinear);
    return {above, above + kPickSettleSeconds};
}

Window armedDue(const ScenarioRun& run, const PlayerSettings& s)
{
    const double above = firstInputAt(run, s.gateLinear);
    // A note crossing the gate at 1.0 s is due to arm between 1.22 s and 1.32 s.
    return {above + kStablePitchSeconds, above + kPickSettleSeconds + kStablePitchSeconds};
}

Window bloomingDue(const ScenarioRun& run, int armedBlock)
{
    const double armed = run.secondsAt(run.blockEnd(armedBlock));
    // Both ends are equal, so the only tolerance is the block of slack in decidedWithin.
    return {armed + kArmDelaySeconds, armed + kArmDelaySeconds};
}

Window sustainingDue(const ScenarioRun& run, const PlayerSettings& s, int bloomBlock)
{
    const double bloom = run.secondsAt(run.blockEnd(bloomBlock));
    return {bloom + s.attack, bloom + s.attack};
}

Window decayingDue(const ScenarioRun& run, int previousBlock)
{
    const double from = run.secondsAt(run.blockEnd(previousBlock));
    // A fall of 80 dB also passes 20 dB, so the first search cannot succeed later than the second.
    // Both need a fade after the previous change to give real times.
    return {inputFadedAt(run, kFadedAtMostDb, from) + kFadedHoldSeconds,
            inputFadedAt(run, kFadedAtLeastDb, from) + kFadedHoldSeconds + kLevelMemorySeconds};
}

Window idleDue(const ScenarioRun& run, const PlayerSettings& s, int decayBlock)
{
    const auto& record = run.blocks[static_cast<size_t>(decayBlock)];
    const double decay = run.secondsAt(run.blockEnd(decayBlock));
    // Solves intensity * exp(-t / release) = 0.005 for t. From intensity 1 with a release of 1.2
    // s, that is 1.2 * ln(200), about 6.4 s.
    const double fall =
        s.release * std::log(static_cast<double>(record.report.model.intensity) / kSilentIntensity);
    return {decay + fall, decay + fall};
}

double outputLogSlope(const ScenarioRun& run, double from, double to)
{
    std::vector<double> times;
    std::vector<double> logs;
    for (double t = from; t + 0.05 <= to; t += 0.05)
    {
        // Each mean is placed at the middle of its stretch.
        times.push_back(t + 0.025);
        logs.push_back(std::log(run.meanAbsOutput(t, t + 0.05)));
    }
    const auto n = static_cast<double>(times.size());
    double st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0;
    for (size_t i = 0; i < times.size(); ++i)
    {
        st += times[i];
        sl += logs[i];
        stt += times[i] * times[i];
        stl += times[i] * logs[i];
    }
    // Least-squares slope, which needs at least two stretches, or the denominator is zero. Output
    // falling as exp(-t / 1.2) gives about -0.83.
    return (n * stl - st * sl) / (n * stt - st * st);
}
} // namespace feedback::test
