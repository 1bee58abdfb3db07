// The preset bar as a player uses it: by pointer and keyboard, its menu of factory presets
// and the player's own, saving under any name, and every bad file it is asked to load.

#include "UiTestSupport.h"

#include "plugin/PluginProcessor.h"
#include "plugin/PresetLibrary.h"
#include "support/NamedCase.h"
#include "support/ProcessorTestSupport.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace feedback::ui
{
namespace
{
using K = juce::KeyPress;

// Depends on the environment giving the test process a data directory of its own, because SetUp
// and TearDown delete this folder with its contents.
juce::File presetsFolder()
{
    return juce::File(juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {}))
        .getChildFile("OSMARA/Ondrel/Presets");
}

// Items of a menu by their text, sections and separators left out.
struct MenuItem
{
    juce::String text;
    // The number menuFinished takes, so a test can choose an entry without a menu on screen.
    int id;
    bool enabled;
    bool ticked;
};

// Copies what the tests need out of the menu, so the result stays valid after a temporary from
// buildMenu() is gone. The iterator does not descend into submenus, and next() has to succeed
// before getItem() may be called.
std::vector<MenuItem> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (!item.isSeparator && !item.isSectionHeader)
            items.push_back({item.text, item.itemID, item.isEnabled, item.isTicked});
    }
    return items;
}

// The marks are written as UTF-8 bytes and need fromUTF8, because juce::String takes a plain
// literal for ASCII.
juce::String quoted(const juce::String& name)
{
    return juce::String::fromUTF8("\xe2\x80\x9c") + name + juce::String::fromUTF8("\xe2\x80\x9d");
}

// Returns the first exact match or nullptr. The pointer leads into the vector passed in, so it
// dies when that vector is reassigned or destroyed.
const MenuItem* findItem(const std::vector<MenuItem>& items, const juce::String& text)
{
    for (const auto& item : items)
        if (item.text == text)
            return &item;
    return nullptr;
}

// Starts each test without settings or presets and leaves none behind. Tests call open() first,
// because the other helpers reach through the editor.
class PresetBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before the processor is built, so leftovers of an interrupted run cannot reach
        // it.
        test::removeSettings();
        presetsFolder().deleteRecursively();
        processor = std::make_unique<plugin::PluginProcessor>();
    }

    void TearDown() override
    {
        // The order matters from here: menus go first, then the editor, then messages it left
        // queued are run while the processor still exists, and the processor goes last.
        juce::PopupMenu::dismissAllActiveMenus();
        // A test that never opened an editor, or failed before doing so, leaves the pointer null.
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        test::drainMessages();
        processor.reset();
        // Makes the folder and its contents writable again, since write protection would keep the
        // deletion below from working.
        presetsFolder().setReadOnly(false, true);
        presetsFolder().deleteRecursively();
        test::removeSettings();
    }

    // The editor goes on the desktop because grabKeyboardFocus() and press() need a showing
    // component with a native window.
    PluginEditor& open()
    {
        editor = std::make_unique<PluginEditor>(*processor);
        editor->addToDesktop(0);
        editor->setVisible(true);
        return *editor;
    }

    PresetBar& bar() { return editor->getPresetBar(); }

    // The plate's text, including the " *" that follows the name once a value has changed.
    juce::String shown() { return bar().getPlate().getShownText(); }

    // Answers the dialog on screen: the text typed, then the button with this result.
    void answer(int result, const juce::String& typed = {})
    {
        // An ASSERT in a helper returns from the helper only. The calling test goes on, so a
        // missing dialog may show up as further failures there.
        auto* dialog = bar().getDialog();
        ASSERT_NE(dialog, nullptr) << "a dialog was expected";
        // Without typed text the field is left alone, which also suits dialogs that only ask a
        // question and have no field.
        if (typed.isNotEmpty())
        {
            ASSERT_NE(dialog->getTextEditor("name"), nullptr);
            dialog->getTextEditor("name")->setText(typed);
        }
        // The result, 1 for confirm and 0 for cancel in these tests, reaches the bar through a
        // queued callback, so messages are drained before the caller looks at the outcome.
        dialog->exitModalState(result);
        test::drainMessages();
    }

    // Takes the route of the menu entry and its dialog. When the name is already in use, a second
    // dialog is left open and the caller has to answer it.
    void saveAs(const juce::String& name)
    {
        bar().menuFinished(PresetBar::kSaveAsItem);
        answer(1, name);
    }

    // Press and release at the same central point, which makes a click without a drag.
    void click(juce::Component& c)
    {
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        c.mouseDown(test::mouseEvent(c, centre));
        c.mouseUp(test::mouseEvent(c, centre));
    }

    // Sends the key in at the window, so it reaches whichever component has the focus. The result
    // tells whether something used it.
    bool press(const K& key) { return editor->getPeer()->handleKeyPress(key); }

    settings::ParameterValues values() const { return processor->getParameterValues(); }

    // Declared before the editor, which holds a reference to it, so that plain destruction in
    // reverse order also takes the editor first.
    std::unique_ptr<plugin::PluginProcessor> processor;
    std::unique_ptr<PluginEditor> editor;
};

