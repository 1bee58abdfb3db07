#pragma once

#include "analysis/EnvelopeFollower.h"
#include "analysis/SustainAnalyzer.h"
#include "engine/Processor.h"
#include "settings/FactoryPresets.h"
#include "settings/ProcessorSettings.h"
#include "support/GuitarTake.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace feedback::test
{
// An endless, reproducible performance for long runs: held notes of the guitar recording
// (with their natural release), phrases of legato and fast picking, digital silence of
// varying length and short loud bursts of noise, in a seeded random order and level.
class SoakProgram
{
public:
    SoakProgram(const GuitarTake& recording, std::uint32_t seed)
        : take(recording)
        , state(seed == 0 ? 1u : seed)
    {
        for (size_t i = 0; i < take.score.size(); ++i)
        {
            if (take.score[i].kind == "held")
                heldNotes.push_back(i);
            else if (take.score[i].kind != "stop" &&
                     (phraseStarts.empty() || take.score[i].kind != take.score[i - 1].kind))
                phraseStarts.push_back(i);
        }
    }

    void fill(float* out, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            while (remaining == 0)
                startSegment();
            --remaining;
            switch (kind)
            {
            case Kind::Recording:
                out[i] = gain * take.mono[position++];
                break;
            case Kind::Silence:
                out[i] = 0.0f;
                break;
            case Kind::Burst:
                out[i] = gain * (static_cast<float>(next() >> 8) * (2.0f / 16777216.0f) - 1.0f);
                break;
            }
        }
    }

private:
    enum class Kind
    {
        Recording,
        Silence,
        Burst
    };

    std::uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }

    double uniform(double low, double high)
    {
        return low + (high - low) * static_cast<double>(next() >> 8) / 16777216.0;
    }

    void startSegment()
    {
        const std::uint32_t choice = next() % 10;
        const double rate = take.rate;
        if (choice < 4 && !heldNotes.empty())
        {
            const auto& note = take.score[heldNotes[next() % heldNotes.size()]];
            startRecording(note.onsetSeconds, note.releaseSeconds + 0.5, uniform(0.3, 2.5));
        }
        else if (choice < 6 && !phraseStarts.empty())
        {
            const size_t first = phraseStarts[next() % phraseStarts.size()];
            size_t last = first;
            while (last + 1 < take.score.size() &&
                   take.score[last + 1].kind == take.score[first].kind)
                ++last;
            startRecording(take.score[first].onsetSeconds, take.score[last].releaseSeconds + 0.3,
                           uniform(0.5, 2.0));
        }
        else if (choice < 9)
        {
            kind = Kind::Silence;
            remaining = static_cast<size_t>(uniform(0.05, 3.0) * rate);
        }
        else
        {
            kind = Kind::Burst;
            gain = static_cast<float>(uniform(0.2, 1.0));
            remaining = static_cast<size_t>(uniform(0.02, 0.3) * rate);
        }
    }

    void startRecording(double fromSeconds, double toSeconds, double level)
    {
        kind = Kind::Recording;
        gain = static_cast<float>(level);
        position = static_cast<size_t>(fromSeconds * take.rate);
        const auto end = std::min(take.mono.size(), static_cast<size_t>(toSeconds * take.rate));
        remaining = end > position ? end - position : 0;
    }

    const GuitarTake& take;
    std::uint32_t state;
    std::vector<size_t> heldNotes;
    std::vector<size_t> phraseStarts;
    Kind kind = Kind::Silence;
    size_t position = 0;
    size_t remaining = 0;
    float gain = 1.0f;
};

// The envelope window beside the engine's: the same envelope follower on the same input,
// its last 4096 values kept and their sums formed exactly (in double precision, rebuilt
// from the ring now and then), which shows how far rounding has moved the engine's running
// sums. And the window's steadiness as fresh analysers have it that saw only the latest
// stretch of that envelope: after hours, the engine's must be no different, or the long
// past (rounding, a burst) has stayed in it. Two of them restart in turn, at whole windows
// of the run, so that one has always seen at least kSettled samples.
class WindowReference
{
public:
    void prepare(double sampleRate)
    {
        follower.prepare(sampleRate);
        follower.setTimes(0.005f, 0.1f);
        rate = sampleRate;
        for (auto& fresh : freshAnalyzers)
            fresh.prepare(sampleRate);
        ring.fill(0.0f);
        writeIndex = 0;
        sum = 0.0;
        sumOfSquares = 0.0;
        pushed = 0;
    }

    void push(float x)
    {
        const float e = follower.processSample(x);
        const float old = ring[writeIndex];
        ring[writeIndex] = e;
        writeIndex = (writeIndex + 1) % ring.size();
        sum += static_cast<double>(e) - static_cast<double>(old);
        sumOfSquares += static_cast<double>(e) * e - static_cast<double>(old) * old;
        if (pushed % kSettled == 0)
            freshAnalyzers[(pushed / kSettled) % 2].prepare(rate);
        ++pushed;
        if (pushed % (1u << 20) == 0)
            rebuild();
        for (auto& fresh : freshAnalyzers)
            fresh.process(e);
    }

