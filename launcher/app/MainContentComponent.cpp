#include "app/MainContentComponent.h"

#include "games/GameDiscovery.h"
#include "games/GameListPanel.h"
#include "patchbay/PatcherMenus.h"
#include "patchbay/PatcherPanel.h"
#include "forwarding/web/BayWebService.h"
#include "forwarding/web/WebTokens.h"
#include "forwarding/ReachableAddress.h"

#include <memory>
#include <thread>

namespace
{
    const juce::Colour paper (0xffeeece1);
}

/** Sends the web service's rates and monitors ten times a second while a page is connected. */
class MainContentComponent::WebTicker : public juce::Timer
{
public:
    explicit WebTicker (BayWebService& service_) : service (service_) {}

    /** After the service has run what a page asked: ticking only while anyone watches. */
    void update()
    {
        if (service.wantsTicks() && ! isTimerRunning())
            startTimer (100);
        else if (! service.wantsTicks() && isTimerRunning())
            stopTimer();
    }

    void timerCallback() override
    {
        service.tick();
        update();
    }

private:
    BayWebService& service;
};

MainContentComponent::MainContentComponent()
    : MainContentComponent (GameDiscovery::getLauncherFolder())
{
}

MainContentComponent::MainContentComponent (const juce::File& gamesFolder_)
    : patchBay (std::make_unique<PatchBay>()),
      gamesFolder (gamesFolder_)
{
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
    discoverGames();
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
    // A game finder still reading folders stops at the next one; what it sent is not delivered.
    stopFindingGames = true;
    if (gameFinder.joinable())
        gameFinder.join();
    // The web's pages and then the tabs go first (they still talk to the engine), then the
    // engine stops forwarding.
    webTicker.reset();
    webService.reset();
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
    const bool opened = patcher != nullptr && patcher->openPatch (file);
    // A page's "save" writes the file the window opened.
    if (opened && webService != nullptr)
        webService->setPatchFile (file);
    return opened;
}

bool MainContentComponent::startWeb (const HeadlessMode::Options::Web& web, juce::String& error)
{
    webTicker.reset();
    webService.reset();
    webTokens = std::make_unique<WebTokens>();
    const bool ownFile = web.tokenFile == juce::File();
    if (! webTokens->load (ownFile ? WebTokens::getDefaultFile() : web.tokenFile, ownFile, error))
        return false;
    juce::Component::SafePointer<MainContentComponent> self (this);
    webService = std::make_unique<BayWebService> (*patchBay, *webTokens, [self] (std::function<void()> work)
    {
        juce::MessageManager::callAsync ([self, work = std::move (work)]
        {
            if (self == nullptr)
                return;
            work();
            if (self->webTicker != nullptr)
                self->webTicker->update();
        });
    });
    BayWebService::Settings settings;
    settings.address = web.address;
    settings.port = web.port;
    settings.recordingsFolder = web.recordingsFolder != juce::File() ? web.recordingsFolder
                                                                     : HeadlessMode::getDefaultRecordingsFolder();
    if (! webService->start (settings, error))
    {
        webService.reset();
        return false;
    }
    webTicker = std::make_unique<WebTicker> (*webService);
    // The Patcher's "Open in Browser…" gives the link while the bay serves it.
    if (auto* panel = dynamic_cast<PatcherPanel*> (tabs->getTabContentComponent (1)))
        panel->getPatcher().getMenus().setWebLinkSource ([self]() -> std::optional<WebLink>
        {
            if (self == nullptr || self->webService == nullptr)
                return std::nullopt;
            const auto& service = *self->webService;
            return WebLink { service.getListenAddress(), service.getPort(), service.getTokens().getEditToken() };
        });
    return true;
}

void MainContentComponent::discoverGames()
{
    if (gameFinder.joinable())
        return;  // once
    findingGames = true;
    // Folders are read on a thread of their own: two thousand of them held the window for
    // seconds. The list is sent over in batches, at least every 50 ms while folders are read,
    // so it fills in as they come.
    juce::Component::SafePointer<MainContentComponent> self (this);
    gameFinder = std::thread ([self, folder = gamesFolder, &stop = stopFindingGames]
    {
        auto batch = std::make_shared<std::vector<GameDetails>>();
        auto warnings = std::make_shared<GameDiscovery::Warnings>();
        auto sent = std::chrono::steady_clock::now();
        const auto send = [&] (bool finished)
        {
            juce::MessageManager::callAsync ([self, batch, warnings = finished ? warnings : nullptr]
            {
                if (auto* content = self.getComponent())
                    content->gamesFound (std::move (*batch), warnings.get());
            });
            batch = std::make_shared<std::vector<GameDetails>>();
            sent = std::chrono::steady_clock::now();
        };
        GameDiscovery::forEachGame (folder, *warnings, [&] (GameDetails&& game)
        {
            batch->push_back (std::move (game));
            if (std::chrono::steady_clock::now() - sent > std::chrono::milliseconds (50))
                send (false);
            return ! stop.load();
        });
        if (! stop.load())
            send (true);
    });
}

void MainContentComponent::gamesFound (std::vector<GameDetails>&& found, const GameDiscovery::Warnings* finished)
{
    games.insert (games.end(), std::make_move_iterator (found.begin()), std::make_move_iterator (found.end()));
    if (auto* panel = dynamic_cast<GameListPanel*> (tabs->getTabContentComponent (0)))
        panel->gamesAdded();
    if (finished == nullptr)
        return;
    findingGames = false;
    // One box for all the folders, however many there are.
    if (! finished->isEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error loading metadata",
                                                finished->message());
}