// The ring is the five factory presets followed by the player's own. From no preset, Next goes to
// index 0.
TEST_F(PresetBarTest, TheArrowsStepRoundTheFactoryPresetsAndThePlayersOwn)
{
    open();
    EXPECT_EQ(shown(), "No preset");
    click(bar().getNextButton());
    EXPECT_EQ(shown(), "Natural Sustain");
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    click(bar().getNextButton());
    EXPECT_EQ(shown(), "Classic Rock Feedback");
    EXPECT_EQ(processor->apvts.getParameter("mix")->getCurrentValueAsText(), "0.40");
    // Two steps back from index 1 pass 0 and wrap to the last entry, index 4 as long as the player
    // has none.
    click(bar().getPreviousButton());
    click(bar().getPreviousButton());
    // Round past the first to the last: no preset of the player's yet.
    EXPECT_EQ(shown(), "Ambient Drone");

    // Saving also makes Zed the current preset. As the sixth entry it is now the end of the ring,
    // so Next wraps to the first and Previous comes back to it.
    saveAs("Zed");
    click(bar().getNextButton());
    EXPECT_EQ(shown(), "Natural Sustain");
    click(bar().getPreviousButton());
    EXPECT_EQ(shown(), "Zed");
}

TEST_F(PresetBarTest, TheNameIsMarkedOnceAControlMovesAndTheMarkGoesWithTheNextPreset)
{
    auto& e = open();
    // Factory entries have consecutive ids from kFirstFactoryItem, counted from zero, so + 2 is
    // the third preset.
    bar().menuFinished(PresetBar::kFirstFactoryItem + 2);
    EXPECT_EQ(shown(), "Octave Squeal");
    auto* growl = e.findKnob("growl");
    ASSERT_NE(growl, nullptr);
    growl->grabKeyboardFocus();
    ASSERT_TRUE(press(K(K::upKey)));
    e.getPanel().repaint();
    // Called directly in place of the editor's poll, so the test needs no waiting.
    bar().refresh();
    EXPECT_EQ(shown(), "Octave Squeal *");
    // Stepping starts from the loaded preset although it was changed: index 2 goes to index 3, and
    // the edit is dropped with its mark.
    click(bar().getNextButton());
    EXPECT_EQ(shown(), "Harmonic Chaos");
}

// Checks that pointer, keyboard and accessibility actions lead to the same stepping, by following
// one position in the ring through all three.
TEST_F(PresetBarTest, TheKeysStepOpenAndAreReadByScreenReaders)
{
    open();
    bar().getPlate().grabKeyboardFocus();
    // Up and right step forward, left and down step back. From no preset: up gives index 0, right
    // 1, left 0, and down wraps to index 4.
    EXPECT_TRUE(press(K(K::upKey)));
    EXPECT_EQ(shown(), "Natural Sustain");
    EXPECT_TRUE(press(K(K::rightKey)));
    EXPECT_EQ(shown(), "Classic Rock Feedback");
    EXPECT_TRUE(press(K(K::leftKey)));
    EXPECT_TRUE(press(K(K::downKey)));
    EXPECT_EQ(shown(), "Ambient Drone");
    EXPECT_TRUE(bar().getPlate().showsFocusRing());
    for (const auto& key : {K(K::returnKey), K(K::spaceKey)})
    {
        EXPECT_TRUE(press(key));
        // The call returns true when it found a menu to close, so it proves the key opened one and
        // clears it for the next round.
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "the preset menu was open";
        test::drainMessages();
    }
    // With the focus on an arrow, space presses that arrow and does not open the menu: index 4
    // wraps to 0.
    bar().getNextButton().grabKeyboardFocus();
    EXPECT_TRUE(press(K(K::spaceKey)));
    EXPECT_EQ(shown(), "Natural Sustain");

    auto* handler = bar().getPlate().getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::comboBox);
    EXPECT_EQ(handler->getTitle(), "Preset");
    // Moves a parameter without touching a knob. The spoken value then ends in ", changed", a word
    // where the plate shows an asterisk.
    feedback::test::setPlain(*processor, settings::Parameter::Mix, 0.9f);
    bar().refresh();
    EXPECT_EQ(handler->getValueInterface()->getCurrentValueAsString(), "Natural Sustain, changed");
    for (auto* step : {&bar().getPreviousButton(), &bar().getNextButton()})
    {
        auto* stepHandler = step->getAccessibilityHandler();
        ASSERT_NE(stepHandler, nullptr);
        EXPECT_EQ(stepHandler->getRole(), juce::AccessibilityRole::button);
    }
    auto* next = bar().getNextButton().getAccessibilityHandler();
    EXPECT_EQ(next->getTitle(), "Next preset");
    // Invokes the action as assistive software would; it must do the same as a click, here from
    // index 0 to 1.
    EXPECT_TRUE(next->getActions().invoke(juce::AccessibilityActionType::press));
    EXPECT_EQ(shown(), "Classic Rock Feedback");
}

