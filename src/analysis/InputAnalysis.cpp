/*
 * Runs the envelope, steadiness and playing analysers over a block, or moves them past zeros once
 * all are at rest, then judges playing from the levels either path returns.
 */
#include "analysis/InputAnalysis.h"

namespace feedback::analysis
{
void InputAnalysis::prepare(double sampleRate) noexcept
{
    envelopeFollower.prepare(sampleRate);
    // Follows the follower's prepare because the times take effect at the prepared rate.
    envelopeFollower.setTimes(0.005f, 0.1f);
    sustainAnalyzer.prepare(sampleRate);
    playingDetector.prepare(sampleRate);
}

namespace
{
// No further per-sample chain.
struct NoStage
{
    struct Run
    {
        void next(float /*x*/) noexcept {}
    };
    Run begin(int /*n*/) noexcept { return {}; }
    void end(Run& /*run*/) noexcept {}
};
} // namespace

InputAnalysis::Levels InputAnalysis::analyse(const float* x, int n) noexcept
{
    NoStage none;
    return analyse(x, n, none);
}

bool InputAnalysis::isAtRest() const noexcept
{
    // The steadiness window must hold the very value the settled envelope keeps giving.
    return envelopeFollower.isAtRest() && sustainAnalyzer.isAtRest() &&
           sameBits(sustainAnalyzer.getLastEnvelope(), envelopeFollower.getEnvelope()) &&
           playingDetector.isAtRest();
}

InputAnalysis::Levels InputAnalysis::skipZeros(int n) noexcept
{
    // Needs isAtRest() to hold: the envelope then stays put, so the window takes n repeats of it
    // and the follower needs no call.
    sustainAnalyzer.skipRepeats(n);
    playingDetector.skipZeros(n);
    // A constant envelope is its own block peak.
    return {envelopeFollower.getEnvelope(), sustainAnalyzer.getSteadiness()};
}

void InputAnalysis::judgePlaying(const Levels& levels, float gateThreshold, float noiseCeiling,
                                 int n) noexcept
{
    // Set first, so the ceiling is in place when process judges this block.
    playingDetector.setNoiseCeiling(noiseCeiling);
    playingDetector.process(levels.peak, levels.steadiness, gateThreshold, n);
}
} // namespace feedback::analysis
