#include "support/PrivateDisplay.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace feedback::ui::test
{
void ignoreXErrors();
} // namespace feedback::ui::test

namespace
{
// Starts the framework's GUI side for the whole run and points HOME and the per-user data
// folder at a private folder, so no test reads or writes a real user's settings or presets.
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/ondrel-ui-home-XXXXXX";
        if (const char* dir = mkdtemp(pattern))
        {
            home = dir;
            setenv("HOME", dir, 1);
            setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        }
        ASSERT_FALSE(home.empty()) << "could not create a private HOME";
        feedback::ui::test::ignoreXErrors();
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        juce::ImageCache::releaseUnusedImages();
        gui.reset();
        if (!home.empty())
            juce::File(home).deleteRecursively();
    }

private:
    std::string home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};
} // namespace

int main(int argc, char** argv)
{
    // An X server of the run's own: a window of another test must not take the keyboard
    // focus from the one under test.
    if (!feedback::test::runOnPrivateDisplay(argc, argv))
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests must work without a display, so the environment is
    // only set up when tests actually run.
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
    return RUN_ALL_TESTS();
}
