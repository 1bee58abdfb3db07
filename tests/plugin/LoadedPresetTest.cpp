/*
 * Checks the preset name and the modified mark a processor reports while programs, player presets,
 * parameter moves and restored states change them. The mark depends on the values and not on the
 * fact of a move: putting a value back clears it. State passes from one processor to the next as a
 * saved memory block, or as XML written by hand where an older project is needed.
 */
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace feedback::plugin
{
namespace
{
using test::setPlain;

// Hands over the block as a host would. The data stays owned by the caller and the size is
// narrowed to the int that JUCE's interface takes.
void restore(PluginProcessor& processor, const juce::MemoryBlock& saved)
{
    processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
}

TEST(LoadedPreset, AProgramIsNamedUntilAParameterMovesAndAgainWhenItMovesBack)
{
    PluginProcessor processor;
    EXPECT_EQ(processor.getPresetName(), "");
    processor.setCurrentProgram(2);
    EXPECT_EQ(processor.getPresetName(), "Octave Squeal");
    EXPECT_FALSE(processor.isPresetModified());
    setPlain(processor, settings::Parameter::Growl, 0.9f);
    EXPECT_TRUE(processor.isPresetModified());
    setPlain(processor, settings::Parameter::Growl,
             0.45f); // the program's growl, as a host shows it
    EXPECT_FALSE(processor.isPresetModified());
    // Program 2 has Hold off, so switching it on marks the preset again; the next program must
    // then replace the name and clear the mark together.
    setPlain(processor, settings::Parameter::Hold, 1.0f);
    EXPECT_TRUE(processor.isPresetModified());
    processor.setCurrentProgram(4);
    EXPECT_EQ(processor.getPresetName(), "Ambient Drone");
    EXPECT_FALSE(processor.isPresetModified());
}

// A project reopens showing "Octave Squeal *" in a fresh instance, and keeps the mark when
// it is saved again, though nothing moved since it opened.
TEST(LoadedPreset, NameAndMarkSurviveAProjectRoundTrip)
{
    // The unchanged case matters as much as the changed one: restoring writes parameters too, and
    // that alone must not set the mark.
    for (const bool changed : {true, false})
    {
        SCOPED_TRACE(changed);
        PluginProcessor source;
        source.setCurrentProgram(2);
        if (changed)
            setPlain(source, settings::Parameter::Mix, 0.9f);
        PluginProcessor target;
        // Gives the target another name first, so the restored name has to replace one that is
        // already there.
        target.setCurrentProgram(0);
        restore(target, test::saveState(source));
        EXPECT_EQ(target.getPresetName(), "Octave Squeal");
        EXPECT_EQ(target.isPresetModified(), changed);

        // The third instance is restored from the target, not the source, so the mark must have
        // been saved from restored state alone.
        PluginProcessor third;
        restore(third, test::saveState(target));
        EXPECT_EQ(third.getPresetName(), "Octave Squeal");
        EXPECT_EQ(third.isPresetModified(), changed);
    }
}

TEST(LoadedPreset, APlayersPresetIsNamedAsGiven)
{
    PluginProcessor source;
    auto values = settings::defaultValues();
    values[settings::indexOf(settings::Parameter::Attack)] = 3.0f;
    // The name holds a two-byte UTF-8 letter, a slash, quotes and a percent sign. The state is
    // stored as XML, where quotes inside an attribute need escaping, so the name must come back
    // unaltered.
    source.loadPreset(juce::String::fromUTF8("Sol\xc3\xb3 / \"lead\" 100%"), values);
    EXPECT_EQ(test::getPlain(source, settings::Parameter::Attack), 3.0f);
    EXPECT_FALSE(source.isPresetModified());
    PluginProcessor target;
    restore(target, test::saveState(source));
    EXPECT_EQ(target.getPresetName(), juce::String::fromUTF8("Sol\xc3\xb3 / \"lead\" 100%"));
    EXPECT_FALSE(target.isPresetModified());
}

// Projects saved before presets had names: one holding a factory program's values shows
// that program (the program the instance is on), any other no name.
TEST(LoadedPreset, AnOlderProjectShowsTheFactoryProgramItHoldsOrNoName)
{
    // Natural Sustain's values as the program list documents them.
    const juce::String naturalSustain =
        "<PARAM id=\"feedback_amount\" value=\"0.35\"/><PARAM id=\"sensitivity\" value=\"0.6\"/>"
        "<PARAM id=\"attack\" value=\"2.0\"/><PARAM id=\"release\" value=\"2.0\"/>"
        "<PARAM id=\"harmonic_mode\" value=\"0\"/><PARAM id=\"mix\" value=\"0.25\"/>"
        "<PARAM id=\"output_gain\" value=\"0.0\"/><PARAM id=\"gate_threshold\" value=\"-40\"/>"
        "<PARAM id=\"stability\" value=\"0.5\"/><PARAM id=\"growl\" value=\"0.15\"/>"
        "<PARAM id=\"wander\" value=\"0.25\"/><PARAM id=\"hold\" value=\"0\"/>";
    {
        PluginProcessor processor;
        // Going to program 3 and back leaves the instance on program 0, the one whose values the
        // XML holds. The XML carries no preset name, so the name has to be found from the values.
        processor.setCurrentProgram(3);
        processor.setCurrentProgram(0);
        test::restoreXml(processor, "<Ondrel additiveMix=\"1\">" + naturalSustain + "</Ondrel>");
        EXPECT_EQ(processor.getPresetName(), "Natural Sustain");
        EXPECT_FALSE(processor.isPresetModified());
    }
    {
        PluginProcessor processor;
        // Starts from a named program, so the empty name expected below shows that restoring
        // cleared it.
        processor.setCurrentProgram(2);
        // Only growl has the value 0.15 in this XML, so the replacement changes that one
        // parameter, and 0.8 matches no factory program.
        test::restoreXml(processor, "<Ondrel additiveMix=\"1\">" +
                                        naturalSustain.replace("value=\"0.15\"", "value=\"0.8\"") +
                                        "</Ondrel>");
        EXPECT_EQ(processor.getPresetName(), "");
        // The temporary block lives until the end of the whole expression, so its data pointer
        // stays valid during the call. The size comes from a second save, which relies on both
        // saves having equal length.
        const auto xml = juce::AudioProcessor::getXmlFromBinary(
            test::saveState(processor).getData(),
            static_cast<int>(test::saveState(processor).getSize()));
        ASSERT_NE(xml, nullptr);
        // The fallback text separates an attribute saved as empty from one that was not saved at
        // all.
        EXPECT_EQ(xml->getStringAttribute("presetName", "missing"), "");
    }
}

// The host's program list is still the five factory programs, whatever the player loads.
TEST(LoadedPreset, LeavesTheHostsProgramListAlone)
{
    PluginProcessor processor;
    // Program 1 differs from the initial 0, so a preset load that reset the program index would
    // show.
    processor.setCurrentProgram(1);
    processor.loadPreset("Mine", settings::defaultValues());
    EXPECT_EQ(processor.getNumPrograms(), 5);
    EXPECT_EQ(processor.getCurrentProgram(), 1);
    EXPECT_EQ(processor.getProgramName(1), "Classic Rock Feedback");
}
} // namespace
} // namespace feedback::plugin
