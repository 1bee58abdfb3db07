// What the processor costs on this machine: blocks driven exactly as a host drives them,
// for a held guitar note in Sustaining, for near-silence (noise 70 dB below full scale, a
// cable with nothing played) beside the floor under it (its analysis alone, which no block
// may skip), and for digital silence, at three rates and four block sizes;
// then many instances processing at once on their own threads, one pitch detection beside
// aubio's yin on the same frame, and the memory an instance and the editor take.
//
// Usage: ondrel-processor-bench [seconds-per-case] [repeats] [rate block [CASE]]
//        (CASE: held, near, floor or silence)
//        ondrel-processor-bench instances [seconds] [repeats]
//        ondrel-processor-bench memory
//        ondrel-processor-bench checksum
// (a rate and block size run those cases only, e.g. under a profiler; "instances" and
// "memory" run those parts alone; "memory" opens an editor, so it needs a display;
// "checksum" prints a hash of the output for the whole fixture recording in every
// harmonic mode, so that an optimisation can show it changed no result)
//
// Every case runs `repeats` times on fresh processors with identical input, so every run
// does identical work; the runs of a rate and block size's cases alternate, so that
// the machine's drifting speed is the same for all of them. The realtime factor comes from the
// fastest run; the block times are, per block, the fastest of the runs, which removes
// preemption and interrupts but keeps every difference in work between blocks.

#include "analysis/InputAnalysis.h"
#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/Digest.h"
#include "support/GuitarScore.h"
#include "support/WavReader.h"

#include <aubio/aubio.h>
// The raw yin object, as ondrel-pitch-compare times it: no buffering, no unit conversion.
#include <aubio/pitch/pitchyin.h>
#include <juce_events/juce_events.h>

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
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
    int idleBlocks = 0;
};

// Feeds `source` looped (or silence when it is empty): a warm-up, then the timed part.
// Every block's time includes the reading of the clock around it, some tens of nanoseconds
// here: a good part of a digitally silent block. Its cost, the median of many back-to-back
// readings, is taken off each block's time.
double clockReadingSeconds()
{
    static const double median = []
    {
        std::vector<double> pairs(100000);
        for (double& pair : pairs)
        {
            const auto start = Clock::now();
            const auto stop = Clock::now();
            pair = std::chrono::duration<double>(stop - start).count();
        }
        std::nth_element(pairs.begin(), pairs.begin() + static_cast<long>(pairs.size() / 2),
                         pairs.end());
        return pairs[pairs.size() / 2];
    }();
    return median;
}

// Times `process` on each block of `source` looped (or of silence when it is empty), after a
// warm-up; it returns the state the block left the engine in.
template <typename Process>
Run timeBlocks(double rate, int block, const std::vector<float>& source, double seconds,
               Process&& process)
{
    juce::AudioBuffer<float> buffer(2, block);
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
        process(buffer);
    }

    Run run;
    const auto timedBlocks = static_cast<int>(seconds * rate / block);
    run.blockSeconds.reserve(static_cast<size_t>(timedBlocks));
    for (int b = 0; b < timedBlocks; ++b)
    {
        fill();
        const auto start = Clock::now();
        const FeedbackState state = process(buffer);
        const auto stop = Clock::now();
        const double elapsed = std::max(0.0, std::chrono::duration<double>(stop - start).count() -
                                                 clockReadingSeconds());
        run.blockSeconds.push_back(elapsed);
        run.totalSeconds += elapsed;
        run.sustainingBlocks += state == FeedbackState::Sustaining ? 1 : 0;
        run.idleBlocks += state == FeedbackState::Idle ? 1 : 0;
    }
    return run;
}

Run runOnce(double rate, int block, const std::vector<float>& source, double seconds)
{
    PluginProcessor processor;
    prepareLikeAHost(processor, rate, block);
    juce::MidiBuffer midi;
    return timeBlocks(rate, block, source, seconds,
                      [&](juce::AudioBuffer<float>& buffer)
                      {
                          processor.processBlock(buffer, midi);
                          return processor.getEngine().getLastBlockReport().model.state;
                      });
}

