// Compares the pitch tracker with aubio's "yin" method on the rendered guitar fixtures.
// Both see the same 2048-sample frames: the tracker runs as the engine drives it, and
// every frame it analyses is also handed to aubio. Only the held notes count, over the
// same windows as the accuracy test (100 ms after the onset until 30 dB of decay).
//
// Usage: ondrel-pitch-compare [fixture-directory]

#include "engine/Engine.h"
#include "settings/ProcessorSettings.h"
#include "support/GuitarNotes.h"
#include "support/GuitarScore.h"
#include "support/WavReader.h"

#include <aubio/aubio.h>
// The raw yin object, without the pitch wrapper's buffering and unit conversion.
#include <aubio/pitch/pitchyin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using namespace feedback;

// CPU time of this thread in microseconds: other load on the machine does not count.
double threadMicros()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e6 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_nsec);
}

constexpr float kMinClarity = 0.35f; // the tracker's own success limit, applied to both

// One finished detection. An entry without a pitch is kept as well, since accumulate counts it as
// a frame that gave no estimate.
struct Estimate
{
    int64_t readySample; // when the estimate is available: the end of the finishing block
    std::optional<float> pitch;
};

// One held note with both methods' results. The two vectors grow together, one entry each per
// finished detection, so equal indices refer to the same analysed frame.
struct NoteRun
{
    test::ScoreNote note;
    // The ringing window in samples of the recording, both ends included. Estimates from before it
    // are stored too, but only serve the time to the first correct one.
    int64_t from = 0;
    int64_t to = 0;
    int supportedOctave = 0;
    std::vector<Estimate> ours;
    std::vector<Estimate> aubio;
};

struct Summary
{
    int frames = 0;
    int estimates = 0;
    int gross = 0;        // more than 50 cents from the played note
    int grossOctaves = 0; // ... and from every octave up to the supported one
    std::vector<double> absoluteCents;
    // Each note adds either one entry here or one to neverCorrect, so the median covers only the
    // notes that were found at some point.
    std::vector<double> firstCorrectMs;
    int neverCorrect = 0;
};

// Takes its argument by value because sorting reorders it. An even count averages the middle pair:
// 1, 2, 4, 10 gives 3. An empty input gives NaN, which printRow passes on to printf.
double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 == 1 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

bool within(float pitch, double reference, double limit)
{
    return std::fabs(test::cents(pitch, reference)) <= limit;
}

// Adds one note's estimates to the totals of one method. It is called once per note and method, so
// the percentages weigh every estimate alike and long notes count for more than short ones.
void accumulate(Summary& s, const NoteRun& run, const std::vector<Estimate>& estimates, double rate)
{
    std::optional<double> firstCorrect;
    const int64_t onset = test::sampleAt(run.note.onsetSeconds, rate);
    for (const auto& e : estimates)
    {
        // This has to come before the window test below: the first correct estimate may arrive
        // before the window opens, and its delay is measured from the onset.
        if (!firstCorrect && e.pitch && within(*e.pitch, run.note.frequency, 50.0))
            firstCorrect = 1000.0 * static_cast<double>(e.readySample - onset) / rate;
        if (e.readySample < run.from || e.readySample > run.to)
            continue;
        ++s.frames;
        if (!e.pitch)
            continue;
        ++s.estimates;
        const double error = test::cents(*e.pitch, run.note.frequency);
        s.absoluteCents.push_back(std::fabs(error));
        if (std::fabs(error) > 50.0)
        {
            ++s.gross;
            bool octave = false;
            // Looks upwards only, and not at all when the supported octave is 0. With a supported
            // octave of 1, an error of 1210 cents lies 10 from the octave, so it counts as gross
            // but not in grossOctaves; an error of -1200 counts in both.
            for (int k = 1; k <= run.supportedOctave; ++k)
                octave = octave || std::fabs(error - 1200.0 * k) <= 50.0;
            s.grossOctaves += octave ? 0 : 1;
        }
    }
    if (firstCorrect)
        s.firstCorrectMs.push_back(*firstCorrect);
    else
        ++s.neverCorrect;
}

