// What Ondrel costs beside a plug-in of known weight on a guitar track, and how its cost
// moves with what is played: the built Ondrel.lv2 and Calf's Reverb, each run by the
// project's small lilv host at 48 kHz in blocks of 128, mono in, every control at its
// default, on a table of inputs from the build's guitar renders: held notes on each open
// string's pitch from the low E to the high E, a distorted low power chord and a riff of
// low power chords, each looped from its first pick to its release. For each input the two
// plug-ins take turns within each round, each on a fresh instance warmed up for a few
// seconds; a figure is the fastest round.
//
// Usage: ondrel-peer-bench [seconds-per-round] [rounds]
// (Calf's Reverb comes from Debian: tools/install-deps.sh --bench)

#include "support/GuitarTake.h"
#include "support/LilvHost.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using feedback::test::GuitarTake;
using feedback::test::HostedPlugin;
using feedback::test::LilvHost;
using feedback::test::loadGuitarTake;

constexpr int kRate = 48000;
constexpr uint32_t kBlock = 128;
constexpr double kWarmUpSeconds = 6.0;

struct Plugin
{
    const char* name;
    const char* uri;
};

const Plugin kOndrel{"Ondrel", "https://ondrel.osmara.audio/plugins/ondrel"};
const Plugin kReverb{"Calf Reverb", "http://calf.sourceforge.net/plugins/Reverb"};

// One input of the table: the passage of a score's render from the onset of its first
// string to the release of its last.
struct Input
{
    const char* name;
    const char* score;
    const char* kind; // the score's kind of the rows it takes
    int program;      // General MIDI, 0-based
    int root;         // MIDI note of the lowest string; 0 for the whole score
};

// The studio take's held notes (2 s each) on the guitars that play them, the chord score's
// distorted E fifth (2.5 s) and the whole riff (about 8 s).
const Input kInputs[] = {
    {"E2 held, steel", "guitar", "held", 25, 40},
    {"A2 held, nylon", "guitar", "held", 24, 45},
    {"D3 held, jazz", "guitar", "held", 26, 50},
    {"G3 held, steel", "guitar", "held", 25, 55},
    {"B3 held, nylon", "guitar", "held", 24, 59},
    {"E4 held, jazz", "guitar", "held", 26, 64},
    {"E5 chord, distorted", "chords", "power5", 30, 40},
    {"riff, distorted", "riff", nullptr, 30, 0},
};
constexpr size_t kInputCount = sizeof kInputs / sizeof kInputs[0];

std::vector<float> passage(const GuitarTake& take, const Input& input)
{
    const auto& score = take.score;
    auto from = score.begin();
    auto to = score.end();
    if (input.root > 0)
    {
        const auto* root = take.find(input.kind, input.program, input.root);
        if (root == nullptr)
            return {};
        from = score.begin() + (root - score.data());
        // A chord's other strings follow its root in the score, picked before it is let go.
        to = std::next(from);
        while (to != score.end() && to->onsetSeconds < from->releaseSeconds)
            ++to;
    }
    if (from == to)
        return {};
    double first = from->onsetSeconds;
    double last = 0.0;
    for (auto note = from; note != to; ++note)
    {
        first = std::min(first, note->onsetSeconds);
        last = std::max(last, note->releaseSeconds);
    }
    const auto begin = static_cast<size_t>(first * take.rate);
    const auto end = std::min(take.mono.size(), static_cast<size_t>(last * take.rate));
    return begin < end ? std::vector<float>(take.mono.begin() + static_cast<std::ptrdiff_t>(begin),
                                            take.mono.begin() + static_cast<std::ptrdiff_t>(end))
                       : std::vector<float>{};
}