TEST_F(PresetBarTest, TheMenuListsTheFolderAsItIsWhenItOpens)
{
    open();
    // buildMenu() returns the menu without showing it, so its entries can be read with no window
    // involved.
    auto items = itemsOf(bar().buildMenu());
    for (const char* name :
         {"Natural Sustain", "Classic Rock Feedback", "Octave Squeal", "Harmonic Chaos",
          "Ambient Drone", "Save As...", "Open presets folder"})
        EXPECT_NE(findItem(items, name), nullptr) << name;
    ASSERT_NE(findItem(items, "None saved yet"), nullptr);
    // With no preset of the player's loaded, the two entries carry a bare verb and are disabled.
    // Once one is loaded, Overwrite carries its name, as the end of this test shows.
    ASSERT_NE(findItem(items, "Overwrite"), nullptr);
    ASSERT_NE(findItem(items, "Delete"), nullptr);
    EXPECT_FALSE(findItem(items, "Overwrite")->enabled) << "no preset of the player's is loaded";
    EXPECT_FALSE(findItem(items, "Delete")->enabled);

    // Another instance saves one while this one's menu is closed.
    plugin::PresetLibrary other(presetsFolder());
    auto values = settings::defaultValues();
    // A value away from the default, so the check after loading shows that the file was read and
    // not merely its name taken over.
    values[settings::indexOf(settings::Parameter::Attack)] = 6.5f;
    ASSERT_EQ(other.save("From the other one", values, plugin::PresetLibrary::Replace::no), "");
    // Nothing told this bar about the new file. Building the menu again has to be enough for it to
    // appear.
    items = itemsOf(bar().buildMenu());
    const auto* mine = findItem(items, "From the other one");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(findItem(items, "None saved yet"), nullptr);
    bar().menuFinished(mine->id);
    EXPECT_EQ(shown(), "From the other one");
    EXPECT_EQ(processor->apvts.getParameter("attack")->getCurrentValueAsText(), "6.50");
    // Replaces the vector, so the pointer named mine must not be used from here on.
    items = itemsOf(bar().buildMenu());
    EXPECT_TRUE(findItem(items, "From the other one")->ticked);
    const auto* overwrite = findItem(items, "Overwrite " + quoted("From the other one"));
    ASSERT_NE(overwrite, nullptr);
    EXPECT_TRUE(overwrite->enabled);
}

