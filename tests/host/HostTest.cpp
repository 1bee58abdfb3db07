/*
 * Loads the built VST3 bundle through JUCE's host and checks what a host gets from it: identity,
 * parameters, programs, bus layouts, audio, saved state, the editor and repeated loading. Most
 * tests start from load(), which scans the bundle through describe() and makes a new instance, so
 * no instance is shared between tests. Parameters are reached by index or by name through
 * findParameter and are set as normalised values from 0 to 1. Audio runs through runAudio, which
 * reconfigures an instance before preparing it, or through renderNote, whose output is compared
 * between instances. Editor steps need an X display and are left out when DISPLAY is unset.
 */
#include "settings/Identity.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace
{
const juce::File kBundle{ONDREL_VST3_BUNDLE};

// A wrong count is recorded as a failure but does not stop the caller. With several plug-ins the
// first is used; with none an empty description goes back, from which load() has nothing to
// instantiate.
juce::PluginDescription describe()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, kBundle.getFullPathName());
    if (found.size() != 1)
        ADD_FAILURE() << "expected one plug-in in " << kBundle.getFullPathName() << ", found "
                      << found.size();
    return found.isEmpty() ? juce::PluginDescription{} : *found[0];
}

// Uses EXPECT because GoogleTest's ASSERT macros return without a value and so fit only void
// functions. The pointer may therefore be null, and each caller has to assert on it before use.
std::unique_ptr<juce::AudioPluginInstance> load(double rate = 44100.0, int block = 512)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription(describe(), rate, block, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

// One channel gives a mono set and two give stereo, with a single bus on each side.
juce::AudioProcessor::BusesLayout layoutOf(int numIn, int numOut)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(numIn));
    layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(numOut));
    return layout;
}

// Compares the name as the host reports it, cut at 100 characters, and returns the first exact
// match or nullptr. Many callers use the result directly, so a renamed parameter has to be renamed
// in these tests too.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance,
                                             const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

TEST(Host, ScanSeesTheIdentity)
{
    const auto d = describe();
    EXPECT_EQ(d.name, "Ondrel");
    EXPECT_EQ(d.manufacturerName, "OSMARA");
    EXPECT_EQ(d.category, "Fx|Distortion");
    // The version the scan reports has to follow the constant in the source, so a version change
    // needs no edit here.
    EXPECT_EQ(d.version, feedback::identity::kVersion);
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_FALSE(d.isInstrument);
}

// Hosts match plug-ins by the class identifiers the bundle's moduleinfo.json lists.
TEST(Host, ModuleInfoCarriesTheClassIdentifiers)
{
    // This is a plain text search, so the quotes and the single space after each colon are part of
    // the match. A file that cannot be read gives an empty string, which fails all four checks.
    const auto text = kBundle.getChildFile("Contents/Resources/moduleinfo.json").loadFileAsString();
    EXPECT_TRUE(text.contains("\"CID\": \"ABCDEF019182FAEB4F736D724F6E6472\"")) << "processor";
    EXPECT_TRUE(text.contains("\"CID\": \"ABCDEF011234ABCD4F736D724F6E6472\"")) << "controller";
    EXPECT_TRUE(text.contains("\"Vendor\": \"OSMARA\""));
    EXPECT_TRUE(text.contains("\"Distortion\""));
}

// The order is pinned as well as the names. The state tests below rely on it: indices 0 to 11 are
// the plug-in's own parameters, with Hold last at 11.
TEST(Host, SeesTwelveParametersThenBypassAndProgram)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    const auto& params = instance->getParameters();
    const char* names[] = {"Feedback Amount", "Sensitivity", "Attack",      "Release",
                           "Harmonic Mode",   "Mix",         "Output Gain", "Gate Threshold",
                           "Stability",       "Growl",       "Wander",      "Hold"};
    // Fatal, because the loop and the Hold checks index up to 11 without looking at the size
    // again.
    ASSERT_GE(params.size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(params[i]->getName(100), names[i]) << "index " << i;
    // Hold is a switch to the host: two steps, automatable, off.
    EXPECT_EQ(params[11]->getNumSteps(), 2);
    EXPECT_TRUE(params[11]->isAutomatable());
    EXPECT_EQ(params[11]->getCurrentValueAsText(), "Off");

    // Everything after the twelfth is collected and compared as one list, so an extra, missing or
    // swapped parameter fails and the message shows the whole tail.
    juce::StringArray rest;
    for (int i = 12; i < params.size(); ++i)
        rest.add(params[i]->getName(100));
    EXPECT_EQ(rest, juce::StringArray({"Bypass", "Program"}));
    // Finding the name in the list is not enough: the host must also be told which parameter is
    // its bypass, and it must be that one.
    ASSERT_NE(instance->getBypassParameter(), nullptr);
    EXPECT_EQ(instance->getBypassParameter()->getName(100), "Bypass");
}

