/*
 * Builds the launcher's two tabs and passes the Patcher's routing requests on to the OSC threads
 * it owns. Callers name a thread by its index; getOSCThread turns that into a pointer, or null,
 * which the forwarding methods check before acting. Ports are cut to 16 bits on the way through.
 * Adding or moving a listen port ends with a check of the bind, so a failure is reported at once
 * while the thread stays in the list.
 */
#include "MainContentComponent.h"

#include "GameDiscovery.h"
#include "GameListPanel.h"
#include "PatcherPanel.h"
#include "ReachableAddress.h"

#include <cstring>

namespace
{
    const juce::Colour paper (0xffeeece1);

    std::uint16_t toPort (int port)
    {
        // Wraps instead of clamping: 74536 becomes 9000, and -1 becomes 65535.
        return static_cast<std::uint16_t> (port & 0xffff);
    }
}

MainContentComponent::MainContentComponent()
    : MainContentComponent (GameDiscovery::getLauncherFolder())
{
}

MainContentComponent::MainContentComponent (const juce::File& gamesFolder_)
    : gamesFolder (gamesFolder_)
{
    // The tabs are built from the games, so they must be known first.
    discoverGames();

    tabs = std::make_unique<juce::TabbedComponent> (juce::TabbedButtonBar::TabsAtTop);
    tabs->setTabBarDepth (30);
    addAndMakeVisible (*tabs);
    // The final true makes the tab component delete the page, so nothing here frees it. The order
    // matters too: addGameToPatcher and openPatch look for the Patcher page at index 1.
    tabs->addTab ("Launcher", paper, new GameListPanel (this), true);
    tabs->addTab ("Patcher", paper, new PatcherPanel (this), true);
    tabs->setCurrentTabIndex (0);

    ipAddressLabel = std::make_unique<juce::Label> ("ipAddressLabel");
    ipAddressLabel->setJustificationType (juce::Justification::centredRight);
    ipAddressLabel->setFont (juce::Font (15.0f, juce::Font::plain));
    ipAddressLabel->setEditable (false, false, false);
    ipAddressLabel->setColour (juce::TextEditor::textColourId, juce::Colours::black);
    ipAddressLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    // Added after the tabs so that it lies in front of them; resized places it over the tab bar.
    addAndMakeVisible (*ipAddressLabel);
    // Looked up once: tells the user where other devices should send their OSC. The host name
    // alone often gives a loopback address, which no other device can reach.
    const auto reachable = ReachableAddress::forThisMachine();
    ipAddressLabel->setText ("IP Address: " + juce::String (reachable.shown), juce::dontSendNotification);
    juce::StringArray allAddresses;
    for (const auto& address : reachable.all)
        allAddresses.add (address);
    ipAddressLabel->setTooltip (allAddresses.joinIntoString ("\n"));

    // Must come after the tabs and the label exist, because setting the size calls resized, which
    // uses both.
    setSize (600, 400);
}

MainContentComponent::~MainContentComponent()
{
    // The pages go first (they may still talk to the threads), then the threads stop together.
    tabs.reset();
    ipAddressLabel.reset();
    // Signalling each thread before the clear lets them wind down side by side. The clear then
    // waits for them one by one in their destructors, so without this loop the waits would add up.
    for (auto& thread : oscThreads)
        thread->requestStop();
    oscThreads.clear();
    games.clear();
}

void MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (paper);
}

void MainContentComponent::resized()
{
    tabs->setBounds (8, 8, getWidth() - 16, getHeight() - 16);
    // Ends at the same right edge as the tabs, 8 pixels in: at a width of 600 it spans 336 to 592.
    ipAddressLabel->setBounds (getWidth() - 264, 6, 256, 24);
}

void MainContentComponent::addGameToPatcher (const juce::String& gameName, const juce::String& listenPort,
                                             const juce::String& sendAddress, const juce::String& sendPort)
{
    // The cast gives null if that page is not a PatcherPanel, and the request is then dropped.
    if (auto* patcher = dynamic_cast<PatcherPanel*> (tabs->getTabContentComponent (1)))
        patcher->addGame (gameName, listenPort, sendAddress, sendPort);
}

