/*
 * Runs the launcher from start to quit: it watches for stop signals, opens the window, then
 * applies the patch and web options to the window's content. A signal, like the close button, ends
 * in systemRequestedQuit(), and the window is destroyed later, in shutdown(). The command line is
 * read by separate static functions, one for each option and one that looks for mistakes, which
 * share no state.
 */
#include "app/VARDENLauncherApplication.h"

#include "app/MainContentComponent.h"
#include "forwarding/HeadlessMode.h"

#include "forwarding/web/BayWebService.h"

#include <atomic>
#include <iostream>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // Global because a signal handler receives just the signal number and no object; -1 means
    // there is no pipe to write to.
    std::atomic<int> stopSignalWriteEnd { -1 };

    // Runs in signal context, where locking, allocating or calling JUCE could deadlock, so it does
    // no more than load the handle and write one byte. If the pipe is full the byte is lost
    // harmlessly, since unread ones already wake the reader.
    void onStopSignal (int)
    {
        const char signalled = 1;
        const int handle = stopSignalWriteEnd.load();
        if (handle >= 0)
            [[maybe_unused]] const auto written = write (handle, &signalled, 1);
    }
}

void VARDENLauncherApplication::quitOnStopSignals()
{
    // Non-blocking mode lets the drain loop below end when the pipe is empty instead of freezing
    // the message thread; close-on-exec keeps both ends out of child programs. On failure the
    // signals keep their default action.
    if (pipe2 (stopSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    stopSignalWriteEnd = stopSignalPipe[1];
    juce::LinuxEventLoop::registerFdCallback (stopSignalPipe[0], [this] (int handle)
    {
        char drained[16];
        // Empties the pipe, so several signals that arrive before this callback runs make one quit
        // request.
        while (read (handle, drained, sizeof (drained)) > 0) {}
        systemRequestedQuit();
    });
    // The handlers go in last, once the pipe and its reader are ready for the first byte.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

void VARDENLauncherApplication::stopWatchingStopSignals()
{
    // Covers a pipe that was never made as well as a second call, since the ends are set back to
    // -1 below.
    if (stopSignalPipe[0] < 0)
        return;
    // Taken down in reverse: the default actions return first, then the handle is withdrawn, and
    // only then are the ends closed, so the handler cannot write to a descriptor number that has
    // been reused.
    signal (SIGINT, SIG_DFL);
    signal (SIGTERM, SIG_DFL);
    stopSignalWriteEnd = -1;
    juce::LinuxEventLoop::unregisterFdCallback (stopSignalPipe[0]);
    close (stopSignalPipe[0]);
    close (stopSignalPipe[1]);
    stopSignalPipe[0] = stopSignalPipe[1] = -1;
}

void VARDENLauncherApplication::initialise (const juce::String& commandLine)
{
    // Comes before the window so that a signal during its construction waits in the pipe until the
    // message loop runs.
    quitOnStopSignals();
    mainWindow = std::make_unique<MainWindow>();
    const auto patch = getPatchOption (commandLine);
    auto* content = dynamic_cast<MainContentComponent*> (mainWindow->getContentComponent());
    if (patch != juce::File() && content != nullptr)
        content->openPatch (patch);
    if (const auto web = getWebOption (commandLine); web && content != nullptr)
    {
        juce::String error;
        if (content->startWeb (*web, error))
            std::cout << "VARDENLauncher: the patch bay in a browser at http://" << content->getWebService()->describeAddress()
                      << "/ (the Patcher's menu shows the link)" << std::endl;
        else
        {
            std::cerr << "VARDENLauncher: cannot serve the patch bay in a browser: " << error << std::endl;
            // Asynchronous, so start-up carries on and the window stays usable without the web
            // service.
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot serve the patch bay in a browser",
                                                    error);
        }
    }
}

std::optional<HeadlessMode::Options::Web> VARDENLauncherApplication::getWebOption (const juce::String& commandLine)
{
    juce::StringArray arguments;
    arguments.addTokens (commandLine, true);
    // The headless mode's reading of the same options.
    juce::StringArray options { "--headless", "--patch", "-" };
    // Picks out just the web options, as the other words are not this function's concern: "--web
    // 8080 --patch a" adds "--web" and "8080". The prefix also matches "--web-token-file", and a
    // value after a space is consumed along with its option.
    for (int i = 0; i < arguments.size(); ++i)
        if (arguments[i].startsWith ("--web"))
        {
            options.add (arguments[i].unquoted());
            if (! arguments[i].containsChar ('=') && i + 1 < arguments.size())
                options.add (arguments[++i].unquoted());
        }
    const auto parsed = HeadlessMode::parse (options);
    if (! parsed.web.wanted || parsed.error.isNotEmpty())
        return std::nullopt;
    return parsed.web;
}

juce::File VARDENLauncherApplication::getPatchOption (const juce::String& commandLine)
{
    juce::StringArray arguments;
    arguments.addTokens (commandLine, true);
    // The first non-empty value wins. An absolute path is returned as it is; "a.patch" becomes
    // that name inside the working folder.
    for (int i = 0; i < arguments.size(); ++i)
    {
        juce::String path;
        if (arguments[i] == "--patch" && i + 1 < arguments.size())
            path = arguments[i + 1];
        else if (arguments[i].startsWith ("--patch="))
            path = arguments[i].fromFirstOccurrenceOf ("=", false, false);
        else
            continue;
        path = path.unquoted();
        if (path.isNotEmpty())
            return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }
    return {};
}

juce::String VARDENLauncherApplication::findCommandLineMistake (const juce::StringArray& arguments)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (argument == "--patch")
        {
            // Steps over the value so that it is not judged as an option itself. With "--patch" as
            // the last of three arguments, i goes from 2 to 3 and the mistake is reported.
            if (++i >= arguments.size())
                return "--patch needs a value";
            continue;
        }
        if (argument.startsWith ("--patch=") || argument == "--help" || argument == "-h" || argument == "--version")
            continue;
        if (argument == "--web" || argument.startsWith ("--web=") || argument == "--web-token-file"
            || argument.startsWith ("--web-token-file="))
        {
            // Brings both spellings to one form: "--web=8080" and "--web 8080" each give the name
            // "--web" and the value "8080".
            const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
            const bool inline_ = argument.containsChar ('=');
            if (! inline_ && ++i >= arguments.size())
                return name + " needs a value";
            const auto value = inline_ ? argument.fromFirstOccurrenceOf ("=", false, false) : arguments[i];
            HeadlessMode::Options::Web web;
            juce::String error;
            // Only the address is checked here, and the parsed result is dropped; a token file's
            // name passes unread.
            if (name == "--web" && ! HeadlessMode::parseWebAddress (value, web, error))
                return error;
            continue;
        }
        for (const auto* headlessOnly : { "--stats", "--record" })
            if (argument == headlessOnly || argument.startsWith (juce::String (headlessOnly) + "="))
                return juce::String (headlessOnly) + " works with --headless only";
        return HeadlessMode::describeUnknownArgument (argument);
    }
    return {};
}

void VARDENLauncherApplication::shutdown()
{
    // The window goes while the signals are still caught, so a second Ctrl+C during the teardown
    // cannot cut it short.
    mainWindow.reset();
    stopWatchingStopSignals();
}

VARDENLauncherApplication::MainWindow::MainWindow()
    : juce::DocumentWindow ("VARDEN Launcher", juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true)
{
    lookAndFeel = std::make_unique<TamselLAF>();
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

    // The native title bar comes first: switching afterwards keeps the outer size and would
    // stretch the content by the width of the framework's own border and title bar.
    setUsingNativeTitleBar (true);
    // The window owns the content, and the true makes it take the content's size, which the
    // centring below then keeps.
    setContentOwned (new MainContentComponent(), true);
    setResizable (true, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

VARDENLauncherApplication::MainWindow::~MainWindow()
{
    // The framework holds look-and-feels weakly and falls back to its own for the rest of the
    // teardown; the content (and with it the patch bay's engine) goes afterwards.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    lookAndFeel.reset();
    clearContentComponent();
}

void VARDENLauncherApplication::MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}
