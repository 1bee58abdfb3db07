/*
 * Runs a WAV file and a tail of silence through the processor block by block, writing the result
 * to a temporary file that replaces the output only at the end. Along the way it collects levels,
 * a report per block and the peak in RenderResult. The scheduled changes must arrive sorted by
 * time, because a single iterator moves forward through them. An object serves one render, since
 * those changes overwrite the settings it started with.
 */
#include "OfflineRenderer.h"

#include "settings/ProcessorSettings.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace feedback::render
{
namespace
{
std::string quoted(const juce::File& file)
{
    return "'" + file.getFullPathName().toStdString() + "'";
}

float peakOf(const juce::AudioBuffer<float>& buffer, int numSamples)
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = std::max(peak, buffer.getMagnitude(ch, 0, numSamples));
    return peak;
}
} // namespace

// A fresh plug-in instance mixes additively.
OfflineRenderer::OfflineRenderer(const settings::ParameterValues& values,
                                 std::vector<ScheduledValues> later)
    : settings(settings::settingsFrom(values, false))
    , scheduled(std::move(later))
{
}

std::unique_ptr<juce::AudioFormatReader> OfflineRenderer::openInput(const juce::File& file,
                                                                    std::string& error)
{
    if (file.isDirectory())
    {
        error = "cannot read " + quoted(file) + ": it is a directory";
        return nullptr;
    }
    if (!file.existsAsFile())
    {
        error = "cannot read " + quoted(file) + ": no such file";
        return nullptr;
    }
    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        error = "cannot read " + quoted(file);
        return nullptr;
    }
    std::unique_ptr<juce::AudioFormatReader> reader(
        wavFormat.createReaderFor(stream.release(), true));
    // Written as a negated comparison so that a NaN sample rate is refused too; later steps divide
    // by the rate.
    if (reader == nullptr || !(reader->sampleRate > 0.0) || reader->numChannels < 1)
    {
        error = quoted(file) + " is not a readable WAV file";
        return nullptr;
    }
    if (reader->numChannels > 2)
    {
        error = quoted(file) + " has " + std::to_string(reader->numChannels) +
                " channels; only mono and stereo files can be rendered";
        return nullptr;
    }
    return reader;
}

bool OfflineRenderer::render(const RenderRequest& request, const Progress& progress,
                             RenderResult& result, std::string& error)
{
    // Checked before anything is opened, as the final replacement would destroy the input.
    if (request.output == request.input)
    {
        error = "the output would overwrite the input " + quoted(request.input);
        return false;
    }
    const auto reader = openInput(request.input, error);
    if (reader == nullptr)
        return false;

    result = RenderResult{};
    result.sampleRate = reader->sampleRate;
    result.inputChannels = static_cast<int>(reader->numChannels);
    // The processor has no stereo-to-mono layout, and folding a stereo file down would
    // lose its dry image, so stereo files always render stereo.
    result.outputChannels = result.inputChannels == 2 || request.stereo ? 2 : 1;
    result.inputSamples = reader->lengthInSamples;
    result.tailSamples =
        static_cast<std::int64_t>(std::llround(Processor::kTailSeconds * reader->sampleRate));

    // Deletes its file when destroyed, so an early return leaves an existing output as it was. It
    // is declared before the writer and therefore destroyed after it, once the file is closed.
    const juce::TemporaryFile temporary(request.output);
    auto stream = temporary.getFile().createOutputStream();
    if (stream == nullptr)
    {
        error = "cannot write " + quoted(request.output);
        return false;
    }
    // The writer takes over the stream only if it is created. Until then the unique_ptr keeps it,
    // so the failure path below still frees it. JUCE stores 32-bit WAV samples as floats.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wavFormat.createWriterFor(stream.get(), result.sampleRate,
                                  static_cast<unsigned int>(result.outputChannels), 32, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write a WAV file at " + std::to_string(result.sampleRate) + " Hz";
        return false;
    }
    static_cast<void>(stream.release()); // the writer owns it now

    const int blockSize = request.blockSize;
    processor.prepare(result.sampleRate, blockSize, {result.inputChannels, result.outputChannels});

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const std::int64_t total = result.totalSamples();
    juce::AudioBuffer<float> input(result.inputChannels, blockSize);
    juce::AudioBuffer<float> buffer(result.outputChannels, blockSize);
    // For 1000 samples in blocks of 512 this reserves 1000 / 512 + 1 = 2 entries; an exact
    // multiple leaves one spare.
    result.blocks.reserve(static_cast<size_t>(total / blockSize + 1));
    auto next = scheduled.begin();
    for (std::int64_t position = 0; position < total;)
    {
        // Changes take effect at block starts. At 48000 Hz with blocks of 512, a change at 1 s is
        // due at sample 48000, so it waits for the block at 48128. If several are due, the last
        // one stands, which works because each entry holds all values.
        for (;
             next != scheduled.end() &&
             position >= static_cast<std::int64_t>(std::llround(next->seconds * result.sampleRate));
             ++next)
            settings = settings::settingsFrom(next->values, false);
        const int n = static_cast<int>(std::min<std::int64_t>(blockSize, total - position));
        // The last argument keeps the allocated memory when the final block is shorter.
        input.setSize(result.inputChannels, n, false, false, true);
        buffer.setSize(result.outputChannels, n, false, false, true);
        input.clear();
        buffer.clear();
        // With 1000 input samples and blocks of 512, the block at 512 reads 488 and the one at
        // 1024 reads 0, as the negative remainder is clamped. The samples not read stay at the
        // zeros set above, which forms the tail.
        const auto fromFile =
            static_cast<int>(std::clamp<std::int64_t>(result.inputSamples - position, 0, n));
        if (fromFile > 0 && !reader->read(&input, 0, fromFile, position, true, true))
        {
            error = "reading " + quoted(request.input) + " failed";
            return false;
        }
        // With mono in and stereo out only channel 0 is filled; channel 1 goes in silent.
        for (int ch = 0; ch < result.inputChannels; ++ch)
            buffer.copyFrom(ch, 0, input, ch, 0, n);
        result.input.add(input, result.inputChannels, n);

        {
            // A fading tail can decay into denormal numbers, which are slow on many processors, so
            // they are flushed to zero during processing.
            const juce::ScopedNoDenormals noDenormals;
            processor.process(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n,
                              settings);
        }

        // Read straight after process, as the engine's report is that of its last block.
        result.blocks.push_back({position, processor.getEngine().getLastBlockReport()});
        result.output.add(buffer, result.outputChannels, n);
        result.peak = std::max(result.peak, peakOf(buffer, n));
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, n))
        {
            error = "writing " + quoted(request.output) + " failed";
            return false;
        }
        position += n;
        if (progress)
            progress(static_cast<double>(position) / static_cast<double>(total));
    }

    // The result of the flush is kept because destroying the writer reports nothing. The reset
    // then closes the file, which has to happen before it is moved over the target.
    const bool flushed = writer->flush();
    writer.reset();
    // Covers reading, writing and progress calls as well as the processor itself.
    result.processingSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // A failed flush skips the replacement, so the old output survives.
    if (!flushed || !temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + quoted(request.output);
        return false;
    }
    return true;
}
} // namespace feedback::render
