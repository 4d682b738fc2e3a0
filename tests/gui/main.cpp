#include "platform/gui.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The choosers are Qt's own, whatever the desktop offers, so that tests can drive them.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    gui::initialize(argc, argv);
    return RUN_ALL_TESTS();
}