// A name holds any character a player types; another instance reads the preset back with
// the same values.
TEST_F(PresetBarTest, SaveAsWritesAPresetAnotherInstanceLoads)
{
    open();
    bar().menuFinished(PresetBar::kFirstFactoryItem + 3);
    feedback::test::setPlain(*processor, settings::Parameter::Attack, 7.25f);
    feedback::test::setPlain(*processor, settings::Parameter::Hold, 1.0f);
    // Taken after the edits and before saving, so it is the exact state the file has to bring
    // back.
    const auto saved = values();
    // Includes a slash, which cannot stand in a file name, so the preset's name has to survive
    // apart from the name of its file.
    const juce::String name = juce::String::fromUTF8("AC/DC: \"Lead\" 100% \xc3\xbc*?");
    saveAs(name);
    EXPECT_EQ(shown(), name);
    EXPECT_EQ(bar().getMessage().getText(), "Saved " + quoted(name));
    EXPECT_FALSE(bar().getMessage().isProblem());

    // A second processor and editor in the same process share only the presets folder with the
    // first. The editor is not put on the desktop, since choosing an entry needs no window.
    plugin::PluginProcessor second;
    PluginEditor secondEditor(second);
    auto& secondBar = secondEditor.getPresetBar();
    const auto items = itemsOf(secondBar.buildMenu());
    const auto* item = findItem(items, name);
    ASSERT_NE(item, nullptr);
    secondBar.menuFinished(item->id);
    // An exact comparison: writing the values as text and reading them back must not change any of
    // them.
    EXPECT_EQ(second.getParameterValues(), saved);
    EXPECT_EQ(second.getPresetName(), name);
    EXPECT_FALSE(second.isPresetModified());
}

TEST_F(PresetBarTest, SavingOverAPresetAsksFirstAndCancelKeepsIt)
{
    open();
    saveAs("Lead");
    const auto file = bar().getLibrary().fileFor("Lead");
    // The file's whole text, so that a cancelled replacement has to leave it untouched to the last
    // character.
    const auto before = file.loadFileAsString();
    // Without a changed value, a replaced file could hold the same text and the comparisons would
    // say nothing.
    feedback::test::setPlain(*processor, settings::Parameter::Growl, 0.95f);

    bar().menuFinished(PresetBar::kSaveAsItem);
    answer(1, "Lead");
    ASSERT_NE(bar().getDialog(), nullptr) << "replacing asks";
    // Shows that confirming a used name led to another question, and that this is not the naming
    // dialog still open.
    EXPECT_EQ(bar().getDialog()->getName(), "Replace preset");
    answer(0);
    EXPECT_EQ(file.loadFileAsString(), before);

    bar().menuFinished(PresetBar::kSaveAsItem);
    answer(1, "Lead");
    // The first answer gives the name and this one confirms the replacement. Only now may the file
    // change.
    answer(1);
    EXPECT_NE(file.loadFileAsString(), before);
    EXPECT_TRUE(file.loadFileAsString().contains("growl = 0.95"));
    EXPECT_EQ(shown(), "Lead");
}

TEST_F(PresetBarTest, OverwriteAndDeleteAskAndActOnThePlayersPresetOnly)
{
    open();
    saveAs("Keeper");
    saveAs("Doomed");
    // Changes a value so that the overwritten file can be told from the first save, and so that
    // the mark has something to show.
    feedback::test::setPlain(*processor, settings::Parameter::Wander, 0.9f);
    bar().refresh();
    EXPECT_EQ(shown(), "Doomed *");
    bar().menuFinished(PresetBar::kOverwriteItem);
    answer(1);
    EXPECT_EQ(shown(), "Doomed");
    EXPECT_TRUE(bar().getLibrary().fileFor("Doomed").loadFileAsString().contains("wander = 0.9"));

    bar().menuFinished(PresetBar::kDeleteItem);
    // Cancelling keeps the file and leaves the preset loaded, so the same entry can be chosen
    // again right after.
    answer(0);
    EXPECT_TRUE(bar().getLibrary().contains("Doomed"));
    bar().menuFinished(PresetBar::kDeleteItem);
    answer(1);
    EXPECT_FALSE(bar().getLibrary().contains("Doomed"));
    EXPECT_TRUE(bar().getLibrary().contains("Keeper"));
    // Deleting the loaded preset leaves the bar without a current one; it does not move on to a
    // neighbour.
    EXPECT_EQ(shown(), "No preset");

    // A factory preset is never overwritten or deleted.
    bar().menuFinished(PresetBar::kFirstFactoryItem);
    // A disabled entry cannot be clicked, but its id can still be passed in. The handler has to
    // refuse it on its own, before any dialog appears.
    bar().menuFinished(PresetBar::kOverwriteItem);
    bar().menuFinished(PresetBar::kDeleteItem);
    EXPECT_EQ(bar().getDialog(), nullptr);
}

