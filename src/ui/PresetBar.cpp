/*
 * Draws a preset selector and carries out what the player asks of it. Clicks, keys and menu
 * results reach PresetBar through callbacks set in its constructor; it calls the library or the
 * processor, reports through the message line and reads the processor again to update the plate.
 * The processor owns the current name and its modified mark, and the plate only holds a copy.
 * buildMenu has to run before menuFinished can resolve a player's preset, because the item IDs
 * index the names stored there. Menus and questions return at once, so the work goes on in
 * callbacks that first check that the plate still exists.
 */
#include "ui/PresetBar.h"

#include "settings/FactoryPresets.h"
#include "settings/PresetFileName.h"
#include "ui/UiTheme.h"

namespace feedback::ui
{
namespace
{
constexpr float kTextMargin = 10.0f;
// Wider than the left margin to leave room for the plate's down arrow, which reaches 17.5 pixels
// in from the right edge. On a 200 pixel plate the text gets 166 pixels.
constexpr float kArrowMargin = 24.0f;
constexpr float kStepWidth = 20.0f;
constexpr float kStepGap = 4.0f;
constexpr float kMessageHeight = 12.0f;
// Centred under the plate, clear of the brand at the left and the size label at the right.
constexpr float kMessageWidth = 500.0f;

juce::Font plateFont()
{
    return theme::font(11.0f, theme::Weight::Regular, 0.06f);
}

juce::Font messageFont()
{
    return theme::font(9.5f, theme::Weight::Bold, 0.04f);
}

// The text cut at its end with an ellipsis until it fits the width.
juce::String fitted(const juce::Font& font, const juce::String& text, float width)
{
    if (theme::textWidth(font, text) <= width)
        return text;
    juce::String ellipsis = juce::String::charToString(0x2026);
    // The whole text has already failed, so the search starts one character shorter and measures
    // again after each cut. Trimming turns a cut of "Bright " into "Bright…" with no gap. If not
    // even one character fits, the ellipsis is returned alone, whether or not it fits.
    for (int length = text.length() - 1; length > 0; --length)
    {
        auto shorter = text.substring(0, length).trimEnd() + ellipsis;
        if (theme::textWidth(font, shorter) <= width)
            return shorter;
    }
    return ellipsis;
}

juce::String quoted(const juce::String& name)
{
    // Curly quotes built from code points, so the result does not depend on the encoding of the
    // source.
    return juce::String::charToString(0x201c) + name + juce::String::charToString(0x201d);
}

// The theme's stamped look: a white copy one pixel below the dark mark.
void stamp(juce::Graphics& g, const juce::Path& mark, juce::Colour colour)
{
    // The white copy goes first so that the mark covers it, leaving just the lower edge showing.
    g.setColour(juce::Colours::white.withAlpha(0.4f));
    g.fillPath(mark, juce::AffineTransform::translation(0.0f, 1.0f));
    g.setColour(colour);
    g.fillPath(mark);
}

// Read as a button that does what a click does.
std::unique_ptr<juce::AccessibilityHandler> buttonHandler(juce::Component& c,
                                                          std::function<void()> press)
{
    // The handler takes ownership of the press action. Actions passed here capture their
    // component, which in turn owns the handler, so the capture lasts as long as the handler does.
    return std::make_unique<juce::AccessibilityHandler>(
        c, juce::AccessibilityRole::button,
        juce::AccessibilityActions{}.addAction(juce::AccessibilityActionType::press,
                                               std::move(press)));
}
} // namespace

PresetStepButton::PresetStepButton(bool forwardsArrow)
    : forwards(forwardsArrow)
{
    setTitle(forwards ? "Next preset" : "Previous preset");
    // Copies the title, so the title has to be set first.
    setTooltip(getTitle());
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

PresetStepButton::~PresetStepButton() = default;

void PresetStepButton::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const auto c = b.getCentre();
    // Mirrors the triangle about the centre: with 1 the tip is 3.5 pixels right of it and the base
    // 2.5 left, with -1 the other way round.
    const float d = forwards ? 1.0f : -1.0f;
    juce::Path arrow;
    arrow.addTriangle(c.x - 2.5f * d, c.y - 4.5f, c.x - 2.5f * d, c.y + 4.5f, c.x + 3.5f * d, c.y);
    stamp(g, arrow, isMouseOver() ? theme::selectText : theme::engraved);
    paintFocusRing(g, b, 4.0f);
}

std::unique_ptr<juce::AccessibilityHandler> PresetStepButton::createAccessibilityHandler()
{
    return buttonHandler(*this, [this] { press(); });
}

PresetPlate::PresetPlate()
{
    setTitle("Preset");
    setTooltip("Presets");
}

PresetPlate::~PresetPlate() = default;

void PresetPlate::setPreset(const juce::String& newName, bool isModified)
{
    // The editor polls through refresh, so without this test each poll would repaint the plate and
    // announce a change to screen readers.
    if (newName == name && isModified == modified)
        return;
    // Stored before the notification, since a screen reader answers it by asking the handler for
    // the value, which is read from these fields.
    name = newName;
    modified = isModified;
    repaint();
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
}

juce::String PresetPlate::getShownText() const
{
    // With no name the modified mark is not shown, even if the flag is set.
    if (name.isEmpty())
        return "No preset";
    return modified ? name + " *" : name;
}

// Opens on the press, not the release, and with whichever mouse button was used.
void PresetPlate::mouseDown(const juce::MouseEvent&)
{
    if (onOpen)
        onOpen();
}

bool PresetPlate::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    int direction = 0;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        direction = 1;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        direction = -1;
    // Returning false hands the key on to the parent component, so keys the plate has no use for
    // still reach the rest of the panel or the host.
    if (direction == 0 && !isActivationKey(key))
        return false;
    keyboardUsed();
    // The second test repeats direction == 0 so that an arrow key with no onStep set does nothing,
    // rather than falling through and opening the menu. The key counts as used either way.
    if (direction != 0 && onStep)
        onStep(direction);
    else if (direction == 0 && onOpen)
        onOpen();
    return true;
}