bool MainContentComponent::openPatch (const juce::File& file)
{
    auto* patcher = dynamic_cast<PatcherPanel*> (tabs->getTabContentComponent (1));
    return patcher != nullptr && patcher->openPatch (file);
}

void MainContentComponent::discoverGames()
{
    juce::StringArray warnings;
    games = GameDiscovery::findGames (gamesFolder, warnings);
    // Shown once the window is up, one box per game folder without its metadata.
    for (const auto& warning : warnings)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error loading metadata", warning);
}

OSCThread* MainContentComponent::getOSCThread (int listenIndex) const
{
    // Rejects negative indexes as well as those past the end. The pointer returned stays owned by
    // oscThreads, so it must not be deleted or kept beyond this component's life.
    if (! juce::isPositiveAndBelow (listenIndex, getNumOSCThreads()))
        return nullptr;
    return oscThreads[static_cast<size_t> (listenIndex)].get();
}

bool MainContentComponent::addListenPort (int port)
{
    // Converted before the comparison, so 74536 is refused when 9000 is already taken.
    const auto listenPort = toPort (port);
    for (const auto& thread : oscThreads)
    {
        // Compares the port each thread was asked for, not the one it managed to bind, so a port
        // whose bind failed still counts as in use.
        if (thread->getListenPort() == listenPort)
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                    "Cannot create port", "This port is already in use.");
            return false;
        }
    }
    oscThreads.push_back (std::make_unique<OSCThread> (listenPort));
    // The constructor has already tried to bind by now, so the outcome can be read without waiting
    // for the thread.
    warnIfNotListening (*oscThreads.back());
    return true;
}

void MainContentComponent::setListenPort (int listenIndex, int port)
{
    if (auto* thread = getOSCThread (listenIndex))
    {
        // The rebind happens inside this call, so the check that follows sees the new port's
        // result.
        thread->setListenPort (toPort (port));
        warnIfNotListening (*thread);
    }
}

bool MainContentComponent::isListening (int listenIndex) const
{
    const auto* thread = getOSCThread (listenIndex);
    return thread != nullptr && thread->isListening();
}

static juce::String describeListenFailure (const OSCThread& thread)
{
    return "Port " + juce::String (thread.getListenPort()) + " cannot be listened on: "
         + juce::String (std::strerror (thread.getListenError())) + ".";
}

juce::String MainContentComponent::getListenError (int listenIndex) const
{
    const auto* thread = getOSCThread (listenIndex);
    // An unknown index gives an empty text too, just like a working port; isListening tells the
    // two apart.
    return thread == nullptr || thread->isListening() ? juce::String() : describeListenFailure (*thread);
}

void MainContentComponent::warnIfNotListening (const OSCThread& thread) const
{
    // Otherwise the port would forward nothing and nobody would know why.
    if (thread.isListening())
        return;
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot listen on port",
                                            describeListenFailure (thread));
}

void MainContentComponent::addSendDestination (int listenIndex, const juce::String& address, int port)
{
    if (auto* thread = getOSCThread (listenIndex))
        thread->addSendDestination (address, toPort (port));
}

void MainContentComponent::removeSendDestination (int listenIndex, const juce::String& address, int port)
{
    if (auto* thread = getOSCThread (listenIndex))
        thread->removeSendDestination (address, toPort (port));
}

// destinationIndex is a position in that thread's list, and the thread ignores one out of range.
// Removing a destination moves the later ones down: after the first goes, the one at index 1 is at
// 0.
void MainContentComponent::setSendPort (int listenIndex, int destinationIndex, int port)
{
    if (auto* thread = getOSCThread (listenIndex))
        thread->setSendPort (destinationIndex, toPort (port));
}

void MainContentComponent::setSendAddress (int listenIndex, int destinationIndex, const juce::String& address)
{
    if (auto* thread = getOSCThread (listenIndex))
        thread->setSendAddres (destinationIndex, address);
}
