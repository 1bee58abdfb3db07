#pragma once

#include "engine/Processor.h"
#include "plugin/ParameterHandles.h"
#include "settings/LoadedPreset.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <type_traits>

namespace feedback::plugin
{
// The processor the host drives: owns the parameters, the programs and the saved state, and
// hands each block with the parameters' values to the effect's own processor.
class PluginProcessor : public juce::AudioProcessor
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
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
    // Whether Hold keeps a note whose string has faded, for the lamp; written beside
    // currentState.
    std::atomic<bool> currentHeld{false};
    bool isHeld() const noexcept { return currentHeld.load(std::memory_order_relaxed); }
    juce::AudioProcessorValueTreeState apvts;

    bool isCrossfadeMix() const noexcept { return crossfadeMix.load(std::memory_order_relaxed); }

    // Applies a preset's plain values as a host's automation would, and names it the loaded
    // preset. Message thread.
    void loadPreset(const juce::String& name, const settings::ParameterValues& values);
    // Names the parameters' current values as the loaded preset, as once they are saved
    // under that name; an empty name leaves them no preset's. Message thread.
    void namePreset(const juce::String& name);
    // Every parameter's plain value as the host last set it.
    settings::ParameterValues getParameterValues() const noexcept { return parameters.read(); }
    // The loaded preset's name, empty when none is; a project keeps it.
    juce::String getPresetName() const;
    // Whether a parameter has moved since the preset was loaded; a project keeps it.
    bool isPresetModified() const;

    // The engine after the last block, for offline inspection (the renderer's timeline and
    // the tests). Read it on the thread that processes.
    const Engine& getEngine() const noexcept { return processor.getEngine(); }

private:
    void restorePresetLabel(const juce::ValueTree& state);

    Processor processor;
    // Written by state restore on the message thread, read once per block.
    std::atomic<bool> crossfadeMix{false};
    int currentProgram = 0;
    settings::LoadedPreset loadedPreset;
    // Looked up once at construction.
    ParameterHandles parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};
} // namespace feedback::plugin
