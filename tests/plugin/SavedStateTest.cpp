/*
 * Checks how the processor saves its settings as XML wrapped in binary data and how it takes them
 * back. Most tests save from one instance, or write the XML by hand, restore it into an instance
 * whose values differ, and compare parameters, the mix law and the program index. The mix law
 * travels as an attribute on the root element, the parameters as its children, and the program
 * index is not saved at all. The fixture at the end covers data that must be ignored: it records a
 * state first and expects the same bytes afterwards.
 */
#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace feedback::plugin
{
namespace
{
using test::getPlain;
using test::setPlain;

// Takes JUCE's binary wrapping off a saved state. The result is null when the data does not carry
// that wrapping, so callers check it before reading on.
std::unique_ptr<juce::XmlElement> unwrap(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(),
                                                  static_cast<int>(block.getSize()));
}

TEST(SavedState, IsOndrelXmlWithOneParamPerParameterAndTheAdditiveFlag)
{
    PluginProcessor processor;
    setPlain(processor, settings::Parameter::Growl, 0.8f);
    const auto xml = unwrap(test::saveState(processor));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Ondrel");
    EXPECT_EQ(xml->getStringAttribute("additiveMix"), "1");
    EXPECT_EQ(xml->getNumChildElements(), 12);
    const auto* growl = xml->getChildByAttribute("id", "growl");
    ASSERT_NE(growl, nullptr);
    EXPECT_EQ(growl->getTagName(), "PARAM");
    EXPECT_FLOAT_EQ(static_cast<float>(growl->getDoubleAttribute("value")), 0.8f);
}

TEST(SavedState, RoundTripsEveryParameterIntoAFreshInstance)
{
    PluginProcessor source;
    // The program moves values away from their defaults, so a target that ignored the state would
    // be noticed. The gain is set afterwards, because choosing a program sets parameters too.
    source.setCurrentProgram(3);
    setPlain(source, settings::Parameter::OutputGain, -4.5f);
    const auto saved = test::saveState(source);

    PluginProcessor target;
    target.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    // Compares normalised values, looking each parameter up by its ID and not by its position in
    // the list.
    for (auto* p : source.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        SCOPED_TRACE(ranged->getParameterID());
        EXPECT_FLOAT_EQ(target.apvts.getParameter(ranged->getParameterID())->getValue(),
                        p->getValue());
    }
    EXPECT_FALSE(target.isCrossfadeMix());
    // The program index is not part of the state.
    EXPECT_EQ(target.getCurrentProgram(), 0);
}

// A project saved by 1.1.0, before Hold: eleven parameters, as that version wrote them.
const char* const kStateBeforeHold =
    "<Ondrel additiveMix=\"1\">"
    "<PARAM id=\"feedback_amount\" value=\"0.7\"/><PARAM id=\"sensitivity\" value=\"0.45\"/>"
    "<PARAM id=\"attack\" value=\"3.2\"/><PARAM id=\"release\" value=\"4.5\"/>"
    "<PARAM id=\"harmonic_mode\" value=\"2.0\"/><PARAM id=\"mix\" value=\"0.8\"/>"
    "<PARAM id=\"output_gain\" value=\"-3.5\"/><PARAM id=\"gate_threshold\" value=\"-48.5\"/>"
    "<PARAM id=\"stability\" value=\"0.25\"/><PARAM id=\"growl\" value=\"0.6\"/>"
    "<PARAM id=\"wander\" value=\"0.1\"/></Ondrel>";

// It opens with Hold off, even in an instance whose Hold was on, and every other value as
// saved; saved again, it holds all twelve.
TEST(SavedState, AProjectFromBeforeHoldOpensWithHoldOff)
{
    PluginProcessor processor;
    // Both values start away from what the test expects (Hold off, Growl 0.6), so each has to be
    // changed by the restore. Hold is the harder one, as the saved text does not mention it.
    test::setPlain(processor, settings::Parameter::Hold, 1.0f);
    test::setPlain(processor, settings::Parameter::Growl, 0.05f);
    test::restoreXml(processor, kStateBeforeHold);
    EXPECT_EQ(getPlain(processor, settings::Parameter::Hold), 0.0f);
    EXPECT_EQ(processor.apvts.getParameter("hold")->getCurrentValueAsText(), "Off");
    const auto saved = juce::parseXML(juce::String(kStateBeforeHold));
    ASSERT_NE(saved, nullptr);
    // The expected values are read from the same text that was restored. They are in the
    // parameters' own units, such as 3.2 for attack, hence the comparison with plain values.
    for (const auto* param : saved->getChildIterator())
    {
        const auto id = param->getStringAttribute("id");
        SCOPED_TRACE(id);
        EXPECT_FLOAT_EQ(getPlain(processor, id.toRawUTF8()),
                        static_cast<float>(param->getDoubleAttribute("value")));
    }
    EXPECT_FALSE(processor.isCrossfadeMix());

    const auto xml = unwrap(test::saveState(processor));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 12);
    const auto* hold = xml->getChildByAttribute("id", "hold");
    ASSERT_NE(hold, nullptr);
    // The fallback of -1 tells a missing value apart from a stored 0.
    EXPECT_EQ(hold->getDoubleAttribute("value", -1.0), 0.0);
}

