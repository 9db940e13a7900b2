/*
 * Ties the Patcher to a BayDiscovery and shows the services it finds in a window. A change
 * reported by the discovery triggers an asynchronous update, which runs update() and then
 * refreshes the window if it is open. The window's Content builds its rows afresh each time and
 * queues the URLs of OSCQuery trees it does not hold yet for its own thread. That thread stores
 * each tree and posts another refresh(), which then finds the addresses and lists them. The trees
 * and the queue are shared between the two threads under treesLock; the rows and the components
 * belong to the message thread.
 */
#include "patchbay/FoundOnNetwork.h"

#include "patchbay/BoxTags.h"
#include "patchbay/Patcher.h"
#include "patchbay/PatcherColours.h"
#include "patchbay/SendPortComponent.h"

#include <map>
#include <set>

namespace
{
    // Whatever is neither of the two OSC types is labelled as OSCQuery, so a further service type
    // would need its own test before the last line.
    juce::String transportOf (const ServiceFollower::Found& service)
    {
        if (service.type == ServiceFollower::oscUdp)
            return "OSC over UDP";
        if (service.type == ServiceFollower::oscTcp)
            return "OSC over TCP (" + juce::String (ServiceFollower::framingOf (service) == PatchBay::Framing::slip ? "SLIP" : "size prefix") + ")";
        return "OSCQuery (HTTP)";
    }

    /** The addresses of an OSCQuery tree, with their types, in the order the JSON gives them. */
    void collectAddresses (const juce::var& node, juce::StringArray& into, int depth = 0)
    {
        // The tree comes from another program, so the depth limit bounds the recursion however
        // deeply it is nested. Text that does not parse as JSON arrives as a void value, is no
        // object and adds nothing.
        if (depth > 64 || ! node.isObject())
            return;
        const auto type = node.getProperty ("TYPE", {});
        // A node without a TYPE string gets no line of its own, but its children are still
        // visited. A node with FULL_PATH "/fader" and TYPE "f" becomes "/fader  f".
        if (type.isString())
            into.add (node.getProperty ("FULL_PATH", {}).toString() + "  " + type.toString());
        // CONTENTS holds the child nodes by name; the names are not used, because each child gives
        // its own FULL_PATH.
        if (auto* contents = node.getProperty ("CONTENTS", {}).getDynamicObject())
            for (const auto& child : contents->getProperties())
                collectAddresses (child.value, into, depth + 1);
    }
}

//==============================================================================
/** The list: one row for each service found, and under an OSCQuery server the addresses of its
    tree once they have come. */