void PresetPlate::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    theme::drawPlate(g, b);
    const auto font = plateFont();
    const auto textArea = b.withTrimmedLeft(kTextMargin).withTrimmedRight(kArrowMargin);
    // Shortened here because theme::drawText adds no ellipsis of its own. The text is centred
    // between the margins, so it sits 7 pixels left of the plate's middle.
    theme::drawText(g, fitted(font, getShownText(), textArea.getWidth()), font,
                    name.isEmpty() ? theme::engraved : theme::selectText, textArea,
                    juce::Justification::centred);

    const float r = b.getRight();
    const float cy = b.getCentreY();
    juce::Path arrow;
    // Points down: a flat top edge from 17.5 to 10.1 pixels in from the right, with the tip 4.2
    // pixels below it.
    arrow.addTriangle(r - 17.5f, cy - 1.4f, r - 10.1f, cy - 1.4f, r - 13.8f, cy + 2.8f);
    stamp(g, arrow, theme::selectText);
    paintFocusRing(g, b, 4.0f);
}

std::unique_ptr<juce::AccessibilityHandler> PresetPlate::createAccessibilityHandler()
{
    // Read as "Preset", then the name and whether it has changed; pressing it opens the menu.
    class Name : public juce::AccessibilityTextValueInterface
    {
    public:
        // Keeps a reference, not a copy, so the value is current whenever it is asked for. The
        // plate owns the handler that owns this object, so the reference does not outlive the
        // plate.
        explicit Name(const PresetPlate& owner)
            : plate(owner)
        {
        }
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override
        {
            if (plate.name.isEmpty())
                return "No preset";
            // Spoken as "Octave Squeal, changed" where the plate shows "Octave Squeal *". The
            // wording is separate from getShownText, so a new state has to be added in both.
            return plate.modified ? plate.name + ", changed" : plate.name;
        }
        void setValueAsString(const juce::String&) override {}

    private:
        const PresetPlate& plate;
    };
    // Looks onOpen up when pressed, not when the handler is made, so a callback assigned later
    // still works.
    const auto open = [this]
    {
        if (onOpen)
            onOpen();
    };
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::comboBox,
        juce::AccessibilityActions{}
            .addAction(juce::AccessibilityActionType::press, open)
            .addAction(juce::AccessibilityActionType::showMenu, open),
        juce::AccessibilityHandler::Interfaces{std::make_unique<Name>(*this)});
}

