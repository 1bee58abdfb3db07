#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/PresetLibrary.h"
#include "ui/KeyboardControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace feedback::ui
{
// One of the preset bar's arrows, left or right of its plate: the previous or next preset.
class PresetStepButton : public PressableControl
{
public:
    explicit PresetStepButton(bool forwards);
    ~PresetStepButton() override;

    void paint(juce::Graphics& g) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    bool forwards;
};

// The plate with the loaded preset's name, marked " *" once a parameter has moved since it
// was loaded. A click, Enter or Space opens the preset menu; the arrow keys step through
// the presets as the arrow buttons do.
class PresetPlate : public KeyboardControl, public juce::SettableTooltipClient
{
public:
    PresetPlate();
    ~PresetPlate() override;

    void setPreset(const juce::String& name, bool modified);
    // What the plate shows: "Octave Squeal *", or "No preset".
    juce::String getShownText() const;

    std::function<void()> onOpen;
    std::function<void(int direction)> onStep;

    void mouseDown(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void paint(juce::Graphics& g) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String name;
    bool modified = false;
};

// The line under the bar that says why a preset could not be loaded, saved or deleted, or
// what a load had to change; screen readers read it as it appears.
class PresetMessage : public juce::Component
{
public:
    PresetMessage();
    ~PresetMessage() override;

    void setText(const juce::String& text, bool isProblem);
    const juce::String& getText() const noexcept { return text; }
    bool isProblem() const noexcept { return problem; }

    void paint(juce::Graphics& g) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String text;
    bool problem = false;
};

// The preset bar in the panel's header: the loaded preset's name on a plate with the preset
// menu, an arrow either side for the previous and next preset, and a message line. The menu
// lists the five factory presets, which it loads as the host's programs, and the player's
// own from the presets folder, read each time the menu opens or an arrow is used.
class PresetBar
{
public:
    // Menu item IDs: factory preset i is kFirstFactoryItem + i, the player's j-th
    // kFirstUserItem + j.
    static constexpr int kFirstFactoryItem = 1;
    static constexpr int kFirstUserItem = 100;
    static constexpr int kSaveAsItem = 10001;
    static constexpr int kOverwriteItem = 10002;
    static constexpr int kDeleteItem = 10003;
    static constexpr int kOpenFolderItem = 10004;

    PresetBar(plugin::PluginProcessor& p, juce::Component& owner,
              juce::File presetsFolder = plugin::PresetLibrary::defaultFolder());
    ~PresetBar();

    // Places the bar with its plate in `area`, in the panel's coordinates.
    void setBounds(juce::Rectangle<float> area);
    // Shows the processor's preset name and mark; the editor calls it as it polls.
    void refresh();

    juce::PopupMenu buildMenu();
    void showMenu();
    // What a closed menu's result does; 0 (dismissed) changes nothing.
    void menuFinished(int result);
    // Loads the next (+1) or previous (-1) preset, round the factory presets and then the
    // player's own.
    void step(int direction);

    // Save As with a name: asks before replacing a preset of that name.
    void saveAs(const juce::String& typed);
    void overwriteCurrent();
    void deleteCurrent();
    void openFolder();

    // The question or name prompt on screen (Save As, replace, delete), or null.
    juce::AlertWindow* getDialog() const noexcept { return dialog.get(); }
    // Opens the folder for the player; tests replace it.
    std::function<void(const juce::File&)> revealFolder;

    PresetStepButton& getPreviousButton() noexcept { return previous; }
    PresetStepButton& getNextButton() noexcept { return next; }
    PresetPlate& getPlate() noexcept { return plate; }
    PresetMessage& getMessage() noexcept { return message; }
    const plugin::PresetLibrary& getLibrary() const noexcept { return library; }

private:
    struct Entry
    {
        juce::String name;
        int factoryIndex; // -1 for a player's preset
    };
    std::vector<Entry> entries(juce::String* problem);
    int currentEntry(const std::vector<Entry>& list) const;
    void load(const Entry& entry);
    void write(const juce::String& name, plugin::PresetLibrary::Replace replace);
    bool currentIsTheUsers();
    void say(const juce::String& text, bool isProblem);
    // Opens a question over the panel; `answered` gets the button's result and the text
    // field's contents.
    void ask(const juce::String& title, const juce::String& question, const juce::String& yes,
             const juce::String* initialName,
             std::function<void(int result, const juce::String& name)> answered);

    plugin::PluginProcessor& processor;
    juce::Component& panel;
    plugin::PresetLibrary library;
    PresetStepButton previous{false};
    PresetPlate plate;
    PresetStepButton next{true};
    PresetMessage message;
    std::unique_ptr<juce::AlertWindow> dialog;
    juce::StringArray menuUserNames;
    juce::String menuProblem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBar)
};
} // namespace feedback::ui
