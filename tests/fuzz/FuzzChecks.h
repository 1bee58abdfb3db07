#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The entry points libFuzzer calls; each target defines both.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace feedback::fuzz
{
// A violated expectation is a finding: report it and abort, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Every parameter finite and inside its range, in every view the audio thread may read.
inline void checkParameters(plugin::PluginProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        const float normalised = p->getValue();
        if (!std::isfinite(normalised) || normalised < 0.0f || normalised > 1.0f)
            fail("a parameter's normalised value is non-finite or outside 0..1");
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
        {
            const auto& range = ranged->getNormalisableRange();
            const auto* raw = processor.apvts.getRawParameterValue(ranged->getParameterID());
            if (raw == nullptr)
                continue;
            const float plain = raw->load();
            if (!std::isfinite(plain) || plain < range.start || plain > range.end)
                fail("a parameter's plain value is non-finite or outside its range");
        }
    }
    const int state = processor.currentState.load();
    if (state < 0 || state > 5)
        fail("the published state is not one of the six");
}

// The output channels the processor writes: finite and within the limiter's ceiling.
inline void checkOutput(const juce::AudioBuffer<float>& buffer, int channels)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float y = buffer.getSample(ch, i);
            if (!std::isfinite(y))
                fail("non-finite output");
            if (std::fabs(y) > 1.5f)
                fail("output beyond the limiter's ceiling");
        }
}

// Constructs the framework's message manager once; the parameter state needs it.
inline void initialiseJuce()
{
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
}
} // namespace feedback::fuzz
