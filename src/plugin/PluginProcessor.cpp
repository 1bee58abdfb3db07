#include "plugin/PluginProcessor.h"

#include "plugin/ParameterLayout.h"
#include "plugin/SavedStateGuard.h"
#include "settings/FactoryPresets.h"
#include "settings/ProcessorSettings.h"
#include "ui/PluginEditor.h"

namespace feedback::plugin
{
namespace
{
const juce::Identifier kStateType{"Ondrel"};
const juce::Identifier kAdditiveMix{"additiveMix"};
const juce::Identifier kPresetName{"presetName"};
const juce::Identifier kPresetModified{"presetModified"};

// The factory preset's values as the parameters hold them once it is applied.
settings::ParameterValues heldValuesOf(const settings::Preset& preset)
{
    settings::ParameterValues values = preset.values;
    for (const auto& d : settings::kParameters)
        values[settings::indexOf(d.parameter)] =
            valueAsHostSets(d, values[settings::indexOf(d.parameter)]);
    return values;
}
} // namespace

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::mono(), true)
                               .withOutput("Output", juce::AudioChannelSet::mono(), true))
    , apvts(*this, nullptr, kStateType, createParameterLayout())
    , parameters(apvts)
{
    loadedPreset.loaded({}, parameters.read());
}

PluginProcessor::~PluginProcessor() = default;

const juce::String PluginProcessor::getName() const
{
    return JucePlugin_Name;
}

void PluginProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    processor.prepare(sampleRate, maximumExpectedSamplesPerBlock,
                      {getTotalNumInputChannels(), getTotalNumOutputChannels()});
}

void PluginProcessor::releaseResources()
{
}

void PluginProcessor::reset()
{
    processor.reset();
}

void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    processor.process(
        buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(),
        settings::settingsFrom(parameters.read(), crossfadeMix.load(std::memory_order_relaxed)));
    const auto& model = getEngine().getLastBlockReport().model;
    currentState.store(static_cast<int>(model.state), std::memory_order_relaxed);
    currentHeld.store(model.held, std::memory_order_relaxed);
}

double PluginProcessor::getTailLengthSeconds() const
{
    return Processor::kTailSeconds;
}

bool PluginProcessor::acceptsMidi() const
{
    return false;
}

bool PluginProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new ui::PluginEditor(*this);
}

bool PluginProcessor::hasEditor() const
{
    return true;
}

int PluginProcessor::getNumPrograms()
{
    return static_cast<int>(settings::kPresets.size());
}

int PluginProcessor::getCurrentProgram()
{
    // Not part of the saved state, so a restore leaves this index as it was.
    return currentProgram;
}

void PluginProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    currentProgram = index;
    const auto& preset = settings::kPresets[static_cast<size_t>(index)];
    loadPreset(preset.name, preset.values);
}

void PluginProcessor::loadPreset(const juce::String& name, const settings::ParameterValues& values)
{
    // Written through the parameters rather than the state tree: the tree only
    // catches up with host and editor changes on a timer, and a stale tree would
    // swallow a write that matches its old value.
    parameters.write(values);
    loadedPreset.loaded(name.toStdString(), parameters.read());
}

void PluginProcessor::namePreset(const juce::String& name)
{
    loadedPreset.loaded(name.toStdString(), parameters.read());
}

juce::String PluginProcessor::getPresetName() const
{
    return juce::String::fromUTF8(loadedPreset.name().c_str());
}

bool PluginProcessor::isPresetModified() const
{
    return loadedPreset.isModified(parameters.read());
}

const juce::String PluginProcessor::getProgramName(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return {};
    return settings::kPresets[static_cast<size_t>(index)].name;
}

void PluginProcessor::changeProgramName(int, const juce::String&)
{
}

void PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree state = apvts.copyState();
    state.setProperty(kAdditiveMix, crossfadeMix.load(std::memory_order_relaxed) ? 0 : 1, nullptr);
    state.setProperty(kPresetName, getPresetName(), nullptr);
    state.setProperty(kPresetModified, isPresetModified() ? 1 : 0, nullptr);
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void PluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || !isSafeToUnwrap(data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(apvts.state.getType()))
        return;
    juce::ValueTree state = juce::ValueTree::fromXml(*xml);
    dropRepeatedProperties(state);
    // Read as a number of its own: the framework's integer reading of a damaged flag wraps
    // ("4294967297" reads as 1) or overflows.
    const bool additive = readStoredNumber(state.getProperty(kAdditiveMix).toString()) == 1.0;
    crossfadeMix.store(!additive, std::memory_order_relaxed);
    makeParameterValuesUsable(state, apvts);
    apvts.replaceState(state);
    // The framework moves only the parameters whose stored value means something else than
    // what they hold, and tells the host only of those.
    parameters.settle();
    restorePresetLabel(state);
}

// A project names the preset it held. One saved before presets had names shows the factory
// program it was on, if it still holds that program's values, and otherwise no name.
void PluginProcessor::restorePresetLabel(const juce::ValueTree& state)
{
    const auto held = parameters.read();
    if (state.hasProperty(kPresetName))
    {
        const bool modified =
            readStoredNumber(state.getProperty(kPresetModified).toString()) == 1.0;
        loadedPreset.restored(state.getProperty(kPresetName).toString().toStdString(), modified,
                              held);
        return;
    }
    const auto& program = settings::kPresets[static_cast<size_t>(currentProgram)];
    loadedPreset.restored(held == heldValuesOf(program) ? program.name : "", false, held);
}

bool PluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto monoOrStereo = [](const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    // Accepts mono to mono, mono to stereo and stereo to stereo; stereo to mono fails because 1 <
    // 2.
    return monoOrStereo(in) && monoOrStereo(out) && out.size() >= in.size();
}
} // namespace feedback::plugin

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new feedback::plugin::PluginProcessor();
}