PresetMessage::PresetMessage()
{
    // The line is much wider than its usual text, so clicks on it pass through to what lies
    // beneath.
    setInterceptsMouseClicks(false, false);
}

PresetMessage::~PresetMessage() = default;

void PresetMessage::setText(const juce::String& newText, bool isProblem)
{
    // A repeat of the same text and kind is neither redrawn nor announced again.
    if (newText == text && isProblem == problem)
        return;
    text = newText;
    problem = isProblem;
    // The title is what a screen reader speaks for this component, so it must change before
    // titleChanged is sent.
    setTitle(text);
    repaint();
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent(juce::AccessibilityEvent::titleChanged);
}

void PresetMessage::paint(juce::Graphics& g)
{
    const auto font = messageFont();
    const auto b = getLocalBounds().toFloat();
    theme::drawText(g, fitted(font, text, b.getWidth()), font,
                    problem ? theme::problemText : theme::engraved, b,
                    juce::Justification::centred);
}

std::unique_ptr<juce::AccessibilityHandler> PresetMessage::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::staticText);
}

// Keeps references to the processor and the panel, so both must stay alive while the bar is in
// use. The bar is not a component itself: it adds its four parts to the panel but owns them as
// members.
PresetBar::PresetBar(plugin::PluginProcessor& p, juce::Component& owner, juce::File presetsFolder)
    : processor(p)
    , panel(owner)
    , library(std::move(presetsFolder))
{
    revealFolder = [](const juce::File& folder) { folder.startAsProcess(); };
    previous.onClick = [this] { step(-1); };
    next.onClick = [this] { step(1); };
    plate.onOpen = [this] { showMenu(); };
    plate.onStep = [this](int direction) { step(direction); };
    for (juce::Component* c :
         {static_cast<juce::Component*>(&previous), static_cast<juce::Component*>(&plate),
          static_cast<juce::Component*>(&next), static_cast<juce::Component*>(&message)})
        panel.addAndMakeVisible(*c);
    refresh();
}

PresetBar::~PresetBar() = default;

void PresetBar::setBounds(juce::Rectangle<float> area)
{
    // Rounds outwards to whole pixels, so a fractional area is covered completely.
    const auto place = [](juce::Component& c, juce::Rectangle<float> r)
    { c.setBounds(r.getSmallestIntegerContainer()); };
    place(plate, area);
    // For a plate from x = 300 to 500, the previous arrow spans 276 to 296 and the next one 504 to
    // 524, both with the plate's height. The message then runs from 150 to 650, two pixels below.
    place(previous, area.withX(area.getX() - kStepGap - kStepWidth).withWidth(kStepWidth));
    place(next, area.withX(area.getRight() + kStepGap).withWidth(kStepWidth));
    place(message, {area.getCentreX() - kMessageWidth * 0.5f, area.getBottom() + 2.0f,
                    kMessageWidth, kMessageHeight});
}

void PresetBar::refresh()
{
    plate.setPreset(processor.getPresetName(), processor.isPresetModified());
}

std::vector<PresetBar::Entry> PresetBar::entries(juce::String* problem)
{
    // Factory presets come first in table order, then the player's in the library's order.
    // Stepping follows this order, and a factory preset's position in the table is also its
    // program number.
    std::vector<Entry> list;
    for (size_t i = 0; i < settings::kPresets.size(); ++i)
        list.push_back({settings::kPresets[i].name, static_cast<int>(i)});
    const auto listing = library.list();
    for (const auto& name : listing.names)
        list.push_back({name, -1});
    // Assigned even when there is no problem, so that an earlier failure does not linger in
    // menuProblem. A caller that passes null ignores listing failures.
    if (problem != nullptr)
        *problem = listing.problem;
    return list;
}