// The instance is fresh and nothing is set first, so these texts are the defaults as the host
// displays them.
TEST(Host, SeesValueTextsAndLabels)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    struct Expect
    {
        const char* name;
        const char* text;
        const char* label;
    };
    const Expect expected[] = {{"Feedback Amount", "0.50", ""}, {"Attack", "1.50", "s"},
                               {"Release", "1.20", "s"},        {"Harmonic Mode", "Natural", ""},
                               {"Output Gain", "0.0", "dB"},    {"Gate Threshold", "-40.0", "dB"},
                               {"Growl", "0.35", ""},           {"Hold", "Off", ""}};
    for (const auto& e : expected)
    {
        auto* p = findParameter(*instance, e.name);
        ASSERT_NE(p, nullptr) << e.name;
        EXPECT_EQ(p->getCurrentValueAsText(), e.text) << e.name;
        EXPECT_EQ(p->getLabel(), e.label) << e.name;
    }
    // Asks for the text of a normalised value without changing the parameter: 1.0 is the top of
    // the range and so the last choice.
    auto* mode = findParameter(*instance, "Harmonic Mode");
    EXPECT_EQ(mode->getText(1.0f, 100), "Upper Harmonic");
}

TEST(Host, ListsTheFactoryPrograms)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->getNumPrograms(), 5);
    const char* names[] = {"Natural Sustain", "Classic Rock Feedback", "Octave Squeal",
                           "Harmonic Chaos", "Ambient Drone"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(instance->getProgramName(i), names[i]);

    // Programs count from zero, so 2 is "Octave Squeal". The two texts below show that choosing a
    // program reaches the parameters the host sees, and not just the program number.
    instance->setCurrentProgram(2);
    EXPECT_EQ(instance->getCurrentProgram(), 2);
    EXPECT_EQ(findParameter(*instance, "Harmonic Mode")->getCurrentValueAsText(), "Octave");
    EXPECT_EQ(findParameter(*instance, "Gate Threshold")->getCurrentValueAsText(), "-35.0");
}

TEST(Host, NegotiatesLayoutsTailAndMidi)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    // Mono to mono, mono to stereo and stereo to stereo are accepted; folding stereo down to mono
    // is refused. runAudio is later run with exactly the three accepted layouts.
    EXPECT_TRUE(instance->checkBusesLayoutSupported(layoutOf(1, 1)));
    EXPECT_TRUE(instance->checkBusesLayoutSupported(layoutOf(1, 2)));
    EXPECT_TRUE(instance->checkBusesLayoutSupported(layoutOf(2, 2)));
    EXPECT_FALSE(instance->checkBusesLayoutSupported(layoutOf(2, 1)));
    EXPECT_DOUBLE_EQ(instance->getTailLengthSeconds(), 2.0);
    EXPECT_FALSE(instance->acceptsMidi());
    EXPECT_FALSE(instance->producesMidi());
    EXPECT_TRUE(instance->hasEditor());
    // The first argument of getBus picks the side: true for input, false for output.
    EXPECT_EQ(instance->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(instance->getBus(false, 0)->getName(), "Output");
}

// What one runAudio call measured. `finite` covers both passes, `silencePeak` the silent pass
// alone, and `maxSineError` the sine pass after its first tenth of a second. The peaks only grow
// and `finite` never turns back to true, so one bad sample anywhere is enough to show.
struct RunResult
{
    bool finite = true;
    float silencePeak = 0.0f;
    float maxSineError = 0.0f;
};

