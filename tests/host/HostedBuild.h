#pragma once

// The build tree's plug-in loaded through one of the framework's hosts, as a DAW loads it.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace feedback::test
{
// The one plug-in in `bundle`, instantiated by Format's host; nullptr, with a failure, when
// the bundle holds another number of plug-ins or the plug-in cannot be instantiated.
template <typename Format>
std::unique_ptr<juce::AudioPluginInstance> loadBuild(const juce::File& bundle, double rate,
                                                     int block)
{
    Format format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());
    if (found.size() != 1)
    {
        ADD_FAILURE() << "expected one plug-in in " << bundle.getFullPathName() << ", found "
                      << found.size();
        return nullptr;
    }
    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], rate, block, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}
} // namespace feedback::test