// The floor under near-silence while every later block is to see the analysis it would have
// seen: the per-sample recurrences of the envelope follower, the steadiness window and the
// transient detector, each a chain of dependent float operations whose every result can
// matter once a note comes, in the engine's own loop (InputAnalysis), with the chunk peaks,
// the window's sums and the block's peak they need; and nothing else (no pitch ring, no state
// machine, no voice, no mix, no host wrapper).
Run runAnalysisFloorOnce(double rate, int block, const std::vector<float>& source, double seconds)
{
    feedback::analysis::InputAnalysis analysis;
    analysis.prepare(rate);
    float steadiness = 0.0f;
    Run run = timeBlocks(rate, block, source, seconds,
                         [&](juce::AudioBuffer<float>& buffer)
                         {
                             steadiness =
                                 analysis.analyse(buffer.getReadPointer(0), block).steadiness;
                             return FeedbackState::Idle;
                         });
    // Keeps the loop's results alive.
    if (!std::isfinite(steadiness))
        std::printf("non-finite steadiness\n");
    return run;
}

struct CaseResult
{
    double realtimeFactor = 0.0;
    double medianMicros = 0.0;
    double worstMicros = 0.0;
    double sustainingShare = 0.0;
    double idleShare = 0.0;
};

// The fastest of a case's runs: per block, and in total.
class FastestRuns
{
public:
    void add(const Run& run)
    {
        if (runs++ == 0)
        {
            fastestBlock = run.blockSeconds;
            fastestTotal = run.totalSeconds;
            sustaining = run.sustainingBlocks;
            idle = run.idleBlocks;
            return;
        }
        for (size_t b = 0; b < fastestBlock.size(); ++b)
            fastestBlock[b] = std::min(fastestBlock[b], run.blockSeconds[b]);
        fastestTotal = std::min(fastestTotal, run.totalSeconds);
    }

    CaseResult result(double rate, int block) const
    {
        std::vector<double> blocks = fastestBlock;
        const size_t count = blocks.size();
        CaseResult r;
        r.realtimeFactor = static_cast<double>(count) * block / rate / fastestTotal;
        r.worstMicros = *std::max_element(blocks.begin(), blocks.end()) * 1e6;
        std::nth_element(blocks.begin(), blocks.begin() + static_cast<long>(count / 2),
                         blocks.end());
        r.medianMicros = blocks[count / 2] * 1e6;
        r.sustainingShare = static_cast<double>(sustaining) / static_cast<double>(count);
        r.idleShare = static_cast<double>(idle) / static_cast<double>(count);
        return r;
    }

private:
    int runs = 0;
    std::vector<double> fastestBlock;
    double fastestTotal = 0.0;
    int sustaining = 0;
    int idle = 0;
};

// White noise 70 dB below full scale (RMS), one second of it looped: a guitar cable with
// nothing played, far under the gate.
std::vector<float> nearSilence(double rate)
{
    const float amplitude = std::sqrt(3.0f) * std::pow(10.0f, -70.0f / 20.0f);
    std::minstd_rand generator(12345);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> noise(static_cast<size_t>(rate));
    for (float& x : noise)
        x = uniform(generator);
    return noise;
}

enum class Signal
{
    Held,
    Near,
    Floor, // near-silence's exact analysis alone
    Silence
};

const char* signalName(Signal signal)
{
    switch (signal)
    {
    case Signal::Held:
        return "held note";
    case Signal::Near:
        return "near-sil.";
    case Signal::Floor:
        return "floor";
    case Signal::Silence:
        break;
    }
    return "silence";
}

const char* signalArgument(Signal signal)
{
    switch (signal)
    {
    case Signal::Held:
        return "held";
    case Signal::Near:
        return "near";
    case Signal::Floor:
        return "floor";
    case Signal::Silence:
        break;
    }
    return "silence";
}

