// The editor through the framework's VST3 and LV2 hosts, as a player sees it on the screen.

#include "EditorWindow.h"

#include <gtest/gtest.h>

namespace feedback::test
{
namespace
{
const juce::File kReferenceDir{ONDREL_EDITOR_REFERENCE_DIR};

juce::File referenceFile(bool advanced)
{
    return kReferenceDir.getChildFile(advanced ? "editor-advanced-100.png"
                                               : "editor-normal-100.png");
}

void writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

// Records the 100% panels as the reference the editor must keep: run once with
// --gtest_also_run_disabled_tests when the panel's look is meant to change.
TEST(EditorReference, DISABLED_Write)
{
    for (const bool advanced : {false, true})
    {
        writeEditorSettings(advanced, std::nullopt);
        auto instance = loadPlugin(PluginFormat::Vst3);
        ASSERT_NE(instance, nullptr);
        EditorWindow window(*instance);
        ASSERT_TRUE(window.isOpen());
        const auto image = window.screenshot();
        ASSERT_EQ(image.getWidth(), 900);
        ASSERT_EQ(image.getHeight(), 406);
        writePng(image, referenceFile(advanced));
    }
}
} // namespace
} // namespace feedback::test