TEST_F(PresetBarTest, OpenPresetsFolderMakesItAndShowsIt)
{
    open();
    juce::File shownFolder;
    // Takes the place of showing the folder on the desktop, so no file manager opens. It captures
    // a local by reference and must not run after the test body ends.
    bar().revealFolder = [&shownFolder](const juce::File& f) { shownFolder = f; };
    bar().menuFinished(PresetBar::kOpenFolderItem);
    EXPECT_EQ(shownFolder, presetsFolder());
    // SetUp deleted the folder and nothing was saved here, so it was the menu entry that made it.
    EXPECT_TRUE(presetsFolder().isDirectory());
}

// In both layouts the bar and its message line sit in the header, clear of the brand and
// of the header's other controls; the panel scales as a whole, so this holds at every size.
TEST_F(PresetBarTest, SitsInTheHeaderClearOfEveryOtherControl)
{
    auto& e = open();
    for (const bool advanced : {false, true})
    {
        e.setAdvanced(advanced);
        // This local hides the fixture's bar() helper, which is why the rows below go through the
        // editor.
        juce::Array<juce::Rectangle<int>> bar = {
            editor->getPresetBar().getPreviousButton().getBounds(),
            editor->getPresetBar().getPlate().getBounds(),
            editor->getPresetBar().getNextButton().getBounds(),
            editor->getPresetBar().getMessage().getBounds()};
        // The logo and the two lines of the brand, as painted.
        const juce::Rectangle<int> brand{15, 22, 160, 28};
        for (const auto& part : bar)
        {
            EXPECT_LT(part.getBottom(), 79) << "above the sections";
            EXPECT_FALSE(part.intersects(brand));
            for (juce::Component* other : {static_cast<juce::Component*>(&e.getSizeButton()),
                                           static_cast<juce::Component*>(&e.getAdvToggle()),
                                           static_cast<juce::Component*>(&e.getVersionButton())})
                EXPECT_FALSE(part.intersects(other->getBounds())) << other->getTitle();
        }
        // Compares plate and arrows with each other in the pairs 0-1, 1-2 and 2-0. The message
        // line, index 3, is left out of this check.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(bar[i].intersects(bar[(i + 1) % 3]));
    }
}

// One way a preset file can be bad. The name identifies the test instance.
struct BadPreset : feedback::test::NamedCase
{
    std::function<void(const juce::File& file)> make; // leaves the bad file named "Bad"
    // A fragment the message has to contain, which leaves the rest of the wording free.
    const char* says;
};

// Text of a valid preset with default values, written by the library itself, so it follows the
// current format. Cases spoil one detail with replace(), which returns the text unchanged when it
// finds nothing. A search string such as "mix = 0.5" must therefore match the saved text, or the
// case would load a good preset and fail.
juce::String goodText()
{
    // In this process's private home: test processes run side by side, and a shared folder
    // would be deleted under another one's feet.
    plugin::PresetLibrary scratch(juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                      .getChildFile("preset-scratch"));
    scratch.save("x", settings::defaultValues(), plugin::PresetLibrary::Replace::yes);
    auto text = scratch.fileFor("x").loadFileAsString();
    // Removed straight away, so that neither the scratch folder nor its preset lasts beyond this
    // call.
    scratch.getFolder().deleteRecursively();
    return text;
}

// Writes without a Unicode byte order mark and with plain "\n" line ends, so a case contains just
// the defect it is meant to have.
void writeText(const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE(file.replaceWithText(text, false, false, "\n"));
}

// Brings the preset bar fixture and the table of bad files together; each entry runs the whole
// scenario.
class BadPresetFile : public PresetBarTest, public ::testing::WithParamInterface<BadPreset>
{
};

// The instance stays as it was: every parameter, the name and its mark; the player reads
// why, and no other preset is touched.
TEST_P(BadPresetFile, LeavesTheInstanceAsItWasAndSaysWhy)
{
    open();
    saveAs("Bystander");
    const auto bystander = bar().getLibrary().fileFor("Bystander").loadFileAsString();
    // A factory preset plus one edit gives the instance a name, a mark and values that differ from
    // the preset, so losing any of the three would show.
    bar().menuFinished(PresetBar::kFirstFactoryItem + 2);
    feedback::test::setPlain(*processor, settings::Parameter::Growl, 0.8f);
    const auto before = values();

    const auto bad = bar().getLibrary().fileFor("Bad");
    // Only needed so that the menu lists the name. The text is not a preset, and the entry is
    // still expected, so listing does not depend on the contents being loadable.
    writeText(bad, "placeholder");
    const auto items = itemsOf(bar().buildMenu());
    const auto* item = findItem(items, "Bad");
    ASSERT_NE(item, nullptr);
    // Made bad after the menu listed it, so a vanished file is a case too.
    GetParam().make(bad);
    // Passes the id from the menu built earlier, when the file was still the placeholder. The load
    // has to judge the file as it is now.
    bar().menuFinished(item->id);

    // Compares the full set of values, so a load that stopped halfway after applying some of them
    // would be caught.
    EXPECT_EQ(values(), before);
    bar().refresh(); // as the editor's poll does
    EXPECT_EQ(shown(), "Octave Squeal *");
    EXPECT_TRUE(bar().getMessage().isProblem());
    // The message names the preset first and then gives the reason, which the case's own fragment
    // checks below.
    EXPECT_TRUE(bar().getMessage().getText().startsWith("Cannot load " + quoted("Bad") + ": "));
    EXPECT_TRUE(bar().getMessage().getText().contains(GetParam().says))
        << bar().getMessage().getText();
    EXPECT_EQ(bar().getLibrary().fileFor("Bystander").loadFileAsString(), bystander);
}

