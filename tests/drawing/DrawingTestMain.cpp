/*
 * Runs the tests with logging enabled, then closes the window and cleans up.
 */
#include <gtest/gtest.h>

#include "GLTestWindow.h"
#include "TestLog.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestLog::enable();
    const int result = RUN_ALL_TESTS();
    GLTestWindow::close();
    TestLog::cleanUp();
    return result;
}
