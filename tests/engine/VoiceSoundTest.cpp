// The feedback voice judged by its sound rather than its bits. The wet signal of the whole
// guitar fixture, at each rate and in each harmonic mode, is measured as a listener would
// hear it (the state timeline, the strongest partials of every held note, the loudness
// envelope) and compared with the measurements of an earlier build committed under
// data/voice-sound. A change to the loop's arithmetic moves the waveform's phase from then
// on, so the waveforms are not compared; what is heard must stay within these tolerances.
//
// A change that is meant to alter the sound rewrites the reference: run the test with
// ONDREL_UPDATE_VOICE_SOUND=1 and commit the files it writes, saying why.

#include "EngineScenario.h"
#include "dsp/HarmonicMode.h"
#include "support/Fft.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

constexpr double kCentsTolerance = 0.5;
constexpr double kPartialDbTolerance = 0.25;
constexpr double kEnvelopeDbTolerance = 0.5;
// The envelope is judged where the reference is louder than this.
constexpr double kEnvelopeFloorDb = -60.0;
// Quieter windows are stored as this level.
constexpr double kStoredFloorDb = -90.0;
constexpr double kEnvelopeWindowSeconds = 0.02;
// A held note's partials are measured over each stretch of blooming or sustaining feedback at
// least this long.
constexpr double kShortestSegmentSeconds = 0.3;
// The partials compared, and how many more the reference keeps so that two partials of
// nearly equal level may trade places.
constexpr size_t kPartials = 4;
constexpr size_t kStoredPartials = 6;
constexpr BlockPattern kPattern = BlockPattern::Fixed64;

struct SoundCase
{
    int rate;
    HarmonicMode mode;
};

std::string caseName(const SoundCase& c)
{
    return std::string(modeName(c.mode)) + "_" + std::to_string(c.rate);
}

void PrintTo(const SoundCase& c, std::ostream* os)
{
    *os << caseName(c);
}

struct Partial
{
    double frequency = 0.0; // Hz
    double level = 0.0;     // dBFS: the amplitude of a sinusoid that gives this peak
};

struct Segment
{
    int64_t start = 0; // samples
    int64_t end = 0;
    std::vector<Partial> partials; // strongest first
};

struct SoundMeasurement
{
    std::vector<int> timeline; // the state of every block
    std::vector<Segment> segments;
    std::vector<double> envelope; // dBFS of each 20 ms window, floored at kStoredFloorDb
};

// A distinct partial stands this far from any stronger one: beyond the window's side lobes
// and a quarter tone apart.
double partialRadius(double frequency, double seconds)
{
    return std::max(frequency * (std::exp2(50.0 / 1200.0) - 1.0), 8.0 / seconds);
}

std::vector<Partial> strongestPartials(const float* x, size_t n, double rate, size_t count)
{
    const double seconds = static_cast<double>(n) / rate;
    std::vector<Partial> found;
    for (const SpectralPeak& p : spectralPeaks(x, n, rate, 40.0, 0.45 * rate))
    {
        const bool distinct = std::none_of(
            found.begin(), found.end(),
            [&](const Partial& q)
            { return std::fabs(q.frequency - p.frequency) < partialRadius(q.frequency, seconds); });
        if (distinct)
            found.push_back({p.frequency, p.dbfs});
        if (found.size() == count)
            break;
    }
    return found;
}

ScenarioRun renderWet(const SoundCase& c)
{
    const GuitarTake& take = guitarRender(c.rate);
    Engine::Controls controls = freshSettings().engine;
    controls.harmonicMode = c.mode;
    auto engine = std::make_unique<Engine>();
    engine->prepare(take.rate, maximumBlockSize(kPattern));
    return play(take.mono, take.rate, kPattern,
                [&](const float* in, float* wet, int n)
                {
                    engine->process(in, wet, n, controls);
                    return engine->getLastBlockReport();
                });
}