void printProcessorTable(double seconds, int repeats, double onlyRate, int onlyBlock,
                         const std::string& onlySignal)
{
    std::printf("Processor, mono in, stereo out, default parameters; %.0f s of audio per case, "
                "fastest of %d runs; block times less the clock reading's own %.0f ns\n\n",
                seconds, repeats, clockReadingSeconds() * 1e9);
    std::printf("%-10s %6s  %-10s %12s %10s %12s %12s %8s %10s %6s %10s\n", "rate", "block",
                "signal", "x realtime", "core %", "median us", "worst us", "worst/med",
                "sustaining", "idle", "vs held");
    const double rates[] = {44100.0, 48000.0, 96000.0};
    const int blocks[] = {32, 64, 128, 512};
    for (const double rate : rates)
    {
        if (onlyRate > 0.0 && std::abs(rate - onlyRate) > 0.5)
            continue;
        const Recording recording = loadHeldNote(rate);
        const std::vector<float> noise = nearSilence(rate);
        const std::vector<float> none;
        for (const int block : blocks)
        {
            if (onlyBlock > 0 && block != onlyBlock)
                continue;
            const Signal signals[] = {Signal::Held, Signal::Near, Signal::Floor, Signal::Silence};
            const std::vector<float>* sources[] = {&recording.heldNote, &noise, &noise, &none};
            const auto wanted = [&](size_t k)
            { return onlySignal.empty() || onlySignal == signalArgument(signals[k]); };
            std::array<FastestRuns, 4> fastest;
            for (int r = 0; r < repeats; ++r)
                for (size_t k = 0; k < fastest.size(); ++k)
                    if (wanted(k))
                        fastest[k].add(signals[k] == Signal::Floor
                                           ? runAnalysisFloorOnce(rate, block, *sources[k], seconds)
                                           : runOnce(rate, block, *sources[k], seconds));
            double heldCore = 0.0;
            for (size_t k = 0; k < fastest.size(); ++k)
            {
                if (!wanted(k))
                    continue;
                const Signal signal = signals[k];
                const auto r = fastest[k].result(rate, block);
                const double core = 100.0 / r.realtimeFactor;
                if (signal == Signal::Held)
                    heldCore = core;
                char ratio[16] = "";
                if (signal != Signal::Held && heldCore > 0.0)
                    std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * core / heldCore);
                std::printf("%-10.0f %6d  %-10s %12.1f %9.3f%% %12.2f %12.2f %8.2f %9.1f%% %5.0f%% "
                            "%10s\n",
                            rate, block, signalName(signal), r.realtimeFactor, core, r.medianMicros,
                            r.worstMicros, r.worstMicros / r.medianMicros,
                            100.0 * r.sustainingShare, 100.0 * r.idleShare, ratio);
            }
        }
    }
    std::printf("\n");
}

// Cores as the hardware has them, threads of one core counted once.
int physicalCores()
{
    std::set<std::pair<std::string, std::string>> cores;
    for (int cpu = 0;; ++cpu)
    {
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream package(base + "physical_package_id");
        std::ifstream core(base + "core_id");
        std::string p;
        std::string c;
        if (!(package >> p) || !(core >> c))
            break;
        cores.insert({p, c});
    }
    return static_cast<int>(cores.size());
}

int usableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return CPU_COUNT(&set);
}