int PresetBar::currentEntry(const std::vector<Entry>& list) const
{
    // Matches the exact name and takes the first hit, so a factory preset would win over a
    // player's preset of the same name. Gives -1 when no preset is loaded or its name is no longer
    // listed.
    const auto name = processor.getPresetName();
    if (name.isEmpty())
        return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name)
            return static_cast<int>(i);
    return -1;
}

bool PresetBar::currentIsTheUsers()
{
    const auto name = processor.getPresetName();
    return name.isNotEmpty() && library.contains(name);
}

juce::PopupMenu PresetBar::buildMenu()
{
    const auto list = entries(&menuProblem);
    const int current = currentEntry(list);
    // Refilled in step with the item IDs below. menuFinished reads names from here and not from a
    // new listing, so files that come or go while the menu is open cannot shift the choice.
    menuUserNames.clear();
    juce::PopupMenu menu;
    // In the panel's colours and type, which a menu does not take from its target.
    menu.setLookAndFeel(&plate.getLookAndFeel());
    menu.addSectionHeader("Factory presets");
    for (size_t i = 0; i < list.size(); ++i)
    {
        // Both passes go over the one combined list, so i can be compared with current to tick the
        // loaded preset.
        const auto& entry = list[i];
        if (entry.factoryIndex < 0)
            continue;
        menu.addItem(kFirstFactoryItem + entry.factoryIndex, entry.name, true,
                     static_cast<int>(i) == current);
    }
    menu.addSectionHeader("My presets");
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (list[i].factoryIndex >= 0)
            continue;
        // The size before the add is the new name's index: the first gets ID 100, the second 101.
        // IDs up to 10000 are free before the commands begin, which is room for 9901 names.
        menu.addItem(kFirstUserItem + menuUserNames.size(), list[i].name, true,
                     static_cast<int>(i) == current);
        menuUserNames.add(list[i].name);
    }
    // The note is a disabled item, so it cannot be chosen. Its ID is -1 because 0 stands for a
    // dismissed menu.
    if (menuProblem.isNotEmpty())
        menu.addItem(-1, juce::String("Cannot list them: ") + menuProblem, false);
    else if (menuUserNames.isEmpty())
        menu.addItem(-1, "None saved yet", false);
    menu.addSeparator();
    // Overwrite and Delete stay in the menu but are greyed out, without a name, unless the loaded
    // preset is in the player's library.
    const bool users = currentIsTheUsers();
    const auto name = processor.getPresetName();
    menu.addItem(kSaveAsItem, "Save As...");
    menu.addItem(kOverwriteItem, users ? "Overwrite " + quoted(name) : juce::String("Overwrite"),
                 users);
    menu.addItem(kDeleteItem, users ? "Delete " + quoted(name) : juce::String("Delete"), users);
    menu.addItem(kOpenFolderItem, "Open presets folder");
    return menu;
}

void PresetBar::showMenu()
{
    // The menu can outlive the bar, so its callback checks first.
    buildMenu().showMenuAsync(
        juce::PopupMenu::Options()
            .withTargetComponent(&plate)
            .withMinimumWidth(plate.getWidth())
            .withStandardItemHeight(22),
        [this, safe = juce::Component::SafePointer<PresetPlate>(&plate)](int result)
        {
            // The bar is not a component, so it cannot be watched directly. The plate is its
            // member and goes when it goes, which makes the pointer to it a test of whether this
            // is still valid.
            if (safe != nullptr)
                menuFinished(result);
        });
}

