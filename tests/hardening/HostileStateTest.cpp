#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
// The IDs in the table's order, which is the order of a preset's values.
constexpr std::array<const char*, settings::kNumParameters> kIds = []
{
    std::array<const char*, settings::kNumParameters> ids{};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = settings::kParameters[i].id;
    return ids;
}();

juce::RangedAudioParameter& parameter(plugin::PluginProcessor& processor, const char* id)
{
    return *processor.apvts.getParameter(id);
}

// The plain value as the audio thread reads it.
float plainOf(juce::RangedAudioParameter& p)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&p))
        return static_cast<float>(choice->getIndex());
    if (auto* onOff = dynamic_cast<juce::AudioParameterBool*>(&p))
        return onOff->get() ? 1.0f : 0.0f;
    return dynamic_cast<juce::AudioParameterFloat&>(p).get();
}

// What the audio thread reads, checked through every view a parameter offers.
void expectUsable(plugin::PluginProcessor& processor)
{
    for (const char* id : kIds)
    {
        SCOPED_TRACE(id);
        auto& p = parameter(processor, id);
        const auto& range = p.getNormalisableRange();
        const float normalised = p.getValue();
        ASSERT_TRUE(std::isfinite(normalised));
        EXPECT_GE(normalised, 0.0f);
        EXPECT_LE(normalised, 1.0f);
        const float plain = plainOf(p);
        ASSERT_TRUE(std::isfinite(plain));
        EXPECT_GE(plain, range.start);
        EXPECT_LE(plain, range.end);
        const auto* raw = processor.apvts.getRawParameterValue(id);
        ASSERT_TRUE(std::isfinite(raw->load()));
        EXPECT_GE(raw->load(), range.start);
        EXPECT_LE(raw->load(), range.end);
    }
}

// A state in the saved format with every parameter at a chosen plain value, except that
// the one named `hostileId` carries `hostileText` verbatim.
juce::String stateXml(const std::vector<float>& plains, const char* hostileId,
                      const juce::String& hostileText)
{
    juce::String xml = "<Ondrel additiveMix=\"1\">";
    for (size_t i = 0; i < kIds.size(); ++i)
    {
        const bool hostile = hostileId != nullptr && std::strcmp(kIds[i], hostileId) == 0;
        const juce::String value = hostile ? hostileText : juce::String(plains[i]);
        xml << "<PARAM id=\"" << kIds[i] << "\" value=\"" << value << "\"/>";
    }
    return xml + "</Ondrel>";
}

// Plain values inside every range, away from the defaults.
std::vector<float> wellFormedPlains()
{
    return {0.73f, 0.21f, 3.5f, 0.4f, 2.0f, 0.66f, -7.5f, -51.5f, 0.12f, 0.9f, 0.05f, 1.0f};
}

float snappedIntoRange(juce::RangedAudioParameter& p, double stored)
{
    const auto& range = p.getNormalisableRange();
    const auto clamped = static_cast<float>(
        std::clamp(stored, static_cast<double>(range.start), static_cast<double>(range.end)));
    return range.convertFrom0to1(p.convertTo0to1(clamped));
}

struct HostileValue
{
    const char* text;
    bool usesDefault; // no finite number in it: the parameter's default applies
    double number;    // otherwise the stored number, to be clamped into the range
};

TEST(HostileState, UnusableValuesFallBackToTheDefaultAndNumbersAreClampedIntoRange)
{
    const HostileValue values[] = {
        {"nan", true, 0.0},
        {"-nan", true, 0.0},
        {"NaN", true, 0.0},
        {"inf", true, 0.0},
        {"-inf", true, 0.0},
        {"Infinity", true, 0.0},
        {"1e999", true, 0.0},
        {"-1e999", true, 0.0},
        {"text", true, 0.0},
        {"", true, 0.0},
        {"0.5abc", true, 0.0},
        {"--1", true, 0.0},
        {"1e30", false, 1e30},
        {"-1e30", false, -1e30},
        {"-5", false, -5.0},
        {"5", false, 5.0},
        {"1e-45", false, 1e-45},
        {"3.5e38", false, 3.5e38},
        {" 0.25 ", false, 0.25},
        {"-0", false, 0.0},
        // Exponents with more significant digits than an int holds.
        {"1e9999999999", true, 0.0},
        {"-2e-00000099999999999", true, 0.0},
        {"1e000000000000000000005", false, 1e5},
    };
    const auto plains = wellFormedPlains();
    for (const char* id : kIds)
        for (const auto& value : values)
        {
            SCOPED_TRACE(juce::String(id) + " = \"" + value.text + "\"");
            plugin::PluginProcessor processor;
            restoreXml(processor, stateXml(plains, id, value.text));
            expectUsable(processor);

            auto& p = parameter(processor, id);
            const double stored =
                value.usesDefault ? p.convertFrom0to1(p.getDefaultValue()) : value.number;
            const float expected = snappedIntoRange(p, stored);
            EXPECT_FLOAT_EQ(plainOf(p), expected);
            // Every other parameter restores as stored (exactly as the framework restores
            // it: see WellFormedStatesRestoreExactlyAsTheFrameworkWould).
            for (size_t i = 0; i < kIds.size(); ++i)
            {
                if (std::strcmp(kIds[i], id) == 0)
                    continue;
                auto& other = parameter(processor, kIds[i]);
                EXPECT_FLOAT_EQ(plainOf(other), snappedIntoRange(other, plains[i])) << kIds[i];
            }
        }
}