// Instances processing in parallel as a host with a multi-core engine runs them: each on
// its own thread, with its own processor and its own copy of the guitar input, all started
// together. Throughput per instance is audio seconds per second of that thread's time in
// processBlock, the fastest of the repeats.
void printInstanceScaling(double seconds, int repeats)
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 128;
    const Recording recording = loadHeldNote(kRate);
    std::printf("Instances in parallel, each on its own thread and input, held note, 48 kHz, "
                "blocks of 128; %.0f s of audio per instance, fastest of %d runs\n",
                seconds, repeats);
    std::printf("physical cores: %d, CPUs this process may use: %d, hardware threads: %u\n\n",
                physicalCores(), usableCpus(), std::thread::hardware_concurrency());
    std::printf("%10s %16s %16s %14s %14s\n", "instances", "x realtime each", "x realtime sum",
                "vs single", "slowest each");
    double single = 0.0;
    for (const int count : {1, 2, 4, 8, 16})
    {
        double bestMean = 0.0;
        double bestSlowest = 0.0;
        for (int r = 0; r < repeats; ++r)
        {
            std::vector<std::unique_ptr<PluginProcessor>> processors;
            std::vector<std::vector<float>> inputs;
            for (int i = 0; i < count; ++i)
            {
                processors.push_back(std::make_unique<PluginProcessor>());
                prepareLikeAHost(*processors.back(), kRate, kBlock);
                inputs.push_back(recording.heldNote);
            }
            std::vector<double> factors(static_cast<size_t>(count), 0.0);
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            threads.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
                threads.emplace_back(
                    [&, i]
                    {
                        auto& processor = *processors[static_cast<size_t>(i)];
                        const auto& source = inputs[static_cast<size_t>(i)];
                        juce::AudioBuffer<float> buffer(2, kBlock);
                        juce::MidiBuffer midi;
                        size_t position = 0;
                        const auto processNext = [&]
                        {
                            buffer.clear();
                            float* out = buffer.getWritePointer(0);
                            for (int k = 0; k < kBlock; ++k)
                            {
                                out[k] = source[position];
                                position = (position + 1) % source.size();
                            }
                            processor.processBlock(buffer, midi);
                        };
                        const auto warmUp = static_cast<int>(kWarmUpSeconds * kRate / kBlock);
                        for (int b = 0; b < warmUp; ++b)
                            processNext();
                        ready.fetch_add(1);
                        while (ready.load() < count)
                            std::this_thread::yield();
                        const auto timed = static_cast<int>(seconds * kRate / kBlock);
                        const auto start = Clock::now();
                        for (int b = 0; b < timed; ++b)
                            processNext();
                        const double elapsed =
                            std::chrono::duration<double>(Clock::now() - start).count();
                        factors[static_cast<size_t>(i)] =
                            static_cast<double>(timed) * kBlock / kRate / elapsed;
                    });
            for (auto& thread : threads)
                thread.join();
            double sum = 0.0;
            double slowest = 1e30;
            for (const double f : factors)
            {
                sum += f;
                slowest = std::min(slowest, f);
            }
            const double mean = sum / count;
            if (mean > bestMean)
            {
                bestMean = mean;
                bestSlowest = slowest;
            }
        }
        if (count == 1)
            single = bestMean;
        std::printf("%10d %16.1f %16.1f %13.1f%% %14.1f\n", count, bestMean, bestMean * count,
                    100.0 * bestMean / single, bestSlowest);
    }
    std::printf("\n");
}