// Hold on is saved and restored like any other value, and a project saved with it off
// switches off an instance that had it on.
TEST(SavedState, HoldRoundTripsBothWays)
{
    for (const float hold : {1.0f, 0.0f})
    {
        SCOPED_TRACE(hold);
        PluginProcessor source;
        test::setPlain(source, settings::Parameter::Hold, hold);
        const auto saved = test::saveState(source);
        PluginProcessor target;
        // The target starts at the opposite setting, 0 when the source has 1 and 1 when it has 0,
        // so the restore has to switch it in both rounds.
        test::setPlain(target, settings::Parameter::Hold, 1.0f - hold);
        target.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        EXPECT_EQ(getPlain(target, settings::Parameter::Hold), hold);
    }
}

// One root element to restore: the attributes put into its tag, whether the crossfade law must
// then be active, and the flag expected when the state is saved again. The flag is rewritten as
// "0" or "1", so "2" comes back as "0" and "1.0" as "1".
struct MixLawCase
{
    const char* rootAttributes;
    bool crossfade;
    const char* resaved;
};

TEST(SavedState, OnlyAnAdditiveMixOfOneSelectsTheAdditiveLaw)
{
    const MixLawCase cases[] = {
        {"", true, "0"},
        {"additiveMix=\"0\"", true, "0"},
        {"additiveMix=\"2\"", true, "0"},
        {"additiveMix=\"1\"", false, "1"},
        {"additiveMix=\"1.0\"", false, "1"},
        // Integer readings of these wrap round to 1, or overflow.
        {"additiveMix=\"4294967297\"", true, "0"},
        {"additiveMix=\"-2147483648\"", true, "0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rootAttributes);
        PluginProcessor processor;
        test::restoreXml(processor, juce::String("<Ondrel ") + c.rootAttributes +
                                        "><PARAM id=\"mix\" value=\"0.75\"/></Ondrel>");
        EXPECT_EQ(processor.isCrossfadeMix(), c.crossfade);
        // The stored mix value must come through unchanged under either law.
        EXPECT_FLOAT_EQ(getPlain(processor, settings::Parameter::Mix), 0.75f);
        EXPECT_EQ(unwrap(test::saveState(processor))->getStringAttribute("additiveMix"), c.resaved);
    }
}

class SavedStateIgnored : public testing::Test
{
protected:
    void SetUp() override
    {
        // The program comes first because it sets parameters itself and could overwrite the Wander
        // value.
        processor.setCurrentProgram(4);
        setPlain(processor, settings::Parameter::Wander, 0.1f);
        before = test::saveState(processor);
    }

    void expectUnchanged()
    {
        // Compares the saved bytes, which cover the parameters and the mix flag. The program index
        // needs its own check because it is not in them.
        EXPECT_EQ(test::saveState(processor), before);
        EXPECT_EQ(processor.getCurrentProgram(), 4);
        EXPECT_FALSE(processor.isCrossfadeMix());
    }

    PluginProcessor processor;
    juce::MemoryBlock before;
};

TEST_F(SavedStateIgnored, ForeignRootTag)
{
    // The content would be valid under the right root tag, and both the flag and the Wander value
    // differ from the fixture's, so reading either one would show.
    test::restoreXml(processor,
                     "<Other additiveMix=\"0\"><PARAM id=\"wander\" value=\"0.9\"/></Other>");
    expectUnchanged();
}

TEST_F(SavedStateIgnored, EmptyData)
{
    // Covers no data both with a null pointer and with a real pointer and a size of zero.
    processor.setStateInformation(nullptr, 0);
    const char nothing = 0;
    processor.setStateInformation(&nothing, 0);
    expectUnchanged();
}

TEST_F(SavedStateIgnored, RandomBytes)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. The sizes lie
    // below, at and above the eight bytes that JUCE writes ahead of the XML text.
    std::mt19937 random(7);
    for (int size : {1, 7, 8, 64, 4096})
    {
        std::vector<char> bytes(static_cast<size_t>(size));
        for (auto& b : bytes)
            b = static_cast<char>(random());
        processor.setStateInformation(bytes.data(), size);
    }
    expectUnchanged();
}

TEST(SavedState, RestoringKeepsTheProgramIndex)
{
    // The source is a fresh instance, so the target ends with program index 2 but the default
    // parameter values, such as a gate threshold of -40 dB.
    PluginProcessor source;
    const auto saved = test::saveState(source);
    PluginProcessor target;
    target.setCurrentProgram(2);
    target.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(target.getCurrentProgram(), 2);
    EXPECT_FLOAT_EQ(getPlain(target, settings::Parameter::GateThreshold), -40.0f);
}
} // namespace
} // namespace feedback::plugin
