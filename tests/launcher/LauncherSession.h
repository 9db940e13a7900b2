#pragma once

// The launcher's framework started in a test or tool process the way the program starts it: a
// HOME and XDG_CONFIG_HOME of its own in a temporary folder (set before JUCE starts, so nothing
// lands in the real ~/.config), the application object JUCE expects of a stand-alone program
// (only then does it install the X error handler without which window manager hints on a bare X
// server end the process), and the message thread. The folder goes when the session ends.
#include "app/VARDENLauncherApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <string>

class LauncherSession
{
public:
    explicit LauncherSession (const char* name)
    {
        auto pattern = "/tmp/" + std::string (name) + "-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            return;
        home = pattern;
        setenv ("HOME", home.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new VARDENLauncherApplication(); };
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    ~LauncherSession()
    {
        if (juce != nullptr)
        {
            // Windows left open by a failed test would otherwise outlive the framework's timers.
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            juce.reset();
        }
        if (! home.empty())
            juce::File (home).deleteRecursively();
    }

    LauncherSession (const LauncherSession&) = delete;
    LauncherSession& operator= (const LauncherSession&) = delete;

    /** False when no temporary folder could be made; nothing else has started then. */
    bool isReady() const { return juce != nullptr; }

private:
    std::string home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