void printRow(const char* rateName, const char* method, const Summary& s, double costMicros)
{
    // The divisor is held at 1 or more, so a method without any estimate prints 0% rather than
    // dividing by zero.
    std::printf("| %-8s | %-22s | %5d/%-5d | %6.2f | %6.2f | %6.1f | %6.0f | %5d | %8.1f |\n",
                rateName, method, s.estimates, s.frames, 100.0 * s.gross / std::max(1, s.estimates),
                100.0 * s.grossOctaves / std::max(1, s.estimates), median(s.absoluteCents),
                median(s.firstCorrectMs), s.neverCorrect, costMicros);
}

// Mean cost of one full detection over the given frames.
double trackerCost(const std::vector<std::vector<float>>& frames, double analysisRate)
{
    analysis::PitchTracker tracker;
    // The frames were copied out of the detector and are already at its analysis rate, so the
    // tracker is prepared for that rate and not for the recording's.
    tracker.prepare(analysisRate);
    double total = 0.0;
    for (const auto& frame : frames)
    {
        for (float x : frame)
            tracker.pushSample(x);
        // The clock starts after the frame has been pushed, so filling the ring is left out, as
        // the copy into aubio's input is in aubioCost.
        const double start = threadMicros();
        tracker.beginDetect();
        tracker.step(analysis::YinDetector::kLagCount);
        total += threadMicros() - start;
    }
    return total / static_cast<double>(frames.size());
}

// The counterpart of trackerCost. The aubio objects are made once, outside the timing, and
// released by hand because the C interface has no destructors.
double aubioCost(const std::vector<std::vector<float>>& frames)
{
    aubio_pitchyin_t* yin = new_aubio_pitchyin(analysis::YinDetector::kFrameSize);
    fvec_t* input = new_fvec(analysis::YinDetector::kFrameSize);
    fvec_t* output = new_fvec(1);
    double total = 0.0;
    for (const auto& frame : frames)
    {
        std::copy(frame.begin(), frame.end(), input->data);
        const double start = threadMicros();
        aubio_pitchyin_do(yin, input, output);
        total += threadMicros() - start;
    }
    del_fvec(output);
    del_fvec(input);
    del_aubio_pitchyin(yin);
    return total / static_cast<double>(frames.size());
}