TEST(HostileState, ARestoredStateSavesOnlyUsableValues)
{
    plugin::PluginProcessor processor;
    restoreXml(processor,
               stateXml(wellFormedPlains(), settings::idOf(settings::Parameter::Attack), "nan"));
    const auto saved = saveState(processor);
    plugin::PluginProcessor again;
    again.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    expectUsable(again);
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_NE(xml, nullptr);
    for (const auto* child : xml->getChildIterator())
    {
        SCOPED_TRACE(child->getStringAttribute("id"));
        EXPECT_TRUE(std::isfinite(child->getDoubleAttribute("value")));
    }
}

// The framework's own restore, for comparison: every well-formed state must come back
// exactly as it would without any checking.
void restoreUnchecked(plugin::PluginProcessor& processor, const juce::MemoryBlock& block)
{
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    processor.apvts.replaceState(juce::ValueTree::fromXml(*xml));
}

TEST(HostileState, WellFormedStatesRestoreExactlyAsTheFrameworkWould)
{
    std::mt19937 random(20261220);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE(round);
        plugin::PluginProcessor source;
        for (const char* id : kIds)
        {
            // Ends of the ranges as well as values inside them; a switch is off or on.
            const float draw = unit(random);
            const bool onOff = settings::findParameter(id)->kind == settings::ParameterKind::Switch;
            const float normalised = onOff || round % 3 == 0 ? std::round(draw) : draw;
            parameter(source, id).setValueNotifyingHost(normalised);
        }
        const auto saved = saveState(source);

        plugin::PluginProcessor checked;
        checked.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        plugin::PluginProcessor unchecked;
        restoreUnchecked(unchecked, saved);
        for (const char* id : kIds)
        {
            SCOPED_TRACE(id);
            EXPECT_EQ(parameter(checked, id).getValue(), parameter(source, id).getValue());
            EXPECT_EQ(parameter(checked, id).getValue(), parameter(unchecked, id).getValue());
        }
        EXPECT_EQ(saveState(checked), saved);
    }
}

TEST(HostileState, MalformedDocumentsLeaveEveryParameterUsable)
{
    const char* documents[] = {
        "<Ondrel><PARAM id=\"mix\" value=\"nan\"/><PARAM id=\"mix\" value=\"inf\"/></Ondrel>",
        "<Ondrel><PARAM value=\"nan\"/><PARAM id=\"\" value=\"1e30\"/></Ondrel>",
        "<Ondrel><PARAM id=\"attack\"/><PARAM id=\"nonsense\" value=\"nan\"/></Ondrel>",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one document on two lines
        "<Ondrel><PARAM id=\"growl\" value=\"nan\"><PARAM id=\"growl\" value=\"inf\"/></PARAM>"
        "</Ondrel>",
        "<Ondrel additiveMix=\"nan\"><OTHER id=\"wander\" value=\"inf\"/></Ondrel>",
        "<Ondrel><PARAM id=\"release\" value=\"nan\" value2=\"1\"/>text<!-- x --></Ondrel>",
    };
    for (const char* document : documents)
    {
        SCOPED_TRACE(document);
        plugin::PluginProcessor processor;
        restoreXml(processor, document);
        expectUsable(processor);
    }
}

// The framework reads the first of a repeated attribute but would save the last: whatever
// an instance took up from such a document, it must save and hand on unchanged.
TEST(HostileState, RepeatedAttributesRestoreAsTheySave)
{
    const char* documents[] = {
        "<Ondrel><PARAM id=\"gate_threshold\" value=\"text\" value=\"-38.5\"/></Ondrel>",
        "<Ondrel><PARAM id=\"mix\" value=\"0.2\" value=\"0.9\"/></Ondrel>",
        "<Ondrel><PARAM id=\"mix\" id=\"growl\" value=\"0.9\"/></Ondrel>",
        "<Ondrel additiveMix=\"1\" additiveMix=\"0\"><PARAM id=\"mix\" value=\"0.4\"/></Ondrel>",
        "<Ondrel additiveMix=\"0\" additiveMix=\"1\"/>",
    };
    for (const char* document : documents)
    {
        SCOPED_TRACE(document);
        plugin::PluginProcessor first;
        restoreXml(first, document);
        expectUsable(first);
        const auto saved = saveState(first);
        plugin::PluginProcessor second;
        second.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        EXPECT_EQ(second.isCrossfadeMix(), first.isCrossfadeMix());
        for (const char* id : kIds)
            EXPECT_EQ(parameter(second, id).getValue(), parameter(first, id).getValue()) << id;
    }
}

