#pragma once

#include "engine/Engine.h"
#include "engine/Processor.h"
#include "settings/ProcessorSettings.h"
#include "support/GuitarTake.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace feedback::test
{
// One fluidsynth render of the guitar score, summed to mono, read once per rate.
const GuitarTake& guitarRender(int rate);

// The render of the held power chords and dyads, summed to mono, read once per rate.
const GuitarTake& chordRender(int rate);

// The same chords ringing for 6 s.
const GuitarTake& longChordRender(int rate);

// The render of the quickly picked runs, summed to mono, read once per rate.
const GuitarTake& fastRunRender(int rate);

// The score's note of that kind, General MIDI program and MIDI note; fails the test when the
// score has none.
const ScoreNote& findNote(const GuitarTake& render, const std::string& kind, int program,
                          int midiNote);

constexpr int kCleanElectric = 27;

// Render time at which the note's sound begins (a few milliseconds after its note-on): the
// first sample reaching 1 % of the attack's peak.
double attackStart(const GuitarTake& render, const ScoreNote& note);

// Builds a scenario input out of pieces of a render, so that cases the score lacks (a
// longer note, a slower decay, a re-pick, a palm mute) are still played with real guitar
// sound. Times are render times in seconds.
class InputBuilder
{
public:
    explicit InputBuilder(const GuitarTake& source);

    InputBuilder& silence(double seconds);
    InputBuilder& constant(float value, double seconds);
    InputBuilder& samples(const std::vector<float>& values);
    // Render time [from, to).
    InputBuilder& segment(double from, double to);
    // Render time [from, to), entered with a raised-cosine crossfade from the natural
    // continuation of the previous piece. With `alignPhase` the start is moved by up to
    // 25 ms to where the two best line up, so that a ringing note can be lengthened
    // without a seam; without it the old sound simply dies within the crossfade (a string
    // stopped by the pick that strikes it again).
    InputBuilder& splice(double from, double to, double crossfadeSeconds, bool alignPhase);
    // Continues the previous piece up to render time `to` under a gain falling as
    // exp(-t / timeConstant): a string dying away smoothly, far slower than a palm mute.
    InputBuilder& fadeOut(double to, double timeConstant);
    // Continues the previous piece up to render time `to` with its gain taken down to
    // `gain` over `rampSeconds`: a string damped by the hand that keeps ringing quietly.
    InputBuilder& damp(double to, double gain, double rampSeconds);

    double seconds() const;
    std::vector<float> take() { return std::move(data); }

private:
    int64_t sampleAt(double seconds) const;
    float renderSample(int64_t i) const;
    void continueWithGain(double to, const std::function<double(double)>& gainAt);

    const GuitarTake& render;
    std::vector<float> data;
    int64_t renderEnd = 0; // render sample after the last one taken
};

// A held note of the render, lengthened to ring for `holdSeconds` after its pick (its
// steady stretch from 1.1 s to 1.7 s after the pick repeated, phase-aligned), then dying
// away with a 0.1 s time constant and followed by `silenceSeconds` of silence. The pick
// comes `leadIn` seconds into the input.
std::vector<float> heldNote(const GuitarTake& render, const ScoreNote& note, double leadIn,
                            double holdSeconds, double silenceSeconds);

// How the host slices the stream into blocks.
enum class BlockPattern
{
    Fixed64,
    Fixed512,
    Mixed,         // sizes from 1 up to the announced maximum of 512, from a fixed seed
    MixedWithEmpty // the same sizes with an empty block after every eighth
};

// A name for the pattern that also serves in a test case's name.
const char* patternName(BlockPattern pattern);
int maximumBlockSize(BlockPattern pattern);

// What one processed block gave: the engine's report.
struct BlockRecord
{
    int64_t start = 0;
    int n = 0;
    Engine::BlockReport report;

    state::FeedbackState state() const { return report.model.state; }
};

struct ScenarioRun
{
    double rate = 0.0;
    std::vector<float> input;
    std::vector<float> output;
    std::vector<BlockRecord> blocks;

    double secondsAt(int64_t sample) const { return static_cast<double>(sample) / rate; }
    int64_t sampleAt(double seconds) const;
    // Index of the first block at or after `from` whose record satisfies the predicate; -1
    // when there is none.
    int firstBlock(const std::function<bool(const BlockRecord&)>& predicate, int from = 0) const;
    int firstBlockInState(state::FeedbackState s, int from = 0) const;
    // Index of the block that holds the sample.
    int blockAt(int64_t sample) const;
    int64_t blockEnd(int b) const
    {
        return blocks[static_cast<size_t>(b)].start + blocks[static_cast<size_t>(b)].n;
    }
    // Mean magnitude of the output over [from, to) in seconds.
    double meanAbsOutput(double from, double to) const;
    double peakAbsOutput(double from, double to) const;
};

// One block: n input samples as the host delivers them in, n output samples out; returns
// what the engine reported for it.
using BlockRunner = std::function<Engine::BlockReport(const float* input, float* output, int n)>;

// Feeds the input block by block, sliced as the pattern slices it, to a runner already
// prepared for the pattern's maximum block size.
ScenarioRun play(std::vector<float> input, double rate, BlockPattern pattern,
                 const BlockRunner& runBlock);

// A fresh plug-in instance's settings: the parameters' defaults, mixed additively.
inline Processor::Settings freshSettings()
{
    return settings::settingsFrom(settings::defaultValues(), false);
}

// What a scenario holds fixed for its whole run: the engine's controls and how its wet
// signal is mixed with the dry input. The defaults are a fresh instance's.
struct ScenarioSettings
{
    Engine::Controls controls = freshSettings().engine;
    float mix = freshSettings().mix;
    float outputGainDecibels = freshSettings().outputGainDecibels;
    // The crossfade law makes mix 1 output the wet signal alone; false adds the wet signal
    // to the full dry one.
    bool crossfade = freshSettings().crossfade;
};

// The processor prepared as a host prepares the plug-in (the pattern's maximum block size,
// one channel in and out) and fed the input block by block.
ScenarioRun play(const ScenarioSettings& settings, std::vector<float> input, double rate,
                 BlockPattern pattern);

// The same, fed in fixed host blocks of blockSize samples, announced as the maximum.
ScenarioRun playInBlocks(const ScenarioSettings& settings, std::vector<float> input, double rate,
                         int blockSize);

// Settings under which the output is the wet signal alone.
ScenarioSettings wetOnly();
} // namespace feedback::test
