// Every test process gets its own HOME and XDG_CONFIG_HOME in a temporary folder, set before JUCE
// starts, so the launcher's colour scheme never lands in the real ~/.config. The tests then run
// on JUCE's message thread, in a process that JUCE treats as a stand-alone application, as the
// launcher is: only then does it install its X error handler, without which the window manager
// hints it sets on a bare X server (no window manager) end the process.
#include "app/VARDENLauncherApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    char pattern[] = "/tmp/launcher-test-XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home == nullptr)
        return 2;
    const std::string configHome = std::string (home) + "/.config";
    setenv ("HOME", home, 1);
    setenv ("XDG_CONFIG_HOME", configHome.c_str(), 1);

    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new VARDENLauncherApplication(); };
    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        // Windows left open by a failed test would otherwise outlive the framework's timers.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
    juce::File (home).deleteRecursively();
    return result;
}