// Silence and then a sine through the host's process call, with the feedback
// silenced so the output shows the dry path and its gain alone.
RunResult runAudio(juce::AudioPluginInstance& instance, double rate, int numIn, int numOut,
                   int maxBlock, float gainDb)
{
    RunResult result;
    // The instance may still be prepared from an earlier call, as this function does not release
    // it at its end. JUCE expects buses to change only while the processor is released, so this
    // comes before the new layout, and preparing comes last.
    instance.releaseResources();
    instance.setBusesLayout(layoutOf(numIn, numOut));
    instance.setRateAndBufferSizeDetails(rate, maxBlock);
    findParameter(instance, "Feedback Amount")->setValueNotifyingHost(0.0f);
    auto* gain = findParameter(instance, "Output Gain");
    // Maps decibels to the normalised value over a linear range of -18 to +6 dB, 24 dB wide: -6 dB
    // gives 12 / 24 = 0.5. If the parameter's range changes, this has to change with it.
    gain->setValueNotifyingHost((gainDb + 18.0f) / 24.0f);
    instance.prepareToPlay(rate, maxBlock);

    // processBlock works in place, so the buffer needs room for the wider side: mono to stereo
    // takes two channels, though only one carries input.
    const int channels = std::max(numIn, numOut);
    juce::MidiBuffer midi;
    // Sizes are taken in turn to mix tiny, odd, empty and full blocks. An empty block leaves
    // `done` where it is, but the index still moves on, so the loop cannot stall. With a maximum
    // of 64, the entries 128 and 333 are cut to 64.
    const int blockSizes[] = {1, 0, 7, 64, 0, 128, 333, maxBlock};
    const float expectedGain = std::pow(10.0f, gainDb / 20.0f);
    double phase = 0.0;
    const int totalSamples = static_cast<int>(rate); // one second
    // Pass 0 is silence and pass 1 the sine, with no new prepare between them. The block sequence
    // restarts for each pass, while `phase` carries on.
    for (int pass = 0; pass < 2; ++pass)
    {
        const bool sine = pass == 1;
        int done = 0, blockIndex = 0;
        while (done < totalSamples)
        {
            // VST3 forbids blocks above the announced maximum (the framework's
            // client keeps scratch buffers of exactly that size).
            const int n = std::min({blockSizes[blockIndex++ % 8], maxBlock, totalSamples - done});
            // A new buffer for each block, so its length is exactly the `n` the plug-in is asked
            // to process, down to zero samples.
            juce::AudioBuffer<float> buffer(channels, n);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample(ch, i,
                                     sine ? 0.25f * static_cast<float>(std::sin(phase + 0.01 * i))
                                          : 0.0f);
            instance.processBlock(buffer, midi);
            for (int ch = 0; ch < numOut; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    // Output is read only from the layout's output channels, each held against the
                    // same sine, since every input channel got the same signal.
                    const float y = buffer.getSample(ch, i);
                    result.finite = result.finite && std::isfinite(y);
                    if (!sine)
                        result.silencePeak = std::max(result.silencePeak, std::abs(y));
                    else if (done > static_cast<int>(rate * 0.1))
                    {
                        // Rebuilds the input from `phase`, because the buffer now holds the
                        // output. The comparison is sample by sample, so a delay would show as an
                        // error just as a wrong gain would. At -6 dB the gain is about 0.501, so
                        // the 0.25 peak should come out near 0.125.
                        const float x = 0.25f * static_cast<float>(std::sin(phase + 0.01 * i));
                        result.maxSineError =
                            std::max(result.maxSineError, std::abs(y - expectedGain * x));
                    }
                }
            // Moves on only after the comparison, which needs the phase the block was filled with.
            // The step is 0.01 radians per sample at any rate, so the tone is about 70 Hz at 44.1
            // kHz and 153 Hz at 96 kHz.
            phase += 0.01 * n;
            done += n;
        }
    }
    return result;
}

