-- Drives a headless Ardour session for the DAW test.
--   ardour7-lua ondrel-session.lua create SESSION_DIR NAME
--       a new 48 kHz session with one stereo track "Guitar", saved
--   ardour7-lua ondrel-session.lua render SESSION_DIR NAME FORMAT PRESET_ID EXPORT_DIR SETTINGS...
--       loads it, inserts Ondrel (FORMAT VST3 or LV2) on the track, and for each SETTINGS
--       ("Name=value,Name=value" for parameters by name, "preset=Name" for one of the
--       plug-in's presets) applies them and exports the session range with the export
--       preset PRESET_ID into EXPORT_DIR/take-N (N from 1)
-- Any failure prints a line starting with "FAILED" and leaves the process with status 1.

local function fail(message)
    print("FAILED: " .. message)
    os.exit(1)
end

local step, dir, name = arg[1], arg[2], arg[3]
if not (step and dir and name) then
    fail("usage: create|render SESSION_DIR NAME ...")
end

if step == "create" then
    local session = create_session(dir, name, 48000)
    if not session then fail("cannot create session " .. dir) end
    local tracks = session:new_audio_track(2, 2, nil, 1, "Guitar",
        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    if tracks:size() ~= 1 then fail("cannot add the track") end
    -- Without a GUI nothing auto-connects the track to the master bus.
    local output = tracks:front():output()
    local master = session:master_out():input()
    for c = 0, 1 do
        if output:audio(c):connect(master:audio(c):name()) ~= 0 then
            fail("cannot connect the track to the master bus")
        end
    end
    session:save_state("", false, false, false, false, false)
    close_session()
    print("CREATED " .. dir)
    quit()
    return
end

if step ~= "render" then fail("unknown step " .. step) end
local format, preset, exportDir = arg[4], arg[5], arg[6]
local types = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
if not types[format] then fail("unknown plug-in format " .. tostring(format)) end

local session = load_session(dir, name)
if not session then fail("cannot load session " .. dir) end
local route = session:route_by_name("Guitar")
if route:isnil() then fail("no track Guitar") end

local processor = ARDOUR.LuaAPI.new_plugin(session, "Ondrel", types[format], "")
if processor:isnil() then fail("Ondrel (" .. format .. ") not found") end
if route:add_processor_by_index(processor, 0, nil, true) ~= 0 then
    fail("cannot insert Ondrel")
end
local insert = processor:to_insert()
local plugin = insert:plugin(0)
print("INSERTED " .. plugin:name() .. " " .. plugin:unique_id())

-- The plug-in's input controls by the names the host shows.
local controls = {}
for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_input(i) and plugin:parameter_is_control(i) then
        controls[plugin:parameter_label(i)] = i
    end
end

local function setParameter(label, value)
    local index = controls[label]
    if index == nil then fail("no parameter named " .. label) end
    if not ARDOUR.LuaAPI.set_plugin_insert_param(insert, index, value) then
        fail("cannot set " .. label)
    end
    print(string.format("SET %s = %g", label, value))
end

for take = 7, #arg do
    for pair in string.gmatch(arg[take], "[^,]+") do
        local label, value = string.match(pair, "^(.-)=(.+)$")
        if not label then fail("bad setting " .. pair) end
        if label == "preset" then
            local record = plugin:preset_by_label(value)
            if record == nil or not plugin:load_preset(record) then
                fail("cannot load preset " .. value)
            end
            print("PRESET " .. value)
        else
            setParameter(label, tonumber(value))
        end
    end
    -- Let the parameter changes reach the audio thread before the export starts.
    ARDOUR.LuaAPI.usleep(200000)
    local export = session:simple_export()
    export:set_folder(exportDir .. "/take-" .. (take - 6))
    if not export:set_preset(preset) then fail("no export preset " .. preset) end
    if not export:run_export() then fail("export failed") end
    print("EXPORTED take-" .. (take - 6))
end

close_session()
quit()
