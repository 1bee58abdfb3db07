#include "plugin/SavedStateGuard.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace feedback::plugin
{
namespace
{
const juce::Identifier kParamType{"PARAM"};
const juce::Identifier kParamId{"id"};
const juce::Identifier kParamValue{"value"};

// The framework's number reader adds up an exponent's digits in an int, which more than
// nine significant digits overflow. No double needs that many.
bool hasOverlongExponent(juce::String::CharPointerType text)
{
    for (; !text.isEmpty(); ++text)
    {
        if (*text != 'e' && *text != 'E')
            continue;
        ++text;
        if (*text == '+' || *text == '-')
            ++text;
        while (*text == '0')
            ++text;
        int digits = 0;
        for (; text.isDigit(); ++text)
            ++digits;
        return digits > 9;
    }
    return false;
}
} // namespace

std::optional<double> readStoredNumber(const juce::String& text)
{
    const auto start = text.getCharPointer().findEndOfWhitespace();
    if (hasOverlongExponent(start))
        return std::nullopt;
    auto end = start;
    const double number = juce::CharacterFunctions::readDoubleValue(end);
    if (end == start || !end.findEndOfWhitespace().isEmpty())
        return std::nullopt;
    return number;
}

namespace
{

// Well-formed UTF-8 up to the end or a terminating zero: every lead byte followed by just
// as many continuation bytes (10xxxxxx), and what the framework's own check accepts.
bool isWellFormedUtf8(const char* text, int length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; i < length && bytes[i] != 0;)
    {
        const unsigned lead = bytes[i];
        const int extra = lead < 0x80u                     ? 0
                          : lead >= 0xc2u && lead <= 0xdfu ? 1
                          : lead >= 0xe0u && lead <= 0xefu ? 2
                          : lead >= 0xf0u && lead <= 0xf4u ? 3
                                                           : -1;
        if (extra < 0 || i + extra >= length)
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0u) != 0x80u)
                return false;
        i += 1 + extra;
    }
    return juce::CharPointer_UTF8::isValidString(text, length);
}

// A processing instruction anywhere but in the declaration at the start. A saved state
// holds none; the framework's parser, given one followed by text inside an element, goes
// round in circles for ever.
bool hasStrayProcessingInstruction(const char* text, int length)
{
    const std::string_view view(text,
                                static_cast<size_t>(std::find(text, text + length, '\0') - text));
    size_t from = view.find_first_not_of(" \t\r\n");
    if (from != std::string_view::npos && view.compare(from, 2, "<?") == 0)
    {
        const auto close = view.find("?>", from + 2);
        if (close == std::string_view::npos)
            return true;
        from = close + 2;
    }
    return from != std::string_view::npos && view.find("<?", from) != std::string_view::npos;
}

// A malformed document may repeat an attribute. The framework reads the first and would
// save the last, so the instance would save another state than the one it took up; only
// the first of each is kept.
void dropRepeatedPropertiesOf(juce::ValueTree& tree)
{
    juce::Array<juce::Identifier> names;
    juce::Array<juce::Identifier> repeated;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName(i);
        if (names.contains(name))
            repeated.addIfNotAlreadyThere(name);
        names.add(name);
    }
    for (const auto& name : repeated)
    {
        const juce::var first = tree.getProperty(name);
        while (tree.hasProperty(name))
            tree.removeProperty(name, nullptr);
        tree.setProperty(name, first, nullptr);
    }
}
} // namespace

// Text the framework's XML unwrapping cannot take is refused before it sees it: text that
// is no well-formed UTF-8 (it reads past the end of its copy, and what it makes of a broken
// sequence does not survive saving) and stray processing instructions (see above). A
// damaged project may hold either; no saved state does.
bool isSafeToUnwrap(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true; // the unwrapping reads no text from so little
    const auto length =
        static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    const int span = std::min(sizeInBytes - 8, length);
    const auto* text = static_cast<const char*>(data) + 8;
    return span <= 0 ||
           (isWellFormedUtf8(text, span) && !hasStrayProcessingInstruction(text, span));
}

void dropRepeatedProperties(juce::ValueTree& state)
{
    dropRepeatedPropertiesOf(state);
    for (auto child : state)
        dropRepeatedPropertiesOf(child);
}

// A damaged or hand-edited project must not hand the engine an unusable value: a stored
// value that is no finite number falls back to the parameter's default, a finite one
// outside the range is clamped into it. Values already in range are left as they are, so
// a well-formed state restores exactly as the framework restores it.
void makeParameterValuesUsable(juce::ValueTree& state,
                               juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : state)
    {
        if (!child.hasType(kParamType) || !child.hasProperty(kParamValue))
            continue;
        auto* parameter = parameters.getParameter(child.getProperty(kParamId).toString());
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        const auto start = static_cast<double>(range.start);
        const auto end = static_cast<double>(range.end);
        const auto number = readStoredNumber(child.getProperty(kParamValue).toString());
        if (number.has_value() && *number >= start && *number <= end)
            continue;
        const float usable = number.has_value() && std::isfinite(*number)
                                 ? static_cast<float>(std::clamp(*number, start, end))
                                 : parameter->convertFrom0to1(parameter->getDefaultValue());
        child.setProperty(kParamValue, usable, nullptr);
    }
}
} // namespace feedback::plugin
