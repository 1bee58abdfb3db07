#pragma once

// The golden renders: the whole guitar fixture through the plug-in, mono in and mono out, at
// each fixture rate, in two block patterns and two settings. Their output digests are
// committed in tests/fixtures/golden-digests.txt, so any change to the sound shows up as a
// changed digest, whichever way the plug-in is reached (in process, as VST3, as LV2).
//
// A change meant to alter the sound regenerates the file with the variable set,
//   ONDREL_UPDATE_GOLDEN=1 ctest --preset release -R GoldenOutput
// and its commit says why the sound changed.

#include "support/Digest.h"
#include "support/WavReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace feedback::test::golden
{
enum class Setting
{
    Default,   // every parameter at its default
    OctaveWet, // harmonic mode Octave, mix 1 (the wet signal alone)
};

struct Case
{
    int rate;
    int block;
    Setting setting;
};

inline std::string nameOf(const Case& c)
{
    return std::to_string(c.rate) + "Hz_Block" + std::to_string(c.block) +
           (c.setting == Setting::Default ? "_Default" : "_OctaveWet");
}

inline std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const int rate : {44100, 48000, 96000})
        for (const int block : {64, 512})
            for (const Setting setting : {Setting::Default, Setting::OctaveWet})
                cases.push_back({rate, block, setting});
    return cases;
}

// The name of the line that holds the digest of the fixture itself at a rate: when it
// differs, the input changed (another fluidsynth or sound bank), not the plug-in.
inline std::string fixtureName(int rate)
{
    return "fixture_" + std::to_string(rate) + "Hz";
}

inline std::string digestsPath()
{
    return ONDREL_GOLDEN_DIGESTS;
}

// name -> digest, from lines "name 0123456789abcdef"; '#' starts a comment line.
inline std::map<std::string, std::uint64_t> readDigests()
{
    std::map<std::string, std::uint64_t> digests;
    std::ifstream in(digestsPath());
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        std::string hex;
        if (fields >> name >> hex)
            digests[name] = std::strtoull(hex.c_str(), nullptr, 16);
    }
    return digests;
}

inline std::string hexOf(std::uint64_t digest)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

inline bool updating()
{
    const char* flag = std::getenv("ONDREL_UPDATE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}

// Writes one digest into the file, keeping the others and the header. The cases run as
// separate processes, so the rewrite is serialised across them.
inline void storeDigest(const std::string& name, std::uint64_t digest)
{
    juce::InterProcessLock lock("ondrel-golden-digests");
    const juce::InterProcessLock::ScopedLockType hold(lock);
    std::vector<std::string> header;
    std::map<std::string, std::string> lines;
    {
        std::ifstream in(digestsPath());
        std::string line;
        while (std::getline(in, line))
        {
            if (line.empty() || line[0] == '#')
                header.push_back(line);
            else
                lines[line.substr(0, line.find(' '))] = line;
        }
    }
    lines[name] = name + " " + hexOf(digest);
    std::ofstream out(digestsPath(), std::ios::trunc);
    for (const auto& line : header)
        out << line << '\n';
    for (const auto& [key, line] : lines)
        out << line << '\n';
}

// The fixture recording at a rate, as the mono signal every golden render plays.
inline std::vector<float> fixture(int rate)
{
    WavData wav;
    std::string error;
    const std::string path =
        std::string(ONDREL_GUITAR_FIXTURES_DIR) + "/guitar-" + std::to_string(rate) + ".wav";
    if (!WavReader::read(path, wav, error))
        return {};
    return wav.mono();
}

// Puts the processor into the case's setting through the parameters a host sees.
inline void applySetting(juce::AudioProcessor& processor, Setting setting)
{
    if (setting == Setting::Default)
        return;
    for (auto* parameter : processor.getParameters())
    {
        const auto name = parameter->getName(100);
        if (name == "Harmonic Mode")
            parameter->setValueNotifyingHost(parameter->getValueForText("Octave"));
        else if (name == "Mix")
            parameter->setValueNotifyingHost(1.0f);
    }
}

// The digest of the output of a processor freshly loaded or constructed (its parameters
// at their defaults): laid out mono to mono, prepared for the case's rate and block, then
// fed the whole input in consecutive blocks of that size (the last one shorter).
inline std::uint64_t render(juce::AudioProcessor& processor, const Case& c,
                            const std::vector<float>& input)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::mono());
    layout.outputBuses.add(juce::AudioChannelSet::mono());
    processor.setBusesLayout(layout);
    applySetting(processor, c.setting);
    processor.setRateAndBufferSizeDetails(c.rate, c.block);
    processor.prepareToPlay(c.rate, c.block);
    juce::AudioBuffer<float> buffer(1, c.block);
    juce::MidiBuffer midi;
    Digest digest;
    for (size_t start = 0; start < input.size(); start += static_cast<size_t>(c.block))
    {
        const int n =
            static_cast<int>(std::min(input.size() - start, static_cast<size_t>(c.block)));
        buffer.setSize(1, n, false, false, true);
        buffer.copyFrom(0, 0, input.data() + start, n);
        processor.processBlock(buffer, midi);
        digest.add(buffer.getReadPointer(0), static_cast<size_t>(n));
    }
    processor.releaseResources();
    return digest.value();
}
} // namespace feedback::test::golden
