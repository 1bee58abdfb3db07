#include "EditorWindow.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

// A private HOME, so the editor's per-user settings are the test's own.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string home;
    if (std::getenv("ONDREL_KEEP_HOME") == nullptr)
    {
        char pattern[] = "/tmp/ondrel-editor-home-XXXXXX";
        if (const char* dir = mkdtemp(pattern))
            home = dir;
        if (home.empty())
            return 1;
        setenv("HOME", home.c_str(), 1);
    }
    const auto atoms = feedback::test::createWindowManagerAtoms();
    feedback::test::ignoreXErrors();
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (!home.empty())
        juce::File(home).deleteRecursively();
    return result;
}
