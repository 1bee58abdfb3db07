#pragma once

#include "analysis/EnvelopeFollower.h"
#include "analysis/PitchTracker.h"
#include "analysis/PlayingDetector.h"
#include "analysis/SustainAnalyzer.h"
#include "dsp/FeedbackVoice.h"
#include "dsp/MixingStage.h"
#include "plugin/ParameterTable.h"
#include "state/FeedbackStateMachine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <optional>
#include <type_traits>
#include <vector>

namespace feedback::plugin
{
// The processor the host drives: owns the parameters and one instance of every
// analysis, state and synthesis object, and runs them once per block.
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

    // What the engine made of the last block, for offline inspection (the renderer's
    // timeline and the tests). Read it on the thread that processes.
    struct BlockReport
    {
        state::FeedbackModel model;
        float inputLevel = 0.0f;
        std::optional<float> detectedPitch;
        float detectedClarity = 0.0f;
    };
    BlockReport getLastBlockReport() const;

    // The engine objects themselves, read-only, for the same offline inspection (their
    // state after the last block). Read them on the thread that processes.
    struct EngineView
    {
        const analysis::EnvelopeFollower& envelopeFollower;
        const analysis::SustainAnalyzer& sustainAnalyzer;
        const analysis::PitchTracker& pitchTracker;
        const analysis::PlayingDetector& playingDetector;
        const dsp::FeedbackVoice& voice;
    };
    EngineView getEngineView() const noexcept;

private:
    void runPipeline(juce::AudioBuffer<float>& buffer, int n, int numIn, int numOut);
    // A parameter's current plain value as the host last set it (a choice's index).
    float plain(Parameter parameter) const noexcept;

    analysis::EnvelopeFollower envelopeFollower;
    analysis::SustainAnalyzer sustainAnalyzer;
    analysis::PitchTracker pitchTracker;
    analysis::PlayingDetector playingDetector;
    state::FeedbackStateMachine stateMachine;
    dsp::FeedbackVoice voice;
    dsp::MixingStage mixer;
    // Written by state restore on the message thread, read once per block.
    std::atomic<bool> crossfadeMix{false};
    juce::SmoothedValue<float> mixRamp;
    juce::SmoothedValue<float> outputGainRamp;
    std::vector<float> monoBuffer;
    int currentProgram = 0;
    int detectHop = 512;
    int detectStepsPerBlock = 128;
    int samplesSinceDetect = 0;
    std::optional<float> detectedPitch;
    float detectedClarity = 0.0f;
    float lastBlockLevel = 0.0f;

    // The host's parameters in kParameters' order, looked up once at construction.
    std::array<juce::RangedAudioParameter*, kNumParameters> parameterHandles{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};
} // namespace feedback::plugin
