#pragma once

// The build tree's plug-in loaded through one of the framework's hosts, as a DAW loads it.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace feedback::test
{
// Holds back what the process writes to stderr while it lives, then passes it all on but the
// lines equal to `dropped` (with their newline).
class StderrWithoutLine
{
public:
    explicit StderrWithoutLine(std::string droppedLine)
        : dropped(std::move(droppedLine))
        , held(std::tmpfile())
    {
        std::fflush(stderr);
        if (held != nullptr)
            saved = dup(STDERR_FILENO);
        if (saved >= 0)
            dup2(fileno(held), STDERR_FILENO);
    }

    ~StderrWithoutLine()
    {
        if (saved >= 0)
        {
            std::fflush(stderr);
            dup2(saved, STDERR_FILENO);
            close(saved);
            std::string text;
            std::rewind(held);
            char chunk[4096];
            for (size_t n = 0; (n = std::fread(chunk, 1, sizeof chunk, held)) > 0;)
                text.append(chunk, n);
            for (size_t start = 0; start < text.size();)
            {
                const size_t newline = text.find('\n', start);
                const size_t end = newline == std::string::npos ? text.size() : newline + 1;
                if (text.compare(start, end - start, dropped) != 0)
                    std::fwrite(text.data() + start, 1, end - start, stderr);
                start = end;
            }
        }
        if (held != nullptr)
            std::fclose(held);
    }

    StderrWithoutLine(const StderrWithoutLine&) = delete;
    StderrWithoutLine& operator=(const StderrWithoutLine&) = delete;

private:
    std::string dropped;
    std::FILE* held;
    int saved = -1;
};

// The plug-ins `format` finds in `bundle`. The framework's LV2 host looks the bundle's path up
// as a plug-in URI before it looks for a plug-in in that bundle, and lilv reports the path on
// stderr as an invalid URI each time: that one expected line is dropped, so that what a test
// prints is its own.
inline juce::OwnedArray<juce::PluginDescription> scanBundle(juce::AudioPluginFormat& format,
                                                            const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;
    const StderrWithoutLine quiet{"error: attempt to map invalid URI `" +
                                  bundle.getFullPathName().toStdString() + "'\n"};
    format.findAllTypesForFile(found, bundle.getFullPathName());
    return found;
}

// The one plug-in in `bundle`, instantiated by Format's host; nullptr, with a failure, when
// the bundle holds another number of plug-ins or the plug-in cannot be instantiated.
template <typename Format>
std::unique_ptr<juce::AudioPluginInstance> loadBuild(const juce::File& bundle, double rate,
                                                     int block)
{
    Format format;
    const auto found = scanBundle(format, bundle);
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
