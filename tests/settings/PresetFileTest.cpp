/*
 * Checks the preset text format and the file names presets are stored under. Preset text goes
 * through preset_file::read, which returns either a full set of values, with the IDs of any it
 * clamped, or no values and a problem to show the player; write produces the text that read must
 * accept. The hand-written preset is the common base: it is read as it stands, with other line
 * ends, and with single edits that must each be refused for a stated reason. File names go through
 * problemWith, forName and nameOf, where nameOf must undo forName and reject names forName would
 * not produce.
 */
#include "settings/PresetFile.h"
#include "settings/PresetFileName.h"
#include "support/NamedCase.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace feedback::settings
{
namespace
{
// A preset as a player would write it by hand, in the units the parameters are documented
// in (README, ondrel-render --help).
const char* const kHandWritten = "# Ondrel preset\n"
                                 "format = 1\n"
                                 "vendor = OSMARA\n"
                                 "plugin = Ondrel\n"
                                 "feedback_amount = 0.7\n"
                                 "sensitivity = 0.75\n"
                                 "attack = 1 s\n"
                                 "release = 2.5s\n"
                                 "harmonic_mode = upper harmonic\n"
                                 "mix = 0.45\n"
                                 "output_gain = -6 dB\n"
                                 "gate_threshold = -35\n"
                                 "stability = 0.4\n"
                                 "growl = 0.45\n"
                                 "wander = 0.3\n"
                                 "hold = ON\n"
                                 "end\n";

// The text mixes spellings that must all be accepted: a unit after a space (1 s), one without a
// space (2.5s), a missing unit (-35), a lower-case choice and an upper-case switch. EXPECT_EQ on
// floats is exact, so 0.7 has to become the very float 0.7f, not a neighbour one rounding away.
TEST(PresetFile, ReadsAHandWrittenPresetInItsOwnUnits)
{
    const auto reading = preset_file::read(kHandWritten);
    ASSERT_TRUE(reading.values.has_value()) << reading.problem;
    const auto& v = *reading.values;
    EXPECT_EQ(v[indexOf(Parameter::FeedbackAmount)], 0.7f);
    EXPECT_EQ(v[indexOf(Parameter::Sensitivity)], 0.75f);
    EXPECT_EQ(v[indexOf(Parameter::Attack)], 1.0f);
    EXPECT_EQ(v[indexOf(Parameter::Release)], 2.5f);
    EXPECT_EQ(v[indexOf(Parameter::HarmonicMode)], 3.0f); // the fourth choice
    EXPECT_EQ(v[indexOf(Parameter::Mix)], 0.45f);
    EXPECT_EQ(v[indexOf(Parameter::OutputGain)], -6.0f);
    EXPECT_EQ(v[indexOf(Parameter::GateThreshold)], -35.0f);
    EXPECT_EQ(v[indexOf(Parameter::Stability)], 0.4f);
    EXPECT_EQ(v[indexOf(Parameter::Growl)], 0.45f);
    EXPECT_EQ(v[indexOf(Parameter::Wander)], 0.3f);
    EXPECT_EQ(v[indexOf(Parameter::Hold)], 1.0f);
    EXPECT_TRUE(reading.clamped.empty());
}

// The extra first line also shows that the "# Ondrel preset" comment need not open the file.
TEST(PresetFile, MailedWithWindowsLineEndsAndCommentsItReadsTheSame)
{
    std::string mailed = "# from a friend\r\n";
    // Each line feed becomes a carriage return and line feed, so a reader that kept the carriage
    // return would see values such as "ON\r".
    for (const char* c = kHandWritten; *c != '\0'; ++c)
        mailed += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
    const auto reading = preset_file::read(mailed);
    ASSERT_TRUE(reading.values.has_value()) << reading.problem;
    EXPECT_EQ(*reading.values, *preset_file::read(kHandWritten).values);
}

// Any value in range, at any float, reads back bit for bit; the text names every parameter
// by its ID and says which plug-in and format it is.
TEST(PresetFile, EveryValueReadsBackExactly)
{
    // The seed is fixed, so a failing round can be repeated.
    test::TestRandom random(0x5eed);
    for (int round = 0; round < 500; ++round)
    {
        ParameterValues values{};
        for (const auto& d : kParameters)
        {
            // Dividing by 2^24 only changes a float's exponent, so the drawn number's bits reach u
            // without rounding.
            const float u = static_cast<float>(random.draw24()) / float(1 << 24);
            float v = d.start + u * (d.end - d.start);
            // Choices and switches are written as words, such as Natural or off, so only whole
            // numbers can survive the round trip.
            if (d.kind != ParameterKind::Float)
                v = std::round(v);
            values[indexOf(d.parameter)] = v;
        }
        const auto text = preset_file::write(values);
        const auto reading = preset_file::read(text);
        ASSERT_TRUE(reading.values.has_value()) << reading.problem << "\n" << text;
        ASSERT_EQ(*reading.values, values) << text;
        ASSERT_TRUE(reading.clamped.empty());
    }
    // The round trip alone would still pass if writer and reader changed the format together;
    // these literal lines pin the text itself.
    const auto text = preset_file::write(defaultValues());
    for (const char* line : {"format = 1\n", "vendor = OSMARA\n", "plugin = Ondrel\n",
                             "attack = 1.5 s\n", "harmonic_mode = Natural\n", "hold = off\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// A file cut off anywhere, as a crash or a full disk would leave it, is never taken for a
// preset.
TEST(PresetFile, EveryCutOffFileIsRefusedAsIncomplete)
{
    const std::string whole = preset_file::write(defaultValues());
    // Searched from the back because "vendor" also contains "end"; a forward search would stop
    // there and leave most cuts untried.
    const auto last = whole.rfind("end");
    // The longest cut, last + 2 characters, ends in "en", one letter short of the end marker.
    for (std::size_t length = 0; length <= last + 2; ++length)
    {
        const auto reading = preset_file::read(whole.substr(0, length));
        ASSERT_FALSE(reading.values.has_value()) << "cut at " << length;
        EXPECT_FALSE(reading.problem.empty());
        // A very short cut may not yet show that it is an Ondrel preset, and empty text is indeed
        // refused for that reason, so up to 20 characters any stated problem will do.
        if (length > 20)
        {
            EXPECT_NE(reading.problem.find("incomplete"), std::string::npos)
                << "cut at " << length << ": " << reading.problem;
        }
    }
}

struct BadFile : test::NamedCase
{
    std::string text;
    std::string says; // a part of the reason the player reads
};

// Edits the first occurrence of from, which may be part of a line or include its line break, so an
// empty to can delete a whole line. If from is not found, replace throws std::out_of_range, so a
// mistyped edit cannot pass as an unchanged preset.
std::string withLine(const std::string& from, const std::string& to)
{
    std::string text = kHandWritten;
    const auto at = text.find(from);
    return text.replace(at, from.size(), to);
}

class PresetFileRefuses : public ::testing::TestWithParam<BadFile>
{
};

TEST_P(PresetFileRefuses, AndSaysWhy)
{
    const auto reading = preset_file::read(GetParam().text);
    EXPECT_FALSE(reading.values.has_value());
    EXPECT_NE(reading.problem.find(GetParam().says), std::string::npos) << reading.problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresetFileRefuses,
    ::testing::Values(
        BadFile{{"Empty"}, "", "not an Ondrel preset"},
        BadFile{{"SomeoneElsesXml"}, "<?xml version=\"1.0\"?><preset/>", "not an Ondrel preset"},
        BadFile{{"Binary"}, std::string("RIFF\0\0\0\0WAVE", 12), "not an Ondrel preset"},
        BadFile{
            {"OtherPlugin"}, withLine("plugin = Ondrel", "plugin = Reverb"), "for OSMARA Reverb"},
        BadFile{{"OtherVendor"}, withLine("vendor = OSMARA", "vendor = Acme"), "not an Ondrel"},
        BadFile{{"FutureFormat"}, withLine("format = 1", "format = 2"), "newer Ondrel"},
        BadFile{{"UnreadableFormat"}, withLine("format = 1", "format = one"), "format version"},
        BadFile{{"NaN"}, withLine("mix = 0.45", "mix = nan"), "mix is not a finite number"},
        BadFile{{"Infinity"}, withLine("mix = 0.45", "mix = -inf"), "mix is not a finite number"},
        BadFile{{"BeyondDouble"}, withLine("attack = 1 s", "attack = 1e999 s"), "too large"},
        BadFile{{"NotANumber"}, withLine("growl = 0.45", "growl = lots"), "growl is not a number"},
        BadFile{{"WrongUnit"}, withLine("attack = 1 s", "attack = 1 ms"), "attack is not a number"},
        BadFile{{"UnknownChoice"}, withLine("upper harmonic", "fifth"), "harmonic_mode is not one"},
        BadFile{{"SwitchAsNumber"}, withLine("hold = ON", "hold = 0.5"), "hold is neither"},
        BadFile{{"UnknownParameter"},
                withLine("wander = 0.3", "wander = 0.3\nfuzz = 1"),
                "'fuzz', which Ondrel does not have"},
        BadFile{{"Repeated"}, withLine("wander = 0.3", "wander = 0.3\nmix = 0.1"), "given twice"},
        BadFile{{"Missing"}, withLine("growl = 0.45\n", ""), "no value for growl"},
        BadFile{{"TextAfterTheEnd"}, std::string(kHandWritten) + "mix = 1\n", "after its end"},
        BadFile{{"NotASetting"}, withLine("mix = 0.45", "mix 0.45"), "line 10 is not a setting"},
        BadFile{{"Huge"}, std::string(kHandWritten) + std::string(70000, '#'), "too large"}),
    ::testing::PrintToStringParamName());

// As a saved state's would be: a finite value past either end lands on that end.
TEST(PresetFile, OutOfRangeValuesAreClampedAndNamed)
{
    auto text = withLine("attack = 1 s", "attack = 100 s");
    // 19 is the length of "output_gain = -6 dB". The new value, -1e300, is finite as a double but
    // far outside float's range, so it must be clamped before it is narrowed; 1e999, which no
    // double holds, is refused instead.
    text = text.replace(text.find("output_gain = -6 dB"), 19, "output_gain = -1e300 dB");
    const auto reading = preset_file::read(text);
    ASSERT_TRUE(reading.values.has_value()) << reading.problem;
    EXPECT_EQ((*reading.values)[indexOf(Parameter::Attack)], 8.0f);       // its documented top
    EXPECT_EQ((*reading.values)[indexOf(Parameter::OutputGain)], -18.0f); // its documented floor
    // The vector comparison fixes the order of the names as well as which ones are reported.
    EXPECT_EQ(reading.clamped, (std::vector<std::string>{"attack", "output_gain"}));
}

TEST(PresetFileName, AnyNameMapsToOneSafeFileNameAndBack)
{
    // "%41" and "A" belong together: if a percent sign in a name were not escaped itself, the
    // first would decode to the second.
    const std::string names[] = {"Octave Squeal",
                                 "AC/DC \\ back",
                                 "50% wet",
                                 "a:b*c?d\"e<f>g|h",
                                 ".hidden",
                                 "..",
                                 " spaced out ",
                                 "ends with a dot.",
                                 "tab\there\nnewline",
                                 std::string("\xc3\x9c") +
                                     "ber-Fuzz \xe3\x82\xae\xe3\x82\xbf\xe3\x83\xbc",
                                 "%41",
                                 "A"};
    std::set<std::string> files;
    for (const auto& name : names)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(preset_file_name::problemWith(name).empty());
        const auto file = preset_file_name::forName(name);
        files.insert(file);
        EXPECT_EQ(preset_file_name::nameOf(file), name);
        // Nothing a file system or a file manager would take otherwise.
        EXPECT_EQ(file.find('/'), std::string::npos);
        EXPECT_EQ(file.find('\\'), std::string::npos);
        EXPECT_NE(file.front(), '.');
        EXPECT_NE(file.front(), ' ');
        // The cast matters where char is signed: the UTF-8 bytes of the non-ASCII name would be
        // negative and fail the comparison.
        for (const char c : file)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
        // 13 is the length of ".ondrelpreset".
        EXPECT_EQ(file.substr(file.size() - 13), ".ondrelpreset");
    }
    // A set drops duplicates, so equal sizes mean that no two names share a file.
    EXPECT_EQ(files.size(), std::size(names));
    EXPECT_EQ(preset_file_name::forName("Octave Squeal"), "Octave Squeal.ondrelpreset");
}

// The refused names include a suffix with no name before it, an escape cut short (%4), a
// lower-case escape (%2f) and an unescaped leading dot. Accepting the last two would let two
// different files stand for the same preset name.
TEST(PresetFileName, OnlyOurOwnFileNamesStandForAName)
{
    for (const char* file :
         {"notes.txt", ".ondrelpreset", "broken%4.ondrelpreset", "lower%2fcase.ondrelpreset",
          "raw.hidden%2E.ondrelpreset.bak", ".dot.ondrelpreset"})
        EXPECT_FALSE(preset_file_name::nameOf(file).has_value()) << file;
}

TEST(PresetFileName, RefusesNoNameAndNamesNoFileSystemHolds)
{
    EXPECT_FALSE(preset_file_name::problemWith("").empty());
    EXPECT_FALSE(preset_file_name::problemWith("   ").empty());
    // With the 13-character suffix, 242 letters make 255 bytes, the usual limit for one file name,
    // and 243 go one over.
    EXPECT_FALSE(preset_file_name::problemWith(std::string(243, 'x')).empty());
    EXPECT_TRUE(preset_file_name::problemWith(std::string(242, 'x')).empty());
}
} // namespace
} // namespace feedback::settings
