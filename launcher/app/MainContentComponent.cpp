#include "app/MainContentComponent.h"

#include "games/GameDiscovery.h"
#include "games/GameListPanel.h"
#include "patchbay/PatcherPanel.h"
#include "forwarding/ReachableAddress.h"

#include <memory>
#include <thread>

namespace
{
    const juce::Colour paper (0xffeeece1);
}

MainContentComponent::MainContentComponent()
    : MainContentComponent (GameDiscovery::getLauncherFolder())
{
}

MainContentComponent::MainContentComponent (const juce::File& gamesFolder_)
    : patchBay (std::make_unique<PatchBay>()),
      gamesFolder (gamesFolder_)
{
    // The tabs are built from the games, so they must be known first.
    discoverGames();

    tabs = std::make_unique<juce::TabbedComponent> (juce::TabbedButtonBar::TabsAtTop);
    tabs->setTabBarDepth (30);
    addAndMakeVisible (*tabs);
    tabs->addTab ("Launcher", paper, new GameListPanel (this), true);
    tabs->addTab ("Patcher", paper, new PatcherPanel (this), true);
    tabs->setCurrentTabIndex (0);

    ipAddressLabel = std::make_unique<juce::Label> ("ipAddressLabel");
    ipAddressLabel->setJustificationType (juce::Justification::centredRight);
    ipAddressLabel->setFont (juce::Font (15.0f, juce::Font::plain));
    ipAddressLabel->setEditable (false, false, false);
    ipAddressLabel->setColour (juce::TextEditor::textColourId, juce::Colours::black);
    ipAddressLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    addAndMakeVisible (*ipAddressLabel);
    ipAddressLabel->setText ("IP Address: ", juce::dontSendNotification);
    showReachableAddress();

    setSize (600, 400);
}

void MainContentComponent::showReachableAddress()
{
    // Looked up once: tells the user where other devices should send their OSC. The host name
    // alone often gives a loopback address, which no other device can reach. The look-up asks
    // the system's resolver, which can wait for a name server, so it runs apart and the label
    // fills in when the answer comes; a window closed meanwhile is simply not updated.
    juce::Component::SafePointer<juce::Label> label (ipAddressLabel.get());
    std::thread ([label]
    {
        auto reachable = std::make_shared<ReachableAddress::Choice> (ReachableAddress::forThisMachine());
        juce::MessageManager::callAsync ([label, reachable]
        {
            if (label == nullptr)
                return;
            label->setText ("IP Address: " + juce::String (reachable->shown), juce::dontSendNotification);
            juce::StringArray allAddresses;
            for (const auto& address : reachable->all)
                allAddresses.add (address);
            label->setTooltip (allAddresses.joinIntoString ("\n"));
        });
    }).detach();
}

MainContentComponent::~MainContentComponent()
{
    // The pages go first (they still talk to the engine), then the engine stops forwarding.
    tabs.reset();
    ipAddressLabel.reset();
    patchBay.reset();
    games.clear();
}

void MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (paper);
}

void MainContentComponent::resized()
{
    tabs->setBounds (8, 8, getWidth() - 16, getHeight() - 16);
    ipAddressLabel->setBounds (getWidth() - 264, 6, 256, 24);
}

void MainContentComponent::addGameToPatcher (const juce::String& gameName, const juce::String& listenPort,
                                             const juce::String& sendAddress, const juce::String& sendPort)
{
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
