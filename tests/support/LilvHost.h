/*
 * Looks up an LV2 plug-in by URI in a lilv world and runs it inside the test process. One class
 * owns the world; the other instantiates a plug-in from it with a URID map, options and a worker
 * schedule, connects its ports to buffers of its own and activates it. After that, run() processes
 * a block and doScheduledWork() handles the jobs queued meanwhile. The plug-in reaches buffers and
 * options by pointer, so they must keep their addresses while the instance lives.
 */
#pragma once

// A small LV2 host on the system's lilv, the library most LV2 hosts are built on, with the
// host features Ondrel's bundle requires (lilv's own command-line tools offer neither the
// options feature nor event ports) and a worker for plug-ins that schedule work. It runs one
// plug-in mono in: every audio input reads the same samples, the first audio output is the
// result, control ports sit at their defaults and event ports get an empty sequence each
// block.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace feedback::test
{
// Owns the lilv world. Plug-ins from find() belong to that world, so it has to outlive them and
// every HostedPlugin created from it.
class LilvHost
{
public:
    // Every bundle on the LV2 path, as a host finds them (LV2_PATH, else lilv's default
    // folders).
    LilvHost()
        : world(lilv_world_new())
    {
        lilv_world_load_all(world);
    }
    // The bundles under the folders of lv2Path (colon-separated) only.
    explicit LilvHost(const std::string& lv2Path)
        : world(lilv_world_new())
    {
        // lilv_world_load_all reads the path when it is called, so the option has to be set first.
        LilvNode* path = lilv_new_string(world, lv2Path.c_str());
        lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(world);
    }
    ~LilvHost() { lilv_world_free(world); }
    LilvHost(const LilvHost&) = delete;
    LilvHost& operator=(const LilvHost&) = delete;

    const LilvPlugin* find(const std::string& uri) const
    {
        // The result is null when no loaded bundle has the URI. It belongs to the world, so
        // callers must not free it; the node serves only the lookup.
        LilvNode* node = lilv_new_uri(world, uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        return plugin;
    }

    // The folder of the bundle the plug-in was found in.
    static std::string bundleOf(const LilvPlugin* plugin)
    {
        // lilv_file_uri_parse allocates the string, hence lilv_free, and gives null for a URI that
        // is not a file's, which becomes an empty folder.
        char* path =
            lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
        std::string folder = path != nullptr ? path : "";
        lilv_free(path);
        return folder;
    }

    LilvWorld* getWorld() const { return world; }

private:
    LilvWorld* world;
};

// One activated instance of a plug-in, fed mono blocks of up to maxBlock samples.
class HostedPlugin
{
public:
    // nullptr when the plug-in is missing or refuses to instantiate.
    static std::unique_ptr<HostedPlugin> create(const LilvHost& host, const std::string& uri,
                                                double rate, uint32_t maxBlock)
    {
        const LilvPlugin* plugin = host.find(uri);
        if (plugin == nullptr)
            return nullptr;
        // The constructor is private, so std::make_unique could not call it. It reports a failed
        // instantiation by leaving instance null.
        std::unique_ptr<HostedPlugin> made(new HostedPlugin(host, plugin, rate, maxBlock));
        return made->instance != nullptr ? std::move(made) : nullptr;
    }

    ~HostedPlugin()
    {
        // A failed instantiation leaves nothing to deactivate. This body runs before the members
        // are destroyed, so buffers and features still exist while the plug-in shuts down.
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }
    // A copy would share the instance, whose ports, options and worker schedule hold addresses
    // inside the first object.
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // The work the plug-in scheduled during run(), done as a host's worker thread does it,
    // away from the audio thread; its responses reach the plug-in before the next run().
    void doScheduledWork()
    {
        if (worker == nullptr || worker->work == nullptr)
            return;
        LV2_Handle handle = lilv_instance_get_handle(instance);
        std::vector<std::vector<uint8_t>> jobs;
        // Taking the queue out of the member keeps this loop's iterators valid if work() schedules
        // more; such a job waits for the next call.
        jobs.swap(scheduled);
        for (const auto& job : jobs)
            worker->work(handle, &HostedPlugin::respond, this, static_cast<uint32_t>(job.size()),
                         job.data());
        // Answers queued by respond() are handed over after the last job, in the order they were
        // given. end_run follows them, even when no job was waiting.
        std::vector<std::vector<uint8_t>> answers;
        answers.swap(responses);
        for (const auto& answer : answers)
            if (worker->work_response != nullptr)
                worker->work_response(handle, static_cast<uint32_t>(answer.size()), answer.data());
        if (worker->end_run != nullptr)
            worker->end_run(handle);
    }

    // Runs n (at most maxBlock) samples; the output stays valid until the next call.
    const float* run(const float* input, uint32_t n)
    {
        for (const uint32_t p : eventInputs)
        {
            auto& seq = sequences[p].head;
            // An empty sequence does not have size 0: atom.size counts what follows the atom
            // header, here the 8 bytes of unit and pad with no event after them.
            seq.atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq.atom.type = sequenceType;
            seq.body.unit = 0;
            seq.body.pad = 0;
        }
        for (const uint32_t p : eventOutputs)
        {
            auto& seq = sequences[p].head;
            // An event output starts as a Chunk whose size tells the plug-in how much room it has:
            // 16 + 16384 bytes in all, less 8 for the atom header, is 16392. The plug-in
            // overwrites this header with its own sequence, so it is restored before each run.
            seq.atom.size = sizeof(Sequence) - sizeof(LV2_Atom);
            seq.atom.type = chunkType;
            seq.body.unit = 0;
            seq.body.pad = 0;
        }
        // The audio inputs are connected to in, which holds maxBlock samples; a larger n would
        // write past its end.
        std::copy(input, input + n, in.begin());
        lilv_instance_run(instance, n);
        return outputs.empty() ? in.data() : outputs.front().data();
    }

private:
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
            // Entries are never removed, so size + 1 is still unused, and 0 stays free as LV2's
            // invalid URID. The constructor maps LV2_ATOM__Int first, so it gets 1, and mapping it
            // again returns 1.
            const auto id = static_cast<LV2_URID>(self.ids.size() + 1);
            self.ids.emplace(uri, id);
            return id;
        }
    };
    // The handle is the HostedPlugin. The bytes are copied because data need only last for this
    // call, while doScheduledWork() reads them later.
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                      const void* data)
    {
        auto& self = *static_cast<HostedPlugin*>(handle);
        const auto* bytes = static_cast<const uint8_t*>(data);
        self.scheduled.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                     const void* data)
    {
        auto& self = *static_cast<HostedPlugin*>(handle);
        const auto* bytes = static_cast<const uint8_t*>(data);
        self.responses.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    // Atoms must lie on 8-byte boundaries. The array follows head directly, giving each event port
    // room for 16384 bytes of events per block.
    struct alignas(8) Sequence
    {
        LV2_Atom_Sequence head;
        uint8_t body[16384];
    };

    // Features are filled in before instantiation, ports are connected after it, and activation
    // comes last. If instantiation fails, construction ends early with no port set up.
    HostedPlugin(const LilvHost& host, const LilvPlugin* plugin, double rate, uint32_t maxBlock)
        : maxBlockLength(static_cast<int32_t>(maxBlock))
        , sampleRate(static_cast<float>(rate))
        , in(maxBlock)
    {
        map = {&urids, &UridMap::map};
        const LV2_URID intType = UridMap::map(&urids, LV2_ATOM__Int);
        // Values are given by address, so they are members that outlive this constructor. The
        // entry with key 0 and a null value ends the list.
        options = {{LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__maxBlockLength),
                    sizeof(int32_t), intType, &maxBlockLength},
                   {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__minBlockLength),
                    sizeof(int32_t), intType, &minBlockLength},
                   {LV2_OPTIONS_INSTANCE, 0,
                    UridMap::map(&urids, "http://lv2plug.in/ns/ext/parameters#sampleRate"),
                    sizeof(float), UridMap::map(&urids, LV2_ATOM__Float), &sampleRate},
                   {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        mapFeature = {LV2_URID__map, &map};
        optionsFeature = {LV2_OPTIONS__options, options.data()};
        boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        scheduleFeature = {LV2_WORKER__schedule, &workerSchedule};
        const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature,
                                         &scheduleFeature, nullptr};
        sequenceType = UridMap::map(&urids, LV2_ATOM__Sequence);
        chunkType = UridMap::map(&urids, LV2_ATOM__Chunk);

        instance = lilv_plugin_instantiate(plugin, rate, features);
        if (instance == nullptr)
            return;
        worker = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_WORKER__interface));

        LilvWorld* world = host.getWorld();
        LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
        LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
        LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
        LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        // Both vectors are indexed by port number and get their full size now: connected ports
        // keep the addresses of elements, which a later resize could move.
        controls.assign(ports, 0.0f);
        sequences.resize(ports);
        uint32_t audioOutputs = 0;
        // Counting first gives outputs its final size before connecting. With ports audio in,
        // audio out, audio out, control, it gets two buffers: port 1 uses outputs[0], port 2
        // outputs[1] and port 3 controls[3].
        for (uint32_t p = 0; p < ports; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            audioOutputs += lilv_port_is_a(plugin, port, audioClass) &&
                                    !lilv_port_is_a(plugin, port, inputClass)
                                ? 1u
                                : 0u;
        }
        outputs.assign(audioOutputs, std::vector<float>(maxBlock));
        uint32_t nextOutput = 0;
        for (uint32_t p = 0; p < ports; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const bool isInput = lilv_port_is_a(plugin, port, inputClass);
            if (lilv_port_is_a(plugin, port, audioClass))
                lilv_instance_connect_port(instance, p,
                                           isInput ? in.data() : outputs[nextOutput++].data());
            else if (lilv_port_is_a(plugin, port, controlClass))
            {
                // A port with no default leaves def null and starts at 0; lilv_node_free accepts
                // null.
                LilvNode* def = nullptr;
                lilv_port_get_range(plugin, port, &def, nullptr, nullptr);
                controls[p] = def != nullptr ? lilv_node_as_float(def) : 0.0f;
                lilv_node_free(def);
                lilv_instance_connect_port(instance, p, &controls[p]);
            }
            else if (lilv_port_is_a(plugin, port, atomClass))
            {
                lilv_instance_connect_port(instance, p, &sequences[p]);
                (isInput ? eventInputs : eventOutputs).push_back(p);
            }
        }
        for (LilvNode* node : {audioClass, inputClass, controlClass, atomClass})
            lilv_node_free(node);
        lilv_instance_activate(instance);
    }

    UridMap urids;
    LV2_URID_Map map{};
    int32_t maxBlockLength;
    int32_t minBlockLength = 1;
    float sampleRate;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{};
    LV2_Feature optionsFeature{};
    LV2_Feature boundedFeature{};
    LV2_Worker_Schedule workerSchedule{this, &HostedPlugin::schedule};
    LV2_Feature scheduleFeature{};
    const LV2_Worker_Interface* worker = nullptr;
    std::vector<std::vector<uint8_t>> scheduled;
    std::vector<std::vector<uint8_t>> responses;
    LV2_URID sequenceType = 0;
    LV2_URID chunkType = 0;
    LilvInstance* instance = nullptr;
    std::vector<float> in;
    std::vector<std::vector<float>> outputs;
    std::vector<float> controls;
    std::vector<Sequence> sequences;
    std::vector<uint32_t> eventInputs;
    std::vector<uint32_t> eventOutputs;
};
} // namespace feedback::test
