/*
 * Runs the suites in a prepared host environment, with JUCE's message system initialised before
 * the first test and alive until the last ends.
 */
#include "support/HermeticHost.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    // Before anything starts a thread.
    const feedback::test::HermeticHost host{ONDREL_TEST_LV2_PATH, ONDREL_TEST_VST3_PATH};
    testing::InitGoogleTest(&argc, argv);
    const auto atoms = feedback::test::createWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
