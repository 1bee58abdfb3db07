// Restores arbitrary data as a saved state: the raw bytes as the host hands them over
// (the seed corpus holds valid states for the fuzzer to mutate), or, when the first byte
// is odd, the rest as XML text wrapped the way the framework wraps it. Whatever comes in,
// every parameter must stay finite and in range, the state must save again, and the
// processor must go on producing finite, limited output.

#include "FuzzChecks.h"

#include <cmath>
#include <cstdint>

namespace
{
using feedback::plugin::PluginProcessor;

void restore(PluginProcessor& processor, const std::uint8_t* data, std::size_t size)
{
    if (size > 0 && (data[0] & 1u) != 0)
    {
        const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(data + 1),
                                                         static_cast<int>(size - 1));
        if (const auto xml = juce::parseXML(text))
        {
            juce::MemoryBlock wrapped;
            juce::AudioProcessor::copyXmlToBinary(*xml, wrapped);
            processor.setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
        }
        return;
    }
    processor.setStateInformation(data, static_cast<int>(size));
}

// A few blocks of a steady tone after the restore.
void play(PluginProcessor& processor)
{
    constexpr int kBlock = 256;
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(juce::AudioChannelSet::mono());
    buses.outputBuses.add(juce::AudioChannelSet::stereo());
    processor.setBusesLayout(buses);
    processor.prepareToPlay(48000.0, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < 8; ++b)
    {
        buffer.clear();
        for (int i = 0; i < kBlock; ++i)
            buffer.setSample(0, i, 0.3f * std::sin(0.02f * static_cast<float>(b * kBlock + i)));
        processor.processBlock(buffer, midi);
        feedback::fuzz::checkOutput(buffer, 2);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    feedback::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PluginProcessor processor;
    restore(processor, data, size);
    feedback::fuzz::checkParameters(processor);

    // What was restored saves and restores again to the same parameters.
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    PluginProcessor again;
    again.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    feedback::fuzz::checkParameters(again);
    for (int i = 0; i < processor.getParameters().size(); ++i)
    {
        const float a = processor.getParameters()[i]->getValue();
        const float b = again.getParameters()[i]->getValue();
        if (std::fabs(a - b) > 1e-6f)
            feedback::fuzz::fail("a restored state does not survive saving and restoring");
    }
    if (processor.isCrossfadeMix() != again.isCrossfadeMix())
        feedback::fuzz::fail("the mix law does not survive saving and restoring");

    play(processor);
    feedback::fuzz::checkParameters(processor);
    return 0;
}
