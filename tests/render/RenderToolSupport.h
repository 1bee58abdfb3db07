#pragma once

#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "support/WavReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace feedback::test
{
// Names parameterised cases after their table entry's name.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& testInfo)
{
    return testInfo.param.name;
}

struct ToolRun
{
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs the built ondrel-render with the given arguments and waits for it.
inline ToolRun runRenderTool(const std::vector<std::string>& arguments)
{
    juce::StringArray command{ONDREL_RENDER_EXECUTABLE};
    for (const auto& argument : arguments)
        command.add(argument);
    juce::ChildProcess process;
    ToolRun run;
    if (!process.start(command))
    {
        ADD_FAILURE() << "cannot start " << ONDREL_RENDER_EXECUTABLE;
        return run;
    }
    run.output = process.readAllProcessOutput().toStdString();
    // A guard against a hung renderer, not a speed requirement.
    if (!process.waitForProcessToFinish(300000))
    {
        ADD_FAILURE() << "ondrel-render did not finish";
        process.kill();
        return run;
    }
    run.exitCode = static_cast<int>(process.getExitCode());
    return run;
}

// A fresh folder for one test's files, removed afterwards.
class ScratchFolder
{
public:
    ScratchFolder()
        // A unique name: ctest runs the cases in parallel processes.
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("ondrel-render-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~ScratchFolder() { folder.deleteRecursively(); }

    std::string path(const std::string& name) const
    {
        return folder.getChildFile(name).getFullPathName().toStdString();
    }
    int numFiles() const { return folder.getNumberOfChildFiles(juce::File::findFiles); }

private:
    juce::File folder;
};

// Writes 16-bit PCM, as a recording would arrive.
inline void writeWav(const std::string& path, const WavData& wav)
{
    juce::File file(path);
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), wav.sampleRate, static_cast<unsigned int>(wav.channels), 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    static_cast<void>(stream.release()); // the writer owns it now
    const auto frames = static_cast<int>(wav.frames());
    juce::AudioBuffer<float> buffer(wav.channels, frames);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < wav.channels; ++c)
            buffer.setSample(
                c, f,
                wav.samples[static_cast<size_t>(f) * static_cast<size_t>(wav.channels) +
                            static_cast<size_t>(c)]);
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, frames));
}

inline WavData readWav(const std::string& path)
{
    WavData wav;
    std::string error;
    EXPECT_TRUE(WavReader::read(path, wav, error)) << path << ": " << error;
    return wav;
}

inline float sampleAt(const WavData& wav, size_t frame, int channel)
{
    return wav.samples[frame * static_cast<size_t>(wav.channels) + static_cast<size_t>(channel)];
}

// The same input run through the processor in this process, block by block as a host
// plays it, followed by the processor's tail of silence: what the renderer must write.
struct ReferenceRender
{
    WavData output;
    std::vector<Engine::BlockReport> reports;
};

inline ReferenceRender renderReference(const WavData& input, int blockSize, int numOut,
                                       const std::function<void(plugin::PluginProcessor&)>& setUp)
{
    plugin::PluginProcessor processor;
    if (setUp)
        setUp(processor);
    prepare(processor, input.sampleRate, blockSize, input.channels, numOut);

    ReferenceRender reference;
    reference.output.sampleRate = input.sampleRate;
    reference.output.channels = numOut;
    const size_t frames = input.frames();
    const auto total = frames + static_cast<size_t>(std::llround(2.0 * input.sampleRate));
    for (size_t start = 0; start < total; start += static_cast<size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min(total - start, static_cast<size_t>(blockSize)));
        juce::AudioBuffer<float> buffer(numOut, n);
        buffer.clear();
        for (int c = 0; c < input.channels; ++c)
            for (int i = 0; i < n && start + static_cast<size_t>(i) < frames; ++i)
                buffer.setSample(c, i, sampleAt(input, start + static_cast<size_t>(i), c));
        process(processor, buffer);
        reference.reports.push_back(processor.getEngine().getLastBlockReport());
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < numOut; ++c)
                reference.output.samples.push_back(buffer.getSample(c, i));
    }
    return reference;
}

// Index of the first sample where two renders differ, or -1 when they are identical.
inline long firstDifference(const WavData& a, const WavData& b)
{
    if (a.channels != b.channels || a.samples.size() != b.samples.size())
        return 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        // Bit for bit: -0 and 0, or two NaNs, count as different renders.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        if (std::memcmp(&a.samples[i], &b.samples[i], sizeof(float)) != 0)
            return static_cast<long>(i);
    return -1;
}
} // namespace feedback::test
