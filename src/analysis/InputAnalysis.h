#pragma once

#include "analysis/EnvelopeFollower.h"
#include "analysis/PlayingDetector.h"
#include "analysis/SustainAnalyzer.h"

#include <algorithm>

namespace feedback::analysis
{
// What the input's level does, sample by sample: its envelope, the envelope's steadiness over
// the window, and the transients and drops of the playing detector, whose per-block judgement
// follows. One loop takes each block through all three, so that their recurrences, each a
// chain of dependent operations, overlap.
class InputAnalysis
{
public:
    // The largest envelope value of a block and the steadiness after its last sample.
    struct Levels
    {
        float peak = 0.0f;
        float steadiness = 0.0f;
    };

    void prepare(double sampleRate) noexcept;
    // Takes n samples through the three analysers (nothing when n is 0).
    Levels analyse(const float* x, int n) noexcept;
    // The same, with one more per-sample chain in the loop: stage.begin(count) gives the stage's
    // state for a run of samples, whose next(x) takes each, and stage.end hands it back
    // (the pitch detector's decimating filter, whose chain then overlaps the others).
    template <typename Stage>
    Levels analyse(const float* x, int n, Stage& stage) noexcept;
    // Zeros in would change nothing but counters and ring positions: the envelope, the
    // steadiness and every detector stay as they are. skipZeros(n) moves those as analyse
    // would on n zeros.
    bool isAtRest() const noexcept;
    Levels skipZeros(int n) noexcept;
    // The playing detector's judgement of the block just analysed.
    void judgePlaying(const Levels& levels, float gateThreshold, float noiseCeiling,
                      int n) noexcept;
    // Lets feedback that starts while the player is idle enter at full gain at once.
    void openIdleGain() noexcept { playingDetector.openIdleGain(); }

    const EnvelopeFollower& envelope() const noexcept { return envelopeFollower; }
    const SustainAnalyzer& steadiness() const noexcept { return sustainAnalyzer; }
    const PlayingDetector& playing() const noexcept { return playingDetector; }

private:
    template <typename Stage>
    void analyseRun(const float* x, int count, Stage& stage, Levels& levels) noexcept;

    EnvelopeFollower envelopeFollower;
    PlayingDetector playingDetector;
    // Last: its ring would otherwise lie between the members every block reads.
    SustainAnalyzer sustainAnalyzer;
};

template <typename Stage>
InputAnalysis::Levels InputAnalysis::analyse(const float* x, int n, Stage& stage) noexcept
{
    Levels levels;
    // In runs no longer than the window, whose latest values then hold each run's peak.
    for (int done = 0; done < n; done += SustainAnalyzer::kWindowSize)
        analyseRun(x + done, std::min(n - done, SustainAnalyzer::kWindowSize), stage, levels);
    return levels;
}

// The analysers' per-sample states are copied into locals for the run, which the compiler
// keeps in registers: as members they would be stored and reloaded around every ring write.
// The run goes in stretches up to the next sample that wraps the steadiness ring or ends a
// chunk of the playing detector, whichever comes first: the samples before it need neither
// check. The run's peak is read back from the steadiness window, which keeps the loop a
// register short.
template <typename Stage>
void InputAnalysis::analyseRun(const float* x, int count, Stage& stage, Levels& levels) noexcept
{
    EnvelopeFollower envelope = envelopeFollower;
    SustainAnalyzer::PerSample window = sustainAnalyzer.perSample();
    PlayingDetector::PerSample detectors = playingDetector.perSample();
    auto also = stage.begin(count);
    for (int i = 0; i < count; ++i)
    {
        const int last = i - 1 +
                         std::min({count - i, SustainAnalyzer::samplesToWrap(window),
                                   PlayingDetector::samplesToChunkEnd(detectors)});
        const int first = i;
        for (; i < last; ++i)
        {
            levels.steadiness =
                sustainAnalyzer.nextWithinRing(window, envelope.processSample(x[i]));
            also.next(x[i]);
            PlayingDetector::nextWithinChunk(detectors, x[i]);
        }
        PlayingDetector::takePeaks(detectors, x + first, last - first);
        levels.steadiness = sustainAnalyzer.next(window, envelope.processSample(x[i]));
        also.next(x[i]);
        playingDetector.next(detectors, x[i]);
    }
    envelopeFollower = envelope;
    sustainAnalyzer.endRun(window, count);
    stage.end(also);
    playingDetector.endRun(detectors);
    levels.peak = std::max(levels.peak, sustainAnalyzer.largestOfLatest(count));
}
} // namespace feedback::analysis
