#include "app/VARDENLauncherApplication.h"

#include "app/MainContentComponent.h"

void VARDENLauncherApplication::initialise (const juce::String& commandLine)
{
    mainWindow = std::make_unique<MainWindow>();
    const auto patch = getPatchOption (commandLine);
    if (patch != juce::File())
        if (auto* content = dynamic_cast<MainContentComponent*> (mainWindow->getContentComponent()))
            content->openPatch (patch);
}

juce::File VARDENLauncherApplication::getPatchOption (const juce::String& commandLine)
{
    juce::StringArray arguments;
    arguments.addTokens (commandLine, true);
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

void VARDENLauncherApplication::shutdown()
{
    mainWindow.reset();
}

VARDENLauncherApplication::MainWindow::MainWindow()
    : juce::DocumentWindow ("VARDEN Launcher", juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true)
{
    lookAndFeel = std::make_unique<TamselLAF>();
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

    // The native title bar comes first: switching afterwards keeps the outer size and would
    // stretch the content by the width of the framework's own border and title bar.
    setUsingNativeTitleBar (true);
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
