/*
 * Drives the plug-in processor in tests through the calls a host makes: prepare first, then set
 * parameters and process blocks, with state saved or restored as a binary block.
 */
#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace feedback::test
{
// Sets a parameter by its plain value, the way a host's automation would.
inline void setPlain(plugin::PluginProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter(id);
    // The host-side value is normalised: on a linear range of 0 to 10, 2.5 is sent as 0.25. The
    // conversion snaps to the parameter's legal values, so getPlain may return a slightly
    // different number. The id must exist, since getParameter gives null otherwise.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

inline float getPlain(plugin::PluginProcessor& processor, const char* id)
{
    auto* parameter = processor.apvts.getParameter(id);
    return parameter->convertFrom0to1(parameter->getValue());
}

inline void setPlain(plugin::PluginProcessor& processor, settings::Parameter parameter,
                     float plainValue)
{
    setPlain(processor, settings::idOf(parameter), plainValue);
}

inline float getPlain(plugin::PluginProcessor& processor, settings::Parameter parameter)
{
    return getPlain(processor, settings::idOf(parameter));
}

// Applies a layout and prepares the processor as a host does.
inline void prepare(plugin::PluginProcessor& processor, double rate, int block, int numIn = 1,
                    int numOut = 1)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(numIn));
    layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(numOut));
    processor.setBusesLayout(layout);
    // prepareToPlay does not itself store the rate and block size that getSampleRate() and
    // getBlockSize() report, so they are set first.
    processor.setRateAndBufferSizeDetails(rate, block);
    processor.prepareToPlay(rate, block);
}

// Works in place: the buffer's input is overwritten by the output.
inline void process(plugin::PluginProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}

inline juce::MemoryBlock saveState(plugin::PluginProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

inline void restoreXml(plugin::PluginProcessor& processor, const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML(xmlText);
    // Wraps the XML in JUCE's binary header, as getXmlFromBinary expects; the text must parse, or
    // xml is null.
    juce::AudioProcessor::copyXmlToBinary(*xml, block);
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}
} // namespace feedback::test
