// What the processor costs on this machine: blocks driven exactly as a host drives them,
// for a held guitar note in Sustaining and for digital silence, at three rates and four
// block sizes; then one pitch detection beside aubio's yin on the same frame.
//
// Usage: ondrel-processor-bench [seconds-per-case] [repeats] [rate block [held|silence]]
//        ondrel-processor-bench checksum
// (a rate and block size run those cases only, e.g. under a profiler; "checksum" prints a
// hash of the output for the whole fixture recording in every harmonic mode, so that an
// optimisation can show it changed no result)
//
// Every case runs `repeats` times on fresh processors with identical input, so every run
// does identical work. The realtime factor comes from the fastest run; the block times
// are, per block, the fastest of the runs, which removes preemption and interrupts but
// keeps every difference in work between blocks.

#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/GuitarScore.h"
#include "support/WavReader.h"

#include <aubio/aubio.h>
// The raw yin object, as ondrel-pitch-compare times it: no buffering, no unit conversion.
#include <aubio/pitch/pitchyin.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using feedback::plugin::PluginProcessor;
using feedback::state::FeedbackState;

// The steel-string G3 of the fixture score: a plain held note that every rate locks.
constexpr int kHeldNoteIndex = 8;
constexpr double kWarmUpSeconds = 6.0;

struct Recording
{
    double rate = 0.0;
    std::vector<float> heldNote; // from the note's onset to its release
};

Recording loadHeldNote(double rate)
{
    const std::string dir = ONDREL_GUITAR_FIXTURES_DIR;
    const auto score = feedback::test::readGuitarScore(dir + "/guitar-score.csv");
    feedback::test::WavData wav;
    std::string error;
    const std::string path = dir + "/guitar-" + std::to_string(static_cast<int>(rate)) + ".wav";
    if (score.size() <= kHeldNoteIndex || !feedback::test::WavReader::read(path, wav, error))
    {
        std::fprintf(stderr, "cannot read the guitar fixtures: %s\n", error.c_str());
        std::exit(1);
    }
    const auto& note = score[kHeldNoteIndex];
    const auto mono = wav.mono();
    const auto first = static_cast<size_t>(note.onsetSeconds * rate);
    const auto last = std::min(mono.size(), static_cast<size_t>(note.releaseSeconds * rate));
    return {rate, std::vector<float>(mono.begin() + static_cast<std::ptrdiff_t>(first),
                                     mono.begin() + static_cast<std::ptrdiff_t>(last))};
}

// Mono guitar in, stereo out: the usual insert on a guitar track.
void prepareLikeAHost(PluginProcessor& processor, double rate, int block)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::mono());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    processor.setBusesLayout(layout);
    processor.setRateAndBufferSizeDetails(rate, block);
    processor.prepareToPlay(rate, block);
}

struct Run
{
    double totalSeconds = 0.0;
    std::vector<double> blockSeconds;
    int sustainingBlocks = 0;
};

