#pragma once

#include "settings/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace feedback::plugin
{
// The player's own presets: one file per preset in a per-user folder that the VST3, the
// LV2 and the app share. Each operation reads or writes the folder as it is at that moment,
// so what another instance saved shows at once. Problems come back as a phrase for the
// player ("the disk is full"), never half done: a save writes a hidden temporary file and
// renames it into place, so a crash or a full disk leaves the old file or none, never half
// of one. Message thread.
class PresetLibrary
{
public:
    explicit PresetLibrary(juce::File folder = defaultFolder());

    // $XDG_DATA_HOME/OSMARA/Ondrel/Presets, by default ~/.local/share/OSMARA/Ondrel/Presets.
    static juce::File defaultFolder();
    const juce::File& getFolder() const noexcept { return folder; }

    struct Listing
    {
        juce::StringArray names; // sorted as a person would, ignoring case
        juce::String problem;    // why the folder could not be read, else empty
    };
    // A folder not made yet holds no presets; that is no problem.
    Listing list() const;

    struct Reading
    {
        std::optional<settings::ParameterValues> values; // empty when the file is refused
        juce::String problem;                            // why it was refused, else empty
        juce::StringArray clamped;                       // IDs of values brought into their ranges
    };
    Reading load(const juce::String& name) const;
    // Any preset file, wherever it is.
    static Reading read(const juce::File& file);

    juce::File fileFor(const juce::String& name) const;
    bool contains(const juce::String& name) const;

    enum class Replace
    {
        no, // refuses a name already taken, even by another instance a moment ago
        yes,
    };
    // The problem, or empty once the preset is in place whole.
    juce::String save(const juce::String& name, const settings::ParameterValues& values,
                      Replace replace) const;
    juce::String remove(const juce::String& name) const;

private:
    juce::String folderProblem() const;

    juce::File folder;
};
} // namespace feedback::plugin