    // Whether a fresh analyser has seen enough of the envelope for its steadiness to be
    // the window's: its start (a steadiness of 0) has decayed far below float resolution.
    bool isSettled() const { return pushed > kSettled; }
    // The steadiness of the fresh analyser that has run the longer.
    float getFreshSteadiness() const
    {
        return freshAnalyzers[((pushed - 1) / kSettled + 1) % 2].getSteadiness();
    }
    double getSum() const { return sum; }
    double getSumOfSquares() const { return sumOfSquares; }
    float getEnvelope() const { return follower.getEnvelope(); }

private:
    static constexpr int kWindow = analysis::SustainAnalyzer::kWindowSize;
    // 16 windows: over a second and a third at 48 kHz.
    static constexpr std::uint64_t kSettled = std::uint64_t{16} * kWindow;

    void rebuild()
    {
        sum = 0.0;
        sumOfSquares = 0.0;
        for (const float e : ring)
        {
            sum += e;
            sumOfSquares += static_cast<double>(e) * e;
        }
    }

    analysis::EnvelopeFollower follower;
    std::array<analysis::SustainAnalyzer, 2> freshAnalyzers;
    std::array<float, kWindow> ring{};
    size_t writeIndex = 0;
    double sum = 0.0;
    double sumOfSquares = 0.0;
    double rate = 48000.0;
    std::uint64_t pushed = 0;
};

// What a stretch of a soak saw.
struct SoakStretch
{
    std::uint64_t blocks = 0;
    std::uint64_t nonFinite = 0;
    std::uint64_t envelopeMismatches = 0; // blocks whose envelope differs from the reference
    float largestOutput = 0.0f;
    double largestSumError = 0.0;
    double largestSumOfSquaresError = 0.0;
    // Against the steadiness of a fresh analyser on the latest stretch of the envelope.
    float largestSteadinessError = 0.0f;
    std::array<std::uint64_t, 6> blocksInState{};
};

// Drives the processor with a SoakProgram and checks, after every block, the output and the
// envelope window against a WindowReference.
class SoakSession
{
public:
    SoakSession(const GuitarTake& recording, std::uint32_t seed, int blockSize)
        : program(recording, seed)
        , block(blockSize)
        , input(static_cast<size_t>(blockSize))
        , output(static_cast<size_t>(blockSize))
    {
        processor->prepare(recording.rate, blockSize, {1, 1});
        reference.prepare(recording.rate);
    }

    // The factory program's settings, as the plug-in turns its parameters into them.
    void usePreset(const settings::Preset& preset)
    {
        settings = settings::settingsFrom(preset.values, false);
    }

    // Fills the next input block; call processNext right after.
    void prepareNext() { program.fill(input.data(), block); }

    // Under the plug-in's flushing of denormals, which the engine relies on.
    void processNext()
    {
        const juce::ScopedNoDenormals noDenormals;
        std::copy(input.begin(), input.end(), output.begin());
        float* channel = output.data();
        processor->process(&channel, 1, block, settings);
    }

    // Checks the block just processed and adds it to `stretch`.
    void check(SoakStretch& stretch)
    {
        // The engine runs with denormals flushed; so must its reference, or their envelopes
        // part in long silences.
        const juce::ScopedNoDenormals noDenormals;
        for (const float x : input)
            reference.push(x);
        ++stretch.blocks;
        for (const float y : output)
        {
            if (!std::isfinite(y))
                ++stretch.nonFinite;
            else
                stretch.largestOutput = std::max(stretch.largestOutput, std::fabs(y));
        }
        const Engine& engine = processor->getEngine();
        const auto view = engine.getView();
        if (std::fabs(view.inputAnalysis.envelope().getEnvelope() - reference.getEnvelope()) > 0.0f)
            ++stretch.envelopeMismatches;
        const auto& window = view.inputAnalysis.steadiness();
        stretch.largestSumError =
            std::max(stretch.largestSumError,
                     std::fabs(static_cast<double>(window.getSum()) - reference.getSum()));
        stretch.largestSumOfSquaresError = std::max(
            stretch.largestSumOfSquaresError,
            std::fabs(static_cast<double>(window.getSumOfSquares()) - reference.getSumOfSquares()));
        if (reference.isSettled())
            stretch.largestSteadinessError =
                std::max(stretch.largestSteadinessError,
                         std::fabs(window.getSteadiness() - reference.getFreshSteadiness()));
        const auto state = static_cast<size_t>(engine.getLastBlockReport().model.state);
        if (state < stretch.blocksInState.size())
            ++stretch.blocksInState[state];
    }

private:
    SoakProgram program;
    int block;
    std::unique_ptr<Processor> processor = std::make_unique<Processor>();
    Processor::Settings settings = settings::settingsFrom(settings::defaultValues(), false);
    WindowReference reference;
    std::vector<float> input;
    std::vector<float> output;
};
} // namespace feedback::test
