#include "plugin/PluginProcessor.h"

#include "analysis/Silence.h"
#include "plugin/FactoryPresets.h"
#include "plugin/ParameterLayout.h"
#include "plugin/SavedStateGuard.h"
#include "ui/PluginEditor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace feedback::plugin
{
namespace
{
constexpr double kRampSeconds = 0.02;
const juce::Identifier kStateType{"Ondrel"};
const juce::Identifier kAdditiveMix{"additiveMix"};

std::array<juce::RangedAudioParameter*, kNumParameters>
lookUpParameters(juce::AudioProcessorValueTreeState& state)
{
    std::array<juce::RangedAudioParameter*, kNumParameters> found{};
    for (const auto& descriptor : kParameters)
    {
        auto* parameter = state.getParameter(descriptor.id);
        // The per-block read casts by the table's kind.
        jassert((descriptor.kind == ParameterKind::Choice
                     ? dynamic_cast<juce::AudioParameterChoice*>(parameter) != nullptr
                     : dynamic_cast<juce::AudioParameterFloat*>(parameter) != nullptr));
        found[indexOf(descriptor.parameter)] = parameter;
    }
    return found;
}

// Hosts occasionally deliver NaN or infinities; they must reach neither the
// output nor any filter state, so they count as silence. A vector scan finds them (all
// exponent bits set); only a block that has one is written.
void silenceNonFinite(float* samples, int n) noexcept
{
    std::uint32_t nonFinite = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &samples[i], sizeof bits);
        nonFinite |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (nonFinite == 0)
        return;
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(samples[i]) <= FLT_MAX))
            samples[i] = 0.0f;
}

// The input channels averaged into mono (a copy of channel 0 for a single channel).
void sumToMono(const juce::AudioBuffer<float>& buffer, float* mono, int n, int numIn) noexcept
{
    if (numIn <= 0)
    {
        juce::FloatVectorOperations::clear(mono, n);
        return;
    }
    juce::FloatVectorOperations::copy(mono, buffer.getReadPointer(0), n);
    for (int ch = 1; ch < numIn; ++ch)
        juce::FloatVectorOperations::add(mono, buffer.getReadPointer(ch), n);
    if (numIn >= 2)
    {
        juce::FloatVectorOperations::multiply(mono, 1.0f / static_cast<float>(numIn), n);
        // Two finite channels near the float limit can still sum to infinity.
        silenceNonFinite(mono, n);
    }
}

} // namespace

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::mono(), true)
                               .withOutput("Output", juce::AudioChannelSet::mono(), true))
    , apvts(*this, nullptr, kStateType, createParameterLayout())
    , parameterHandles(lookUpParameters(apvts))
{
}

PluginProcessor::~PluginProcessor() = default;

const juce::String PluginProcessor::getName() const
{
    return JucePlugin_Name;
}

void PluginProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int maxBlock = std::max(maximumExpectedSamplesPerBlock, 0);
    monoBuffer.assign(static_cast<size_t>(maxBlock), 0.0f);
    wetBuffer.assign(static_cast<size_t>(maxBlock), 0.0f);

    engine.prepare(sampleRate, maxBlock);

    mixRamp.reset(sampleRate, kRampSeconds);
    outputGainRamp.reset(sampleRate, kRampSeconds);
    mixRamp.setCurrentAndTargetValue(plain(Parameter::Mix));
    outputGainRamp.setCurrentAndTargetValue(outputGain(plain(Parameter::OutputGain)));
}

void PluginProcessor::releaseResources()
{
    monoBuffer.clear();
    wetBuffer.clear();
}

void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int numIn = std::min(getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOut = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());

    // A block longer than announced: the only allocation on the audio thread.
    if (monoBuffer.size() < static_cast<size_t>(n))
    {
        monoBuffer.resize(static_cast<size_t>(n), 0.0f);
        wetBuffer.resize(static_cast<size_t>(n), 0.0f);
    }

    for (int ch = 0; ch < numIn; ++ch)
        silenceNonFinite(buffer.getWritePointer(ch), n);
    // An empty block has nothing to sum, and the scratch buffer may hold no storage yet.
    if (n > 0)
        sumToMono(buffer, monoBuffer.data(), n, numIn);

    const BlockParameters parameters = readParameters();
    engine.process(monoBuffer.data(), wetBuffer.data(), n, parameters.controls);
    mixIntoOutput(buffer, n, numIn, numOut, parameters);
    currentState.store(static_cast<int>(engine.getLastBlockReport().model.state),
                       std::memory_order_relaxed);
}

