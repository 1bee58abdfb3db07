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

std::unique_ptr<juce::XmlElement> unwrap(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(),
                                                  static_cast<int>(block.getSize()));
}

TEST(SavedState, IsOndrelXmlWithOneParamPerParameterAndTheAdditiveFlag)
{
    PluginProcessor processor;
    setPlain(processor, plugin::Parameter::Growl, 0.8f);
    const auto xml = unwrap(test::saveState(processor));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Ondrel");
    EXPECT_EQ(xml->getStringAttribute("additiveMix"), "1");
    EXPECT_EQ(xml->getNumChildElements(), 11);
    const auto* growl = xml->getChildByAttribute("id", "growl");
    ASSERT_NE(growl, nullptr);
    EXPECT_EQ(growl->getTagName(), "PARAM");
    EXPECT_FLOAT_EQ(static_cast<float>(growl->getDoubleAttribute("value")), 0.8f);
}

TEST(SavedState, RoundTripsEveryParameterIntoAFreshInstance)
{
    PluginProcessor source;
    source.setCurrentProgram(3);
    setPlain(source, plugin::Parameter::OutputGain, -4.5f);
    const auto saved = test::saveState(source);

    PluginProcessor target;
    target.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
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
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rootAttributes);
        PluginProcessor processor;
        test::restoreXml(processor, juce::String("<Ondrel ") + c.rootAttributes +
                                        "><PARAM id=\"mix\" value=\"0.75\"/></Ondrel>");
        EXPECT_EQ(processor.isCrossfadeMix(), c.crossfade);
        EXPECT_FLOAT_EQ(getPlain(processor, plugin::Parameter::Mix), 0.75f);
        EXPECT_EQ(unwrap(test::saveState(processor))->getStringAttribute("additiveMix"), c.resaved);
    }
}

class SavedStateIgnored : public testing::Test
{
protected:
    void SetUp() override
    {
        processor.setCurrentProgram(4);
        setPlain(processor, plugin::Parameter::Wander, 0.1f);
        before = test::saveState(processor);
    }

    void expectUnchanged()
    {
        EXPECT_EQ(test::saveState(processor), before);
        EXPECT_EQ(processor.getCurrentProgram(), 4);
        EXPECT_FALSE(processor.isCrossfadeMix());
    }

    PluginProcessor processor;
    juce::MemoryBlock before;
};

TEST_F(SavedStateIgnored, ForeignRootTag)
{
    test::restoreXml(processor,
                     "<Other additiveMix=\"0\"><PARAM id=\"wander\" value=\"0.9\"/></Other>");
    expectUnchanged();
}

TEST_F(SavedStateIgnored, EmptyData)
{
    processor.setStateInformation(nullptr, 0);
    const char nothing = 0;
    processor.setStateInformation(&nothing, 0);
    expectUnchanged();
}

TEST_F(SavedStateIgnored, RandomBytes)
{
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
    PluginProcessor source;
    const auto saved = test::saveState(source);
    PluginProcessor target;
    target.setCurrentProgram(2);
    target.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(target.getCurrentProgram(), 2);
    EXPECT_FLOAT_EQ(getPlain(target, plugin::Parameter::GateThreshold), -40.0f);
}
} // namespace
} // namespace feedback::plugin