TEST(Host, ProcessesAtCommonRatesLayoutsAndBlockSizes)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    // Three rates, three layouts and two block limits make 18 runs on one instance, so each run
    // after the first also tests preparing again with new settings.
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (auto [numIn, numOut] : {std::pair{1, 1}, {1, 2}, {2, 2}})
            for (int maxBlock : {64, 4096})
            {
                SCOPED_TRACE(juce::String(rate) + " Hz, " + juce::String(numIn) + "->" +
                             juce::String(numOut) + ", max block " + juce::String(maxBlock));
                const auto r = runAudio(*instance, rate, numIn, numOut, maxBlock, -6.0f);
                EXPECT_TRUE(r.finite);
                // Silence has to come out as exact zeros, with no noise floor allowed; only the
                // sine gets a tolerance, for float rounding.
                EXPECT_EQ(r.silencePeak, 0.0f);
                EXPECT_LT(r.maxSineError, 1e-5f);
            }
}

TEST(Host, StateRoundTripsThroughTheHostInterface)
{
    auto source = load();
    ASSERT_NE(source, nullptr);
    // The program comes first and the two single changes are laid over it. The state then has to
    // carry actual values, because restoring the program number alone would not bring them back.
    source->setCurrentProgram(3);
    findParameter(*source, "Wander")->setValueNotifyingHost(0.12f);
    findParameter(*source, "Hold")->setValueNotifyingHost(1.0f);
    juce::MemoryBlock saved;
    source->getStateInformation(saved);
    ASSERT_GT(saved.getSize(), 0u);

    // A second instance, still at its defaults, so a value that matches the source's changes must
    // have come through the saved state.
    auto target = load();
    ASSERT_NE(target, nullptr);
    target->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    // Covers the plug-in's own twelve parameters; Bypass and Program, which follow them, are not
    // compared.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(target->getParameters()[i]->getValue(), source->getParameters()[i]->getValue(),
                    1e-6f)
            << source->getParameters()[i]->getName(100);
    EXPECT_EQ(findParameter(*target, "Harmonic Mode")->getCurrentValueAsText(), "Upper Harmonic");
    EXPECT_EQ(findParameter(*target, "Hold")->getCurrentValueAsText(), "On");
}

// The host's saved state with the plug-in's own state in it as 1.1.0 wrote it, before Hold:
// the hold element blanked out of the component state, every length kept.
juce::MemoryBlock withoutHold(const juce::MemoryBlock& saved)
{
    // The state is nested: JUCE's binary wrapper holds XML, whose IComponent element holds base64
    // text, which decodes to the plug-in's own bytes with its parameters as XML text. The steps
    // below unwrap these layers, edit the innermost one and wrap them again in reverse.
    const auto outer =
        juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    if (outer == nullptr || outer->getChildByName("IComponent") == nullptr)
    {
        ADD_FAILURE() << "not a VST3 host state";
        return {};
    }
    auto* component = outer->getChildByName("IComponent");
    // MemoryBlock's base64 is JUCE's own form, which begins with the byte count, so both decoding
    // here and encoding below must go through MemoryBlock.
    juce::MemoryBlock state;
    state.fromBase64Encoding(component->getAllSubText());
    auto* bytes = static_cast<char*>(state.getData());
    const std::string_view view(bytes, state.getSize());
    // Finds the hold id, then searches back for the start of its PARAM element and forward for its
    // closing "/>". If the id is missing, npos is passed on to both ends, so the single check
    // below catches every case.
    const auto id = view.find("id=\"hold\"");
    const auto start = id == std::string_view::npos ? id : view.rfind("<PARAM", id);
    const auto end = id == std::string_view::npos ? id : view.find("/>", id);
    if (start == std::string_view::npos || end == std::string_view::npos)
    {
        ADD_FAILURE() << "no hold in the component state";
        return {};
    }
    // The extra 2 covers the "/>" itself. Spaces between elements mean nothing to an XML parser,
    // and because no byte moves, any length stored in the state still fits.
    std::fill(bytes + start, bytes + end + 2, ' ');
    // The old text has to go first, or the new base64 would be appended to it and the element
    // would hold both.
    component->deleteAllTextElements();
    component->addTextElement(state.toBase64Encoding());
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary(*outer, old);
    return old;
}

