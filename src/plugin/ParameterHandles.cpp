/*
 * Ties the plug-in's parameters to a plain array of values in their own units, with a choice held
 * as its index and a switch as 0 or 1. The constructor looks each parameter up once and files it
 * both by index and by kind. Reading goes through the typed handles, while writing and settling go
 * through the untyped ones, which take normalised values.
 */
#include "plugin/ParameterHandles.h"

namespace feedback::plugin
{
ParameterHandles::ParameterHandles(juce::AudioProcessorValueTreeState& state)
{
    std::size_t nextFloat = 0;
    std::size_t nextChoice = 0;
    std::size_t nextSwitch = 0;
    for (const auto& descriptor : settings::kParameters)
    {
        const std::size_t index = settings::indexOf(descriptor.parameter);
        auto* parameter = state.getParameter(descriptor.id);
        all[index] = parameter;
        switch (descriptor.kind)
        {
        case settings::ParameterKind::Float:
        {
            // The descriptor's kind must match the parameter's class: a failed cast gives null,
            // which read() would dereference.
            auto* typed = dynamic_cast<juce::AudioParameterFloat*>(parameter);
            jassert(typed != nullptr);
            floats[nextFloat++] = {index, typed};
            break;
        }
        case settings::ParameterKind::Choice:
        {
            auto* typed = dynamic_cast<juce::AudioParameterChoice*>(parameter);
            jassert(typed != nullptr);
            choices[nextChoice++] = {index, typed};
            break;
        }
        case settings::ParameterKind::Switch:
        {
            auto* typed = dynamic_cast<juce::AudioParameterBool*>(parameter);
            jassert(typed != nullptr);
            switches[nextSwitch++] = {index, typed};
            break;
        }
        }
    }
}

settings::ParameterValues ParameterHandles::read() const noexcept
{
    settings::ParameterValues values{};
    // The typed reads return the stored value itself, not a round trip through 0..1.
    for (const auto& handle : floats)
        values[handle.index] = handle.parameter->get();
    for (const auto& handle : choices)
        values[handle.index] = static_cast<float>(handle.parameter->getIndex());
    // A switch reads as on from 0.5 up, so a stored 0.7 becomes 1.
    for (const auto& handle : switches)
        values[handle.index] = handle.parameter->get() ? 1.0f : 0.0f;
    return values;
}

void ParameterHandles::write(const settings::ParameterValues& values) const
{
    for (std::size_t i = 0; i < settings::kNumParameters; ++i)
        all[i]->setValueNotifyingHost(all[i]->convertTo0to1(values[i]));
}

void ParameterHandles::settle() const
{
    // Taken before the loop, so a listener that changes another parameter cannot alter what the
    // later ones settle to.
    const settings::ParameterValues held = read();
    for (std::size_t i = 0; i < settings::kNumParameters; ++i)
    {
        const float exact = all[i]->convertTo0to1(held[i]);
        if (!juce::exactlyEqual(all[i]->getValue(), exact))
            all[i]->setValue(exact);
        // Sent even when the value was already exact, so listeners hear about every parameter.
        all[i]->sendValueChangedMessageToListeners(exact);
    }
}
} // namespace feedback::plugin
