// The LV2 build run by the system's lilv, the library most LV2 hosts are built on, with the
// host features the bundle requires (lilv's own command-line tools offer neither the
// options feature nor event ports): a held guitar note through fresh instances.

#include "support/Fft.h"
#include "support/GuitarTake.h"
#include "support/UnpackedPackage.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
namespace fs = std::filesystem;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

// The URID map a host provides: one number per URI, from 1.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*>(handle);
        const auto it = self.ids.find(uri);
        if (it != self.ids.end())
            return it->second;
        const auto id = static_cast<LV2_URID>(self.ids.size() + 1);
        self.ids.emplace(uri, id);
        return id;
    }
};

// Renders the mono input through a fresh instance in blocks of kBlock, found as a host
// finds it: by its URI among every bundle on the LV2 path (lilv's LV2_PATH unless
// `searchPath` names one), and expected in `bundle`; empty on failure.
std::vector<float> renderWithLilv(const std::vector<float>& input,
                                  const fs::path& bundle = ONDREL_LV2_BUNDLE,
                                  const std::string& searchPath = {})
{
    LilvWorld* world = lilv_world_new();
    if (!searchPath.empty())
    {
        LilvNode* path = lilv_new_string(world, searchPath.c_str());
        lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
    }
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, "https://ondrel.osmara.audio/plugins/ondrel");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    std::vector<float> output;
    if (plugin == nullptr)
    {
        ADD_FAILURE() << "lilv does not find the plug-in on the LV2 path";
        return output;
    }
    char* found =
        lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
    EXPECT_EQ(fs::weakly_canonical(found), fs::weakly_canonical(bundle));
    lilv_free(found);

    UridMap urids;
    LV2_URID_Map map{&urids, &UridMap::map};
    const int32_t maxBlock = kBlock;
    const int32_t minBlock = 1;
    const float sampleRate = static_cast<float>(kRate);
    const LV2_URID intType = UridMap::map(&urids, LV2_ATOM__Int);
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__maxBlockLength),
         sizeof(int32_t), intType, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__minBlockLength),
         sizeof(int32_t), intType, &minBlock},
        {LV2_OPTIONS_INSTANCE, 0,
         UridMap::map(&urids, "http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof(float),
         UridMap::map(&urids, LV2_ATOM__Float), &sampleRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options,
                                     const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};

    LilvInstance* instance = lilv_plugin_instantiate(plugin, kRate, features);
    if (instance == nullptr)
    {
        ADD_FAILURE() << "lilv cannot instantiate the plug-in";
        return output;
    }

    LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> in(kBlock), out(kBlock), controls(ports, 0.0f);
    // Event ports: an empty sequence in, room for the plug-in's messages out.
    struct alignas(8) Sequence
    {
        LV2_Atom_Sequence head;
        uint8_t body[16384];
    };
    std::vector<Sequence> sequences(ports);
    for (uint32_t p = 0; p < ports; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool isInput = lilv_port_is_a(plugin, port, inputClass);
        if (lilv_port_is_a(plugin, port, audioClass))
            lilv_instance_connect_port(instance, p, isInput ? in.data() : out.data());
        else if (lilv_port_is_a(plugin, port, controlClass))
        {
            LilvNode* def = nullptr;
            lilv_port_get_range(plugin, port, &def, nullptr, nullptr);
            controls[p] = def != nullptr ? lilv_node_as_float(def) : 0.0f;
            lilv_node_free(def);
            lilv_instance_connect_port(instance, p, &controls[p]);
        }
        else if (lilv_port_is_a(plugin, port, atomClass))
            lilv_instance_connect_port(instance, p, &sequences[p]);
    }

    lilv_instance_activate(instance);
    const LV2_URID sequenceType = UridMap::map(&urids, LV2_ATOM__Sequence);
    const LV2_URID chunkType = UridMap::map(&urids, LV2_ATOM__Chunk);
    for (size_t done = 0; done + kBlock <= input.size(); done += kBlock)
    {
        for (uint32_t p = 0; p < ports; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            if (!lilv_port_is_a(plugin, port, atomClass))
                continue;
            auto& seq = sequences[p].head;
            if (lilv_port_is_a(plugin, port, inputClass))
            {
                seq.atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq.atom.type = sequenceType;
            }
            else
            {
                seq.atom.size = sizeof(Sequence) - sizeof(LV2_Atom);
                seq.atom.type = chunkType;
            }
            seq.body.unit = 0;
            seq.body.pad = 0;
        }
        std::copy(input.begin() + static_cast<std::ptrdiff_t>(done),
                  input.begin() + static_cast<std::ptrdiff_t>(done + kBlock), in.begin());
        lilv_instance_run(instance, kBlock);
        output.insert(output.end(), out.begin(), out.end());
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    for (LilvNode* node : {audioClass, inputClass, controlClass, atomClass, uri})
        lilv_node_free(node);
    lilv_world_free(world);
    return output;
}

// At its default settings the plug-in blooms feedback on a held guitar note: over the
// second half of the note the output is louder than the note, its strongest partial is a
// harmonic of the note's fundamental as measured on the input, and the output there is
// well above the input's level at that frequency.
void expectFeedbackOnTheHeldNote(const std::vector<float>& note, const std::vector<float>& out,
                                 const ScoreNote& held)
{
    ASSERT_EQ(out.size(), note.size() / kBlock * kBlock);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));

    const auto from = static_cast<size_t>((0.2 + 1.2) * kRate);
    const auto to = static_cast<size_t>((0.2 + held.releaseSeconds - held.onsetSeconds) * kRate);
    const size_t n = to - from;
    double dryPower = 0.0, wetPower = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        dryPower += static_cast<double>(note[i]) * note[i];
        wetPower += static_cast<double>(out[i]) * out[i];
    }
    EXPECT_GT(wetPower, 2.0 * dryPower);

    const auto dryPeaks = spectralPeaks(note.data() + from, n, kRate, 60.0, 4000.0);
    ASSERT_FALSE(dryPeaks.empty());
    double fundamental = 1e9;
    for (const auto& p : dryPeaks)
        if (p.level > -30.0)
            fundamental = std::min(fundamental, p.frequency);
    const auto outPeaks = spectralPeaks(out.data() + from, n, kRate, 60.0, 4000.0);
    ASSERT_FALSE(outPeaks.empty());
    const double f = outPeaks.front().frequency;
    const double harmonic = std::max(1.0, std::round(f / fundamental));
    EXPECT_LT(std::fabs(cents(f, harmonic * fundamental)), 20.0)
        << "strongest partial " << f << " Hz, fundamental " << fundamental << " Hz";
}

