#pragma once

// A small LV2 host on the system's lilv, the library most LV2 hosts are built on, with the
// host features Ondrel's bundle requires (lilv's own command-line tools offer neither the
// options feature nor event ports) and a worker for plug-ins that schedule work. It runs one
// plug-in mono in: every audio input reads the same samples, the first audio output is the
// result and control ports sit at their defaults. The plug-in's parameters (patch properties)
// are set by patch:Set messages in the first event input's sequence, and the host keeps what
// the plug-in announces in patch:Set messages on its event outputs; it saves and restores the
// plug-in's state and loads its presets through lilv, as LV2 hosts do.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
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
        std::unique_ptr<HostedPlugin> made(new HostedPlugin(host, plugin, rate, maxBlock));
        if (made->instance == nullptr)
            return nullptr;
        return made;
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

    // A parameter as the host knows it: its range and scale points from the plug-in's
    // description, and the value the host last sent or the plug-in last announced.
    struct Parameter
    {
        std::string uri;
        float minimum = 0.0f;
        float maximum = 1.0f;
        std::vector<float> scalePoints; // a stepped parameter's values, in ascending order
        float value = 0.0f;
        LV2_URID urid = 0;
    };

    std::vector<Parameter>& getParameters() { return parameters; }

    // Sends the parameter's new value with the next run.
    void set(size_t parameter, float value)
    {
        parameters[parameter].value = value;
        pending.emplace_back(parameters[parameter].urid, value);
    }

    struct StateFree
    {
        void operator()(LilvState* state) const { lilv_state_free(state); }
    };
    using State = std::unique_ptr<LilvState, StateFree>;

    // The plug-in's state as a host saves it with a project.
    State save()
    {
        return State(lilv_state_new_from_instance(described, instance, &map, nullptr, nullptr,
                                                  nullptr, nullptr, &HostedPlugin::noPortValue,
                                                  nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                  features.data()));
    }

    void restore(const LilvState& state)
    {
        lilv_state_restore(&state, instance, nullptr, nullptr, 0, features.data());
    }

    // The plug-in's presets, by label, as the host's preset menu lists them.
    std::vector<std::pair<std::string, State>> loadPresets()
    {
        std::vector<std::pair<std::string, State>> presets;
        LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
        LilvNodes* related = lilv_plugin_get_related(described, presetClass);
        LILV_FOREACH(nodes, i, related)
        {
            const LilvNode* preset = lilv_nodes_get(related, i);
            lilv_world_load_resource(world, preset);
            State state(lilv_state_new_from_world(world, &map, preset));
            if (state != nullptr)
            {
                const char* label = lilv_state_get_label(state.get());
                presets.emplace_back(label != nullptr ? label : "", std::move(state));
            }
        }
        lilv_nodes_free(related);
        lilv_node_free(presetClass);
        return presets;
    }

    // Runs n (at most maxBlock) samples; the output stays valid until the next call.
    const float* run(const float* input, uint32_t n)
    {
        for (const uint32_t p : eventInputs)
        {
            auto& seq = sequences[p].head;
            seq.atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq.atom.type = sequenceType;
            seq.body.unit = 0;
            seq.body.pad = 0;
        }
        if (!eventInputs.empty())
            writePending(sequences[eventInputs.front()]);
        for (const uint32_t p : eventOutputs)
        {
            auto& seq = sequences[p].head;
            seq.atom.size = sizeof(Sequence) - sizeof(LV2_Atom);
            seq.atom.type = chunkType;
            seq.body.unit = 0;
            seq.body.pad = 0;
        }
        std::copy(input, input + n, in.begin());
        lilv_instance_run(instance, n);
        for (const uint32_t p : eventOutputs)
            readAnnouncements(sequences[p]);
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

    static const void* noPortValue(const char*, void*, uint32_t* size, uint32_t* type)
    {
        *size = 0;
        *type = 0;
        return nullptr;
    }

    // The pending values as patch:Set messages at the block's start.
    void writePending(Sequence& sequence)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &map);
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(&sequence), sizeof sequence);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&forge, &frame, 0);
        for (const auto& [property, value] : pending)
        {
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, patchSet);
            lv2_atom_forge_key(&forge, patchProperty);
            lv2_atom_forge_urid(&forge, property);
            lv2_atom_forge_key(&forge, patchValue);
            lv2_atom_forge_float(&forge, value);
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &frame);
        pending.clear();
    }

    // Takes up the values the plug-in announced in patch:Set messages.
    void readAnnouncements(const Sequence& sequence)
    {
        if (sequence.head.atom.type != sequenceType)
            return;
        LV2_ATOM_SEQUENCE_FOREACH(&sequence.head, event)
        {
            if (event->body.type != objectType)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != patchSet)
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, patchProperty, &property, patchValue, &value, 0);
            if (property == nullptr || value == nullptr || property->type != uridType ||
                value->type != floatType)
                continue;
            const LV2_URID urid = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
            for (auto& parameter : parameters)
                if (parameter.urid == urid)
                    parameter.value = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
        }
    }

    // The plug-in's writable patch properties with their ranges, defaults and scale points.
    void findParameters()
    {
        const auto uri = [this](const char* text) { return lilv_new_uri(world, text); };
        LilvNode* writable = uri(LV2_PATCH__writable);
        LilvNode* minimum = uri(LV2_CORE__minimum);
        LilvNode* maximum = uri(LV2_CORE__maximum);
        LilvNode* defaultValue = uri(LV2_CORE__default);
        LilvNode* scalePoint = uri(LV2_CORE__scalePoint);
        LilvNode* rdfValue = uri(LILV_NS_RDF "value");
        const auto number =
            [this](const LilvNode* subject, const LilvNode* predicate, float fallback)
        {
            LilvNode* found = lilv_world_get(world, subject, predicate, nullptr);
            const float value = found != nullptr ? lilv_node_as_float(found) : fallback;
            lilv_node_free(found);
            return value;
        };
        LilvNodes* properties = lilv_plugin_get_value(described, writable);
        LILV_FOREACH(nodes, i, properties)
        {
            const LilvNode* property = lilv_nodes_get(properties, i);
            Parameter parameter;
            parameter.uri = lilv_node_as_uri(property);
            parameter.urid = UridMap::map(&urids, parameter.uri.c_str());
            parameter.minimum = number(property, minimum, 0.0f);
            parameter.maximum = number(property, maximum, 1.0f);
            parameter.value = number(property, defaultValue, parameter.minimum);
            LilvNodes* points = lilv_world_find_nodes(world, property, scalePoint, nullptr);
            LILV_FOREACH(nodes, j, points)
            parameter.scalePoints.push_back(number(lilv_nodes_get(points, j), rdfValue, 0.0f));
            lilv_nodes_free(points);
            std::sort(parameter.scalePoints.begin(), parameter.scalePoints.end());
            parameters.push_back(std::move(parameter));
        }
        lilv_nodes_free(properties);
        // In the order of their URIs: lilv lists them in an order of its own in each instance.
        std::sort(parameters.begin(), parameters.end(),
                  [](const Parameter& a, const Parameter& b) { return a.uri < b.uri; });
        for (LilvNode* node : {writable, minimum, maximum, defaultValue, scalePoint, rdfValue})
            lilv_node_free(node);
    }

    HostedPlugin(const LilvHost& host, const LilvPlugin* plugin, double rate, uint32_t maxBlock)
        : described(plugin)
        , world(host.getWorld())
        , maxBlockLength(static_cast<int32_t>(maxBlock))
        , sampleRate(static_cast<float>(rate))
        , in(maxBlock)
    {
        map = {&urids, &UridMap::map};
        const LV2_URID intType = UridMap::map(&urids, LV2_ATOM__Int);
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
        features = {&mapFeature, &optionsFeature, &boundedFeature, &scheduleFeature, nullptr};
        sequenceType = UridMap::map(&urids, LV2_ATOM__Sequence);
        chunkType = UridMap::map(&urids, LV2_ATOM__Chunk);
        objectType = UridMap::map(&urids, LV2_ATOM__Object);
        uridType = UridMap::map(&urids, LV2_ATOM__URID);
        floatType = UridMap::map(&urids, LV2_ATOM__Float);
        patchSet = UridMap::map(&urids, LV2_PATCH__Set);
        patchProperty = UridMap::map(&urids, LV2_PATCH__property);
        patchValue = UridMap::map(&urids, LV2_PATCH__value);
        findParameters();

        instance = lilv_plugin_instantiate(plugin, rate, features.data());
        if (instance == nullptr)
            return;
        worker = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_WORKER__interface));

        LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
        LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
        LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
        LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        controls.assign(ports, 0.0f);
        sequences.resize(ports);
        uint32_t audioOutputs = 0;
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

    const LilvPlugin* described;
    LilvWorld* world;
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
    std::vector<const LV2_Feature*> features;
    const LV2_Worker_Interface* worker = nullptr;
    std::vector<std::vector<uint8_t>> scheduled;
    std::vector<std::vector<uint8_t>> responses;
    LV2_URID sequenceType = 0;
    LV2_URID chunkType = 0;
    LV2_URID objectType = 0;
    LV2_URID uridType = 0;
    LV2_URID floatType = 0;
    LV2_URID patchSet = 0;
    LV2_URID patchProperty = 0;
    LV2_URID patchValue = 0;
    std::vector<Parameter> parameters;
    std::vector<std::pair<LV2_URID, float>> pending;
    LilvInstance* instance = nullptr;
    std::vector<float> in;
    std::vector<std::vector<float>> outputs;
    std::vector<float> controls;
    std::vector<Sequence> sequences;
    std::vector<uint32_t> eventInputs;
    std::vector<uint32_t> eventOutputs;
};
} // namespace feedback::test
