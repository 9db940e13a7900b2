#pragma once

#include <string>

// Reads what the debug log wrote after a mark, so tests can check the system's log lines.
class TestLog
{
public:
    TestLog();  // marks the current end of the log
    std::string since() const;
    bool contains(const std::string& text) const { return since().find(text) != std::string::npos; }

    // Sends the log to a file in a temporary home folder. Call once, before anything logs.
    static void enable();
    static std::string tempDirectory();
    // Removes the temporary home folder with the log in it.
    static void cleanUp();

private:
    long long mark;
};