// The plug-in's share of one core over `seconds` of the input looped, after the warm-up;
// negative when the plug-in cannot be loaded.
double timeRound(const LilvHost& host, const Plugin& plugin, const std::vector<float>& input,
                 double seconds)
{
    const auto instance = HostedPlugin::create(host, plugin.uri, kRate, kBlock);
    if (instance == nullptr)
        return -1.0;
    std::vector<float> block(kBlock);
    size_t position = 0;
    const auto next = [&]
    {
        for (float& x : block)
        {
            x = input[position];
            position = (position + 1) % input.size();
        }
    };
    const auto warmUpBlocks = static_cast<int>(kWarmUpSeconds * kRate / kBlock);
    for (int b = 0; b < warmUpBlocks; ++b)
    {
        next();
        instance->run(block.data(), kBlock);
        instance->doScheduledWork();
    }
    double total = 0.0;
    const auto timedBlocks = static_cast<int>(seconds * kRate / kBlock);
    for (int b = 0; b < timedBlocks; ++b)
    {
        next();
        const auto start = Clock::now();
        instance->run(block.data(), kBlock);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        // A host's worker thread does this beside the audio thread: not the plug-in's share
        // of the audio thread's core.
        instance->doScheduledWork();
    }
    return total / (timedBlocks * static_cast<double>(kBlock) / kRate);
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::array<std::vector<float>, kInputCount> passages;
    for (size_t i = 0; i < kInputCount; ++i)
    {
        const auto take = loadGuitarTake(kRate, kInputs[i].score);
        passages[i] = passage(take, kInputs[i]);
        if (passages[i].empty())
        {
            std::fprintf(stderr, "cannot read %s from the %s fixtures\n", kInputs[i].name,
                         kInputs[i].score);
            return 1;
        }
    }

    // Debian's LV2 folder and the build's only: an installed copy of Ondrel in the user's
    // folder is not the one measured.
    const std::string buildFolder = std::filesystem::path(ONDREL_LV2_BUNDLE).parent_path().string();
    const LilvHost host("/usr/lib/lv2:" + buildFolder);
    std::array<double, kInputCount> ondrel{};
    std::array<double, kInputCount> reverb{};
    ondrel.fill(1e30);
    reverb.fill(1e30);
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < kInputCount; ++i)
        {
            ondrel[i] = std::min(ondrel[i], timeRound(host, kOndrel, passages[i], seconds));
            reverb[i] = std::min(reverb[i], timeRound(host, kReverb, passages[i], seconds));
        }
    if (ondrel[0] < 0.0)
    {
        std::fprintf(stderr, "cannot load %s (%s)\n", kOndrel.name, kOndrel.uri);
        return 1;
    }

    std::printf("LV2 plug-ins through lilv, 48 kHz, blocks of 128, mono in, default controls, "
                "each input looped; %.0f s per round, fastest of %d alternating rounds\n\n",
                seconds, rounds);
    const bool withReverb = reverb[0] >= 0.0;
    if (!withReverb)
        std::printf("%s is not installed (%s; tools/install-deps.sh --bench)\n\n", kReverb.name,
                    kReverb.uri);
    const double cheapest = *std::min_element(ondrel.begin(), ondrel.end());
    const double dearest = *std::max_element(ondrel.begin(), ondrel.end());
    std::printf("%-20s %10s %12s %14s %16s\n", "input", "Ondrel %", "Calf Rev. %", "Ondrel / Calf",
                "Ondrel / cheapest");
    for (size_t i = 0; i < kInputCount; ++i)
    {
        char reverbShare[16] = "-";
        char ratio[16] = "-";
        if (withReverb)
        {
            std::snprintf(reverbShare, sizeof reverbShare, "%.3f%%", 100.0 * reverb[i]);
            std::snprintf(ratio, sizeof ratio, "%.2fx", ondrel[i] / reverb[i]);
        }
        std::printf("%-20s %9.3f%% %12s %14s %15.2fx\n", kInputs[i].name, 100.0 * ondrel[i],
                    reverbShare, ratio, ondrel[i] / cheapest);
    }
    std::printf("\nOndrel's dearest input over its cheapest: %.2fx\n", dearest / cheapest);
    return 0;
}