// Small blocks from the arenas plus the large ones malloc maps on their own (images).
std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What one more instance costs in memory, and what the first editor leaves behind for the
// whole process (its images and fonts are decoded once and shared by every later editor).
void printMemory()
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    std::printf("Memory, heap in use (mallinfo2) around construction, prepareToPlay(48 kHz, "
                "512) and one second of blocks\n\n");
    std::printf("%-52s %12s\n", "what", "KiB");
    std::printf("%-52s %12.1f\n", "PluginProcessor object (sizeof)",
                static_cast<double>(sizeof(PluginProcessor)) / 1024.0);
    std::vector<std::unique_ptr<PluginProcessor>> processors;
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    const auto addInstance = [&]
    {
        const std::size_t before = heapInUse();
        processors.push_back(std::make_unique<PluginProcessor>());
        prepareLikeAHost(*processors.back(), kRate, kBlock);
        for (int b = 0; b < static_cast<int>(kRate) / kBlock; ++b)
        {
            buffer.clear();
            processors.back()->processBlock(buffer, midi);
        }
        return static_cast<double>(heapInUse() - before) / 1024.0;
    };
    std::printf("%-52s %12.1f\n", "first instance, processor and engine, no editor", addInstance());
    double later = 0.0;
    for (int i = 0; i < 8; ++i)
        later = std::max(later, addInstance());
    std::printf("%-52s %12.1f\n", "each further instance (largest of 8)", later);

    auto& first = *processors.front();
    const std::size_t beforeEditor = heapInUse();
    std::unique_ptr<juce::AudioProcessorEditor> editor(first.createEditor());
    const std::size_t withEditor = heapInUse();
    editor.reset();
    const std::size_t afterEditor = heapInUse();
    editor.reset(processors.back()->createEditor());
    const std::size_t withSecond = heapInUse();
    editor.reset();
    std::printf("%-52s %12.1f\n", "first editor open",
                static_cast<double>(withEditor - beforeEditor) / 1024.0);
    std::printf("%-52s %12.1f\n", "  kept after it closes (once per process)",
                static_cast<double>(afterEditor - beforeEditor) / 1024.0);
    std::printf("%-52s %12.1f\n", "  a later editor while open",
                static_cast<double>(withSecond - afterEditor) / 1024.0);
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
    const double oursMicros = microsPerCall(runOurs, kCalls);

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

    // Both compute every lag; ours takes the difference through an FFT correlation.
    std::printf("One pitch detection, 2048-sample frame of the held G3 at 48 kHz, "
                "1023 lags x 1024 samples\n\n");
    std::printf("%-34s %12s %10s %12s\n", "detector", "us / frame", "pitch Hz", "vs aubio");
    std::printf("%-34s %12.2f %10.2f %11.1fx\n", "PitchTracker", oursMicros,
                static_cast<double>(ours), aubio / oursMicros);
    std::printf("%-34s %12.2f %10.2f %11.1fx\n", "aubio yin", aubio, static_cast<double>(theirs),
                1.0);
}
// The digest of the whole recording's output, channel by channel per block, one line per
// rate and mode.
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
            auto* modeParameter = processor.apvts.getParameter(
                feedback::settings::idOf(feedback::settings::Parameter::HarmonicMode));
            modeParameter->setValueNotifyingHost(
                modeParameter->convertTo0to1(static_cast<float>(mode)));
            prepareLikeAHost(processor, rate, kBlock);
            juce::AudioBuffer<float> buffer(2, kBlock);
            juce::MidiBuffer midi;
            feedback::test::Digest digest;
            int sustaining = 0;
            for (size_t start = 0; start + kBlock <= mono.size(); start += kBlock)
            {
                buffer.clear();
                buffer.copyFrom(0, 0, mono.data() + start, kBlock);
                processor.processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    digest.add(buffer.getReadPointer(ch), kBlock);
                if (processor.getEngine().getLastBlockReport().model.state ==
                    FeedbackState::Sustaining)
                    ++sustaining;
            }
            std::printf("%6.0f Hz  mode %d  %016llx  (%d blocks in Sustaining)\n", rate, mode,
                        static_cast<unsigned long long>(digest.value()), sustaining);
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "checksum" || mode == "memory" || mode == "instances")
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        if (mode == "checksum")
            printChecksums();
        else if (mode == "memory")
            printMemory();
        else
            printInstanceScaling(argc > 2 ? std::atof(argv[2]) : 10.0,
                                 argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const juce::ScopedJuceInitialiser_GUI juce;
    const double onlyRate = argc > 4 ? std::atof(argv[3]) : 0.0;
    const int onlyBlock = argc > 4 ? std::atoi(argv[4]) : 0;
    printProcessorTable(seconds, repeats, onlyRate, onlyBlock, argc > 5 ? argv[5] : "");
    if (onlyRate <= 0.0)
    {
        printInstanceScaling(seconds / 2.0, repeats);
        printDetectionComparison();
    }
    return 0;
}
