#pragma once

#include "dsp/MixingStage.h"
#include "engine/DecibelGain.h"
#include "engine/Engine.h"
#include "engine/LinearRamp.h"

#include <vector>

namespace feedback
{
// The whole effect without its host, as every driver runs it (the plug-in, the renderer,
// the soak, the fuzzers): one or two input channels summed to mono for the engine, with
// NaN and infinities taken as silence, and the engine's wet signal mixed into one or two
// output channels under a mix and an output gain that move to each new setting over 20 ms.
// process() takes no lock and allocates nothing, except for a block longer than prepared.
// Its caller flushes denormals to zero, as the engine needs.
class Processor
{
public:
    static constexpr int kMaxChannels = 2;
    // How long the output may ring after the input stops.
    static constexpr double kTailSeconds = 2.0;

    // The channels the host connects; each count is 1 or 2 (0 for none).
    struct Layout
    {
        int inputs;
        int outputs;
    };

    // The per-block settings; each takes effect at the next block.
    struct Settings
    {
        Engine::Controls engine;
        float mix; // 0 dry to 1 wet
        float outputGainDecibels;
        // true scales the dry signal by 1 - mix; false keeps it at full level and adds the
        // wet signal on top.
        bool crossfade;
    };

    // Clears every state. The first block after it starts the mix and gain at its settings.
    void prepare(double sampleRate, int maxBlock, Layout channelLayout);
    // Clears every state as prepare does, for the same rate and block size; allocates nothing.
    void reset() noexcept;
    // n samples in place on `channels`, the inputs first: channel c is read as input when c is
    // below the layout's inputs and written as output when below its outputs. numChannels is
    // how many pointers the caller has; channels beyond it are neither read nor written.
    void process(float* const* channels, int numChannels, int n, const Settings& settings) noexcept;

    // The engine after the last block, for offline inspection (the renderer's timeline, the
    // editor's lamp, the tests). Read it on the thread that processes.
    const Engine& getEngine() const noexcept { return engine; }
    // A block whose wet signal is silent may mix to a result known without the mix: every
    // output +0, or every output its own input channel (a single input for both outputs).
    enum class MixShortcut
    {
        None,
        Silence,
        Dry,
    };
    // Which one the last block took, for the tests.
    MixShortcut getLastMixShortcut() const noexcept { return lastMixShortcut; }
    // Always run every sample, the engine's and the mix's, as a reference for the blocks whose
    // result is known without it (tests, benchmarks).
    void setAlwaysRunSamples(bool always) noexcept
    {
        alwaysRunSamples = always;
        engine.setAlwaysRunSamples(always);
    }

private:
    // What a block's input channels hold: only +0, and only samples that a mix of a silent
    // wet signal at unity gains gives back unchanged.
    struct DryScan
    {
        bool silent;
        bool unchangedByUnity;
    };
    static DryScan scanDry(float* samples, int n) noexcept;
    const float* monoInput(const float* const* inputs, int numInputs, int n) noexcept;
    void mixIntoOutputs(float* const* channels, int numInputs, int numOutputs, int n,
                        bool crossfade, bool drySilent) const noexcept;
    void mixChannel(float* channel, int n, bool crossfade) const noexcept;
    MixShortcut mixShortcut(bool crossfade, DryScan dry) const noexcept;

    Engine engine;
    dsp::MixingStage mixer;
    LinearRamp mixRamp;
    LinearRamp outputGainRamp;
    DecibelGain outputGain;
    Layout layout{1, 1};
    // The next block sets the ramps rather than moving them: nothing was heard before it.
    bool rampsUnset = true;
    bool alwaysRunSamples = false;
    MixShortcut lastMixShortcut = MixShortcut::None;
    std::vector<float> monoBuffer;
    std::vector<float> wetBuffer;
};
} // namespace feedback