PluginProcessor::BlockParameters PluginProcessor::readParameters() noexcept
{
    BlockParameters p;
    p.controls.feedbackAmount = plain(Parameter::FeedbackAmount);
    p.controls.sensitivity = plain(Parameter::Sensitivity);
    p.controls.attack = plain(Parameter::Attack);
    p.controls.release = plain(Parameter::Release);
    p.controls.harmonicMode =
        static_cast<HarmonicMode>(static_cast<int>(plain(Parameter::HarmonicMode)));
    p.controls.gateLinear = gateGain(plain(Parameter::GateThreshold));
    p.controls.stability = plain(Parameter::Stability);
    p.controls.growl = plain(Parameter::Growl);
    p.controls.wander = plain(Parameter::Wander);
    p.mix = plain(Parameter::Mix);
    p.outputGainLinear = outputGain(plain(Parameter::OutputGain));
    return p;
}

void PluginProcessor::mixIntoOutput(juce::AudioBuffer<float>& buffer, int n, int numIn, int numOut,
                                    const BlockParameters& parameters) noexcept
{
    mixRamp.setTargetValue(parameters.mix);
    outputGainRamp.setTargetValue(parameters.outputGainLinear);
    const bool crossfade = crossfadeMix.load(std::memory_order_relaxed);
    const float* wet = wetBuffer.data();
    float* out0 = numOut > 0 ? buffer.getWritePointer(0) : nullptr;
    float* out1 = numOut > 1 ? buffer.getWritePointer(1) : nullptr;
    const float* dry1 = numIn > 1 ? buffer.getReadPointer(1) : monoBuffer.data();
    if (mixesToSilence(out0, out1 != nullptr ? dry1 : nullptr, n))
    {
        // Every sample mixes to +0; channel 0 holds it already.
        if (out1 != nullptr)
            std::fill_n(out1, n, 0.0f);
        return;
    }
    // The ramps advance once per sample; both channels share them and the wet sample.
    for (int i = 0; i < n; ++i)
    {
        const float m = mixRamp.getNextValue();
        const float g = outputGainRamp.getNextValue();
        if (out0 != nullptr)
            out0[i] = mixer.processSample(out0[i], wet[i], m, g, crossfade);
        if (out1 != nullptr)
            out1[i] = mixer.processSample(dry1[i], wet[i], m, g, crossfade);
    }
}

// Zeros in, a silent voice and settled ramps: the mix of +0 with non-negative finite mix and
// gain is +0 in every sample, and the ramps would not move.
bool PluginProcessor::mixesToSilence(const float* dry0, const float* dry1, int n) const noexcept
{
    const float m = mixRamp.getCurrentValue();
    const float g = outputGainRamp.getCurrentValue();
    return !mixRamp.isSmoothing() && !outputGainRamp.isSmoothing() && m >= 0.0f && m <= 1.0f &&
           g >= 0.0f && g <= FLT_MAX && analysis::isDigitalSilence(wetBuffer.data(), n) &&
           (dry0 == nullptr || analysis::isDigitalSilence(dry0, n)) &&
           (dry1 == nullptr || analysis::isDigitalSilence(dry1, n));
}

float PluginProcessor::plain(Parameter parameter) const noexcept
{
    auto* base = parameterHandles[indexOf(parameter)];
    // The typed reads return the stored value itself, not a round trip through 0..1.
    if (descriptorOf(parameter).kind == ParameterKind::Choice)
        return static_cast<float>(static_cast<juce::AudioParameterChoice*>(base)->getIndex());
    return static_cast<juce::AudioParameterFloat*>(base)->get();
}

double PluginProcessor::getTailLengthSeconds() const
{
    return 2.0;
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
    return static_cast<int>(kPresets.size());
}

int PluginProcessor::getCurrentProgram()
{
    return currentProgram;
}

void PluginProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    currentProgram = index;
    const Preset& preset = kPresets[static_cast<size_t>(index)];
    // Written through the parameter rather than the state tree: the tree only
    // catches up with host and editor changes on a timer, and a stale tree would
    // swallow a write that matches its old value.
    for (const auto& descriptor : kParameters)
    {
        auto* parameter = parameterHandles[indexOf(descriptor.parameter)];
        parameter->setValueNotifyingHost(parameter->convertTo0to1(preset[descriptor.parameter]));
    }
}

const juce::String PluginProcessor::getProgramName(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return {};
    return kPresets[static_cast<size_t>(index)].name;
}

void PluginProcessor::changeProgramName(int, const juce::String&)
{
}

void PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree state = apvts.copyState();
    state.setProperty(kAdditiveMix, crossfadeMix.load(std::memory_order_relaxed) ? 0 : 1, nullptr);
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
    const int additive = static_cast<int>(state.getProperty(kAdditiveMix, 0));
    crossfadeMix.store(additive != 1, std::memory_order_relaxed);
    makeParameterValuesUsable(state, apvts);
    apvts.replaceState(state);
}

bool PluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto monoOrStereo = [](const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    return monoOrStereo(in) && monoOrStereo(out) && out.size() >= in.size();
}
} // namespace feedback::plugin

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new feedback::plugin::PluginProcessor();
}
