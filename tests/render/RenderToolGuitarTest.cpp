/*
 * Runs the render tool on short excerpts of a recorded guitar and checks the WAV, printed summary,
 * CSV timeline and PNG plot it produces. For each test the fixture cuts one note from the
 * recording, writes it as the tool's input, runs the tool and then makes a reference render from
 * the same samples. The tests compare the tool's files with that reference or with properties of
 * the played note. A case gives its settings twice, as tool arguments and as values for the
 * reference and the expectations, and the two must agree.
 */
#include "RenderToolSupport.h"

#include "plugin/ParameterLayout.h"
#include "support/GuitarScore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace feedback::test
{
namespace
{
// Indexed by the numeric value of the engine's state, so the order here has to follow that
// enumeration.
const std::array<const char*, 6> kStateNames{"Idle",     "Listening",  "Armed",
                                             "Blooming", "Sustaining", "Decaying"};

std::string fixturePath(const std::string& name)
{
    return std::string(ONDREL_GUITAR_FIXTURES_DIR) + "/" + name;
}

// One held note of the rendered score, from just before its onset to shortly after its
// release, so the render covers arming, blooming and the note's end.
WavData excerpt(double rate, int noteIndex, bool stereo, ScoreNote& note)
{
    // The score supplies the onset, release and frequency; `note` hands them back to the caller.
    const auto score = readGuitarScore(fixturePath("guitar-score.csv"));
    EXPECT_GT(score.size(), static_cast<size_t>(noteIndex));
    note = score.at(static_cast<size_t>(noteIndex));
    // The rate is cut to an integer for the file name, so 44100.0 opens guitar-44100.wav.
    const WavData full =
        readWav(fixturePath("guitar-" + std::to_string(static_cast<int>(rate)) + ".wav"));
    EXPECT_EQ(full.channels, 2);
    // The onset has to lie at least 0.1 s into the recording, because the result becomes an
    // unsigned index.
    const auto first = static_cast<size_t>((note.onsetSeconds - 0.1) * rate);
    // Clamped to the recording's length, as a late note may have less than 0.4 s after its
    // release.
    const auto last =
        std::min(full.frames(), static_cast<size_t>((note.releaseSeconds + 0.4) * rate));
    WavData cut;
    cut.sampleRate = rate;
    cut.channels = stereo ? 2 : 1;
    const auto mono = full.mono();
    for (size_t f = first; f < last; ++f)
    {
        // Stereo samples are interleaved, channel 0 before channel 1 in each frame.
        if (stereo)
        {
            cut.samples.push_back(sampleAt(full, f, 0));
            cut.samples.push_back(sampleAt(full, f, 1));
        }
        else
            cut.samples.push_back(mono[f]);
    }
    return cut;
}

// One CSV row. The members stand in column order, which the brace initialisation in readTimeline
// relies on.
struct TimelineRow
{
    double time = 0.0;
    std::string state;
    std::optional<double> targetPitch;
    double intensity = 0.0;
    double inputLevel = 0.0;
    std::optional<double> detectedPitch;
    double clarity = 0.0;
};

// An empty field means no pitch for that block, which must stay distinct from a pitch of 0.
std::optional<double> optionalNumber(const std::string& field)
{
    if (field.empty())
        return std::nullopt;
    return std::stod(field);
}

// If the file can't be opened, the header stays as passed in and no rows come back, so the
// callers' checks on them fail.
std::vector<TimelineRow> readTimeline(const std::string& path, std::string& header)
{
    std::ifstream file(path);
    std::vector<TimelineRow> rows;
    std::getline(file, header);
    for (std::string line; std::getline(file, line);)
    {
        std::vector<std::string> fields;
        // The added comma keeps an empty last field: "a,b," alone would split into two fields, but
        // "a,b,," gives three.
        std::istringstream stream(line + ",");
        for (std::string field; std::getline(stream, field, ',');)
            fields.push_back(field);
        EXPECT_EQ(fields.size(), 7u) << line;
        // Stops at the first malformed row, since the indexing below needs all seven fields.
        if (fields.size() != 7)
            return rows;
        rows.push_back({std::stod(fields[0]), fields[1], optionalNumber(fields[2]),
                        std::stod(fields[3]), std::stod(fields[4]), optionalNumber(fields[5]),
                        std::stod(fields[6])});
    }
    return rows;
}

// Distance in cents to the nearest of the note, its octave below and its octave above.
double centsToNoteOrOctave(double pitch, double note)
{
    // For a note of 110 Hz, 220 Hz gives 0 cents and 113 Hz about 47, while 330 Hz is about 702
    // cents from its nearest match, 220 Hz.
    double best = 1e9;
    for (const double ratio : {0.5, 1.0, 2.0})
        best = std::min(best, std::fabs(1200.0 * std::log2(pitch / (note * ratio))));
    return best;
}

struct GuitarCase
{
    const char* name;
    double rate;
    int noteIndex; // into the fixture score
    bool stereoInput;
    std::vector<std::string> arguments;
    // From here on the values restate what `arguments` asks for, or what the tool does when an
    // option is left out.
    int blockSize;
    int numOut;
    int plotWidth;
    int plotHeight;
    // Puts the reference processor into the state the arguments give the tool; null when there is
    // nothing to set.
    std::function<void(plugin::PluginProcessor&)> setUp;
};

class RenderToolGuitar : public ::testing::TestWithParam<GuitarCase>
{
protected:
    // The fixture is built anew for each test, so each has its own render. A failed assertion here
    // keeps the test body from running.
    void SetUp() override
    {
        const auto& c = GetParam();
        input = excerpt(c.rate, c.noteIndex, c.stereoInput, note);
        writeWav(folder.path("in.wav"), input);
        input = readWav(folder.path("in.wav")); // exactly what the renderer reads
        std::vector<std::string> arguments{folder.path("in.wav"),
                                           folder.path("out.wav"),
                                           "--timeline",
                                           folder.path("timeline.csv"),
                                           "--plot",
                                           folder.path("plot.png")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        run = runRenderTool(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        output = readWav(folder.path("out.wav"));
        reference = renderReference(input, c.blockSize, c.numOut, c.setUp);
    }

    // The two seconds rendered after the input ends, 88200 frames at 44.1 kHz. The summary test
    // expects the same length as "2.00 s tail".
    size_t tailFrames() const { return static_cast<size_t>(std::llround(2.0 * input.sampleRate)); }

    ScratchFolder folder;
    ScoreNote note;
    WavData input;
    WavData output;
    ToolRun run;
    ReferenceRender reference;
};

TEST_P(RenderToolGuitar, WritesAFloatWavOfTheInputAndTheTail)
{
    const auto& c = GetParam();
    juce::WavAudioFormat format;
    // The reader takes ownership of the stream, hence the release().
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(
        juce::File(folder.path("out.wav")).createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, c.rate);
    EXPECT_EQ(reader->bitsPerSample, 32u);
    EXPECT_TRUE(reader->usesFloatingPointData);
    EXPECT_EQ(static_cast<int>(reader->numChannels), c.numOut);
    EXPECT_EQ(reader->lengthInSamples, static_cast<juce::int64>(input.frames() + tailFrames()));

    ASSERT_EQ(output.channels, c.numOut);
    // An assertion rather than an expectation, so one bad sample doesn't produce thousands of
    // failures.
    for (const float x : output.samples)
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(firstDifference(output, reference.output), -1)
        << "the renderer does not drive the processor as a host does";
}

TEST_P(RenderToolGuitar, SummarisesDurationSpeedAndTheTruePeak)
{
    float peak = 0.0f;
    for (const float x : output.samples)
        peak = std::max(peak, std::fabs(x));
    const double duration = static_cast<double>(output.frames()) / input.sampleRate;

    const std::regex summary(
        R"(out\.wav: ([0-9.]+) s \(([0-9.]+) s input \+ 2\.00 s tail\).* ([0-9.]+)x realtime, peak (-?[0-9.]+) dBFS)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.output, match, summary)) << run.output;
    // The tolerances allow for rounding in the printed text: 0.005 for two decimals and 0.05 for
    // one, plus a small margin.
    EXPECT_NEAR(std::stod(match[1]), duration, 0.006);
    EXPECT_NEAR(std::stod(match[2]), static_cast<double>(input.frames()) / input.sampleRate, 0.006);
    EXPECT_GT(std::stod(match[3]), 0.0);
    EXPECT_NEAR(std::stod(match[4]), 20.0 * std::log10(static_cast<double>(peak)), 0.051);
}

TEST_P(RenderToolGuitar, TimelineHasOneRowPerBlockAsTheEngineReportedIt)
{
    const auto& c = GetParam();
    std::string header;
    const auto rows = readTimeline(folder.path("timeline.csv"), header);
    EXPECT_EQ(header,
              "time_s,state,target_pitch_hz,intensity,input_level,detected_pitch_hz,clarity");
    const size_t total = input.frames() + tailFrames();
    // Rounds up so that a partial last block counts too: 100001 frames in blocks of 1000 make 101
    // rows.
    const size_t blocks =
        (total + static_cast<size_t>(c.blockSize) - 1) / static_cast<size_t>(c.blockSize);
    ASSERT_EQ(rows.size(), blocks);
    ASSERT_EQ(reference.reports.size(), blocks);

    for (size_t b = 0; b < rows.size(); ++b)
    {
        const auto& row = rows[b];
        const auto& report = reference.reports[b];
        SCOPED_TRACE("block " + std::to_string(b));
        // A row carries the time at which its block starts: block 3 of 64 frames at 48 kHz is at
        // 192 / 48000 = 0.004 s.
        EXPECT_NEAR(row.time, static_cast<double>(b * static_cast<size_t>(c.blockSize)) / c.rate,
                    1e-6);
        EXPECT_EQ(row.state, kStateNames[static_cast<size_t>(report.model.state)]);
        // Both sides must have a pitch or both lack one, otherwise the report's value could not be
        // read below.
        ASSERT_EQ(row.targetPitch.has_value(), report.model.targetPitch.has_value());
        if (row.targetPitch)
        {
            EXPECT_NEAR(*row.targetPitch, static_cast<double>(*report.model.targetPitch), 6e-4);
        }
        EXPECT_NEAR(row.intensity, static_cast<double>(report.model.intensity), 6e-7);
        EXPECT_NEAR(row.inputLevel, static_cast<double>(report.inputLevel), 6e-7);
        ASSERT_EQ(row.detectedPitch.has_value(), report.detectedPitch.has_value());
        if (row.detectedPitch)
        {
            EXPECT_NEAR(*row.detectedPitch, static_cast<double>(*report.detectedPitch), 6e-4);
        }
        EXPECT_NEAR(row.clarity, static_cast<double>(report.detectedClarity), 6e-5);
    }
}

// Judges the timeline against the played note instead of the reference, so an error shared by both
// renders can still show up.
TEST_P(RenderToolGuitar, TimelineShowsTheHeldNoteFeedingBack)
{
    std::string header;
    const auto rows = readTimeline(folder.path("timeline.csv"), header);
    ASSERT_FALSE(rows.empty());
    // The excerpt begins 0.1 s before the onset, much longer than a block (512 / 44100 is about 12
    // ms), so the first row precedes the note.
    EXPECT_EQ(rows.front().state, "Idle");
    const auto blooms = std::count_if(rows.begin(), rows.end(),
                                      [](const TimelineRow& r)
                                      { return r.state == "Blooming" || r.state == "Sustaining"; });
    EXPECT_GT(blooms, 0) << "the held note never fed back";
    for (const auto& row : rows)
    {
        EXPECT_NE(std::find(kStateNames.begin(), kStateNames.end(), row.state), kStateNames.end())
            << row.state;
        if (row.targetPitch)
        {
            EXPECT_LT(centsToNoteOrOctave(*row.targetPitch, note.frequency), 50.0)
                << "at " << row.time << " s: " << *row.targetPitch << " Hz";
        }
        EXPECT_GE(row.intensity, 0.0);
        EXPECT_LE(row.intensity, 1.0);
        EXPECT_GE(row.clarity, 0.0);
        EXPECT_LE(row.clarity, 1.0);
    }
}

TEST_P(RenderToolGuitar, DrawsThePlotAtTheChosenSize)
{
    const auto& c = GetParam();
    const juce::File file(folder.path("plot.png"));
    ASSERT_TRUE(file.existsAsFile());
    juce::FileInputStream stream(file);
    juce::PNGImageFormat png;
    EXPECT_TRUE(png.canUnderstand(stream));
    // canUnderstand has already read from the stream, and decoding must start at the signature.
    stream.setPosition(0);
    const juce::Image image = png.decodeImage(stream);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), c.plotWidth);
    EXPECT_EQ(image.getHeight(), c.plotHeight);
    // A drawing, not a blank canvas: many distinct colours.
    std::set<juce::uint32> colours;
    // Sampling every seventh pixel each way still covers 229 by 129 points of a 1600 by 900 plot.
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert(image.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 20u);
}

// The cases vary rate, note, channel layout and block size. The first passes no extra arguments,
// so its 512-frame blocks and 1600 by 900 plot are what the tool must use by default.
INSTANTIATE_TEST_SUITE_P(
    Renders, RenderToolGuitar,
    ::testing::Values(GuitarCase{"Mono44k", 44100.0, 1, false, {}, 512, 1, 1600, 900, nullptr},
                      GuitarCase{"MonoToStereo48kSmallBlocks",
                                 48000.0,
                                 8,
                                 false,
                                 {"--stereo", "--block", "64", "--plot-size", "1000x600"},
                                 64,
                                 2,
                                 1000,
                                 600,
                                 nullptr},
                      GuitarCase{"Stereo96kPresetOddBlocks",
                                 96000.0,
                                 14,
                                 true,
                                 {"--block", "1000", "--preset", "Classic Rock Feedback", "--set",
                                  "harmonic_mode=Octave"},
                                 1000,
                                 2,
                                 1600,
                                 900,
                                 [](plugin::PluginProcessor& p)
                                 {
                                     // Mirrors --preset and then --set from the arguments above,
                                     // with 2 as the plain value for Octave.
                                     p.setCurrentProgram(1);
                                     setPlain(p, settings::Parameter::HarmonicMode, 2.0f);
                                 }}),
    caseName<GuitarCase>);
} // namespace
} // namespace feedback::test
