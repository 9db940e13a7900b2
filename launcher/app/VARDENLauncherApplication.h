#pragma once

#include "forwarding/HeadlessMode.h"

#include <optional>

#include "app/TamselLAF.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The launcher program: one main window holding the launcher and the patch bay. */
class VARDENLauncherApplication : public juce::JUCEApplication
{
public:
    static constexpr const char* applicationName = "VARDENLauncher";
    static constexpr const char* applicationVersion = "1.00";

    const juce::String getApplicationName() override { return applicationName; }
    const juce::String getApplicationVersion() override { return applicationVersion; }
    // Several launchers may run at once, each with its own ports.
    bool moreThanOneInstanceAllowed() override { return true; }

    /** Opens the main window; "--patch FILE" on the command line wires the Patcher from a saved
        patch, so an installation comes back by itself after a power cut. */
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }

    /** The launcher's window. Installs the look-and-feel before any of its content exists. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow();
        ~MainWindow() override;

        void closeButtonPressed() override;

    private:
        std::unique_ptr<TamselLAF> lookAndFeel;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    /** The file named by "--patch FILE" (or "--patch=FILE"), relative names taken from the
        working folder; a nonexistent file when the option is absent. */
    static juce::File getPatchOption (const juce::String& commandLine);

    /** What "--web [ADDRESS:]PORT" and "--web-token-file FILE" ask for, read as the headless
        mode reads them; nothing when --web is absent. */
    static std::optional<HeadlessMode::Options::Web> getWebOption (const juce::String& commandLine);

    /** What is wrong with the window's command line (its arguments without the program's name),
        for the user, or nothing: an option the window does not know, a word that is no option's
        value, or an option of the headless mode without --headless. The window then does not
        start, rather than start doing less than was asked. */
    static juce::String findCommandLineMistake (const juce::StringArray& arguments);

private:
    /** SIGINT and SIGTERM ask the application to quit as the window's close button does, so the
        engine stops and the process ends normally; the signal handler only writes to a pipe that
        the message thread watches. */
    void quitOnStopSignals();
    void stopWatchingStopSignals();

    std::unique_ptr<MainWindow> mainWindow;
    int stopSignalPipe[2] { -1, -1 };
};
