#pragma once

// Shared by the framework's test programs: every test process runs with HOME and
// XDG_CONFIG_HOME pointing into a temporary folder of its own (see TestMain.cpp), so no test
// touches the real home folder or ~/.config.

#include <string>

namespace TestSupport
{
// A fresh temporary folder, removed with everything in it when the object goes.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return folder; }
    std::wstring widePath() const;
    std::string file(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};

// Points XDG_CONFIG_HOME at a fresh folder for the lifetime of the object.
class TempConfigHome
{
public:
    TempConfigHome();
    ~TempConfigHome();
    const std::string& path() const { return folder.path(); }

private:
    TempFolder folder;
    std::string previous;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// Enables the debug log for its lifetime and gives the text logged since it was made.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;
    bool contains(const std::string& message) const { return text().find(message) != std::string::npos; }

private:
    size_t start = 0;
    bool wasEnabled = false;
};
}