// The cases cover damaged structure, foreign files, a later format number, numbers that cannot be
// used, sheer size and paths that are no file. 1e999 overflows even a double, whose largest value
// is about 1.8e308, so it is refused as too large and not clamped. Each case name becomes part of
// the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPresetFile,
    ::testing::Values(
        BadPreset{{"Truncated"},
                  [](const juce::File& f) { writeText(f, goodText().dropLastCharacters(40)); },
                  "incomplete"},
        BadPreset{{"NotOurs"},
                  [](const juce::File& f) { writeText(f, "<?xml version=\"1.0\"?><VST3Preset/>"); },
                  "not an Ondrel preset"},
        BadPreset{{"AnotherPlugin"},
                  [](const juce::File& f)
                  { writeText(f, goodText().replace("plugin = Ondrel", "plugin = Delay")); },
                  "it is for OSMARA Delay"},
        BadPreset{{"FutureFormat"},
                  [](const juce::File& f)
                  { writeText(f, goodText().replace("format = 1", "format = 7")); },
                  "newer Ondrel"},
        BadPreset{{"NaN"},
                  [](const juce::File& f)
                  { writeText(f, goodText().replace("mix = 0.5", "mix = NaN")); },
                  "mix is not a finite number"},
        BadPreset{{"Huge"},
                  [](const juce::File& f)
                  { writeText(f, goodText().replace("growl = 0.35", "growl = 1e999")); },
                  "growl is too large a number"},
        BadPreset{{"NotText"},
                  [](const juce::File& f)
                  {
                      juce::MemoryBlock noise;
                      // Appends the first byte of the counter, which on a little-endian machine is
                      // its low byte. The file then runs through the values 0 to 255 sixteen
                      // times, with zero bytes and invalid UTF-8 among them.
                      for (int i = 0; i < 4096; ++i)
                          noise.append(&i, 1);
                      // Written as raw bytes, because writeText would treat the contents as
                      // characters and convert them.
                      f.replaceWithData(noise.getData(), noise.getSize());
                  },
                  "not an Ondrel preset"},
        BadPreset{{"Oversized"},
                  [](const juce::File& f)
                  { writeText(f, goodText() + juce::String::repeatedString("#", 100000)); },
                  "too large to be a preset"},
        BadPreset{
            {"Vanished"}, [](const juce::File& f) { f.deleteFile(); }, "the file is not there"},
        BadPreset{{"FolderInItsPlace"},
                  [](const juce::File& f)
                  {
                      // The path has to be free before a directory of the same name can be made
                      // there.
                      f.deleteFile();
                      f.createDirectory();
                  },
                  "it is a folder"}),
    ::testing::PrintToStringParamName());

// As a saved state's: a finite value out of range is brought to the nearest end, and the
// player is told which.
TEST_F(PresetBarTest, OutOfRangeValuesLoadClampedAndAreNamed)
{
    open();
    const auto file = bar().getLibrary().fileFor("Wild");
    // Nothing has been saved in this test, so the folder does not exist yet and writing the file
    // would fail.
    presetsFolder().createDirectory();
    // Both numbers are finite, even -1e30 in single precision, so they are clamped where NaN and
    // 1e999 are refused: 30 s comes down to 8, and -1e30 dB comes up to -60.
    writeText(file, goodText()
                        .replace("attack = 1.5 s", "attack = 30 s")
                        .replace("gate_threshold = -40 dB", "gate_threshold = -1e30 dB"));
    const auto items = itemsOf(bar().buildMenu());
    bar().menuFinished(findItem(items, "Wild")->id);
    EXPECT_EQ(shown(), "Wild");
    // The ranges' ends as a host shows them.
    EXPECT_EQ(processor->apvts.getParameter("attack")->getCurrentValueAsText(), "8.00");
    EXPECT_EQ(processor->apvts.getParameter("gate_threshold")->getCurrentValueAsText(), "-60.0");
    // The load succeeded, so the note about the clamped values must not look like a failure.
    EXPECT_FALSE(bar().getMessage().isProblem());
    EXPECT_TRUE(bar().getMessage().getText().contains("attack, gate_threshold"))
        << bar().getMessage().getText();
}

