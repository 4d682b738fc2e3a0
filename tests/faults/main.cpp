/*
 * Runs the registered tests after GUI setup, offscreen unless QT_QPA_PLATFORM is already set.
 */
#include "platform/gui.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    gui::initialize(argc, argv);
    return RUN_ALL_TESTS();
}