class FoundOnNetwork::Window : public juce::DocumentWindow
{
public:
    Window (FoundOnNetwork& owner_) : juce::DocumentWindow ("Found on the Network", PatcherColours::paper,
                                                            juce::DocumentWindow::closeButton, true),
                                      owner (owner_)
    {
        setUsingNativeTitleBar (true);
        // The Content's constructor already calls refresh(), which reads the services through
        // owner, so owner has to be set before this; the initialiser list does that.
        setContentOwned (content = new Content (*this), true);
        setResizable (true, false);
        centreWithSize (560, 420);
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        // Not from inside its own call: the window goes on the way.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Window> (this)]
        {
            // The message is delivered later, and the window may have been deleted by then, which
            // leaves the pointer null.
            if (safe != nullptr)
                safe->owner.closeWindow();
        });
    }

    void refresh() { content->refresh(); }
    juce::StringArray getRowTexts() const { return content->getRowTexts(); }
    juce::Rectangle<int> getRowScreenBounds (int row) const { return content->getRowScreenBounds (row); }

    struct Row
    {
        // The name of the service, on address rows too, so that choosing an address adds a box for
        // the server it belongs to.
        juce::String name;
        juce::String text;
        bool isService = true;  // else an address of an OSCQuery tree
    };

    // The list, its model and the thread that fetches trees, in one object. Only run() is executed
    // on the thread; it reaches the rest of the object through the queue, the tree map and a
    // posted refresh().
    class Content : public juce::Component, private juce::ListBoxModel, private juce::Thread
    {
    public:
        explicit Content (Window& window_) : juce::Thread ("OSCQuery trees"), window (window_)
        {
            list.setModel (this);
            list.setRowHeight (20);
            addAndMakeVisible (list);
            addAndMakeVisible (status);
            addButton.setButtonText ("Add Send Box");
            addButton.onClick = [this] { addChosen(); };
            addAndMakeVisible (addButton);
            setSize (560, 420);
            refresh();
        }

        ~Content() override
        {
            stopThread (2000);
        }

        void resized() override
        {
            auto area = getLocalBounds().reduced (8);
            auto bottom = area.removeFromBottom (28);
            addButton.setBounds (bottom.removeFromRight (120));
            status.setBounds (bottom);
            list.setBounds (area.withTrimmedBottom (6));
        }

        /** Rows for what is found now; the trees of new OSCQuery servers are fetched. */
        void refresh()
        {
            const auto found = window.owner.getServices();
            rows.clear();
            std::set<std::string> listed;
            std::vector<std::pair<juce::String, juce::String>> wanted;  // name, http://host:port
            for (const auto& service : found)
            {
                // One row for each name and type: the same service seen by IPv4 and IPv6 is one.
                if (! listed.insert (service.name + "\n" + service.type).second)
                    continue;
                // An IPv6 address has colons of its own, so brackets keep it apart from the port:
                // "::1" with port 8080 becomes "[::1]:8080", which also makes a valid URL.
                const auto host = service.address.find (':') != std::string::npos ? "[" + service.address + "]" : service.address;
                rows.push_back ({ juce::String (service.name),
                                  juce::String (service.name) + "    " + juce::String (service.host) + "    "
                                      + juce::String (host) + ":" + juce::String (service.port) + "    " + transportOf (service) });
                // Address rows are pushed straight after their server's row, which is what places
                // them under it. A server whose tree is not there yet has just its own row until a
                // later refresh().
                if (service.type == ServiceFollower::oscQuery)
                {
                    const auto url = "http://" + juce::String (host) + ":" + juce::String (service.port) + "/";
                    const juce::ScopedLock lock (treesLock);
                    const auto tree = trees.find (url);
                    if (tree == trees.end())
                        wanted.push_back ({ juce::String (service.name), url });
                    else
                        for (const auto& address : tree->second)
                            rows.push_back ({ juce::String (service.name), "        " + address, false });
                }
            }
            if (! wanted.empty())
            {
                {
                    // refresh() can run again while a URL is still waiting, so one that is already
                    // in the queue is not added a second time.
                    const juce::ScopedLock lock (treesLock);
                    for (const auto& [name, url] : wanted)
                        if (std::find (toFetch.begin(), toFetch.end(), url) == toFetch.end())
                            toFetch.push_back (url);
                }
                if (! isThreadRunning())
                    startThread();
            }
            const auto off = window.owner.getOffReason();
            // The count is of distinct name and type pairs, not of rows: a server with 40
            // addresses below it counts as one.
            status.setText (off.isNotEmpty() ? "Zeroconf is off: " + off
                                             : juce::String (static_cast<int> (listed.size())) + " services found",
                            juce::dontSendNotification);
            list.updateContent();
            list.repaint();
        }

        juce::StringArray getRowTexts() const
        {
            juce::StringArray texts;
            for (const auto& row : rows)
                texts.add (row.text);
            return texts;
        }

        juce::Rectangle<int> getRowScreenBounds (int row) const
        {
            // The row's position is relative to the list, so the list's own place on the screen is
            // added.
            return list.getRowPosition (row, true).translated (list.getScreenX(), list.getScreenY());
        }

    private:
        int getNumRows() override { return static_cast<int> (rows.size()); }

        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override
        {
            // JUCE may ask for a row beyond the end of the list, so the number is checked before
            // it is used as an index.
            if (! juce::isPositiveAndBelow (row, getNumRows()))
                return;
            if (selected)
                g.fillAll (PatcherColours::wire.withAlpha (0.5f));
            g.setColour (rows[static_cast<size_t> (row)].isService ? juce::Colours::black : juce::Colours::darkgrey);
            g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain));
            g.drawText (rows[static_cast<size_t> (row)].text, 4, 0, width - 8, height, juce::Justification::centredLeft, true);
        }

        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override
        {
            // addChosen() works from the selection, so the row that was double-clicked is selected
            // first.
            list.selectRow (row);
            addChosen();
        }

        void addChosen()
        {
            const auto row = list.getSelectedRow();
            if (! juce::isPositiveAndBelow (row, getNumRows()))
                return;
            const auto name = rows[static_cast<size_t> (row)].name;
            // Asked before anything is added, so a name with no service to send to leaves a
            // message in the status line and no box. The box is bound by name alone, so it makes
            // no difference which of several rows with that name was picked.
            if (ServiceFollower::choose (window.owner.getServices(), name) == nullptr)
            {
                status.setText ("\"" + name + "\" has no OSC port to send to.", juce::dontSendNotification);
                return;
            }
            window.owner.addSendBoxFor (name);
        }

        /** Fetches each tree asked for, once, over HTTP. */
        void run() override
        {
            for (;;)
            {
                juce::String url;
                {
                    // The lock is held just to take a URL here and to store the result below, not
                    // during the HTTP request, so refresh() on the message thread does not wait
                    // for the network.
                    const juce::ScopedLock lock (treesLock);
                    if (toFetch.empty())
                        return;
                    url = toFetch.front();
                    toFetch.erase (toFetch.begin());
                }
                juce::StringArray addresses;
                auto stream = juce::URL (url).createInputStream (
                    juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs (3000));
                // Without a stream the row says that the fetch failed. An answer that is not JSON
                // gives an empty list instead, and the server then has no rows below it.
                if (stream != nullptr)
                    collectAddresses (juce::JSON::parse (stream->readEntireStreamAsString()), addresses);
                else
                    addresses.add ("(its tree could not be fetched)");
                {
                    const juce::ScopedLock lock (treesLock);
                    // A failed fetch is stored like any other, so refresh() finds the URL here and
                    // does not ask for it again while this window is open.
                    trees[url] = addresses;
                }
                if (threadShouldExit())
                    return;
                // The rows and the list may only be changed on the message thread, so the refresh
                // is posted there. It is done after each tree, so that one server's addresses
                // appear without waiting for the next server.
                juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Content> (this)]
                {
                    if (safe != nullptr)
                        safe->refresh();
                });
            }
        }

        Window& window;
        juce::ListBox list { "found", nullptr };
        juce::Label status;
        juce::TextButton addButton;
        std::vector<Row> rows;
        juce::CriticalSection treesLock;
        std::map<juce::String, juce::StringArray> trees;  // by URL, once fetched
        // URLs still to be fetched, taken from the front; run() ends when none is left.
        std::vector<juce::String> toFetch;
    };