// Measures one sample rate and prints its two rows. The note windows are worked out first from the
// whole recording, then the engine plays it through once while both methods' estimates are
// collected per note, and last come the totals and the timing. Returns false when the recording
// cannot be read.
bool compare(const std::string& dir, int rate, int blockSize)
{
    test::WavData wav;
    std::string error;
    if (!test::WavReader::read(dir + "/guitar-" + std::to_string(rate) + ".wav", wav, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const auto score = test::readGuitarScore(dir + "/guitar-score.csv");
    const auto mono = wav.mono();

    analysis::EnvelopeFollower follower;
    follower.prepare(rate);
    follower.setTimes(0.005f, 0.1f);
    // One value per sample of the recording, so that the window and octave helpers can use the
    // same index for both.
    std::vector<float> envelope;
    envelope.reserve(mono.size());
    for (float x : mono)
        envelope.push_back(follower.processSample(x));

    std::vector<NoteRun> runs;
    for (const auto& note : score)
        if (note.kind == "held")
        {
            NoteRun run;
            run.note = note;
            std::tie(run.from, run.to) = test::ringingWindow(envelope, rate, note);
            run.supportedOctave = test::supportedOctave(mono, envelope, rate, note);
            runs.push_back(run);
        }

    aubio_pitchyin_t* yin = new_aubio_pitchyin(analysis::YinDetector::kFrameSize);
    aubio_pitchyin_set_tolerance(yin, 0.15f);
    fvec_t* input = new_fvec(analysis::YinDetector::kFrameSize);
    fvec_t* output = new_fvec(1);

    auto engine = std::make_unique<Engine>();
    engine->prepare(rate, blockSize);
    // Bound to the engine's own tracker, so after each process call the loop below reads the frame
    // that belongs to the detection just reported. The engine has to outlive it.
    const analysis::PitchTracker& tracker = engine->getView().pitchTracker;
    const double analysisRate = tracker.detector().getAnalysisRate();
    std::vector<float> wet(static_cast<size_t>(blockSize));
    // The accuracy test's setting: the gate at its lowest keeps the pitch hold at work
    // through every ringing window.
    Engine::Controls controls = settings::settingsFrom(settings::defaultValues(), false).engine;
    controls.gateThresholdDecibels = -60.0f;
    std::vector<std::vector<float>> costFrames;
    for (size_t start = 0; start < mono.size(); start += static_cast<size_t>(blockSize))
    {
        // The last block may be short: 1200 samples in blocks of 512 run as 512, 512 and 176.
        const int n =
            static_cast<int>(std::min(mono.size() - start, static_cast<size_t>(blockSize)));
        engine->process(mono.data() + start, wet.data(), n, controls);
        const Engine::BlockReport& block = engine->getLastBlockReport();
        if (!block.detectionFinished)
            continue;
        // A result can be used only once its block is done, so delays are rounded up to block
        // ends; 512 samples at 48 kHz are about 10.7 ms.
        const int64_t ready = static_cast<int64_t>(start) + n;
        for (auto& run : runs)
        {
            const int64_t onset = test::sampleAt(run.note.onsetSeconds, rate);
            // Collection starts at the onset rather than at run.from, because accumulate needs the
            // early estimates for the delay.
            if (ready < onset || ready > run.to)
                continue;
            const auto& frame = tracker.detector().getFrame();
            run.ours.push_back(
                {ready, block.detectedClarity >= kMinClarity ? block.detectedPitch : std::nullopt});
            // aubio gets the very samples the tracker analysed, copied before the next block can
            // change them.
            std::copy(frame.begin(), frame.end(), input->data);
            aubio_pitchyin_do(yin, input, output);
            const float period = output->data[0];
            // The period is in samples at the analysis rate: 480 at 48 kHz means 100 Hz. Requiring
            // it to be positive keeps the division below from running on zero.
            const bool confident =
                aubio_pitchyin_get_confidence(yin) >= kMinClarity && period > 0.0f;
            run.aubio.push_back(
                {ready, confident ? std::optional<float>(static_cast<float>(analysisRate / period))
                                  : std::nullopt});
            // Only frames from inside a ringing window are timed, and at most 400 of them, which
            // bounds the memory and the length of the seven rounds.
            if (costFrames.size() < 400 && ready >= run.from)
                costFrames.emplace_back(frame.begin(), frame.end());
        }
    }
    del_fvec(output);
    del_fvec(input);
    del_aubio_pitchyin(yin);

    Summary ours;
    Summary theirs;
    for (const auto& run : runs)
    {
        accumulate(ours, run, run.ours, rate);
        accumulate(theirs, run, run.aubio, rate);
    }
    // Four characters are enough for the rates used: 44100 becomes "44.100000" and then "44.1",
    // 96000 becomes "96.0".
    const std::string rateName = std::to_string(rate / 1000.0).substr(0, 4) + " kHz";
    // The best of seven rounds, the two measured in turn, so that other load on the machine
    // counts as little as it can and alike for each.
    double ourCost = INFINITY;
    double aubioDetection = INFINITY;
    for (int round = 0; round < 7; ++round)
    {
        ourCost = std::min(ourCost, trackerCost(costFrames, analysisRate));
        aubioDetection = std::min(aubioDetection, aubioCost(costFrames));
    }
    printRow(rateName.c_str(), "Ondrel tracker", ours, ourCost);
    printRow(rateName.c_str(), "aubio yin", theirs, aubioDetection);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : ONDREL_GUITAR_FIXTURES_DIR;
    std::printf(
        "Held notes of the guitar fixtures, E2 to E6, four GM guitars; estimates with "
        "clarity/confidence >= 0.35.\n"
        "gross%%: estimates > 50 cents from the played note; oct.%%: also not within 50 "
        "cents of an octave up to the note's supported one.\n"
        "med. c: median absolute error in cents; 1st ok: median ms from the MIDI onset to "
        "the first estimate within 50 cents; never: notes without one.\n"
        "cost us: mean CPU time of one detection on the same frames (best of seven rounds).\n\n");
    std::printf("| rate     | method                 | estimates   | gross%% | oct.%%  | med. c | "
                "1st ok | never | cost us  |\n");
    std::printf(
        "|----------|------------------------|-------------|--------|--------|--------|--------|"
        "-------|----------|\n");
    bool ok = true;
    // compare stands before ok in the conjunction, so a rate that fails does not short-circuit the
    // later ones; the exit code still reports the failure.
    for (const auto& [rate, block] :
         {std::pair{44100, 512}, std::pair{48000, 512}, std::pair{96000, 512}})
        ok = compare(dir, rate, block) && ok;
    return ok ? 0 : 1;
}