SoundMeasurement measure(const ScenarioRun& run)
{
    SoundMeasurement m;
    for (const BlockRecord& b : run.blocks)
        m.timeline.push_back(static_cast<int>(b.state()));

    const auto sounding = [](const BlockRecord& b)
    { return b.state() == FeedbackState::Blooming || b.state() == FeedbackState::Sustaining; };
    for (size_t b = 0; b < run.blocks.size();)
    {
        if (!sounding(run.blocks[b]))
        {
            ++b;
            continue;
        }
        Segment s;
        s.start = run.blocks[b].start;
        while (b < run.blocks.size() && sounding(run.blocks[b]))
            ++b;
        s.end = run.blocks[b - 1].start + run.blocks[b - 1].n;
        const auto length = static_cast<size_t>(s.end - s.start);
        if (static_cast<double>(length) < kShortestSegmentSeconds * run.rate)
            continue;
        s.partials =
            strongestPartials(run.output.data() + s.start, length, run.rate, kStoredPartials);
        m.segments.push_back(s);
    }

    const auto window = static_cast<size_t>(std::lround(kEnvelopeWindowSeconds * run.rate));
    for (size_t first = 0; first + window <= run.output.size(); first += window)
    {
        double sum = 0.0;
        for (size_t i = first; i < first + window; ++i)
            sum += static_cast<double>(run.output[i]) * run.output[i];
        const double db = 10.0 * std::log10(sum / static_cast<double>(window) + 1e-30);
        m.envelope.push_back(std::max(db, kStoredFloorDb));
    }
    return m;
}

std::string referencePath(const SoundCase& c)
{
    return std::string(ONDREL_VOICE_SOUND_DIR) + "/" + std::to_string(c.rate) + "-" +
           modeName(c.mode) + ".txt";
}

// One line of runs of equal states ("state x blocks"), one line per segment (its samples,
// then frequency and level of each partial), the envelope in lines of twenty windows.
bool writeReference(const std::string& path, const SoundCase& c, const SoundMeasurement& m)
{
    std::ofstream out(path);
    out << "# The engine's wet signal on the guitar fixture at " << c.rate << " Hz, harmonic mode "
        << modeName(c.mode) << ", default settings, blocks of 64: written by VoiceSoundTest.\n";
    out << "timeline";
    for (size_t b = 0; b < m.timeline.size();)
    {
        size_t e = b;
        while (e < m.timeline.size() && m.timeline[e] == m.timeline[b])
            ++e;
        out << ' ' << m.timeline[b] << 'x' << (e - b);
        b = e;
    }
    out << '\n';
    char number[64];
    for (const Segment& s : m.segments)
    {
        out << "segment " << s.start << ' ' << s.end;
        for (const Partial& p : s.partials)
        {
            std::snprintf(number, sizeof number, " %.5f %.4f", p.frequency, p.level);
            out << number;
        }
        out << '\n';
    }
    for (size_t w = 0; w < m.envelope.size(); ++w)
    {
        if (w % 20 == 0)
            out << (w == 0 ? "" : "\n") << "envelope";
        if (m.envelope[w] <= kStoredFloorDb)
        {
            out << ' ' << kStoredFloorDb;
            continue;
        }
        std::snprintf(number, sizeof number, " %.2f", m.envelope[w]);
        out << number;
    }
    out << '\n';
    return static_cast<bool>(out);
}

bool readReference(const std::string& path, SoundMeasurement& m)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "timeline")
        {
            std::string run;
            while (fields >> run)
            {
                const auto x = run.find('x');
                if (x == std::string::npos)
                    return false;
                m.timeline.insert(m.timeline.end(), std::stoul(run.substr(x + 1)),
                                  std::stoi(run.substr(0, x)));
            }
        }
        else if (kind == "segment")
        {
            Segment s;
            fields >> s.start >> s.end;
            Partial p;
            while (fields >> p.frequency >> p.level)
                s.partials.push_back(p);
            m.segments.push_back(s);
        }
        else if (kind == "envelope")
        {
            double db = 0.0;
            while (fields >> db)
                m.envelope.push_back(db);
        }
    }
    return !m.timeline.empty() && !m.envelope.empty();
}

// The worst differences found, for the summary line.
struct Margins
{
    double cents = 0.0;
    double partialDb = 0.0;
    double envelopeDb = 0.0;
};

// Each partial of `from` has a counterpart in `to` (the nearest one, within its radius) at
// the same frequency and level.
void expectCounterparts(const std::vector<Partial>& from, const std::vector<Partial>& to,
                        double seconds, const char* direction, Margins& margins)
{
    for (const Partial& p : from)
    {
        const auto distance = [&](const Partial& q)
        { return std::fabs(q.frequency - p.frequency); };
        const auto match = std::min_element(to.begin(), to.end(),
                                            [&](const Partial& a, const Partial& b)
                                            { return distance(a) < distance(b); });
        ASSERT_TRUE(match != to.end() && distance(*match) < partialRadius(p.frequency, seconds))
            << direction << ": no partial near " << p.frequency << " Hz";
        const double offCents = std::fabs(cents(match->frequency, p.frequency));
        const double offDb = std::fabs(match->level - p.level);
        EXPECT_LE(offCents, kCentsTolerance)
            << direction << ": " << p.frequency << " Hz became " << match->frequency << " Hz";
        EXPECT_LE(offDb, kPartialDbTolerance)
            << direction << ": the partial at " << p.frequency << " Hz was " << p.level
            << " dBFS, is " << match->level << " dBFS";
        margins.cents = std::max(margins.cents, offCents);
        margins.partialDb = std::max(margins.partialDb, offDb);
    }
}

