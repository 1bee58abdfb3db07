#pragma once

#include "settings/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace feedback::plugin
{
// The host's parameters, looked up once by the table's IDs and kept by their own types, so
// that reading them all at the start of a block is a plain load each.
class ParameterHandles
{
public:
    explicit ParameterHandles(juce::AudioProcessorValueTreeState& state);

    // Every value as the host last set it; safe on the audio thread.
    settings::ParameterValues read() const noexcept;
    // Sets every parameter as a host's automation would and tells the host.
    void write(const settings::ParameterValues& values) const;
    // Makes every parameter report exactly the value it holds, and tells the host that value:
    // a switch keeps the raw value a host last gave it (0.25 holds off but reads 0.25), and a
    // host shows a value it sent unrounded until the plug-in answers. Values stay as they are.
    void settle() const;

private:
    template <typename Typed>
    struct Handle
    {
        std::size_t index;
        Typed* parameter;
    };

    std::array<juce::RangedAudioParameter*, settings::kNumParameters> all{};
    std::array<Handle<juce::AudioParameterFloat>,
               settings::countOfKind(settings::ParameterKind::Float)>
        floats{};
    std::array<Handle<juce::AudioParameterChoice>,
               settings::countOfKind(settings::ParameterKind::Choice)>
        choices{};
    std::array<Handle<juce::AudioParameterBool>,
               settings::countOfKind(settings::ParameterKind::Switch)>
        switches{};
};
} // namespace feedback::plugin
