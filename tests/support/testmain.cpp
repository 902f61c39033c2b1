#include <QCoreApplication>

#include <gtest/gtest.h>

#include "testsupport.h"

// The library's timers, queued signals and script engine need an application
// object on the test thread, as they need one in a host.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    testsupport::leaveWithoutTeardown(RUN_ALL_TESTS());
}
