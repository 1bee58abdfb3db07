// Writes valid saved states into a directory, the seed corpus of the state fuzzer: a fresh
// instance, every factory preset in both mix laws, and parameters at random and at the
// ends of their ranges.
//
// Usage: ondrel-fuzz-state-seeds <directory>

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <random>

namespace
{
void write(feedback::plugin::PluginProcessor& processor, const juce::File& directory,
           const juce::String& name)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    directory.getChildFile(name).replaceWithData(block.getData(), block.getSize());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File directory(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    if (!directory.createDirectory())
        return 1;

    feedback::plugin::PluginProcessor fresh;
    write(fresh, directory, "fresh");
    for (int program = 0; program < fresh.getNumPrograms(); ++program)
    {
        feedback::plugin::PluginProcessor processor;
        processor.setCurrentProgram(program);
        write(processor, directory, "preset-" + juce::String(program));
        // The same preset restored from a state without the mix flag: the crossfade law.
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(),
                                                          static_cast<int>(block.getSize()));
        xml->removeAttribute("additiveMix");
        juce::MemoryBlock crossfade;
        juce::AudioProcessor::copyXmlToBinary(*xml, crossfade);
        processor.setStateInformation(crossfade.getData(), static_cast<int>(crossfade.getSize()));
        write(processor, directory, "preset-" + juce::String(program) + "-crossfade");
    }
    std::mt19937 random(1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 8; ++i)
    {
        feedback::plugin::PluginProcessor processor;
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost(i < 2 ? static_cast<float>(i) : unit(random));
        write(processor, directory, "random-" + juce::String(i));
    }
    return 0;
}
