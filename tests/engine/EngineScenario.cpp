/*
 * Assembles guitar input signals from rendered takes, plays them block by block through a
 * Processor or a caller's own runner, and records what each block reported. A test fetches a take,
 * looks up a note in its score, builds the input with InputBuilder and hands it to a play
 * function, which returns the input, the output and the block records together. InputBuilder keeps
 * one read position in the render, renderEnd, so the order of its calls matters: segment sets it,
 * and splice, fadeOut and damp carry on from wherever the last call left it. Takes stay cached
 * until the program ends, so references to them can be kept.
 */
#include "EngineScenario.h"

#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace feedback::test
{
namespace
{
const GuitarTake& cachedRender(int rate, const std::string& set)
{
    static std::map<std::pair<int, std::string>, std::unique_ptr<GuitarTake>> cache;
    // The lookup inserts an empty slot on first use. If loading throws, the slot stays null and
    // the next call tries again.
    auto& slot = cache[{rate, set}];
    if (slot != nullptr)
        return *slot;

    // fluidsynth renders at most 96 kHz: 192 kHz is that render interpolated, which leaves
    // every partial where it was.
    constexpr int kHighestRender = 96000;
    // Only whole multiples above the limit are interpolated: 192000 takes this path, while 176400
    // leaves a remainder and is loaded directly.
    if (rate > kHighestRender && rate % kHighestRender == 0)
    {
        GuitarTake take = loadGuitarTake(kHighestRender, set);
        take.mono = resample(take.mono, take.rate, rate);
        // The rate has to change along with the samples, since times in seconds are turned into
        // indices with it.
        take.rate = rate;
        slot = std::make_unique<GuitarTake>(std::move(take));
    }
    else
    {
        slot = std::make_unique<GuitarTake>(loadGuitarTake(rate, set));
    }
    EXPECT_EQ(slot->rate, static_cast<double>(rate))
        << "the " << set << " fixture at " << rate << " Hz";
    EXPECT_FALSE(slot->empty());
    return *slot;
}
} // namespace

const GuitarTake& guitarRender(int rate)
{
    return cachedRender(rate, "guitar");
}

const GuitarTake& chordRender(int rate)
{
    return cachedRender(rate, "chords");
}

const GuitarTake& longChordRender(int rate)
{
    return cachedRender(rate, "long-chords");
}

const GuitarTake& fastRunRender(int rate)
{
    return cachedRender(rate, "fast-runs");
}

const ScoreNote& findNote(const GuitarTake& render, const std::string& kind, int program,
                          int midiNote)
{
    if (const ScoreNote* note = render.find(kind, program, midiNote))
        return *note;
    ADD_FAILURE() << "the score has no " << kind << " note " << midiNote << " on program "
                  << program;
    // The failure above does not stop the test, so a reference to something that outlives the call
    // is still needed. The caller goes on with a default note.
    static const ScoreNote none{};
    return none;
}

double attackStart(const GuitarTake& render, const ScoreNote& note)
{
    const auto from = static_cast<size_t>(std::llround(note.onsetSeconds * render.rate));
    const auto to = std::min(render.mono.size(), from + static_cast<size_t>(0.1 * render.rate));
    float peak = 0.0f;
    for (size_t i = from; i < to; ++i)
        peak = std::max(peak, std::fabs(render.mono[i]));
    size_t i = from;
    while (i < to && std::fabs(render.mono[i]) < 0.01f * peak)
        ++i;
    return static_cast<double>(i) / render.rate;
}

InputBuilder::InputBuilder(const GuitarTake& source)
    : render(source)
{
}

int64_t InputBuilder::sampleAt(double seconds) const
{
    // Clamping makes a time past the end mean the end, so a passage stops there instead of being
    // padded with zeros.
    const auto s = static_cast<int64_t>(std::llround(seconds * render.rate));
    return std::clamp<int64_t>(s, 0, static_cast<int64_t>(render.mono.size()));
}

float InputBuilder::renderSample(int64_t i) const
{
    // Splicing can read before the start or past the end of the render, during its search or its
    // fade. Those samples count as silence.
    return i >= 0 && i < static_cast<int64_t>(render.mono.size())
               ? render.mono[static_cast<size_t>(i)]
               : 0.0f;
}

InputBuilder& InputBuilder::silence(double seconds)
{
    return constant(0.0f, seconds);
}

InputBuilder& InputBuilder::constant(float value, double seconds)
{
    data.insert(data.end(), static_cast<size_t>(std::llround(seconds * render.rate)), value);
    return *this;
}

InputBuilder& InputBuilder::samples(const std::vector<float>& values)
{
    data.insert(data.end(), values.begin(), values.end());
    return *this;
}

InputBuilder& InputBuilder::segment(double from, double to)
{
    // Jumps to the new place with no crossfade. Use splice where a step in the waveform would
    // matter.
    renderEnd = sampleAt(from);
    continueWithGain(to, [](double) { return 1.0; });
    return *this;
}

InputBuilder& InputBuilder::splice(double from, double to, double crossfadeSeconds, bool alignPhase)
{
    const auto fade = static_cast<int64_t>(std::llround(crossfadeSeconds * render.rate));
    int64_t start = sampleAt(from);
    if (alignPhase)
    {
        // Tries each start within 25 ms of the requested one and keeps the one whose samples best
        // correlate with what would have followed. The 50 ms span holds a full period of anything
        // from 20 Hz up, so a start in phase is within reach. On a tie the earliest wins.
        const auto radius = static_cast<int64_t>(0.025 * render.rate);
        double best = -1e300;
        const int64_t centre = start;
        for (int64_t s = centre - radius; s <= centre + radius; ++s)
        {
            double match = 0.0;
            for (int64_t k = 0; k < fade; ++k)
                match += static_cast<double>(renderSample(renderEnd + k)) * renderSample(s + k);
            if (match > best)
            {
                best = match;
                start = s;
            }
        }
    }
    for (int64_t k = 0; k < fade; ++k)
    {
        // The two weights add up to 1 throughout, which keeps the level steady when both passages
        // are in phase.
        const double w =
            0.5 - 0.5 * std::cos(kPi * static_cast<double>(k) / static_cast<double>(fade));
        data.push_back(static_cast<float>((1.0 - w) * renderSample(renderEnd + k) +
                                          w * renderSample(start + k)));
    }
    // The fade has already used the first samples of the new passage, so reading resumes after
    // them. The end time includes the fade, but a fade longer than the passage is still written
    // whole.
    renderEnd = start + fade;
    continueWithGain(to, [](double) { return 1.0; });
    return *this;
}

InputBuilder& InputBuilder::fadeOut(double to, double timeConstant)
{
    // Time counts from the start of this call, so the gain begins at 1 and joins without a step.
    // With a time constant of 0.1 s it is down to about 0.0025 after 0.6 s.
    continueWithGain(to, [timeConstant](double t) { return std::exp(-t / timeConstant); });
    return *this;
}

InputBuilder& InputBuilder::damp(double to, double gain, double rampSeconds)
{
    // Ramps linearly from 1, then holds: for a gain of 0.5 over 0.1 s it is 0.75 at 0.05 s. The
    // gain is not carried over, so a following call starts from its own.
    continueWithGain(to, [gain, rampSeconds](double t)
                     { return 1.0 + (gain - 1.0) * std::min(1.0, t / rampSeconds); });
    return *this;
}

void InputBuilder::continueWithGain(double to, const std::function<double(double)>& gainAt)
{
    const int64_t first = renderEnd;
    // An end behind the read position appends nothing and does not move the position back.
    const int64_t last = std::max(first, sampleAt(to));
    for (int64_t i = first; i < last; ++i)
    {
        const double t = static_cast<double>(i - first) / render.rate;
        data.push_back(static_cast<float>(gainAt(t) * renderSample(i)));
    }
    renderEnd = last;
}

double InputBuilder::seconds() const
{
    return static_cast<double>(data.size()) / render.rate;
}

std::vector<float> heldNote(const GuitarTake& render, const ScoreNote& note, double leadIn,
                            double holdSeconds, double silenceSeconds)
{
    constexpr double kLoopFrom = 1.3;
    constexpr double kLoopTo = 1.7;
    const double pick = note.onsetSeconds;
    // The audio starts a few milliseconds after the note-on.
    InputBuilder input(render);
    input.silence(leadIn).segment(pick - 0.01, pick + std::min(holdSeconds, kLoopTo) + 0.01);
    const double loop = kLoopTo - kLoopFrom;
    // Holds longer than 1.7 s repeat the stretch from 1.3 to 1.7 s after the pick. For 2.3 s, the
    // first pass runs to 1.7 and the second, with 0.2 s left to fill, stops at 1.5. Phase
    // alignment can shift each pass by up to 25 ms, so the total is approximate.
    for (int k = 0; kLoopTo + k * loop < holdSeconds; ++k)
    {
        const double held = kLoopTo + k * loop;
        input.splice(pick + kLoopFrom, pick + std::min(kLoopTo, kLoopFrom + holdSeconds - held),
                     0.1, true);
    }
    // The release reads on from the current place up to 2.4 s after the pick, so its length
    // depends on where the hold ended.
    return input.fadeOut(pick + 2.4, 0.1).silence(silenceSeconds).take();
}

const char* patternName(BlockPattern pattern)
{
    switch (pattern)
    {
    case BlockPattern::Fixed64:
        return "Blocks64";
    case BlockPattern::Fixed512:
        return "Blocks512";
    case BlockPattern::Mixed:
        return "MixedBlocks";
    case BlockPattern::MixedWithEmpty:
        return "MixedAndEmptyBlocks";
    }
    return "";
}

int maximumBlockSize(BlockPattern pattern)
{
    return pattern == BlockPattern::Fixed64 ? 64 : 512;
}

namespace
{
// Host block sizes: mostly anything up to the maximum, some very short ones and some full
// blocks.
class BlockSizes
{
public:
    explicit BlockSizes(BlockPattern p)
        : pattern(p)
    {
    }

    int next()
    {
        if (pattern == BlockPattern::Fixed64 || pattern == BlockPattern::Fixed512)
            return maximumBlockSize(pattern);
        // Every ninth call gives an empty block. The counter moves only for this pattern.
        if (pattern == BlockPattern::MixedWithEmpty && ++count % 9 == 0)
            return 0;
        // One draw decides both things: its remainder by 100 picks the kind and its quotient the
        // size. A draw of 1215 has kind 15, so it is short: 1 + 12 % 16 = 13 samples.
        const uint32_t draw = random.draw24();
        const uint32_t kind = draw % 100u;
        const int maximum = maximumBlockSize(pattern);
        if (kind < 20u)
            return 1 + static_cast<int>((draw / 100u) % 16u);
        if (kind < 30u)
            return maximum;
        return 1 + static_cast<int>((draw / 100u) % static_cast<uint32_t>(maximum));
    }

private:
    BlockPattern pattern;
    // The fixed seed starts each instance at the same point, so a pattern cuts its input the same
    // way in every run.
    TestRandom random{0x2545f491u};
    int count = 0;
};
} // namespace

int64_t ScenarioRun::sampleAt(double seconds) const
{
    return static_cast<int64_t>(std::llround(seconds * rate));
}

int ScenarioRun::firstBlock(const std::function<bool(const BlockRecord&)>& predicate,
                            int from) const
{
    for (int b = std::max(from, 0); b < static_cast<int>(blocks.size()); ++b)
        if (predicate(blocks[static_cast<size_t>(b)]))
            return b;
    return -1;
}

int ScenarioRun::firstBlockInState(state::FeedbackState s, int from) const
{
    return firstBlock([s](const BlockRecord& r) { return r.state() == s; }, from);
}

int ScenarioRun::blockAt(int64_t sample) const
{
    for (int b = 0; b < static_cast<int>(blocks.size()); ++b)
        if (sample < blockEnd(b))
            return b;
    // A sample past the end belongs to the last block. With no blocks at all this gives -1.
    return static_cast<int>(blocks.size()) - 1;
}

double ScenarioRun::meanAbsOutput(double from, double to) const
{
    const auto first = static_cast<size_t>(
        std::clamp<int64_t>(sampleAt(from), 0, static_cast<int64_t>(output.size())));
    const auto last = static_cast<size_t>(
        std::clamp<int64_t>(sampleAt(to), 0, static_cast<int64_t>(output.size())));
    double sum = 0.0;
    for (size_t i = first; i < last; ++i)
        sum += std::fabs(static_cast<double>(output[i]));
    // An empty or reversed range gives 0 rather than a division by zero.
    return last > first ? sum / static_cast<double>(last - first) : 0.0;
}

double ScenarioRun::peakAbsOutput(double from, double to) const
{
    const auto first = static_cast<size_t>(
        std::clamp<int64_t>(sampleAt(from), 0, static_cast<int64_t>(output.size())));
    const auto last = static_cast<size_t>(
        std::clamp<int64_t>(sampleAt(to), 0, static_cast<int64_t>(output.size())));
    double peak = 0.0;
    for (size_t i = first; i < last; ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(output[i])));
    return peak;
}