// Feeds `source` looped (or silence when it is empty): a warm-up, then the timed part.
Run runOnce(double rate, int block, const std::vector<float>& source, double seconds)
{
    PluginProcessor processor;
    prepareLikeAHost(processor, rate, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    size_t position = 0;
    const auto fill = [&]
    {
        buffer.clear();
        if (source.empty())
            return;
        float* out = buffer.getWritePointer(0);
        for (int i = 0; i < block; ++i)
        {
            out[i] = source[position];
            position = (position + 1) % source.size();
        }
    };

    const auto warmUpBlocks = static_cast<int>(kWarmUpSeconds * rate / block);
    for (int b = 0; b < warmUpBlocks; ++b)
    {
        fill();
        processor.processBlock(buffer, midi);
    }

    Run run;
    const auto timedBlocks = static_cast<int>(seconds * rate / block);
    run.blockSeconds.reserve(static_cast<size_t>(timedBlocks));
    for (int b = 0; b < timedBlocks; ++b)
    {
        fill();
        const auto start = Clock::now();
        processor.processBlock(buffer, midi);
        const auto stop = Clock::now();
        const double elapsed = std::chrono::duration<double>(stop - start).count();
        run.blockSeconds.push_back(elapsed);
        run.totalSeconds += elapsed;
        if (processor.getLastBlockReport().model.state == FeedbackState::Sustaining)
            ++run.sustainingBlocks;
    }
    return run;
}

struct CaseResult
{
    double realtimeFactor = 0.0;
    double medianMicros = 0.0;
    double worstMicros = 0.0;
    double sustainingShare = 0.0;
};

CaseResult measure(double rate, int block, const std::vector<float>& source, double seconds,
                   int repeats)
{
    std::vector<double> fastestBlock;
    double fastestTotal = 0.0;
    int sustaining = 0;
    for (int r = 0; r < repeats; ++r)
    {
        const Run run = runOnce(rate, block, source, seconds);
        if (r == 0)
        {
            fastestBlock = run.blockSeconds;
            fastestTotal = run.totalSeconds;
            sustaining = run.sustainingBlocks;
            continue;
        }
        for (size_t b = 0; b < fastestBlock.size(); ++b)
            fastestBlock[b] = std::min(fastestBlock[b], run.blockSeconds[b]);
        fastestTotal = std::min(fastestTotal, run.totalSeconds);
    }
    const size_t count = fastestBlock.size();
    CaseResult result;
    result.realtimeFactor = static_cast<double>(count) * block / rate / fastestTotal;
    result.worstMicros = *std::max_element(fastestBlock.begin(), fastestBlock.end()) * 1e6;
    std::nth_element(fastestBlock.begin(), fastestBlock.begin() + static_cast<long>(count / 2),
                     fastestBlock.end());
    result.medianMicros = fastestBlock[count / 2] * 1e6;
    result.sustainingShare = static_cast<double>(sustaining) / static_cast<double>(count);
    return result;
}

void printProcessorTable(double seconds, int repeats, double onlyRate, int onlyBlock,
                         const std::string& onlySignal)
{
    std::printf("Processor, mono in, stereo out, default parameters; %.0f s of audio per case, "
                "fastest of %d runs\n\n",
                seconds, repeats);
    std::printf("%-10s %6s  %-10s %12s %10s %12s %12s %8s %10s\n", "rate", "block", "signal",
                "x realtime", "core %", "median us", "worst us", "worst/med", "sustaining");
    const double rates[] = {44100.0, 48000.0, 96000.0};
    const int blocks[] = {32, 64, 128, 512};
    for (const double rate : rates)
    {
        if (onlyRate > 0.0 && std::abs(rate - onlyRate) > 0.5)
            continue;
        const Recording recording = loadHeldNote(rate);
        for (const int block : blocks)
            for (const bool silent : {false, true})
            {
                if ((onlyBlock > 0 && block != onlyBlock) ||
                    (!onlySignal.empty() && onlySignal != (silent ? "silence" : "held")))
                    continue;
                const std::vector<float> none;
                const auto r =
                    measure(rate, block, silent ? none : recording.heldNote, seconds, repeats);
                std::printf("%-10.0f %6d  %-10s %12.1f %9.3f%% %12.2f %12.2f %8.2f %9.1f%%\n", rate,
                            block, silent ? "silence" : "held note", r.realtimeFactor,
                            100.0 / r.realtimeFactor, r.medianMicros, r.worstMicros,
                            r.worstMicros / r.medianMicros, 100.0 * r.sustainingShare);
            }
    }
    std::printf("\n");
}

// The frame every detector sees: the last 2048 samples before a point well into the note.
std::vector<float> detectionFrame(const Recording& recording)
{
    const size_t end = static_cast<size_t>(0.8 * recording.rate);
    return {recording.heldNote.begin() + static_cast<std::ptrdiff_t>(end - 2048),
            recording.heldNote.begin() + static_cast<std::ptrdiff_t>(end)};
}

template <typename Detect>
double microsPerCall(Detect&& detect, int calls)
{
    double best = 1e30;
    for (int round = 0; round < 5; ++round)
    {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
            detect();
        const auto stop = Clock::now();
        best = std::min(best, std::chrono::duration<double>(stop - start).count() / calls);
    }
    return best * 1e6;
}

void printDetectionComparison()
{
    constexpr double kRate = 48000.0;
    constexpr int kCalls = 400;
    const auto frame = detectionFrame(loadHeldNote(kRate));

    feedback::analysis::PitchTracker tracker;
    tracker.prepare(kRate);
    for (const float x : frame)
        tracker.pushSample(x);
    float ours = 0.0f;
    const auto runOurs = [&] { ours = tracker.detect().value_or(0.0f); };
    const double wide =
        tracker.detector().isUsingWideKernel() ? microsPerCall(runOurs, kCalls) : 0.0;
    tracker.useWideKernel(false);
    const double portable = microsPerCall(runOurs, kCalls);
    tracker.useWideKernel(true);

    aubio_pitchyin_t* yin = new_aubio_pitchyin(2048);
    fvec_t* input = new_fvec(2048);
    fvec_t* output = new_fvec(1);
    std::copy(frame.begin(), frame.end(), input->data);
    float theirs = 0.0f;
    const auto runAubio = [&]
    {
        aubio_pitchyin_do(yin, input, output);
        theirs = static_cast<float>(kRate) / output->data[0];
    };
    const double aubio = microsPerCall(runAubio, kCalls);
    del_fvec(output);
    del_fvec(input);
    del_aubio_pitchyin(yin);

    std::printf("One pitch detection, 2048-sample frame of the held G3 at 48 kHz "
                "(1023 lags x 1024 samples)\n\n");
    std::printf("%-34s %12s %10s %12s\n", "detector", "us / frame", "pitch Hz", "vs aubio");
    if (wide > 0.0)
        std::printf("%-34s %12.2f %10.2f %11.1fx\n", "PitchTracker, AVX2/FMA kernel", wide,
                    static_cast<double>(ours), aubio / wide);
    std::printf("%-34s %12.2f %10.2f %11.1fx\n", "PitchTracker, portable kernel", portable,
                static_cast<double>(ours), aubio / portable);
    std::printf("%-34s %12.2f %10.2f %11.1fx\n", "aubio yin", aubio, static_cast<double>(theirs),
                1.0);
}
// FNV-1a over the output bits of the whole recording, one line per rate and mode.
void printChecksums()
{
    const std::string dir = ONDREL_GUITAR_FIXTURES_DIR;
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        feedback::test::WavData wav;
        std::string error;
        if (!feedback::test::WavReader::read(
                dir + "/guitar-" + std::to_string(static_cast<int>(rate)) + ".wav", wav, error))
        {
            std::fprintf(stderr, "cannot read the guitar fixtures: %s\n", error.c_str());
            std::exit(1);
        }
        const auto mono = wav.mono();
        for (int mode = 0; mode < 4; ++mode)
        {
            constexpr int kBlock = 128;
            PluginProcessor processor;
            auto* modeParameter = processor.apvts.getParameter(feedback::plugin::ids::harmonicMode);
            modeParameter->setValueNotifyingHost(
                modeParameter->convertTo0to1(static_cast<float>(mode)));
            prepareLikeAHost(processor, rate, kBlock);
            juce::AudioBuffer<float> buffer(2, kBlock);
            juce::MidiBuffer midi;
            std::uint64_t hash = 1469598103934665603ull;
            int sustaining = 0;
            for (size_t start = 0; start + kBlock <= mono.size(); start += kBlock)
            {
                buffer.clear();
                buffer.copyFrom(0, 0, mono.data() + start, kBlock);
                processor.processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < kBlock; ++i)
                    {
                        std::uint32_t bits = 0;
                        const float v = buffer.getSample(ch, i);
                        std::memcpy(&bits, &v, sizeof bits);
                        hash = (hash ^ bits) * 1099511628211ull;
                    }
                if (processor.getLastBlockReport().model.state == FeedbackState::Sustaining)
                    ++sustaining;
            }
            std::printf("%6.0f Hz  mode %d  %016llx  (%d blocks in Sustaining)\n", rate, mode,
                        static_cast<unsigned long long>(hash), sustaining);
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "checksum")
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        printChecksums();
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const juce::ScopedJuceInitialiser_GUI juce;
    const double onlyRate = argc > 4 ? std::atof(argv[3]) : 0.0;
    const int onlyBlock = argc > 4 ? std::atoi(argv[4]) : 0;
    printProcessorTable(seconds, repeats, onlyRate, onlyBlock, argc > 5 ? argv[5] : "");
    if (onlyRate <= 0.0)
        printDetectionComparison();
    return 0;
}