TEST_F(PresetBarTest, AFolderThatCannotBeUsedIsReportedAndNothingIsLost)
{
    open();
    bar().menuFinished(PresetBar::kFirstFactoryItem + 1);
    const auto before = values();
    // A file where the folder should be.
    presetsFolder().getParentDirectory().createDirectory();
    // With a plain file at the folder's path, the folder can be neither listed nor created.
    writeText(presetsFolder(), "not a folder");
    // The menu still opens and carries the reason as an entry, where the player's presets would
    // have been.
    const auto items = itemsOf(bar().buildMenu());
    bool listed = false;
    for (const auto& item : items)
        listed = listed || item.text.contains("Cannot list them: the presets folder");
    EXPECT_TRUE(listed);
    // The name itself is usable, so the dialog accepts it and the failure comes from the disk. It
    // must reach the message line and leave values and current preset alone.
    saveAs("Anything");
    EXPECT_TRUE(bar().getMessage().isProblem());
    EXPECT_TRUE(bar().getMessage().getText().contains("is a file")) << bar().getMessage().getText();
    EXPECT_EQ(values(), before);
    EXPECT_EQ(shown(), "Classic Rock Feedback");
    // The file in the way may be somebody's data, so saving must not replace it with a folder.
    EXPECT_EQ(presetsFolder().loadFileAsString(), "not a folder");
}

TEST_F(PresetBarTest, ANameWithoutCharactersIsRefused)
{
    open();
    // Spaces are typed text for answer(), so they do reach the field. The name has to be refused
    // after trimming, not for being left out.
    saveAs("   ");
    EXPECT_TRUE(bar().getMessage().isProblem());
    EXPECT_TRUE(bar().getMessage().getText().contains("needs a name"));
    // The refusal comes before anything is written; not even the folder is created.
    EXPECT_FALSE(presetsFolder().isDirectory());
}
} // namespace
} // namespace feedback::ui

