// The build names the JUCE it compiles against when it is configured ("JUCE 8.0.6: <tree>");
// the framework compiled from that tree reports the same version of itself.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
TEST(Juce, TheConfiguredVersionIsTheCompiledFramework)
{
    EXPECT_EQ(juce::SystemStats::getJUCEVersion(), juce::String("JUCE v") + ONDREL_JUCE_VERSION);
}
} // namespace
