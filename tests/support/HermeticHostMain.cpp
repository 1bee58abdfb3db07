// The main of a test executable that hosts the built plug-in: the cases run on a machine
// that shows them only the build tree's bundles.

#include "support/HermeticHost.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const feedback::test::HermeticHost host{ONDREL_TEST_LV2_PATH, ONDREL_TEST_VST3_PATH};
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
