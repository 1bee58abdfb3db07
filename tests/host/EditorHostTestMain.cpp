#include "EditorWindow.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// Runs on an X server of its own, large enough for the biggest window and showing nothing
// else, and with a private HOME, so the editor's per-user settings are the test's own.
int main(int argc, char** argv)
{
    if (std::getenv("ONDREL_PRIVATE_DISPLAY") == nullptr)
    {
        setenv("ONDREL_PRIVATE_DISPLAY", "1", 1);
        std::vector<char*> args{const_cast<char*>("/bin/sh"),
                                const_cast<char*>(ONDREL_PRIVATE_XVFB_LAUNCHER)};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execv("/bin/sh", args.data());
        return 1;
    }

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
