#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace feedback::ui::test
{
// Runs every message already posted to the message thread, without waiting.
void drainMessages();
// Runs messages until the condition holds or a generous guard runs out;
// returns the condition's last value.
bool pumpUntil(const std::function<bool()>& condition, int guardMs = 5000);

// A mouse event on a component at a local position.
juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> position,
                            juce::ModifierKeys mods = {}, int clicks = 1,
                            juce::Point<float> downPosition = {});

// Removes the per-user settings folder, so the next editor starts fresh.
void removeSettings();
juce::File settingsFile();

// The pixel colour of an image at integer coordinates.
juce::Colour pixelAt(const juce::Image& image, int x, int y);
// Writes a PNG snapshot into the build tree and returns its file.
juce::File writeSnapshot(const juce::Image& image, const juce::String& name);

// Counts repaint requests reaching a component.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    explicit RepaintCounter(int& counter)
        : count(counter)
    {
    }
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return false;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++count;
        return false;
    }
    void releaseResources() override {}

private:
    int& count;
};

// A bare processor that owns whatever parameters a test needs.
class ParameterHost : public juce::AudioProcessor
{
public:
    juce::AudioParameterFloat& addFloat(const juce::String& id,
                                        const juce::NormalisableRange<float>& range,
                                        float defaultValue, const juce::String& label = {});
    juce::AudioParameterChoice& addChoice(const juce::String& id, const juce::StringArray& choices,
                                          int defaultIndex = 0);

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};
} // namespace feedback::ui::test
