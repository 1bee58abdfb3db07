// Drives the effect's processor as a careless host might: any rate from 1 kHz to 384 kHz,
// any announced and delivered block size up to 8192 (blocks longer than announced
// included), raw float bit patterns (NaN, infinities, huge and subnormal values), steady
// tones that let the engine bloom, parameter and program changes, either mix law, and
// re-preparation and resets between blocks. Every block's output must be finite and
// limited, and the state one of the six. (The saved state is the state fuzzer's.)

#include "FuzzChecks.h"
#include "FuzzInput.h"
#include "engine/Processor.h"
#include "plugin/ParameterLayout.h"
#include "settings/FactoryPresets.h"
#include "settings/ProcessorSettings.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
using feedback::Processor;
using feedback::fuzz::FuzzInput;
namespace plugin = feedback::plugin;
namespace settings = feedback::settings;

constexpr int kLongestBlock = 8192;

struct Host
{
    Processor processor;
    settings::ParameterValues values = settings::defaultValues();
    bool crossfade = false;
    int numIn = 1;
    int numOut = 1;
    double rate = 48000.0;
    double phase = 0.0;
    juce::AudioBuffer<float> buffer{2, kLongestBlock};
};

void prepare(Host& host, FuzzInput& in)
{
    host.rate = 1000.0 + 383000.0 * static_cast<double>(in.read<std::uint32_t>()) / 4294967295.0;
    const int announced = static_cast<int>(in.read<std::uint16_t>() % (kLongestBlock + 1));
    const int layout = in.read<std::uint8_t>() % 3;
    host.numIn = layout == 2 ? 2 : 1;
    host.numOut = layout == 0 ? 1 : 2;
    host.processor.prepare(host.rate, announced, {host.numIn, host.numOut});
}

float specialValue(std::uint8_t which)
{
    constexpr std::array<float, 10> kValues{std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::infinity(),
                                            -std::numeric_limits<float>::infinity(),
                                            1e30f,
                                            -1e30f,
                                            FLT_MAX,
                                            -FLT_MAX,
                                            FLT_MIN / 4.0f,
                                            -FLT_TRUE_MIN,
                                            0.0f};
    return kValues[which % kValues.size()];
}

void fillBlock(Host& host, FuzzInput& in, int n)
{
    const int source = in.read<std::uint8_t>() % 4;
    const int channels = host.numIn;
    if (source == 0)
    {
        // Raw bit patterns, whatever they mean.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                host.buffer.setSample(ch, i, in.read<float>());
        return;
    }
    if (source == 1)
    {
        // Runs of the values that break arithmetic.
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto which = in.read<std::uint8_t>();
            const int period = 1 + in.read<std::uint8_t>() % 64;
            for (int i = 0; i < n; ++i)
                host.buffer.setSample(ch, i,
                                      specialValue(static_cast<std::uint8_t>(which + i / period)));
        }
        return;
    }
    // A steady tone with a little of the extreme mixed in now and then, so that notes can
    // lock and bloom; the phase runs on across blocks.
    const double frequency = 40.0 + 2000.0 * in.unit();
    const auto amplitude = static_cast<float>(in.unit() * (source == 2 ? 1.0 : 40.0));
    const auto spikeEvery = static_cast<int>(in.read<std::uint16_t>());
    const double step = 6.283185307179586 * frequency / host.rate;
    for (int i = 0; i < n; ++i)
    {
        float x = amplitude * static_cast<float>(std::sin(host.phase));
        if (spikeEvery > 0 && (i + 1) % spikeEvery == 0)
            x = specialValue(static_cast<std::uint8_t>(i));
        host.phase = std::fmod(host.phase + step, 6.283185307179586);
        for (int ch = 0; ch < channels; ++ch)
            host.buffer.setSample(ch, i, x);
    }
}

void processBlock(Host& host, FuzzInput& in)
{
    const int n = static_cast<int>(in.read<std::uint16_t>() % (kLongestBlock + 1));
    const int channels = std::max(host.numIn, host.numOut);
    host.buffer.clear();
    fillBlock(host, in, n);
    juce::AudioBuffer<float> block(host.buffer.getArrayOfWritePointers(), channels, n);
    {
        // As the plug-in's frame runs it.
        const juce::ScopedNoDenormals noDenormals;
        host.processor.process(block.getArrayOfWritePointers(), channels, n,
                               settings::settingsFrom(host.values, host.crossfade));
    }
    feedback::fuzz::checkOutput(block, host.numOut);
    const auto state =
        static_cast<int>(host.processor.getEngine().getLastBlockReport().model.state);
    if (state < 0 || state > 5)
        feedback::fuzz::fail("the reported state is not one of the six");
}

void moveParameter(Host& host, FuzzInput& in)
{
    const auto& descriptor =
        settings::kParameters[in.read<std::uint8_t>() % settings::kNumParameters];
    // Hosts deliver normalised values; the ends of the range are the interesting ones.
    const auto mode = in.read<std::uint8_t>() % 3;
    const float value = mode == 0 ? 0.0f : mode == 1 ? 1.0f : static_cast<float>(in.unit());
    host.values[settings::indexOf(descriptor.parameter)] = plugin::valueAsHostSets(
        descriptor, descriptor.start + value * (descriptor.end - descriptor.start));
}

void selectProgram(Host& host, FuzzInput& in)
{
    const auto index = static_cast<std::size_t>(in.read<std::uint8_t>() % 8);
    if (index < settings::kPresets.size())
        host.values = settings::kPresets[index].values;
}
} // namespace

// The processor needs none of the framework's runtime.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    Host host;
    prepare(host, in);
    for (int command = 0; command < 256 && !in.empty(); ++command)
    {
        switch (in.read<std::uint8_t>() % 8)
        {
        case 0:
        case 1:
        case 2:
            processBlock(host, in);
            break;
        case 3:
            moveParameter(host, in);
            break;
        case 4:
            selectProgram(host, in);
            break;
        case 5:
            prepare(host, in);
            break;
        case 6:
            host.processor.reset();
            break;
        default:
            host.crossfade = !host.crossfade;
            break;
        }
    }
    return 0;
}
