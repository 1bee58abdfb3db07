#pragma once

#include "engine/Processor.h"
#include "settings/ParameterTable.h"

namespace feedback::settings
{
// The parameters' plain values as the processor's settings for a block: the one road from
// parameter values to the signal path, for the plug-in, the renderer and the tests alike.
// crossfade is the mix law a saved state chose; it is not a parameter.
inline Processor::Settings settingsFrom(const ParameterValues& values, bool crossfade) noexcept
{
    const auto value = [&values](Parameter parameter) { return values[indexOf(parameter)]; };
    // Every field named in order, so the compiler reports one left out.
    return {
        {
            value(Parameter::FeedbackAmount),
            value(Parameter::Sensitivity),
            value(Parameter::Attack),
            value(Parameter::Release),
            static_cast<HarmonicMode>(static_cast<int>(value(Parameter::HarmonicMode))),
            value(Parameter::GateThreshold),
            value(Parameter::Stability),
            value(Parameter::Growl),
            value(Parameter::Wander),
            value(Parameter::Hold) >= 0.5f,
        },
        value(Parameter::Mix),
        value(Parameter::OutputGain),
        crossfade,
    };
}
} // namespace feedback::settings