// A project saved before Hold existed opens with Hold off, even in an instance whose Hold
// was on, and with every other value as saved.
TEST(Host, AStateFromBeforeHoldOpensWithHoldOff)
{
    auto source = load();
    ASSERT_NE(source, nullptr);
    source->setCurrentProgram(4);
    findParameter(*source, "Growl")->setValueNotifyingHost(0.8f);
    // Hold is on in the saved state, so if the blanking had missed it, the target would open with
    // On and the test would fail.
    findParameter(*source, "Hold")->setValueNotifyingHost(1.0f);
    juce::MemoryBlock saved;
    source->getStateInformation(saved);
    const auto old = withoutHold(saved);
    ASSERT_GT(old.getSize(), 0u);

    auto target = load();
    ASSERT_NE(target, nullptr);
    findParameter(*target, "Hold")->setValueNotifyingHost(1.0f);
    target->setStateInformation(old.getData(), static_cast<int>(old.getSize()));
    EXPECT_EQ(findParameter(*target, "Hold")->getCurrentValueAsText(), "Off");
    // Stops at index 10: Hold, at 11, is meant to differ, being on in the source and off in the
    // target.
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR(target->getParameters()[i]->getValue(), source->getParameters()[i]->getValue(),
                    1e-6f)
            << source->getParameters()[i]->getName(100);
}
// A second of a plucked 196 Hz note through an instance, in 256-sample blocks.
std::vector<float> renderNote(juce::AudioPluginInstance& instance)
{
    // Prepares and releases the instance itself, so callers hand over one that is not in use. The
    // loop runs in whole blocks: 48000 / 256 is 187.5, so 188 blocks give 48128 samples, slightly
    // over a second.
    instance.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(1, 256);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int done = 0; done < 48000; done += 256)
    {
        for (int i = 0; i < 256; ++i)
        {
            // Time comes from the absolute sample index and not from a running sum, so each call
            // builds the same input, which the exact comparisons between renders depend on.
            const double t = (done + i) / 48000.0;
            buffer.setSample(
                0, i,
                static_cast<float>(0.3 * std::exp(-t) *
                                   std::sin(2.0 * juce::MathConstants<double>::pi * 196.0 * t)));
        }
        instance.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 256);
    }
    instance.releaseResources();
    return out;
}

// Without a display this returns quietly, so the tests that call it still do their audio checks.
// The editor is destroyed on return, before the caller can drop the instance, as JUCE requires.
// The dispatch loop gives the window 100 ms to handle its messages.
void showEditorBriefly(juce::AudioPluginInstance& instance)
{
    if (std::getenv("DISPLAY") == nullptr)
        return;
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditor());
    ASSERT_NE(editor, nullptr);
    editor->addToDesktop(0);
    editor->setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
}

// The host's own editor path: the framework wraps the plug-in's view in an editor of
// its own, opened in a desktop window, while another thread keeps processing.
TEST(Host, OpensAndClosesTheEditorRepeatedlyWhileProcessing)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto instance = load(48000.0, 256);
    ASSERT_NE(instance, nullptr);
    // Done before the audio thread starts, so that its first processBlock meets a prepared
    // instance.
    instance->prepareToPlay(48000.0, 256);

    // The only results the two threads exchange: the main thread clears `running` to stop the
    // loop, and the audio thread reports through the other two, which are checked after the join.
    std::atomic<bool> running{true};
    std::atomic<bool> finite{true};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(1, 256);
            juce::MidiBuffer midi;
            double phase = 0.0;
            // Runs without pause and not at real-time pace, so that processing overlaps with as
            // much of the opening and closing as it can.
            while (running.load())
            {
                for (int i = 0; i < 256;
                     ++i, phase += 2.0 * juce::MathConstants<double>::pi * 196.0 / 48000.0)
                    buffer.setSample(0, i, 0.3f * static_cast<float>(std::sin(phase)));
                instance->processBlock(buffer, midi);
                for (int i = 0; i < 256; ++i)
                    if (!std::isfinite(buffer.getSample(0, i)))
                        finite.store(false);
                blocks.fetch_add(1);
            }
        });

    int opened = 0;
    for (int round = 0; round < 20; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditor());
        // Leaves the loop and does not assert: returning from here would destroy a thread that is
        // still joinable, which ends the process. The count checked after the join reports the
        // failure. The size checks below are non-fatal for the same reason.
        if (editor == nullptr)
            break;
        ++opened;
        editor->addToDesktop(0);
        editor->setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        EXPECT_EQ(editor->getWidth(), 900);
        EXPECT_EQ(editor->getHeight(), 406);
        // The editor goes first, then the message loop runs for 20 ms so that what its closing
        // posted is handled before the next round opens another.
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    // The flag has to be cleared before the join, which would otherwise wait forever. `instance`
    // was declared earlier and outlives the thread.
    running.store(false);
    audio.join();
    EXPECT_EQ(opened, 20);
    // Guards against an empty pass: with no block processed, `finite` would still be true.
    EXPECT_GT(blocks.load(), 0);
    EXPECT_TRUE(finite.load());
}

