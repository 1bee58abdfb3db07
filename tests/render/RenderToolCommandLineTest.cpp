/*
 * Runs the ondrel-render command line tool on small generated files and checks its exit code, its
 * messages and the audio it writes. A shared fixture fills a scratch folder with good and damaged
 * inputs, and arguments name those files in braces, which are turned into real paths just before a
 * run. Tables of cases drive the error, settings and dry path tests. Correct audio is judged in
 * three ways: against other runs of the tool, against a render made inside the test with the same
 * settings, and against plain arithmetic on the input.
 */
#include "RenderToolSupport.h"

#include "plugin/ParameterLayout.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace feedback::test
{
namespace
{
// Sample rate of the generated inputs. The frame counts worked out in the tests below depend on
// it.
constexpr double kRate = 44100.0;

// A held note with a few partials after a short silence: enough to arm and bloom.
WavData heldNote(int channels)
{
    // 0.1 s is 4410 frames of silence; the 1.2 s note asks for 52920 more, so an input file has
    // 57330 frames in all.
    const int silence = static_cast<int>(0.1 * kRate);
    const auto note = partials({{196.0, 0.25}, {392.0, 0.08}, {588.0, 0.04}}, kRate,
                               static_cast<int>(1.2 * kRate));
    WavData wav;
    wav.sampleRate = kRate;
    wav.channels = channels;
    // Samples are interleaved, frame by frame. The first channel has the note at full level and
    // the others at half, so swapped or merged channels would show in the output.
    for (int f = 0; f < silence + static_cast<int>(note.size()); ++f)
        for (int c = 0; c < channels; ++c)
            wav.samples.push_back(f < silence ? 0.0f
                                              : note[static_cast<size_t>(f - silence)] *
                                                    (c == 0 ? 1.0f : 0.5f));
    return wav;
}

// A preset as the panel saves it, with values in their own units.
const std::string kPresetFile = "# Ondrel preset\n"
                                "format = 1\n"
                                "vendor = OSMARA\n"
                                "plugin = Ondrel\n"
                                "feedback_amount = 0.8\n"
                                "sensitivity = 0.6\n"
                                "attack = 0.4 s\n"
                                "release = 1.2 s\n"
                                "harmonic_mode = Octave\n"
                                "mix = 0.7\n"
                                "output_gain = -2 dB\n"
                                "gate_threshold = -40 dB\n"
                                "stability = 0.5\n"
                                "growl = 0.6\n"
                                "wander = 0.35\n"
                                "hold = off\n"
                                "end\n";

// Works on a copy, so the shared preset text stays as it is, and changes just the first match. The
// searched text must be present: otherwise find returns npos and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

// A scratch folder holding a mono and a stereo input, a text file, a 3-channel WAV, a
// preset file and damaged ones.
class RenderToolFiles : public ::testing::Test
{
protected:
    // Writes the files afresh for each test, since GoogleTest builds a new fixture object every
    // time. Tests that compare the number of files must therefore count after this has run.
    void SetUp() override
    {
        writeWav(folder.path("in.wav"), heldNote(1));
        writeWav(folder.path("stereo.wav"), heldNote(2));
        writeWav(folder.path("three.wav"), heldNote(3));
        juce::File(folder.path("text.wav")).replaceWithText("just some words\n");
        // A RIFF header whose size field of 4 covers just the word WAVE, with no format or data
        // chunk after it. The length is given as 12 because the zero bytes would otherwise end the
        // string early.
        juce::File(folder.path("header-only.wav")).replaceWithData("RIFF\4\0\0\0WAVE", 12);
        // Each damaged preset differs from the good one in a single way, so a case fails for the
        // reason it names. The cut one loses its last 30 characters, which are the wander, hold
        // and end lines (14 + 11 + 4) and the line break before them; it stops right after "growl
        // = 0.6".
        const std::pair<const char*, std::string> presets[] = {
            {"mine.ondrelpreset", kPresetFile},
            {"cut.ondrelpreset", kPresetFile.substr(0, kPresetFile.size() - 30)},
            {"future.ondrelpreset", replaced(kPresetFile, "format = 1", "format = 3")},
            {"nan.ondrelpreset", replaced(kPresetFile, "mix = 0.7", "mix = nan")},
            {"loud.ondrelpreset",
             replaced(kPresetFile, "output_gain = -2 dB", "output_gain = 40 dB")},
            {"theirs.ondrelpreset", "<?xml version=\"1.0\"?><Preset/>\n"}};
        // The last argument keeps plain "\n" line ends on every platform, so the files hold the
        // text exactly as written above.
        for (const auto& [name, text] : presets)
            juce::File(folder.path(name)).replaceWithText(text, false, false, "\n");
    }

    // Replaces {name} in each argument by the path of that file in the folder.
    std::vector<std::string> resolve(const std::vector<std::string>& arguments) const
    {
        // Text outside braces passes through unchanged, so options and whole error messages can go
        // through here as well. "{in.wav}" becomes that file's path, while empty braces ask for
        // the path of an empty name, which the cases use for the folder itself.
        std::vector<std::string> out;
        for (auto argument : arguments)
        {
            // Searches from the front again after each replacement, so one argument may hold
            // several names. Each opening brace needs a closing one after it, and the inserted
            // path must not contain a brace, or it would be taken for another name.
            for (auto open = argument.find('{'); open != std::string::npos;
                 open = argument.find('{'))
            {
                const auto close = argument.find('}', open);
                argument.replace(open, close - open + 1,
                                 folder.path(argument.substr(open + 1, close - open - 1)));
            }
            out.push_back(argument);
        }
        return out;
    }

    // Each test has its own folder object, so files written by one test are not counted by
    // another.
    ScratchFolder folder;
};

TEST(RenderToolHelp, ListsEveryPresetAndParameterWithItsRange)
{
    const auto run = runRenderTool({"--help"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Usage: ondrel-render IN.wav OUT.wav"), std::string::npos);
    plugin::PluginProcessor processor;
    // The expected lines are built from the processor's own programs, so a program that is added
    // or renamed must also appear in the help under the right number.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        const auto name = processor.getProgramName(i).toStdString();
        EXPECT_NE(run.output.find("  " + std::to_string(i) + "  " + name + "\n"), std::string::npos)
            << name;
    }
    // Looks for each ID between two leading spaces and one trailing space, so a longer name that
    // merely begins with the ID does not count as a match.
    for (auto* parameter : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        EXPECT_NE(run.output.find("  " + ranged->paramID.toStdString() + " "), std::string::npos)
            << ranged->paramID;
    }
    // Each parameter's range, unit and default as a user reads them.
    const char* const lines[] = {
        "  feedback_amount   0 to 1; default 0.5\n",
        "  sensitivity       0 to 1; default 0.6\n",
        "  attack            0.05 to 8 s; default 1.5\n",
        "  release           0.05 to 6 s; default 1.2\n",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line of help on two lines
        "  harmonic_mode     0 to 3 or Natural, Fundamental, Octave, Upper Harmonic; default "
        "Natural\n",
        "  mix               0 to 1; default 0.5\n",
        "  output_gain       -18 to 6 dB; default 0\n",
        "  gate_threshold    -60 to -20 dB; default -40\n",
        "  stability         0 to 1; default 0.5\n",
        "  growl             0 to 1; default 0.35\n",
        "  wander            0 to 1; default 0.35\n",
        "  hold              off or on (0 or 1); default off\n",
    };
    // These lines are spelled out in full, unlike the checks above, so a changed range, unit,
    // default or column width fails here even if the tool and the processor still agree with each
    // other.
    for (const char* line : lines)
        EXPECT_NE(run.output.find(line), std::string::npos) << line;
}

// One command line that must fail. In the table, exit code 1 goes with files or folders that
// cannot be read, used or written, including an output that would replace its input, and 2 goes
// with mistakes in the arguments themselves.
struct ErrorCase
{
    const char* name;
    std::vector<std::string> arguments;
    // May contain file names in braces, like the arguments, and may be only the beginning of what
    // the tool prints: "unknown preset '5'" matches whatever list follows it.
    const char* message;
    int exitCode;
};

// Adds the parameter through WithParamInterface because RenderToolFiles already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class RenderToolErrors : public RenderToolFiles, public ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P(RenderToolErrors, FailWithAMessageNamingTheProblemAndWriteNothing)
{
    const auto& c = GetParam();
    // Counted after the fixture has written its inputs and before the tool runs, so the comparison
    // at the end sees just what the run added or removed.
    const int filesBefore = folder.numFiles();
    const auto run = runRenderTool(resolve(c.arguments));
    // These checks do not stop the test, so a wrong exit code still lets the message and the
    // leftover files be reported.
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // The message goes through the same replacement as the arguments, so the path in the tool's
    // output must be the one it was given.
    EXPECT_NE(run.output.find(std::string("ondrel-render: ") + resolve({c.message})[0]),
              std::string::npos)
        << run.output;
    EXPECT_EQ(folder.numFiles(), filesBefore) << "a failed render left a file behind";
}

// Several cases sit right next to a limit: a release of 0.049 s against a lowest value of 0.05,
// and a block of 65537 against a largest of 65536. Option values are given both as a separate
// argument and after an equals sign, as in "--preset=-1", where the value itself starts with a
// dash. An out-of-range value is refused when it comes from --set or --at, whereas one read from a
// preset file is clamped, as the settings table further down shows.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderToolErrors,
    ::testing::Values(
        ErrorCase{"MissingInput",
                  {"{missing.wav}", "{out.wav}"},
                  "cannot read '{missing.wav}': no such file",
                  1},
        ErrorCase{"InputIsAFolder", {"{}", "{out.wav}"}, "cannot read '{}': it is a directory", 1},
        ErrorCase{
            "TextInput", {"{text.wav}", "{out.wav}"}, "'{text.wav}' is not a readable WAV file", 1},
        ErrorCase{"HeaderWithoutChunks",
                  {"{header-only.wav}", "{out.wav}"},
                  "'{header-only.wav}' is not a readable WAV file",
                  1},
        ErrorCase{"ThreeChannels",
                  {"{three.wav}", "{out.wav}"},
                  "'{three.wav}' has 3 channels; only mono and stereo",
                  1},
        ErrorCase{"OutputFolderMissing",
                  {"{in.wav}", "{nowhere/out.wav}"},
                  "cannot write '{nowhere/out.wav}': no such folder",
                  1},
        ErrorCase{"TimelineFolderMissing",
                  {"{in.wav}", "{out.wav}", "--timeline", "{nowhere/t.csv}"},
                  "cannot write '{nowhere/t.csv}': no such folder",
                  1},
        ErrorCase{"OutputOverwritesInput",
                  {"{in.wav}", "{in.wav}"},
                  "the output would overwrite the input '{in.wav}'",
                  1},
        ErrorCase{"UnknownPresetName",
                  {"{in.wav}", "{out.wav}", "--preset", "Jazz Lounge"},
                  "unknown preset 'Jazz Lounge' (presets: 0 Natural Sustain, 1 Classic Rock",
                  2},
        ErrorCase{"PresetIndexPastTheEnd",
                  {"{in.wav}", "{out.wav}", "--preset", "5"},
                  "unknown preset '5'",
                  2},
        ErrorCase{"NegativePresetIndex",
                  {"{in.wav}", "{out.wav}", "--preset=-1"},
                  "unknown preset '-1'",
                  2},
        ErrorCase{"PresetFileCutOff",
                  {"{in.wav}", "{out.wav}", "--preset", "{cut.ondrelpreset}"},
                  "cannot use the preset '{cut.ondrelpreset}': it is incomplete",
                  1},
        ErrorCase{"PresetFileFromTheFuture",
                  {"{in.wav}", "{out.wav}", "--preset", "{future.ondrelpreset}"},
                  "cannot use the preset '{future.ondrelpreset}': it was saved by a newer Ondrel",
                  1},
        ErrorCase{"PresetFileWithNaN",
                  {"{in.wav}", "{out.wav}", "--preset", "{nan.ondrelpreset}"},
                  "cannot use the preset '{nan.ondrelpreset}': mix is not a finite number",
                  1},
        ErrorCase{"PresetFileNotOurs",
                  {"{in.wav}", "{out.wav}", "--preset", "{theirs.ondrelpreset}"},
                  "cannot use the preset '{theirs.ondrelpreset}': it is not an Ondrel preset",
                  1},
        ErrorCase{"PresetFileMissing",
                  {"{in.wav}", "{out.wav}", "--preset", "{gone.ondrelpreset}"},
                  "cannot use the preset '{gone.ondrelpreset}': the file is not there",
                  1},
        ErrorCase{"PresetFileIsAFolder",
                  {"{in.wav}", "{out.wav}", "--preset", "{}/"},
                  "cannot use the preset '{}/': it is a folder",
                  1},
        ErrorCase{"UnknownParameter",
                  {"{in.wav}", "{out.wav}", "--set", "volume=3"},
                  "unknown parameter 'volume' (parameters: feedback_amount, sensitivity",
                  2},
        ErrorCase{"AboveRange",
                  {"{in.wav}", "{out.wav}", "--set", "attack=9"},
                  "attack=9 is out of range (0.05 to 8 s)",
                  2},
        ErrorCase{"BelowRange",
                  {"{in.wav}", "{out.wav}", "--set", "gate_threshold=-70dB"},
                  "gate_threshold=-70dB is out of range (-60 to -20 dB)",
                  2},
        ErrorCase{"JustBelowStart",
                  {"{in.wav}", "{out.wav}", "--set", "release=0.049"},
                  "release=0.049 is out of range (0.05 to 6 s)",
                  2},
        ErrorCase{"ChoiceIndexOutOfRange",
                  {"{in.wav}", "{out.wav}", "--set", "harmonic_mode=4"},
                  "harmonic_mode=4 is out of range (0 to 3: Natural, Fundamental, Octave, Upper "
                  "Harmonic)",
                  2},
        ErrorCase{"ChoiceIndexNotWhole",
                  {"{in.wav}", "{out.wav}", "--set", "harmonic_mode=1.5"},
                  "harmonic_mode=1.5 is out of range (0 to 3",
                  2},
        ErrorCase{"UnknownChoice",
                  {"{in.wav}", "{out.wav}", "--set", "harmonic_mode=Fifth"},
                  "harmonic_mode=Fifth is not one of Natural, Fundamental, Octave, Upper Harmonic",
                  2},
        ErrorCase{"SwitchNeitherOnNorOff",
                  {"{in.wav}", "{out.wav}", "--set", "hold=0.5"},
                  "hold=0.5 is not on or off (or 1 or 0)",
                  2},
        ErrorCase{"TimedSettingWithoutItsSetting",
                  {"{in.wav}", "{out.wav}", "--at", "0.5"},
                  "--at needs a time and a setting: --at SECONDS ID=VALUE",
                  2},
        ErrorCase{"TimedSettingAtANegativeTime",
                  {"{in.wav}", "{out.wav}", "--at", "-1", "mix=0.2"},
                  "--at expects SECONDS ID=VALUE with a time of 0 or more, got '-1 mix=0.2'",
                  2},
        ErrorCase{"TimedSettingOutOfRange",
                  {"{in.wav}", "{out.wav}", "--at", "0.5", "mix=2"},
                  "mix=2 is out of range (0 to 1)",
                  2},
        ErrorCase{"NotANumber",
                  {"{in.wav}", "{out.wav}", "--set", "mix=loud"},
                  "mix=loud is not a number",
                  2},
        ErrorCase{"InfiniteValue",
                  {"{in.wav}", "{out.wav}", "--set", "mix=inf"},
                  "mix=inf is not a number",
                  2},
        ErrorCase{"WrongUnit",
                  {"{in.wav}", "{out.wav}", "--set", "attack=2dB"},
                  "attack=2dB is not a number",
                  2},
        ErrorCase{"SettingWithoutValue",
                  {"{in.wav}", "{out.wav}", "--set", "mix"},
                  "--set expects ID=VALUE, got 'mix'",
                  2},
        ErrorCase{"BlockZero",
                  {"{in.wav}", "{out.wav}", "--block", "0"},
                  "--block must be a whole number from 1 to 65536, got '0'",
                  2},
        ErrorCase{"BlockNegative",
                  {"{in.wav}", "{out.wav}", "--block", "-256"},
                  "--block must be a whole number from 1 to 65536, got '-256'",
                  2},
        ErrorCase{"BlockFraction",
                  {"{in.wav}", "{out.wav}", "--block=2.5"},
                  "--block must be a whole number from 1 to 65536, got '2.5'",
                  2},
        ErrorCase{"BlockText",
                  {"{in.wav}", "{out.wav}", "--block", "big"},
                  "--block must be a whole number from 1 to 65536, got 'big'",
                  2},
        ErrorCase{"BlockTooLarge",
                  {"{in.wav}", "{out.wav}", "--block", "65537"},
                  "--block must be a whole number from 1 to 65536, got '65537'",
                  2},
        ErrorCase{
            "BlockWithoutValue", {"{in.wav}", "{out.wav}", "--block"}, "--block needs a value", 2},
        ErrorCase{"PlotTooSmall",
                  {"{in.wav}", "{out.wav}", "--plot-size", "100x900"},
                  "--plot-size must be WIDTHxHEIGHT, each from 200 to 8000, got '100x900'",
                  2},
        ErrorCase{"NoOutput", {"{in.wav}"}, "expected an input and an output WAV file", 2},
        ErrorCase{"ExtraArgument",
                  {"{in.wav}", "{out.wav}", "more.wav"},
                  "unexpected argument 'more.wav'",
                  2},
        ErrorCase{
            "UnknownOption", {"{in.wav}", "{out.wav}", "--fast"}, "unknown option '--fast'", 2}),
    caseName<ErrorCase>);

// A setting given with --at reaches the processor at the first 512-sample block that starts
// at or after its time, and from there on it is the same as one given from the start.
TEST_F(RenderToolFiles, ATimedSettingTakesEffectAtTheFirstBlockFromItsTime)
{
    // Renders the mono input with the given options and reads the result back. Each call needs an
    // output name of its own, so the renders stay separate files.
    const auto render = [this](std::vector<std::string> options, const char* output)
    {
        auto arguments = resolve({"{in.wav}", std::string("{") + output + "}"});
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto run = runRenderTool(arguments);
        // This has to be EXPECT: the ASSERT macros return without a value, which a lambda that
        // returns audio cannot do.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return readWav(folder.path(output));
    };
    const auto plain = render({}, "plain.wav");
    // Both runs change the mix at 0.9 s, so the comparisons also cover a second change that
    // follows the first.
    const auto timed =
        render({"--at", "0.5", "output_gain=-12", "--at", "0.9", "mix=0.2"}, "timed.wav");
    const auto fromStart =
        render({"--set", "output_gain=-12", "--at", "0.9", "mix=0.2"}, "start.wav");
    // 0.5 s is frame 22050, which is 43.07 blocks of 512. Rounding up gives block 44, starting at
    // frame 22528. The note sounds from frame 4410 to 57330, so a change of gain there can be
    // heard at once.
    const long block = static_cast<long>(std::ceil(0.5 * kRate / 512.0)) * 512;
    // The first difference must lie exactly on that frame: an earlier one means the setting came
    // too soon, a later one that it came too late. The input is mono, so counting samples or
    // frames gives the same number.
    EXPECT_EQ(firstDifference(timed, plain), block);
    // A time of 0 falls on the start of the first block, so the result must match --set from
    // beginning to end; -1 stands for no difference.
    EXPECT_EQ(firstDifference(
                  render({"--at", "0", "output_gain=-12", "--at", "0.9", "mix=0.2"}, "zero.wav"),
                  fromStart),
              -1);
    // Given out of order, the changes still come in time order.
    EXPECT_EQ(firstDifference(render({"--at", "0.9", "mix=0.2", "--at", "0.5", "output_gain=-12"},
                                     "reversed.wav"),
                              timed),
              -1);
}

// Settings given on the command line must reach the processor exactly as if a host had
// set them: the output equals a render in this process with the same settings.
struct SettingsCase
{
    const char* name;
    // A bare file name without braces; the test adds them for the command line and uses the plain
    // name to read the file itself.
    const char* input;
    std::vector<std::string> arguments;
    // Number of output channels for the reference render. It has to agree with the input and with
    // --stereo: the mono file gives 1, or 2 with that option.
    int numOut;
    // Makes the same settings directly on a processor. It is null for the case that tests the
    // defaults, which then skips the comparison with a default render.
    std::function<void(plugin::PluginProcessor&)> setUp;
};

// Joins the file fixture with a parameter in the same way as the error tests.
class RenderToolSettings : public RenderToolFiles,
                           public ::testing::WithParamInterface<SettingsCase>
{
};

TEST_P(RenderToolSettings, ReachTheProcessorAsAHostSetsThem)
{
    const auto& c = GetParam();
    auto arguments = resolve({std::string("{") + c.input + "}", "{out.wav}"});
    // The options are resolved too, because a preset may be given as a file in the scratch folder.
    const auto options = resolve(c.arguments);
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto run = runRenderTool(arguments);
    // Stops here on failure, since there may be no output file to read.
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // Read back from disk instead of being generated again, so the reference starts from the very
    // samples that the tool was given.
    const WavData input = readWav(folder.path(c.input));
    const WavData output = readWav(folder.path("out.wav"));
    // The block size of 512 must equal the one the tool uses when --block is absent, and no case
    // in this table passes that option.
    const auto expected = renderReference(input, 512, c.numOut, c.setUp);
    EXPECT_EQ(firstDifference(output, expected.output), -1);

    // Each case really changes the sound, so matching the reference means something.
    if (c.setUp)
    {
        // A null setup leaves the processor at its defaults, while input, block size and channel
        // count stay the same, so any difference comes from the settings.
        const auto defaults = renderReference(input, 512, c.numOut, nullptr);
        EXPECT_NE(firstDifference(output, defaults.output), -1);
    }
}

// Sets the listed parameters, in their own units, and leaves the others alone. The map visits them
// in the order of the enum and not as written, which does not matter here because each one is set
// once and independently.
void set(plugin::PluginProcessor& p, const std::map<settings::Parameter, float>& values)
{
    for (const auto& [id, value] : values)
        setPlain(p, id, value);
}

// The preset file cases list just six of the twelve settings. The other six in the file
// (sensitivity 0.6, release 1.2 s, gate threshold -40 dB, stability 0.5, wander 0.35 and hold off)
// equal the defaults, so a fresh processor already has them. Anyone who changes a default or the
// preset text has to bring these lists back into line.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderToolSettings,
    ::testing::Values(SettingsCase{"Defaults", "in.wav", {}, 1, nullptr},
                      SettingsCase{"PresetByName",
                                   "in.wav",
                                   {"--preset", "Octave Squeal"},
                                   1,
                                   [](auto& p) { p.setCurrentProgram(2); }},
                      SettingsCase{"PresetByLooseName",
                                   "in.wav",
                                   {"--preset=octave-squeal"},
                                   1,
                                   [](auto& p) { p.setCurrentProgram(2); }},
                      SettingsCase{"PresetByIndex",
                                   "in.wav",
                                   {"--preset", "4"},
                                   1,
                                   [](auto& p) { p.setCurrentProgram(4); }},
                      // The file's values, in their own units, as a host sets them.
                      SettingsCase{"PresetFile",
                                   "in.wav",
                                   {"--preset", "{mine.ondrelpreset}"},
                                   1,
                                   [](auto& p)
                                   {
                                       set(p, {{settings::Parameter::FeedbackAmount, 0.8f},
                                               {settings::Parameter::Attack, 0.4f},
                                               {settings::Parameter::HarmonicMode, 2.0f},
                                               {settings::Parameter::Mix, 0.7f},
                                               {settings::Parameter::OutputGain, -2.0f},
                                               {settings::Parameter::Growl, 0.6f}});
                                   }},
                      // Out of range, as a saved state's: set to the nearest end (+6 dB).
                      SettingsCase{"PresetFileClamped",
                                   "in.wav",
                                   {"--preset", "{loud.ondrelpreset}"},
                                   1,
                                   [](auto& p)
                                   {
                                       set(p, {{settings::Parameter::FeedbackAmount, 0.8f},
                                               {settings::Parameter::Attack, 0.4f},
                                               {settings::Parameter::HarmonicMode, 2.0f},
                                               {settings::Parameter::Mix, 0.7f},
                                               {settings::Parameter::OutputGain, 6.0f},
                                               {settings::Parameter::Growl, 0.6f}});
                                   }},
                      SettingsCase{"ChoiceByName",
                                   "in.wav",
                                   {"--set", "harmonic_mode=Upper Harmonic"},
                                   1,
                                   [](auto& p) {
                                       set(p, {{settings::Parameter::HarmonicMode, 3.0f}});
                                   }},
                      SettingsCase{"ChoiceByIndex",
                                   "in.wav",
                                   {"--set", "harmonic_mode=1"},
                                   1,
                                   [](auto& p) {
                                       set(p, {{settings::Parameter::HarmonicMode, 1.0f}});
                                   }},
                      SettingsCase{"ValuesWithUnits",
                                   "in.wav",
                                   {"--set", "attack=0.3s", "--set", "output_gain=-3dB"},
                                   1,
                                   [](auto& p) {
                                       set(p, {{settings::Parameter::Attack, 0.3f},
                                               {settings::Parameter::OutputGain, -3.0f}});
                                   }},
                      SettingsCase{"RangeEndsAreAccepted",
                                   "in.wav",
                                   {"--set", "attack=0.05", "--set", "feedback_amount=1", "--set",
                                    "gate_threshold=-60"},
                                   1,
                                   [](auto& p)
                                   {
                                       set(p, {{settings::Parameter::Attack, 0.05f},
                                               {settings::Parameter::FeedbackAmount, 1.0f},
                                               {settings::Parameter::GateThreshold, -60.0f}});
                                   }},
                      SettingsCase{"SettingsOverrideThePresetWhateverTheOrder",
                                   "in.wav",
                                   {"--set", "mix=0.9", "--preset", "Harmonic Chaos"},
                                   1,
                                   [](auto& p)
                                   {
                                       // The program must come before the mix, because choosing it
                                       // sets parameters as well. The command line gives them the
                                       // other way round, which shows that the tool applies --set
                                       // on top of the preset wherever it stands.
                                       p.setCurrentProgram(3);
                                       set(p, {{settings::Parameter::Mix, 0.9f}});
                                   }},
                      SettingsCase{"LastSettingWins",
                                   "in.wav",
                                   {"--set", "wander=0", "--set", "wander=1"},
                                   1,
                                   [](auto& p) {
                                       set(p, {{settings::Parameter::Wander, 1.0f}});
                                   }},
                      SettingsCase{"MonoToStereo",
                                   "in.wav",
                                   {"--stereo", "--set", "growl=0.9"},
                                   2,
                                   [](auto& p) {
                                       set(p, {{settings::Parameter::Growl, 0.9f}});
                                   }},
                      SettingsCase{"StereoStaysStereo",
                                   "stereo.wav",
                                   {"--set", "feedback_amount=0.9"},
                                   2,
                                   [](auto& p) {
                                       set(p, {{settings::Parameter::FeedbackAmount, 0.9f}});
                                   }}),
    caseName<SettingsCase>);

// With the wet signal mixed out, the output is the input times the output gain: a check
// of the settings and the sample path that does not lean on the engine itself.
struct DryCase
{
    const char* name;
    const char* input;
    // Added after "mix=0", so a case must not set the mix again, or the wet signal would return
    // and the arithmetic would no longer hold.
    std::vector<std::string> arguments;
    // The gain used for the expected samples. It must repeat the output_gain given in the
    // arguments, or be 0, the default, when none is given.
    float gainDb;
};

// Takes its files from the same fixture and its case from the table below.
class RenderToolDryPath : public RenderToolFiles, public ::testing::WithParamInterface<DryCase>
{
};

TEST_P(RenderToolDryPath, CarriesTheInputTimesTheGainThenSilence)
{
    const auto& c = GetParam();
    // Turning the mix down to 0 removes the engine's sound, which leaves the dry path and the
    // output gain to be measured.
    auto arguments = resolve({std::string("{") + c.input + "}", "{out.wav}", "--set", "mix=0"});
    const auto options = resolve(c.arguments);
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto run = runRenderTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const WavData input = readWav(folder.path(c.input));
    const WavData output = readWav(folder.path("out.wav"));
    // This and the next check end the test on a mismatch, because the loop below reads both files
    // using the output's channel and frame numbers.
    ASSERT_EQ(output.channels, input.channels);
    // The output runs two seconds past the input, 88200 frames at this rate. The 57330 input
    // frames therefore become 145530.
    ASSERT_EQ(output.frames(), input.frames() + static_cast<size_t>(2.0 * kRate));
    // Decibels to a factor: 0.05 times the gain is the gain divided by 20. So -6 dB gives about
    // 0.501, +4.5 dB about 1.679 and 0 dB exactly 1.
    const float gain = std::pow(10.0f, 0.05f * c.gainDb);
    for (size_t f = 0; f < output.frames(); ++f)
        for (int ch = 0; ch < output.channels; ++ch)
        {
            // Past the end of the input the expected sample is 0, so the added two seconds must be
            // silent. The test on f also keeps the read inside the input.
            const float dry = f < input.frames() ? sampleAt(input, f, ch) : 0.0f;
            // The small tolerance leaves room for rounding in the gain. ASSERT stops at the first
            // bad sample instead of reporting many thousands of them.
            ASSERT_NEAR(sampleAt(output, f, ch), dry * gain, 1e-7f)
                << "frame " << f << ", channel " << ch;
        }
}

// A block of 333 fits neither length evenly: the input ends 54 frames into a block (57330 = 172 *
// 333 + 54) and the output 9 frames into one (145530 = 437 * 333 + 9). This case thus covers both
// ends falling inside a block, on two channels at different levels. Its gain is written with a
// plus sign, which the tool must accept.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderToolDryPath,
    ::testing::Values(DryCase{"Mono", "in.wav", {}, 0.0f},
                      DryCase{"MonoQuieter", "in.wav", {"--set", "output_gain=-6"}, -6.0f},
                      DryCase{"StereoLouderOddBlocks",
                              "stereo.wav",
                              {"--set", "output_gain=+4.5", "--block", "333"},
                              4.5f}),
    caseName<DryCase>);
} // namespace
} // namespace feedback::test
