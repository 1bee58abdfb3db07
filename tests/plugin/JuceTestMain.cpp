#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The parameter state and the editor need JUCE's message manager; the tests run
// on its thread.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