private:
    FoundOnNetwork& owner;
    // Deleted by the DocumentWindow, which setContentOwned() made its owner; this is just a way to
    // reach it.
    Content* content = nullptr;
};

//==============================================================================
FoundOnNetwork::FoundOnNetwork (Patcher& patcher_) : patcher (patcher_)
{
    // triggerAsyncUpdate() only marks an update as pending, so several changes in quick succession
    // lead to a single handleAsyncUpdate() on the message thread.
    discovery = std::make_unique<BayDiscovery> (
        patcher.getPatchBay(), BayDiscovery::Settings {},
        [this] { triggerAsyncUpdate(); },
        [] (const juce::String& line) { juce::Logger::writeToLog ("VARDENLauncher: " + line); });
    if (const auto off = discovery->start(); off.isNotEmpty())
    {
        // refresh() writes the prefix itself, so only what follows it is kept. JUCE returns an
        // empty string when the prefix is not found, so the wording here has to match what start()
        // returns.
        offReason = off.fromFirstOccurrenceOf ("Zeroconf is off: ", false, false);
        juce::Logger::writeToLog ("VARDENLauncher: " + off);
    }
}

FoundOnNetwork::~FoundOnNetwork()
{
    cancelPendingUpdate();
    // The window goes before the discovery, because its refresh() reads the services through it.
    window.reset();
    discovery.reset();
}

void FoundOnNetwork::update()
{
    // A box whose service is not found says so as its problem, which the traffic view logs.
    for (const auto& line : discovery->update())
        if (! line.contains ("\" not found: "))
            juce::Logger::writeToLog ("VARDENLauncher: " + line);
}

void FoundOnNetwork::handleAsyncUpdate()
{
    // Comes before the window's refresh(), so the rows are built from the state after this update.
    update();
    if (window != nullptr)
        window->refresh();
}

void FoundOnNetwork::showWindow()
{
    // There is at most one window: a second call brings the open one to the front, with its
    // fetched trees kept.
    if (window == nullptr)
        window = std::make_unique<Window> (*this);
    window->toFront (true);
}

juce::StringArray FoundOnNetwork::getRowTexts() const
{
    return window != nullptr ? window->getRowTexts() : juce::StringArray();
}

juce::Rectangle<int> FoundOnNetwork::getRowScreenBounds (int row) const
{
    return window != nullptr ? window->getRowScreenBounds (row) : juce::Rectangle<int>();
}

void FoundOnNetwork::closeWindow()
{
    window.reset();
}

PatchBay::Id FoundOnNetwork::addSendBoxFor (const juce::String& service)
{
    auto& bay = patcher.getPatchBay();
    // Port 0 stands for none known yet: BoxTags::show() writes a number into the box only once the
    // port is something else.
    const auto id = bay.addSendPort (service, {}, 0);
    bay.setSendService (id, service);
    patcher.addSendBox (id, service, service, {});
    // Run at once instead of waiting for the next regular round, and before show(), so that
    // whatever the update settles for the new port is already on the box when this returns.
    update();
    BoxTags::show (patcher);
    return id;
}