void PresetBar::menuFinished(int result)
{
    // Result 3 gives factory 2 and user -97; result 102 gives factory 101 and user 2. The range
    // tests below accept just the one that fits, and a dismissed menu's 0 gives -1 and -100, which
    // match neither.
    const int factory = result - kFirstFactoryItem;
    const int user = result - kFirstUserItem;
    if (result == kSaveAsItem)
    {
        const auto name = processor.getPresetName();
        const juce::String initial = name.isNotEmpty() ? name : juce::String("My preset");
        // ask reads the initial name before it returns, so a pointer to a local is enough.
        ask("Save preset", "Save the current settings as:", "Save", &initial,
            [this](int answer, const juce::String& chosen)
            {
                if (answer == 1)
                    saveAs(chosen);
            });
    }
    else if (result == kOverwriteItem)
        overwriteCurrent();
    else if (result == kDeleteItem)
        deleteCurrent();
    else if (result == kOpenFolderItem)
        openFolder();
    else if (juce::isPositiveAndBelow(factory, static_cast<int>(settings::kPresets.size())))
        load({settings::kPresets[static_cast<size_t>(factory)].name, factory});
    else if (juce::isPositiveAndBelow(user, menuUserNames.size()))
        load({menuUserNames[user], -1});
}

void PresetBar::step(int direction)
{
    const auto list = entries(nullptr);
    const int n = static_cast<int>(list.size());
    const int current = currentEntry(list);
    // Adding n keeps the left side of % from going negative. With 7 entries, stepping back from 0
    // gives (0 - 1 + 7) % 7 = 6, and forward from 6 gives 0. With no current entry, forward starts
    // at the first and back at the last. The factory presets keep n above zero.
    const int index = current < 0 ? (direction > 0 ? 0 : n - 1) : (current + direction + n) % n;
    load(list[static_cast<size_t>(index)]);
}

void PresetBar::load(const Entry& entry)
{
    if (entry.factoryIndex >= 0)
    {
        processor.setCurrentProgram(entry.factoryIndex);
        // A host shows the program it last set unless told the plug-in chose another.
        processor.updateHostDisplay(juce::AudioProcessor::ChangeDetails().withProgramChanged(true));
        // Clears what an earlier action reported, so that an old failure is not read as belonging
        // to this load.
        say({}, false);
        refresh();
        return;
    }
    // Read whole before anything is applied: a refused file leaves every parameter alone.
    const auto reading = library.load(entry.name);
    if (!reading.values.has_value())
    {
        // Returns with no refresh, since the processor still has the preset it had before.
        say("Cannot load " + quoted(entry.name) + ": " + reading.problem, true);
        return;
    }
    processor.loadPreset(entry.name, *reading.values);
    // Clamped values are reported in the ordinary colour, because the preset did load. With none,
    // the empty text clears the line.
    say(reading.clamped.isEmpty()
            ? juce::String()
            : "Loaded " + quoted(entry.name) +
                  "; out of range, set to the nearest end: " + reading.clamped.joinIntoString(", "),
        false);
    refresh();
}

void PresetBar::saveAs(const juce::String& typed)
{
    // Trimmed before the checks, so " Lead " is tested, looked up and saved as "Lead".
    const auto name = typed.trim();
    if (const auto problem = settings::preset_file_name::problemWith(name.toStdString());
        !problem.empty())
    {
        say("Cannot save: " + juce::String(problem), true);
        return;
    }
    if (!library.contains(name))
    {
        // Replace::no tells the library that the player has not agreed to replace anything; the
        // question below is the way to Replace::yes.
        write(name, plugin::PresetLibrary::Replace::no);
        return;
    }
    ask("Replace preset", "A preset named " + quoted(name) + " already exists. Replace it?",
        "Replace", nullptr,
        [this, name](int answer, const juce::String&)
        {
            if (answer == 1)
                write(name, plugin::PresetLibrary::Replace::yes);
        });
}

void PresetBar::overwriteCurrent()
{
    // Tested again because the preset may have left the library since the menu was built.
    if (!currentIsTheUsers())
        return;
    // The name is fixed when the question opens, but write reads the parameters when it is
    // answered, so changes made in between are saved under this name.
    const auto name = processor.getPresetName();
    ask("Overwrite preset", "Overwrite " + quoted(name) + " with the current settings?",
        "Overwrite", nullptr,
        [this, name](int answer, const juce::String&)
        {
            if (answer == 1)
                write(name, plugin::PresetLibrary::Replace::yes);
        });
}

