/*
 * Builds the framework's parameter objects from the descriptors in the table, one class per kind.
 * The same builder serves the layout given to the host and the throwaway parameter that
 * valueAsHostSets asks for its rounding, so both follow the same ranges and steps.
 */
#include "plugin/ParameterLayout.h"

namespace feedback::plugin
{
namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter(const settings::ParameterDescriptor& d)
{
    const juce::ParameterID id{d.id, d.versionHint};
    if (d.kind == settings::ParameterKind::Choice)
        return std::make_unique<juce::AudioParameterChoice>(
            id, d.name, juce::StringArray{d.choices, d.numChoices},
            static_cast<int>(d.defaultValue));
    // A switch's default is stored as a float and counts as on from 0.5 upwards.
    if (d.kind == settings::ParameterKind::Switch)
        return std::make_unique<juce::AudioParameterBool>(id, d.name, d.defaultValue >= 0.5f);

    const juce::NormalisableRange<float> range{d.start, d.end, d.interval, d.skew};
    // Only the unit is set: the framework's value texts show the interval's decimals.
    return std::make_unique<juce::AudioParameterFloat>(
        id, d.name, range, d.defaultValue,
        juce::AudioParameterFloatAttributes{}.withLabel(d.label));
}
} // namespace

float valueAsHostSets(const settings::ParameterDescriptor& descriptor, float plain)
{
    // With three choices, 1.4 snaps to 1, maps to 0.5 and comes back as 1.
    const auto parameter = makeParameter(descriptor);
    return parameter->convertFrom0to1(parameter->convertTo0to1(plain));
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& descriptor : settings::kParameters)
        layout.add(makeParameter(descriptor));
    return layout;
}
} // namespace feedback::plugin
