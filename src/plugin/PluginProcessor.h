#pragma once

#include "dsp/MixingStage.h"
#include "engine/Engine.h"
#include "plugin/DecibelGain.h"
#include "plugin/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <type_traits>
#include <vector>

namespace feedback::plugin
{
// The processor the host drives: owns the parameters and the engine, runs the engine once
// per block on the mono sum of the input and mixes its wet signal into the output.
class PluginProcessor : public juce::AudioProcessor
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The engine state after the last block, for the editor's lamp: the state's underlying
    // value in one aligned word, written by the audio thread once per block.
    std::atomic<int> currentState{0};
    state::FeedbackState getCurrentState() const noexcept
    {
        return static_cast<state::FeedbackState>(
            static_cast<std::underlying_type_t<state::FeedbackState>>(
                currentState.load(std::memory_order_relaxed)));
    }
    juce::AudioProcessorValueTreeState apvts;

    bool isCrossfadeMix() const noexcept { return crossfadeMix.load(std::memory_order_relaxed); }

    // The engine after the last block, for offline inspection (the renderer's timeline and
    // the tests). Read it on the thread that processes.
    const Engine& getEngine() const noexcept { return engine; }

private:
    // Every parameter, read once per block; changes land at the next block.
    struct BlockParameters
    {
        Engine::Controls controls;
        float mix = 0.0f;
        float outputGainLinear = 1.0f;
    };
    BlockParameters readParameters() noexcept;
    void mixIntoOutput(juce::AudioBuffer<float>& buffer, int n, int numIn, int numOut,
                       const BlockParameters& parameters) noexcept;
    bool mixesToSilence(const float* dry0, const float* dry1, int n) const noexcept;
    // A parameter's current plain value as the host last set it (a choice's index).
    float plain(Parameter parameter) const noexcept;

    Engine engine;
    dsp::MixingStage mixer;
    // Written by state restore on the message thread, read once per block.
    std::atomic<bool> crossfadeMix{false};
    juce::SmoothedValue<float> mixRamp;
    juce::SmoothedValue<float> outputGainRamp;
    DecibelGain gateGain;
    DecibelGain outputGain;
    std::vector<float> monoBuffer;
    std::vector<float> wetBuffer;
    int currentProgram = 0;

    // The host's parameters in kParameters' order, looked up once at construction.
    std::array<juce::RangedAudioParameter*, kNumParameters> parameterHandles{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};
} // namespace feedback::plugin
