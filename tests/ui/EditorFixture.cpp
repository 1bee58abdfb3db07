/*
 * Gives each test its own processor and at most one editor on it, since open() goes through
 * close() before it makes another.
 */
#include "EditorFixture.h"

#include "UiTestSupport.h"

namespace feedback::ui::test
{
void EditorFixture::SetUp()
{
    removeSettings();
    processor = std::make_unique<plugin::PluginProcessor>();
}

void EditorFixture::TearDown()
{
    // The editor was built on a reference to the processor, so it has to go first.
    close();
    processor.reset();
    removeSettings();
}

PluginEditor& EditorFixture::open()
{
    close();
    editor = std::make_unique<PluginEditor>(*processor);
    return *editor;
}

PluginEditor& EditorFixture::openOnScreen(bool advanced)
{
    auto& e = open();
    e.setAdvanced(advanced);
    e.addToDesktop(0);
    e.setVisible(true);
    return e;
}

void EditorFixture::close()
{
    juce::PopupMenu::dismissAllActiveMenus();
    if (editor != nullptr && editor->isOnDesktop())
        editor->removeFromDesktop();
    editor.reset();
    drainMessages();
}

void EditorFixture::writeSetting(const juce::String& key, const juce::String& value)
{
    auto file = settingsFile();
    file.getParentDirectory().createDirectory();
    juce::PropertiesFile settings(file, PluginEditor::settingsOptions());
    settings.setValue(key, value);
    // A failed ASSERT leaves only this helper: the test is marked as failed but its body runs on.
    ASSERT_TRUE(settings.saveIfNeeded());
}
} // namespace feedback::ui::test
