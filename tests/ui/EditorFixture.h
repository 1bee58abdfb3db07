#pragma once

#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace feedback::ui::test
{
// A fresh plug-in and its editor on a machine without the editor's settings. An editor is
// closed as a host closes it (menus dismissed, off the screen, its messages run) before the
// next one opens and before the processor goes, and the settings it wrote are removed.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    PluginEditor& open();
    // In a window on the screen, as a host shows it, in the normal or the advanced layout.
    PluginEditor& openOnScreen(bool advanced = false);
    void close();

    // One value in the per-user settings file the next editor reads.
    static void writeSetting(const juce::String& key, const juce::String& value);

    std::unique_ptr<plugin::PluginProcessor> processor;
    std::unique_ptr<PluginEditor> editor;
};
} // namespace feedback::ui::test