void PresetBar::deleteCurrent()
{
    if (!currentIsTheUsers())
        return;
    const auto name = processor.getPresetName();
    ask("Delete preset", "Delete " + quoted(name) + "? This cannot be undone.", "Delete", nullptr,
        [this, name](int answer, const juce::String&)
        {
            if (answer != 1)
                return;
            // An empty string means success. Another preset may have been loaded while the
            // question was open, so the processor's name is cleared only if it is still the
            // deleted one.
            if (const auto problem = library.remove(name); problem.isNotEmpty())
            {
                say("Cannot delete " + quoted(name) + ": " + problem, true);
                return;
            }
            // The settings stay; they are no longer a preset's.
            if (processor.getPresetName() == name)
                processor.namePreset({});
            say("Deleted " + quoted(name), false);
            refresh();
        });
}

void PresetBar::openFolder()
{
    const auto& folder = library.getFolder();
    // The folder is made on first use, and createDirectory is tried only when it is not there.
    if (!folder.isDirectory() && !folder.createDirectory())
    {
        say("Cannot open the presets folder: " + folder.getFullPathName() + " cannot be made",
            true);
        return;
    }
    if (revealFolder)
        revealFolder(folder);
}

void PresetBar::write(const juce::String& name, plugin::PresetLibrary::Replace replace)
{
    // Saved before the processor takes the name, so a failed save leaves the plate on the earlier
    // preset.
    if (const auto problem = library.save(name, processor.getParameterValues(), replace);
        problem.isNotEmpty())
    {
        say("Cannot save " + quoted(name) + ": " + problem, true);
        return;
    }
    processor.namePreset(name);
    say("Saved " + quoted(name), false);
    refresh();
}

void PresetBar::say(const juce::String& text, bool isProblem)
{
    message.setText(text, isProblem);
}

void PresetBar::ask(const juce::String& title, const juce::String& question,
                    const juce::String& yes, const juce::String* initialName,
                    std::function<void(int result, const juce::String& name)> answered)
{
    dialog = std::make_unique<juce::AlertWindow>(title, question, juce::MessageBoxIconType::NoIcon);
    // A null initialName means a plain question with no text field.
    if (initialName != nullptr)
        dialog->addTextEditor("name", *initialName, "Name:");
    // Return gives 1 and Escape gives 0, like the buttons; the callers act on 1 alone.
    dialog->addButton(yes, 1, juce::KeyPress(juce::KeyPress::returnKey));
    dialog->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // Inside the panel, like the About card: it scales with it and stays in the host's
    // window.
    panel.addAndMakeVisible(*dialog);
    dialog->setCentrePosition(panel.getLocalBounds().getCentre());
    // The final false stops JUCE from deleting the window when it closes, since the dialog member
    // owns it.
    dialog->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [this, safe = juce::Component::SafePointer<PresetPlate>(&plate),
                                 answered = std::move(answered)](int result)
                                {
                                    // The plate has to be tested first: if the bar is gone,
                                    // reading the dialog member would already be invalid.
                                    if (safe == nullptr || dialog == nullptr)
                                        return;
                                    // Copied out before the reset destroys the field. A question
                                    // with no field gives an empty string.
                                    const auto name = dialog->getTextEditorContents("name");
                                    // Released before the answer is passed on, because the answer
                                    // may open another question: saveAs asks whether to replace.
                                    // Resetting afterwards would destroy that new window.
                                    dialog.reset();
                                    answered(result, name);
                                }),
                            false);
    // Once a menu that opened the dialog has handed the focus back, the name takes it.
    if (auto* field = dialog->getTextEditor("name"))
        juce::MessageManager::callAsync(
            [safe = juce::Component::SafePointer<juce::TextEditor>(field)]
            {
                // The dialog may have been answered before this queued call runs.
                if (safe == nullptr)
                    return;
                safe->grabKeyboardFocus();
                // With the suggested name selected, typing replaces it.
                safe->selectAll();
            });
}
} // namespace feedback::ui