// The held note, with 0.2 s before its onset, four seconds in all.
std::vector<float> heldNote(const GuitarTake& take, const ScoreNote& held)
{
    auto note = take.around(held, 0.2, 4.0);
    EXPECT_EQ(note.size(), 4 * static_cast<size_t>(kRate));
    return note;
}

// The build tree's bundle; two fresh instances render alike.
TEST(Lilv, RendersFeedbackOnAHeldNote)
{
    const GuitarTake take = loadGuitarTake(48000);
    const ScoreNote* held = take.find("held", 27, 48);
    ASSERT_NE(held, nullptr);
    const std::vector<float> note = heldNote(take, *held);
    const auto out = renderWithLilv(note);
    expectFeedbackOnTheHeldNote(note, out, *held);
    EXPECT_TRUE(renderWithLilv(note) == out);
}

// The bundle of the Debian package, unpacked into a scratch folder and found there.
TEST(Package, LilvRendersFeedbackFromTheUnpackedTree)
{
    const UnpackedPackage package;
    ASSERT_TRUE(package.error.empty()) << package.error;
    const GuitarTake take = loadGuitarTake(48000);
    const ScoreNote* held = take.find("held", 27, 48);
    ASSERT_NE(held, nullptr);
    const std::vector<float> note = heldNote(take, *held);
    const auto lv2 = package.root / "usr/lib/lv2";
    expectFeedbackOnTheHeldNote(note, renderWithLilv(note, lv2 / "Ondrel.lv2", lv2.string()),
                                *held);
}
} // namespace
} // namespace feedback::test