class VoiceSound : public ::testing::TestWithParam<SoundCase>
{
};

TEST_P(VoiceSound, SoundsAsTheReferenceRenderDid)
{
    const SoundCase& c = GetParam();
    const ScenarioRun run = renderWet(c);
    const SoundMeasurement now = measure(run);
    const std::string path = referencePath(c);
    if (std::getenv("ONDREL_UPDATE_VOICE_SOUND") != nullptr)
    {
        ASSERT_TRUE(writeReference(path, c, now)) << path;
    }

    SoundMeasurement reference;
    ASSERT_TRUE(readReference(path, reference)) << "cannot read " << path;

    // The analysis decides the states; the voice's sound must not feed back into them.
    ASSERT_EQ(now.timeline.size(), reference.timeline.size());
    for (size_t b = 0; b < now.timeline.size(); ++b)
        ASSERT_EQ(now.timeline[b], reference.timeline[b]) << "block " << b;

    // Held notes: the same strongest partials, at the same frequencies and levels.
    Margins margins;
    ASSERT_EQ(now.segments.size(), reference.segments.size());
    ASSERT_FALSE(reference.segments.empty()) << "no held note sounded";
    for (size_t i = 0; i < now.segments.size(); ++i)
    {
        const Segment& r = reference.segments[i];
        const Segment& s = now.segments[i];
        SCOPED_TRACE("the held note at " + std::to_string(run.secondsAt(r.start)) + " s");
        ASSERT_EQ(s.start, r.start);
        ASSERT_EQ(s.end, r.end);
        ASSERT_GE(r.partials.size(), kPartials);
        const double seconds = run.secondsAt(s.end - s.start);
        const std::vector<Partial> strongestNow(s.partials.begin(), s.partials.begin() + kPartials);
        const std::vector<Partial> strongestThen(r.partials.begin(),
                                                 r.partials.begin() + kPartials);
        expectCounterparts(strongestThen, s.partials, seconds, "reference to now", margins);
        expectCounterparts(strongestNow, r.partials, seconds, "now to reference", margins);
    }

    // The loudness, window by window, wherever the reference is audible.
    ASSERT_EQ(now.envelope.size(), reference.envelope.size());
    int judged = 0;
    for (size_t w = 0; w < now.envelope.size(); ++w)
    {
        if (reference.envelope[w] <= kEnvelopeFloorDb)
            continue;
        ++judged;
        const double off = std::fabs(now.envelope[w] - reference.envelope[w]);
        margins.envelopeDb = std::max(margins.envelopeDb, off);
        EXPECT_LE(off, kEnvelopeDbTolerance)
            << "the 20 ms window at " << kEnvelopeWindowSeconds * static_cast<double>(w)
            << " s was " << reference.envelope[w] << " dBFS, is " << now.envelope[w];
    }
    EXPECT_GT(judged, 100) << "too little of the reference is audible to judge";
    std::printf("[voice sound] %s: %zu held notes, %d windows; worst %.3f cents, partial "
                "%.3f dB, envelope %.3f dB\n",
                caseName(c).c_str(), now.segments.size(), judged, margins.cents, margins.partialDb,
                margins.envelopeDb);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRateAndMode, VoiceSound,
    ::testing::Values(
        SoundCase{44100, HarmonicMode::Natural}, SoundCase{44100, HarmonicMode::Fundamental},
        SoundCase{44100, HarmonicMode::Octave}, SoundCase{44100, HarmonicMode::UpperHarmonic},
        SoundCase{48000, HarmonicMode::Natural}, SoundCase{48000, HarmonicMode::Fundamental},
        SoundCase{48000, HarmonicMode::Octave}, SoundCase{48000, HarmonicMode::UpperHarmonic},
        SoundCase{96000, HarmonicMode::Natural}, SoundCase{96000, HarmonicMode::Fundamental},
        SoundCase{96000, HarmonicMode::Octave}, SoundCase{96000, HarmonicMode::UpperHarmonic}),
    [](const ::testing::TestParamInfo<SoundCase>& param) { return caseName(param.param); });
} // namespace
} // namespace feedback::test