namespace
{
ScenarioRun playSized(std::vector<float> input, double rate, const std::function<int()>& nextSize,
                      const BlockRunner& runBlock)
{
    ScenarioRun run;
    run.rate = rate;
    run.input = std::move(input);
    run.output.resize(run.input.size());

    const auto total = static_cast<int64_t>(run.input.size());
    for (int64_t start = 0; start < total;)
    {
        // The last block is cut to what remains: 1000 samples in blocks of 512 give 512 and 488. A
        // size of 0 is still run and recorded but does not advance, so the size source must return
        // a positive number sooner or later.
        const int n = static_cast<int>(std::min<int64_t>(nextSize(), total - start));
        const auto at = static_cast<size_t>(start);
        BlockRecord record;
        record.start = start;
        record.n = n;
        record.report = runBlock(run.input.data() + at, run.output.data() + at, n);
        run.blocks.push_back(record);
        start += n;
    }
    return run;
}

ScenarioRun playProcessor(const ScenarioSettings& settings, std::vector<float> input, double rate,
                          int maximum, const std::function<int()>& nextSize)
{
    auto processor = std::make_unique<Processor>();
    // No later block may exceed this maximum, so callers pass the largest size their source can
    // return.
    processor->prepare(rate, maximum, {1, 1});
    const Processor::Settings block{settings.controls, settings.mix, settings.outputGainDecibels,
                                    settings.crossfade};
    return playSized(std::move(input), rate, nextSize,
                     [&](const float* in, float* out, int n)
                     {
                         // Processing happens in place, so the input is copied first and run.input
                         // stays intact for comparison.
                         std::copy_n(in, n, out);
                         processor->process(&out, 1, n, block);
                         // The lambda returns a copy, taken before the next block is processed.
                         return processor->getEngine().getLastBlockReport();
                     });
}
} // namespace

ScenarioRun play(std::vector<float> input, double rate, BlockPattern pattern,
                 const BlockRunner& runBlock)
{
    BlockSizes sizes(pattern);
    return playSized(
        std::move(input), rate, [&sizes] { return sizes.next(); }, runBlock);
}

ScenarioRun play(const ScenarioSettings& settings, std::vector<float> input, double rate,
                 BlockPattern pattern)
{
    BlockSizes sizes(pattern);
    return playProcessor(settings, std::move(input), rate, maximumBlockSize(pattern),
                         [&sizes] { return sizes.next(); });
}

// The block size must be positive, or the run would never advance.
ScenarioRun playInBlocks(const ScenarioSettings& settings, std::vector<float> input, double rate,
                         int blockSize)
{
    return playProcessor(settings, std::move(input), rate, blockSize,
                         [blockSize] { return blockSize; });
}

ScenarioSettings wetOnly()
{
    ScenarioSettings settings;
    settings.mix = 1.0f;
    settings.crossfade = true;
    return settings;
}
} // namespace feedback::test