// Unloading the plug-in and loading it again in the same process gives a working instance
// each time, with its editor, which renders exactly what the first one did.
TEST(Host, UnloadsAndReloadsInOneProcess)
{
    std::vector<float> first;
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        auto instance = load(48000.0, 256);
        ASSERT_NE(instance, nullptr);
        showEditorBriefly(*instance);
        const auto out = renderNote(*instance);
        instance.reset();
        // The first cycle sets the reference and the next two must equal it sample for sample,
        // with no tolerance. A NaN would fail too, since it never equals itself.
        if (cycle == 0)
            first = out;
        else
            EXPECT_TRUE(out == first);
    }
}

// Two copies of the bundle on the VST3 path (the per-user folder and another one), as after
// an install beside a build: both scan as the same plug-in, load side by side in one
// process, render alike, and are left as they were.
TEST(Host, TwoCopiesOfTheBundleLoadSideBySide)
{
    // TemporaryFile only supplies an unused name here; the directories are created beneath it. Its
    // own clean-up does not remove a folder with contents, hence the recursive delete at the end.
    const juce::TemporaryFile folder;
    const auto userCopy = folder.getFile().getChildFile(".vst3").getChildFile("Ondrel.vst3");
    const auto otherCopy = folder.getFile().getChildFile("elsewhere").getChildFile("Ondrel.vst3");
    ASSERT_TRUE(userCopy.getParentDirectory().createDirectory());
    ASSERT_TRUE(otherCopy.getParentDirectory().createDirectory());
    ASSERT_TRUE(kBundle.copyDirectoryTo(userCopy));
    ASSERT_TRUE(kBundle.copyDirectoryTo(otherCopy));

    juce::VST3PluginFormat format;
    // Holds both instances until they are cleared, so the second is created, shown and rendered
    // while the first is still loaded.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    juce::StringArray identifiers;
    for (const auto& copy : {userCopy, otherCopy})
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, copy.getFullPathName());
        ASSERT_EQ(found.size(), 1) << copy.getFullPathName();
        // Joins what identifies the plug-in to a host and leaves out the file path, which differs
        // between the copies by design.
        identifiers.add(found[0]->name + " " + found[0]->manufacturerName + " " +
                        juce::String::toHexString(found[0]->uniqueId));
        juce::String error;
        instances.push_back(format.createInstanceFromDescription(*found[0], 48000.0, 256, error));
        ASSERT_NE(instances.back(), nullptr) << error;
    }
    EXPECT_EQ(identifiers[0], identifiers[1]);
    for (auto& instance : instances)
        showEditorBriefly(*instance);
    const auto a = renderNote(*instances[0]);
    const auto b = renderNote(*instances[1]);
    EXPECT_TRUE(a == b);
    // Both instances are gone before the files are compared, so changes made while unloading would
    // be seen as well.
    instances.clear();

    for (const auto& copy : {userCopy, otherCopy})
    {
        juce::Array<juce::File> files;
        // Lists the original's files through all subfolders and looks up each one at the same
        // relative path in the copy, so a file whose content changed is named in the failure.
        kBundle.findChildFiles(files, juce::File::findFiles, true);
        for (const auto& original : files)
        {
            const auto copied = copy.getChildFile(original.getRelativePathFrom(kBundle));
            EXPECT_TRUE(copied.hasIdenticalContentTo(original)) << copied.getFullPathName();
        }
    }
    folder.getFile().deleteRecursively();
}
} // namespace
