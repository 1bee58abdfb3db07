#include "EditorWindow.h"
#include "support/HermeticHost.h"
#include "support/PrivateDisplay.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>

// Runs on an X server of its own, large enough for the biggest window and showing nothing
// else, on a hermetic machine whose private home holds the editor's per-user settings. A
// process the tests start themselves (ONDREL_KEEP_HOME) shares its parent's.
int main(int argc, char** argv)
{
    if (!feedback::test::runOnPrivateDisplay(argc, argv))
        return 1;

    // Before anything starts a thread.
    std::optional<feedback::test::HermeticHost> host;
    if (std::getenv("ONDREL_KEEP_HOME") == nullptr)
        host.emplace(ONDREL_TEST_LV2_PATH, ONDREL_TEST_VST3_PATH);
    testing::InitGoogleTest(&argc, argv);
    const auto atoms = feedback::test::createWindowManagerAtoms();
    feedback::test::ignoreXErrors();
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