// Text wrapped as the framework wraps XML, without parsing it first.
juce::MemoryBlock wrapText(const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

struct Document
{
    const char* text;
    bool restored; // false: refused, the instance stays as it was
};

// A processing instruction followed by text inside an element sends the framework's XML
// parser round in circles for ever; a saved state holds none but the declaration.
TEST(HostileState, ProcessingInstructionsInsideTheDocumentAreRefused)
{
    const Document documents[] = {
        {"<?xml version=\"1.0\"?><Ondrel><?x?>t<PARAM id=\"mix\" value=\"0.9\"/></Ondrel>", false},
        {"<Ondrel><PARAM id=\"mix\" value=\"0.9\"/><?pi data?> text</Ondrel>", false},
        {"<Ondrel><PARAM id=\"mix\" value=\"0.9\"/></Ondrel><?x?>", false},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Ondrel><PARAM id=\"mix\" "
         "value=\"0.9\"/></Ondrel>",
         true},
        {" \n <?xml version=\"1.0\"?><Ondrel><PARAM id=\"mix\" value=\"0.9\"/></Ondrel>", true},
        {"<Ondrel><PARAM id=\"mix\" value=\"0.9\"/></Ondrel>", true},
    };
    for (const auto& document : documents)
    {
        SCOPED_TRACE(document.text);
        plugin::PluginProcessor processor;
        const auto block = wrapText(document.text);
        processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        EXPECT_FLOAT_EQ(plainOf(parameter(processor, settings::idOf(settings::Parameter::Mix))),
                        document.restored ? 0.9f : 0.5f);
    }
}

// Damaged data is either ignored, leaving the instance as it was, or restores usable values
// that the instance then saves and hands on unchanged.
void expectIgnoredOrConsistent(const juce::MemoryBlock& block, bool mustBeIgnored)
{
    plugin::PluginProcessor processor;
    const auto before = saveState(processor);
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    expectUsable(processor);
    const auto after = saveState(processor);
    if (mustBeIgnored)
    {
        EXPECT_EQ(after, before);
    }
    plugin::PluginProcessor again;
    again.setStateInformation(after.getData(), static_cast<int>(after.getSize()));
    EXPECT_EQ(again.isCrossfadeMix(), processor.isCrossfadeMix());
    for (const char* id : kIds)
        EXPECT_EQ(parameter(again, id).getValue(), parameter(processor, id).getValue()) << id;
}

TEST(HostileState, DamagedDataIsIgnoredOrRestoresConsistently)
{
    {
        plugin::PluginProcessor processor;
        const auto before = saveState(processor);
        processor.setStateInformation(nullptr, 64);
        EXPECT_EQ(saveState(processor), before);
    }
    plugin::PluginProcessor source;
    setPlain(source, settings::Parameter::Mix, 0.8f);
    const auto saved = saveState(source);
    const auto damagedCopy = [&saved](const std::function<void(unsigned char*, size_t)>& damage)
    {
        juce::MemoryBlock block(saved);
        damage(static_cast<unsigned char*>(block.getData()), block.getSize());
        return block;
    };

    for (size_t cut :
         {size_t{0}, size_t{1}, size_t{7}, size_t{8}, saved.getSize() / 2, saved.getSize() - 1})
    {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
        expectIgnoredOrConsistent(juce::MemoryBlock(saved.getData(), cut), cut <= 8);
    }
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i)
    {
        SCOPED_TRACE("random damage " + std::to_string(i));
        expectIgnoredOrConsistent(damagedCopy(
                                      [&random](unsigned char* bytes, size_t size) {
                                          bytes[8 + random() % (size - 8)] ^=
                                              static_cast<unsigned char>(1 + random() % 255);
                                      }),
                                  false);
    }
    // Text that is no UTF-8, as a damaged file may hold: bytes that lead nowhere, and lead
    // bytes followed by what is no continuation. The framework's unwrapping must never see
    // it, so the data is ignored.
    const std::vector<std::vector<unsigned char>> brokenSequences{
        std::vector<unsigned char>(40, 0xff), {0xcc, 0xcf, 0xcc, 0xc6}, {0xe2, 0x82}, {0xc0, 0xaf}};
    for (const auto& sequence : brokenSequences)
        for (const size_t at : {size_t{20}, saved.getSize() / 2, saved.getSize() - 12})
        {
            SCOPED_TRACE("broken UTF-8 at byte " + std::to_string(at));
            expectIgnoredOrConsistent(damagedCopy(
                                          [&](unsigned char* bytes, size_t size)
                                          {
                                              for (size_t k = 0;
                                                   k < sequence.size() && at + k < size - 1; ++k)
                                                  bytes[at + k] = sequence[k];
                                          }),
                                      true);
        }
}
} // namespace
} // namespace feedback::test