namespace feedback::ui
{
namespace
{
// Every top-level window on screen but the editor: the open menu.
juce::Component* openMenuWindow(const juce::Component& editor)
{
    // Stops at the first showing window that is not the editor, so it counts on the menu being the
    // only other one. Returns nullptr while no menu is open.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c != &editor && c->isShowing())
            return c;
    return nullptr;
}

// The editor with its preset menu open, as the screen shows them, at a panel size.
juce::Image pictureWithMenu(PluginEditor& editor)
{
    // The menu's window appears later, by way of the message loop. The wait is needed to find it,
    // and the draining after it lets pending layout work finish.
    editor.getPresetBar().showMenu();
    test::pumpUntil([&] { return openMenuWindow(editor) != nullptr; });
    test::drainMessages();
    // Can still be null if the wait ran out. The picture then holds the editor alone, which is why
    // the steps below check it.
    auto* menu = openMenuWindow(editor);
    const auto editorArea = editor.getScreenBounds();
    // The menu scales with the panel: its window is that much larger on the screen.
    const float scale = menu != nullptr ? menu->getDesktopScaleFactor() : 1.0f;
    // Placed in screen pixels; its own picture is that much larger.
    const auto menuArea =
        menu != nullptr
            ? juce::Rectangle<int>(menu->getScreenX(), menu->getScreenY(),
                                   juce::roundToInt(static_cast<float>(menu->getWidth()) * scale),
                                   juce::roundToInt(static_cast<float>(menu->getHeight()) * scale))
            : editorArea;
    // The union can begin to the left of or above the editor, when the menu reaches out there.
    // Both pictures are therefore placed relative to its corner and not to the editor's. At scale
    // 2, a menu of 200 by 300 takes up 400 by 600 in it.
    const auto area = editorArea.getUnion(menuArea);
    juce::Image picture(juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g(picture);
    // Editor and menu need not fill the union, and the rest would stay transparent.
    g.fillAll(juce::Colour(0xFF202020));
    g.drawImageAt(editor.createComponentSnapshot(editor.getLocalBounds()),
                  editorArea.getX() - area.getX(), editorArea.getY() - area.getY());
    if (menu != nullptr)
        g.drawImageAt(menu->createComponentSnapshot(menu->getLocalBounds(), true, scale),
                      menuArea.getX() - area.getX(), menuArea.getY() - area.getY());
    // After this and the draining the menu window may be gone, so its pointer must not be used any
    // more.
    juce::PopupMenu::dismissAllActiveMenus();
    test::drainMessages();
    return picture;
}

// Writes the bar and its menu at 100 % and 200 % for a person to look at (run by hand:
// --gtest_also_run_disabled_tests --gtest_filter=PresetBarPictures.*).
TEST(PresetBarPictures, DISABLED_Write)
{
    const auto folder = presetsFolder();
    folder.deleteRecursively();
    plugin::PresetLibrary library(folder);
    // Two presets of the player's, so the pictures show that part of the menu filled; one has a
    // character outside ASCII in its name.
    library.save("Wall of Sound", settings::defaultValues(), plugin::PresetLibrary::Replace::no);
    library.save(juce::String::fromUTF8("Solo \xe2\x80\x93 bridge pickup"),
                 settings::defaultValues(), plugin::PresetLibrary::Replace::no);
    // Shared by the editors of all four rounds. Each round loads the same factory preset again,
    // which undoes the edit to Mix made in the round before.
    plugin::PluginProcessor processor;
    for (const bool advanced : {false, true})
        for (const double scale : {1.0, 2.0})
        {
            PluginEditor editor(processor);
            editor.setAdvanced(advanced);
            editor.setPanelScale(scale);
            editor.setTopLeftPosition(40, 40);
            editor.addToDesktop(0);
            editor.setVisible(true);
            editor.getPresetBar().menuFinished(PresetBar::kFirstFactoryItem + 2);
            // Puts the mark behind the name, so the pictures show the longer form of the text.
            feedback::test::setPlain(processor, settings::Parameter::Mix, 0.7f);
            editor.getPresetBar().refresh();
            const juce::String size = juce::String(juce::roundToInt(scale * 100.0)) + "pct";
            const juce::String layout = advanced ? "advanced" : "normal";
            test::writeSnapshot(editor.createComponentSnapshot(editor.getLocalBounds()),
                                "preset-bar-" + layout + "-" + size);
            test::writeSnapshot(pictureWithMenu(editor), "preset-menu-" + layout + "-" + size);
            // The dialog, the problem message and the focus ring are pictured in the normal layout
            // only, at both sizes.
            if (!advanced)
            {
                auto& bar = editor.getPresetBar();
                bar.menuFinished(PresetBar::kSaveAsItem);
                test::writeSnapshot(editor.createComponentSnapshot(editor.getLocalBounds()),
                                    "preset-save-as-" + size);
                // Cancels the dialog, and the draining lets it go before the next picture is
                // taken.
                bar.getDialog()->exitModalState(0);
                test::drainMessages();
                // Has the heading and the format number but no values, so choosing it brings up
                // the problem message.
                library.getFolder()
                    .getChildFile("Broken.ondrelpreset")
                    .replaceWithText("# Ondrel preset\nformat = 1\n");
                const auto items = itemsOf(bar.buildMenu());
                bar.menuFinished(findItem(items, "Broken")->id);
                test::writeSnapshot(editor.createComponentSnapshot(editor.getLocalBounds()),
                                    "preset-problem-" + size);
                bar.getPlate().grabKeyboardFocus();
                // One step forward and one back, from index 2 to 3 and back to 2, so the picture
                // shows the same preset with the plate focused by keyboard.
                editor.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::upKey));
                editor.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::downKey));
                test::writeSnapshot(editor.createComponentSnapshot(editor.getLocalBounds()),
                                    "preset-focus-" + size);
                // Otherwise the menu pictures of the following rounds would list it.
                library.getFolder().getChildFile("Broken.ondrelpreset").deleteFile();
            }
            // Done before the editor goes out of scope at the end of the round.
            editor.removeFromDesktop();
        }
    folder.deleteRecursively();
}
} // namespace
} // namespace feedback::ui
