#include "VARDENLauncherApplication.h"

#include "MainContentComponent.h"

void VARDENLauncherApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow>();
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
    // teardown; the content (and with it the forwarding threads) goes afterwards.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    lookAndFeel.reset();
    clearContentComponent();
}

void VARDENLauncherApplication::MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}
