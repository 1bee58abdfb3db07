// What Ondrel costs beside the plug-ins around it on a guitar track: the built Ondrel.lv2,
// guitarix's GxAmplifier-X (the amp simulator that follows it) and Calf's Reverb, each run
// by the project's small lilv host on the same held guitar note at 48 kHz in blocks of 128,
// mono in, every control at its default. The plug-ins take turns within each round, each
// on a fresh instance warmed up for a few seconds; a plug-in's figure is its fastest round.
//
// Usage: ondrel-peer-bench [seconds-per-round] [rounds]
// (the peers come from Debian: tools/install-deps.sh --bench)

#include "support/GuitarTake.h"
#include "support/LilvHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using feedback::test::HostedPlugin;
using feedback::test::LilvHost;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 128;
constexpr double kWarmUpSeconds = 6.0;
// The steel-string G3 of the fixture score, as the processor bench plays it.
constexpr size_t kHeldNoteIndex = 8;

struct Plugin
{
    const char* name;
    const char* uri;
};

const Plugin kPlugins[] = {
    {"Ondrel", "https://ondrel.osmara.audio/plugins/ondrel"},
    {"GxAmplifier-X", "http://guitarix.sourceforge.net/plugins/gx_amp#GUITARIX"},
    {"Calf Reverb", "http://calf.sourceforge.net/plugins/Reverb"},
};
constexpr size_t kCount = sizeof kPlugins / sizeof kPlugins[0];

// Seconds spent in run() over `seconds` of the note looped, after the warm-up; negative
// when the plug-in cannot be loaded.
double timeRound(const LilvHost& host, const Plugin& plugin, const std::vector<float>& note,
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
            x = note[position];
            position = (position + 1) % note.size();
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

    const auto take = feedback::test::loadGuitarTake(48000);
    if (take.empty() || take.score.size() <= kHeldNoteIndex)
    {
        std::fprintf(stderr, "cannot read the guitar fixtures\n");
        return 1;
    }
    const auto& held = take.score[kHeldNoteIndex];
    const std::vector<float> note = take.around(held, 0.0, held.releaseSeconds - held.onsetSeconds);

    // Debian's LV2 folder and the build's only: an installed copy of Ondrel in the user's
    // folder is not the one measured.
    const std::string buildFolder = std::filesystem::path(ONDREL_LV2_BUNDLE).parent_path().string();
    const LilvHost host("/usr/lib/lv2:" + buildFolder);
    double best[kCount];
    std::fill(best, best + kCount, 1e30);
    for (int round = 0; round < rounds; ++round)
        for (size_t p = 0; p < kCount; ++p)
        {
            const double share = timeRound(host, kPlugins[p], note, seconds);
            best[p] = share < 0.0 ? -1.0 : std::min(best[p], share);
        }

    std::printf("LV2 plug-ins through lilv, held guitar note (G3), 48 kHz, blocks of 128, mono "
                "in, default controls; %.0f s per round, fastest of %d alternating rounds\n\n",
                seconds, rounds);
    std::printf("%-16s %12s %10s %16s\n", "plug-in", "x realtime", "core %", "Ondrel / this");
    for (size_t p = 0; p < kCount; ++p)
    {
        if (best[p] < 0.0)
        {
            std::printf("%-16s not installed (%s; tools/install-deps.sh --bench)\n",
                        kPlugins[p].name, kPlugins[p].uri);
            continue;
        }
        char ratio[32] = "";
        if (best[0] > 0.0)
            std::snprintf(ratio, sizeof ratio, "%.2fx", best[0] / best[p]);
        std::printf("%-16s %12.1f %9.3f%% %16s\n", kPlugins[p].name, 1.0 / best[p], 100.0 * best[p],
                    ratio);
    }
    return best[0] < 0.0 ? 1 : 0;
}
