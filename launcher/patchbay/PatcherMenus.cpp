/*
 * Builds the popup menus for listen boxes, send boxes, wires and the patcher's background, and
 * carries out what is chosen in them. Menus and dialogs are asynchronous, so their callbacks keep
 * ids rather than pointers, and a port or wire is looked up again before it is read. Changes go to
 * the PatchBay, after which the canvas, box or tags they affect are refreshed. A wire edit copies
 * the wire's whole route, changes one part and hands it back; the engine answers with a refusal
 * text that is empty when the route was accepted.
 */
#include "patchbay/PatcherMenus.h"

#include "patchbay/BoxTags.h"
#include "patchbay/FoundOnNetwork.h"
#include "patchbay/ListenPortComponent.h"
#include "patchbay/Patcher.h"
#include "patchbay/SendPortComponent.h"
#include "patchbay/TrafficView.h"
#include "patchbay/WireCanvas.h"
#include "forwarding/EditRefusals.h"

namespace
{
    // Needed for labels with escapes such as \xe2\x80\xa6, the UTF-8 bytes of an ellipsis:
    // juce::String's plain const char* constructor expects ASCII only.
    juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

    // A start that failed shows only its error. One that succeeded may still bring a warning,
    // which gets a title of its own because the replay is running all the same.
    void warnUnlessReplaying (bool started, const juce::String& error, const juce::String& warning)
    {
        if (! started)
            PatcherDialogs::warn ("Cannot replay", error);
        else if (warning.isNotEmpty())
            PatcherDialogs::warn ("Replaying part of the file", warning);
    }
}

PatcherMenus::PatcherMenus (Patcher& patcher_)
    : patcher (patcher_), patchBay (patcher_.getPatchBay())
{
}

// Wraps a menu action so that it does nothing once the Patcher is gone. The SafePointer turns null
// when the component is deleted, and the actions passed here capture this, so running one after
// that would use a dead object.
std::function<void()> PatcherMenus::later (std::function<void()> action) const
{
    // The menus live as long as their Patcher.
    return [self = juce::Component::SafePointer<Patcher> (&patcher), action]
    {
        if (self != nullptr)
            action();
    };
}

void PatcherMenus::showListenPortMenu (PatchBay::Id listen)
{
    // The box is both the condition for a menu and the component it opens beside, so an id without
    // a box shows nothing.
    auto* box = patcher.getListenBox (listen);
    if (box == nullptr)
        return;
    juce::PopupMenu menu;
    menu.addItem (text ("Monitor\xe2\x80\xa6"), later ([this, listen] { patcher.getTraffic().openMonitor (listen); }));
    // Which of the two items appears is settled when the menu is built, from whether the engine
    // has a recording for this box at that moment.
    if (patchBay.getRecording (listen) != nullptr)
        menu.addItem ("Stop Recording", later ([this, listen] { patcher.getTraffic().stopRecording (listen); }));
    else
        menu.addItem (text ("Record\xe2\x80\xa6"), later ([this, listen] { askForRecording (listen); }));
    // A replay box plays a file instead of listening on a port, so it gets no transport or
    // multicast items. setListenTransport and joinGroup refuse such a box as well.
    if (box->isReplay())
        menu.addItem ("Replay Again", later ([this, listen] { replayAgain (listen); }));
    else
        addListenTransportItems (menu, listen);
    // This returns at once, before anything is chosen. The result comes through the action held by
    // each item, not through a return value.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (box));
}

void PatcherMenus::showSendPortMenu (PatchBay::Id send)
{
    auto* box = patcher.getSendBox (send);
    if (box == nullptr)
        return;
    juce::PopupMenu menu;
    const auto* replay = getReplay (send);
    // A replay that exists but has ended counts as none, so the menu offers a new one rather than
    // a stop.
    if (replay != nullptr && replay->isRunning())
        menu.addItem ("Stop Replay", later ([this, send] { stopReplay (send); }));
    else
        menu.addItem (text ("Replay\xe2\x80\xa6"), later ([this, send] { askForSendReplay (send); }));
    // Only a wired box has a listen box's state to send.
    const auto* port = patchBay.getSendPort (send);
    // The two flags are enabled and ticked: the item stays visible but greyed out while the send
    // port has no wires.
    menu.addItem ("Send Current State", port != nullptr && ! port->wires.empty(), false, later ([this, send] { sendCurrentState (send); }));
    addSendTransportItems (menu, send);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (box));
}

// Returns the menu without showing it, which leaves its placement to the caller; showPatcherMenu
// opens it at the mouse.
juce::PopupMenu PatcherMenus::makePatcherMenu()
{
    juce::PopupMenu menu;
    menu.addItem (text ("Add Replay\xe2\x80\xa6"), later ([this] { askForReplaySource(); }));
    menu.addItem (text ("Found on the Network\xe2\x80\xa6"), later ([this] { patcher.getNetwork().showWindow(); }));
    // webLink may be unset, and when set it may still return no link. The test for unset has to
    // come first because calling it unset would fail.
    if (webLink != nullptr && webLink().has_value())
        menu.addItem (text ("Open in Browser\xe2\x80\xa6"), later ([this] { showWebLink(); }));
    return menu;
}

void PatcherMenus::showPatcherMenu (const juce::MouseEvent& e)
{
    auto menu = makePatcherMenu();
    // A target area of one pixel at the mouse position makes the menu open where the click was,
    // not beside a component.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ e.getScreenX(), e.getScreenY(), 1, 1 }));
}

// Asks for the link again instead of using the one seen while the menu was built, since it may
// have gone by the time the item is chosen. Returns whether the dialog was shown.
bool PatcherMenus::showWebLink()
{
    const auto link = webLink != nullptr ? webLink() : std::nullopt;
    if (! link.has_value())
        return false;
    WebLinkDialog::show (*link, &patcher);
    return true;
}

void PatcherMenus::askForRecording (PatchBay::Id listen)
{
    const auto* box = patcher.getListenBox (listen);
    if (box == nullptr)
        return;
    // Not every system has a documents folder, so the home folder stands in when this one is not a
    // directory.
    auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The game name may hold characters that a file name cannot, so they are taken out first. The
    // time is written with hyphens for the same reason: 14:05:09 becomes 14-05-09, as Windows
    // allows no colon in a file name.
    const auto suggested = folder.getChildFile (juce::File::createLegalFileName (box->getGameName()) + " "
                                              + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H-%M-%S") + ".pcap");
    dialogs.chooseRecordingFile ("Record what arrives on port " + box->getPortText() + " to", suggested,
                                 [this, listen] (const juce::File& file)
    {
        // The box may have been removed while the chooser was open. The condition below then stops
        // at its first half, so nothing is recorded and no warning with an empty text appears.
        juce::String error;
        // The chooser has asked before a file already there is replaced.
        if (patcher.getListenBox (listen) != nullptr
            && ! patcher.getTraffic().startRecording (listen, file, error, CaptureRecorder::Existing::replace))
            PatcherDialogs::warn ("Cannot record", error);
    });
}

//==============================================================================
void PatcherMenus::showWireMenu (PatchBay::Id wire)
{
    // Used only while the menu is built. The actions look the wire up again, because it may have
    // been changed or removed before one of them runs.
    const auto* engineWire = patchBay.getWire (wire);
    if (engineWire == nullptr)
        return;
    juce::PopupMenu menu;
    menu.addItem (text ("Edit Route\xe2\x80\xa6"), later ([this, wire] { editWireRoute (wire); }));
    menu.addItem (text ("Values\xe2\x80\xa6"), later ([this, wire] { editWireValues (wire); }));
    menu.addSubMenu ("Pass Only", learnedAddressesMenu (wire));
    // The action carries the mute state seen when the menu opened, so the wire ends up as the
    // label promised. If it was muted by other means in the meantime, choosing "Mute" leaves it
    // muted instead of toggling it back.
    menu.addItem (engineWire->muted ? "Unmute" : "Mute", later ([this, wire, muted = engineWire->muted] { setWireMuted (wire, ! muted); }));
    // Enabled only when the route filters or rewrites something, since otherwise there is nothing
    // to remove.
    menu.addItem ("Remove Route", engineWire->route.filters() || engineWire->route.rewrites(), false, later ([this, wire]
    {
        // The patterns and the rewrite go; value maps are not part of what the route dialog shows.
        if (const auto* current = patchBay.getWire (wire))
        {
            // Starting from a copy of the current route is what preserves the value maps: the
            // engine takes a whole route, so a fresh one would drop them.
            auto kept = current->route;
            kept.patterns.clear();
            kept.rewriteFrom = {};
            kept.rewriteTo = {};
            setWireRoute (wire, kept);
        }
    }));
    // The menu is placed by screen position, so the wire's handle is converted from the patcher's
    // coordinates to the screen's before a one-pixel area is put there.
    const auto handle = patcher.localPointToGlobal (patcher.getCanvas().getWireHandle (wire).roundToInt());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (juce::Rectangle<int> (1, 1).withPosition (handle)));
}

// Lists the addresses that have reached the wire's listen box and ticks those that are patterns of
// its route. Choosing one toggles it through passLearnedAddress. An unknown wire gives an empty
// menu.
juce::PopupMenu PatcherMenus::learnedAddressesMenu (PatchBay::Id wire)
{
    juce::PopupMenu addresses;
    const auto* engineWire = patchBay.getWire (wire);
    if (engineWire == nullptr)
        return addresses;
    // What reached the wire's listen box, in the order the addresses first came.
    int shown = 0;
    for (const auto& entry : patchBay.getCurrentState (engineWire->listen))
    {
        if (shown == maxLearnedAddressesShown)
        {
            // Closes a list that was cut short with a disabled line counting the rest. If the
            // limit were 20 and the listen box held 23 addresses, 20 would be listed and this
            // would read "3 more".
            addresses.addItem (juce::String (patchBay.getAddressState (engineWire->listen)->size() - shown) + " more", false, false, {});
            break;
        }
        // The length is passed explicitly, so the conversion does not depend on a terminating zero
        // after the address.
        const auto address = juce::String::fromUTF8 (entry.address.data(), static_cast<int> (entry.address.size()));
        const bool passing = engineWire->route.patterns.contains (address);
        // One that breaks OSC's rules for an address would match others too.
        const bool plain = ! address.containsAnyOf (" #*,?[]{}");
        // An address that is not plain is listed but cannot be chosen. The space is among the
        // excluded characters because the route dialog separates patterns by spaces and would
        // split such an address in two.
        addresses.addItem (address, plain, passing, later ([this, wire, address] { passLearnedAddress (wire, address); }));
        ++shown;
    }
    if (shown == 0)
        addresses.addItem ("No address has come yet", false, false, {});
    return addresses;
}

// Toggles one address in the wire's patterns. A route without patterns passes everything, so
// adding the first narrows the wire to that address alone, and removing the last lets everything
// pass again. Returns false when the wire is gone or the engine refuses the route.
bool PatcherMenus::passLearnedAddress (PatchBay::Id wire, const juce::String& address)
{
    const auto* current = patchBay.getWire (wire);
    if (current == nullptr)
        return false;
    // An OSC address holds none of the characters patterns give a meaning to: it is a pattern
    // that matches itself alone.
    const auto& pattern = address;
    auto edited = current->route;
    if (edited.patterns.contains (pattern))
        edited.patterns.removeString (pattern);
    else
        edited.patterns.add (pattern);
    return setWireRoute (wire, edited);
}

void PatcherMenus::editWireRoute (PatchBay::Id wire)
{
    const auto* engineWire = patchBay.getWire (wire);
    if (engineWire == nullptr)
        return;
    // Refers into the engine's wire and serves only to fill in the form. The callback must not
    // capture it, as the wire may be gone by the time the dialog is answered.
    const auto& route = engineWire->route;
    const PatcherDialogs::Form form { "Route",
                                      "Messages pass when their address matches one of the patterns "
                                      "(none: all pass). ? * [a-z] [!a] {a,b} within a part, // across parts.",
                                      { { "patterns", route.patterns.joinIntoString (" "), "Patterns, separated by spaces:" },
                                        { "rewriteFrom", route.rewriteFrom, "Rewrite the address part:" },
                                        { "rewriteTo", route.rewriteTo, "to:" } },
                                      "OK", &patcher, true };
    PatcherDialogs::ask (patcher, form, [this, wire] (juce::AlertWindow& window)
    {
        // The dialog edits the patterns and the rewrite; the wire's value maps stay as they are.
        const auto* current = patchBay.getWire (wire);
        // The wire can disappear while the dialog is open; the answer is then dropped without a
        // message.
        if (current == nullptr)
            return;
        auto edited = current->route;
        edited.patterns = splitPatterns (window.getTextEditorContents ("patterns"));
        edited.rewriteFrom = window.getTextEditorContents ("rewriteFrom").trim();
        edited.rewriteTo = window.getTextEditorContents ("rewriteTo").trim();
        setWireRoute (wire, edited);
    });
}

// The way in for changes to patterns and rewrites: it warns on a refusal and redraws on success.
// Changes to the value maps go through putWireMaps instead, which leaves the warning to its
// callers.
bool PatcherMenus::setWireRoute (PatchBay::Id wire, const WireFilter::Route& route)
{
    if (patchBay.getWire (wire) == nullptr)
        return false;
    const auto refusal = patchBay.setWireRoute (wire, route);
    if (refusal.isNotEmpty())
    {
        PatcherDialogs::warn ("Cannot route the wire", refusal + "\nThe wire keeps the route it had.");
        return false;
    }
    // Reached only once the engine has accepted the route; a refused one changes nothing that
    // would need drawing again.
    patcher.getCanvas().invalidate();
    patcher.repaint();
    return true;
}

void PatcherMenus::setWireMuted (PatchBay::Id wire, bool muted)
{
    patchBay.setWireMuted (wire, muted);
    patcher.getCanvas().invalidate();
    patcher.repaint();
}

juce::StringArray PatcherMenus::splitPatterns (const juce::String& text)
{
    // As a patch file's <Pass> is split, so the dialog and the file agree.
    return WireFilter::splitPatterns (text);
}

//==============================================================================
// The values dialog: the wire's maps in order, and a form for each.
namespace
{
    using Map = ValueMaps::Map;

    // Must stay above typeChoices, which is built from it: objects in one source file are
    // initialised in the order they are written.
    const juce::String noConversion ("as it is");
    // The first entry is the one the form shows for an empty clip setting, and editWireMap turns
    // it back into empty through chosen(). Another entry put first would take over that meaning.
    const juce::StringArray clipChoices { "none", "low", "high", "both" };
    const juce::StringArray typeChoices { noConversion, "i", "h", "f", "d" };

    juce::String titleOf (Map::Kind kind)
    {
        // Having no default lets a compiler point out a kind added later without a case. The
        // values kind leaves the switch and takes the title below it.
        switch (kind)
        {
            case Map::Kind::thin: return "Thin";
            case Map::Kind::onChange: return "On Change";
            case Map::Kind::values: break;
        }
        return "Map";
    }

    /** An empty choice the form shows as its default, written back as it was: empty, or the
        default spelt out as a patch file may have it. */
    juce::String chosen (const juce::String& choice, const juce::String& shownForEmpty, const juce::String& before)
    {
        // With "none" shown for empty, picking "low" gives "low". Picking "none" gives empty if
        // the setting was empty or "low" before, but stays "none" if it was already spelt out that
        // way. Opening the form and confirming it unchanged therefore does not alter the map.
        if (choice != shownForEmpty)
            return choice;
        return before == shownForEmpty ? before : juce::String();
    }
}

// Shows the wire's maps and offers to add, edit or remove one. After a successful change it is
// opened again, so the user always returns to an up-to-date list. With no maps the form has no
// list and no Edit or Remove button.
void PatcherMenus::editWireValues (PatchBay::Id wire)
{
    const auto* engineWire = patchBay.getWire (wire);
    if (engineWire == nullptr)
        return;
    const auto& maps = engineWire->route.maps;
    PatcherDialogs::Form form { "Values", {}, {}, text ("Add Map\xe2\x80\xa6"), &patcher };
    form.moreButtons = { text ("Add Thin\xe2\x80\xa6"), text ("Add On Change\xe2\x80\xa6") };
    form.cancel = "Close";
    if (maps.empty())
    {
        form.message = "This wire passes values as they come. A map scales, clips and converts the numbers of the "
                       "messages it matches; a thin sends at most so many a second for each address; on change "
                       "sends a message only when it differs from the last.";
    }
    else
    {
        juce::StringArray listed;
        // Numbered from 1 for the reader, so index 0 shows as "1." The numbers also keep two maps
        // with the same description apart in the list.
        for (size_t i = 0; i < maps.size(); ++i)
            listed.add (juce::String (static_cast<int> (i) + 1) + ". " + maps[i].describe());
        form.message = "After the route, in this order:\n" + listed.joinIntoString ("\n");
        form.fields.push_back ({ "map", listed[0], "Map to edit or remove:", listed });
        // These two come after the add buttons, so buttons 0 to 2 mean the same whether or not
        // there are maps to edit: 3 is then Edit and 4 is Remove.
        form.moreButtons.addArray ({ text ("Edit\xe2\x80\xa6"), "Remove" });
    }
    PatcherDialogs::askWithButtons (patcher, form, [this, wire] (int button, juce::AlertWindow& window)
    {
        const auto* current = patchBay.getWire (wire);
        if (current == nullptr)
            return;
        const auto count = static_cast<int> (current->route.maps.size());
        if (button <= 2)
        {
            Map added;
            added.kind = button == 0 ? Map::Kind::values : button == 1 ? Map::Kind::thin : Map::Kind::onChange;
            // The count is one past the last index, which editWireMap and putWireMap take to mean
            // a new map at the end. With two maps, 2 is passed and the new one becomes the third.
            editWireMap (wire, count, added);
            return;
        }
        auto* list = window.getComboBoxComponent ("map");
        // The list was filled in the order of the maps, so the selected position is the map's
        // index. Having no list or no selection gives -1, which the range check turns away.
        const int index = list != nullptr ? list->getSelectedItemIndex() : -1;
        if (index < 0 || index >= count)
            return;
        // The check above used the wire's present count, not the one from when the dialog opened,
        // so this index is within the vector even if maps were removed meanwhile.
        if (button == 3)
            editWireMap (wire, index, current->route.maps[static_cast<size_t> (index)]);
        else if (removeWireMap (wire, index))
            editWireValues (wire);
    });
}

// Shows the form for one map. An index outside the wire's maps means the map is to be added, and
// the map given supplies the starting values: a blank one, a stored one, or one that was just
// refused.
void PatcherMenus::editWireMap (PatchBay::Id wire, int index, const ValueMaps::Map& map)
{
    const auto* engineWire = patchBay.getWire (wire);
    if (engineWire == nullptr)
        return;
    const bool adding = index < 0 || index >= static_cast<int> (engineWire->route.maps.size());
    PatcherDialogs::Form form { titleOf (map.kind), {}, { { "pattern", map.pattern, "Address pattern:" } },
                                adding ? "Add" : "Set", &patcher, true };
    // The fields added here must match those the callback reads for the same kind, by name.
    switch (map.kind)
    {
        case Map::Kind::values:
            form.message = "Each number of a message whose address matches (or only the argument given) is scaled "
                           "from one range to another (an inverted range flips), clipped, and converted "
                           "(i and h rounded, halves away from zero). No range: it is only converted.";
            form.fields.push_back ({ "from", map.from, "From (two numbers, such as 0 1):" });
            form.fields.push_back ({ "to", map.to, "To (two numbers, such as 0 127):" });
            form.fields.push_back ({ "clip", map.clip.isEmpty() ? clipChoices[0] : map.clip, "Clip at the ends of To:", clipChoices });
            form.fields.push_back ({ "type", map.type.isEmpty() ? noConversion : map.type, "Convert to:", typeChoices });
            form.fields.push_back ({ "arg", map.arg, "Only argument (from 0; empty: every number):" });
            break;
        case Map::Kind::thin:
            form.message = "At most so many messages a second go for each address that matches, always ending with "
                           "the newest value.";
            form.fields.push_back ({ "rate", map.rate, "Messages a second (0.1 to 1000):" });
            break;
        case Map::Kind::onChange:
            form.message = "A message whose address matches goes only when its arguments differ from the last sent "
                           "for that address.";
            break;
    }
    // The map is captured by value. It may refer into the wire's own maps, as when Edit is chosen,
    // and those can change before the dialog is answered.
    PatcherDialogs::ask (patcher, form, [this, wire, index, map] (juce::AlertWindow& window)
    {
        auto edited = map;
        edited.pattern = PatcherDialogs::read (window, "pattern");
        // Only the fields this kind's form contains are read; the others keep the values of the
        // map the form was opened with.
        if (map.kind == Map::Kind::values)
        {
            edited.from = PatcherDialogs::read (window, "from");
            edited.to = PatcherDialogs::read (window, "to");
            edited.clip = chosen (PatcherDialogs::read (window, "clip"), clipChoices[0], map.clip);
            edited.type = chosen (PatcherDialogs::read (window, "type"), noConversion, map.type);
            edited.arg = PatcherDialogs::read (window, "arg");
        }
        else if (map.kind == Map::Kind::thin)
        {
            edited.rate = PatcherDialogs::read (window, "rate");
        }
        juce::String refusal;
        // There are three outcomes: accepted, which returns to the list; refused with a reason,
        // which shows the form again; and false without a reason, which means the wire is gone and
        // ends the editing quietly.
        if (putWireMap (wire, index, edited, refusal))
        {
            editWireValues (wire);
        }
        else if (refusal.isNotEmpty())
        {
            // The form again with what was typed, under the reason it was refused.
            editWireMap (wire, index, edited);
            warnMapsRefused (refusal);
        }
    });
}

// Puts a map without any form and warns at once if it is refused. False without a warning means
// that the wire no longer exists.
bool PatcherMenus::setWireMap (PatchBay::Id wire, int index, const ValueMaps::Map& map)
{
    juce::String refusal;
    if (putWireMap (wire, index, map, refusal))
        return true;
    if (refusal.isNotEmpty())
        warnMapsRefused (refusal);
    return false;
}

bool PatcherMenus::removeWireMap (PatchBay::Id wire, int index)
{
    const auto* engineWire = patchBay.getWire (wire);
    if (engineWire == nullptr || index < 0 || index >= static_cast<int> (engineWire->route.maps.size()))
        return false;
    // Works on a copy, so the wire keeps its maps as they were unless the engine accepts the
    // shortened list.
    auto maps = engineWire->route.maps;
    maps.erase (maps.begin() + index);
    juce::String refusal;
    if (putWireMaps (wire, std::move (maps), refusal))
        return true;
    if (refusal.isNotEmpty())
        warnMapsRefused (refusal);
    return false;
}

// Replaces the map at index, or appends when there is none there. For a wire with two maps, 0 and
// 1 replace, while 2 or -1 adds a third.
bool PatcherMenus::putWireMap (PatchBay::Id wire, int index, const ValueMaps::Map& map, juce::String& refusal)
{
    const auto* engineWire = patchBay.getWire (wire);
    if (engineWire == nullptr)
        return false;
    auto maps = engineWire->route.maps;
    if (index >= 0 && index < static_cast<int> (maps.size()))
        maps[static_cast<size_t> (index)] = map;
    else
        maps.push_back (map);
    return putWireMaps (wire, std::move (maps), refusal);
}

bool PatcherMenus::putWireMaps (PatchBay::Id wire, std::vector<ValueMaps::Map> maps, juce::String& refusal)
{
    // Cleared before the wire is looked up, so that false with an empty refusal can only mean the
    // wire is gone. The callers rely on this to decide whether there is something to warn about.
    refusal.clear();
    const auto* engineWire = patchBay.getWire (wire);
    if (engineWire == nullptr)
        return false;
    // The copy carries the patterns and the rewrite along, so only the maps differ in the route
    // handed to the engine.
    auto route = engineWire->route;
    route.maps = std::move (maps);
    refusal = patchBay.setWireRoute (wire, route);
    if (refusal.isNotEmpty())
        return false;
    patcher.getCanvas().invalidate();
    patcher.repaint();
    return true;
}

void PatcherMenus::warnMapsRefused (const juce::String& refusal)
{
    PatcherDialogs::warn ("Cannot shape the wire's values", refusal + "\nThe wire keeps the maps it had.");
}

//==============================================================================
// What depends on the kinds of box: their transports and the multicast items.
namespace
{
    // Serves listen and send kinds alike, as it needs only a name and a patcher entry from each.
    // The choices point into the kinds rather than copying them, so the kinds must outlive the
    // choices.
    template <typename Kind>
    std::vector<PatcherMenus::TransportChoice> transportChoices (const std::vector<const Kind*>& kinds)
    {
        std::vector<PatcherMenus::TransportChoice> choices;
        for (const auto* kind : kinds)
            choices.push_back ({ kind->name, &kind->patcher });
        return choices;
    }

    /** Whether a kind changes to itself: with one entry any framing is the same. */
    template <typename Kind>
    bool isSameKind (const Kind* kind, const juce::String& now, PatchBay::Framing framingNow, PatchBay::Framing framing)
    {
        // A kind that was not found is never the same, so the change goes on to the engine. For a
        // kind with two menu entries the framing must match too: choosing its other framing counts
        // as a change.
        return kind != nullptr && kind->name == now && (kind->patcher.menuEntries.size() <= 1 || framingNow == framing);
    }

    /** The kinds the engine names by a transport, which it makes through the transport's setter. */
    bool isTransport (const BoxKindName& kind)
    {
        return kind.getName() == BoxKinds::udp || kind.getName() == BoxKinds::tcp;
    }
}

// Adds one item for each menu entry of each kind, so a kind with several framings appears several
// times. Choosing an item passes its kind and framing to the callback.
void PatcherMenus::addTransportItems (juce::PopupMenu& menu, const std::vector<TransportChoice>& kinds,
                                      const juce::String& kind, PatchBay::Framing framing, ChooseTransport choose)
{
    menu.addSeparator();
    for (const auto& choice : kinds)
    {
        const auto& entries = choice.patcher->menuEntries;
        for (const auto& entry : entries)
        {
            // With a single entry the framing is ignored, so the current kind is ticked whatever
            // framing its port holds. With several, only the entry with the port's own framing is
            // ticked.
            const bool ticked = choice.kind == kind && (entries.size() == 1 || entry.framing == framing);
            // One entry chooses the kind as it is: UDP's framing is the default's.
            const auto chosenFraming = entries.size() == 1 ? PatchBay::defaultFraming : entry.framing;
            // The name and framing are copied into the action, which runs long after this loop and
            // its choices are gone.
            menu.addItem (entry.text, true, ticked,
                          [choose, name = choice.kind, chosenFraming] { choose (BoxKindName (name), chosenFraming); });
        }
    }
}

void PatcherMenus::addListenTransportItems (juce::PopupMenu& menu, PatchBay::Id listen)
{
    const auto* port = patchBay.getListenPort (listen);
    if (port == nullptr)
        return;
    // later() wraps only actions without arguments. This callback takes a kind and a framing, so
    // it makes the same check for a deleted Patcher itself.
    const auto self = juce::Component::SafePointer<Patcher> (&patcher);
    addTransportItems (menu, transportChoices (BoxKinds::listenKinds()), port->kind, port->framing,
                       [this, self, listen] (const BoxKindName& kind, PatchBay::Framing framing)
    {
        if (self != nullptr)
            setListenTransport (listen, kind, framing);
    });
    menu.addSeparator();
    const bool udp = port->transport == PatchBay::Transport::udp;
    // Joining needs UDP, while leaving depends only on whether a group is set.
    menu.addItem (text ("Join Multicast Group\xe2\x80\xa6"), udp, false, later ([this, listen] { askForGroup (listen); }));
    menu.addItem ("Leave Multicast Group", port->group.isNotEmpty(), false, later ([this, listen] { leaveGroup (listen); }));
}

void PatcherMenus::addSendTransportItems (juce::PopupMenu& menu, PatchBay::Id send)
{
    const auto* port = patchBay.getSendPort (send);
    if (port == nullptr)
        return;
    const auto self = juce::Component::SafePointer<Patcher> (&patcher);
    addTransportItems (menu, transportChoices (BoxKinds::sendKinds()), port->kind, port->framing,
                       [this, self, send] (const BoxKindName& kind, PatchBay::Framing framing)
    {
        if (self != nullptr)
            setSendTransport (send, kind, framing);
    });
    if (port->kind == BoxKinds::tcp)
    {
        menu.addSeparator();
        // The tick shows the present setting, and the action sets the opposite of what was shown,
        // not of what the port holds when it runs.
        menu.addItem ("Send current state on connect", true, port->sendStateOnConnect,
                      later ([this, send, on = port->sendStateOnConnect] { setSendStateOnConnect (send, ! on); }));
    }
    // The TTL and interface items appear only when the transport is UDP and the engine also finds
    // the destination to be multicast.
    if (port->transport == PatchBay::Transport::udp && patchBay.getSendKind (send) == PatchBay::SendKind::multicast)
    {
        menu.addSeparator();
        menu.addItem (text ("Multicast TTL and Interface\xe2\x80\xa6"), later ([this, send] { askForMulticastSend (send); }));
    }
}

// Changes what a listen box listens with and returns whether it is listening afterwards. A box
// that is gone or that replays a file is left alone and gives false.
bool PatcherMenus::setListenTransport (PatchBay::Id listen, const BoxKindName& kind, PatchBay::Framing framing)
{
    auto* box = patcher.getListenBox (listen);
    const auto* port = box != nullptr ? patchBay.getListenPort (listen) : nullptr;
    if (port == nullptr || port->replay)
        return false;
    // Choosing the kind already in use leaves the port untouched and simply reports its present
    // state.
    if (isSameKind (BoxKinds::findListenKind (kind.getName()), port->kind, port->framing, framing))
        return port->listening;
    // A group belongs to UDP, so it is left before the box changes to another kind; the port would
    // otherwise carry a group into a kind that cannot use it.
    if (kind.getName() != BoxKinds::udp && port->group.isNotEmpty())
        patchBay.setListenGroup (listen, {});
    const bool listening = isTransport (kind) ? patchBay.setListenTransport (listen, kind, framing)
                                              : patchBay.setListenBoxKind (listen, kind.getName(), framing);
    // Refreshed whether or not listening succeeded, and before the warning opens, so the box
    // already shows its new state behind it.
    patcher.showListenState (*box);
    BoxTags::show (patcher);
    if (! listening)
        PatcherDialogs::warn ("Cannot listen on port", patchBay.describeListenError (listen));
    return listening;
}

// A box that is gone or that replays a file gives false and leaves error as it was. The other
// failures put their reason into it.
bool PatcherMenus::joinGroup (PatchBay::Id listen, const juce::String& group, const juce::String& interfaceName, juce::String& error)
{
    auto* box = patcher.getListenBox (listen);
    const auto* port = box != nullptr ? patchBay.getListenPort (listen) : nullptr;
    if (port == nullptr || port->replay)
        return false;
    if (port->transport != PatchBay::Transport::udp)
    {
        error = EditRefusals::groupNeedsUdp();
        return false;
    }
    // The engine's answer is empty when the group was joined. The box and tags are refreshed in
    // either case.
    error = patchBay.setListenGroup (listen, group.trim(), interfaceName.trim());
    patcher.showListenState (*box);
    BoxTags::show (patcher);
    return error.isEmpty();
}

void PatcherMenus::leaveGroup (PatchBay::Id listen)
{
    if (auto* box = patcher.getListenBox (listen))
    {
        // An empty group is how the engine is told to leave the one it has.
        patchBay.setListenGroup (listen, {});
        patcher.showListenState (*box);
        BoxTags::show (patcher);
    }
}

void PatcherMenus::setSendTransport (PatchBay::Id send, const BoxKindName& kind, PatchBay::Framing framing)
{
    if (patcher.getSendBox (send) != nullptr)
    {
        // UDP and TCP go through the transport's setter and other kinds through the box kind's,
        // the same split as in setListenTransport.
        if (isTransport (kind))
            patchBay.setSendTransport (send, kind, framing);
        else
            patchBay.setSendBoxKind (send, kind.getName(), framing);
        BoxTags::show (patcher);
    }
}

bool PatcherMenus::sendCurrentState (PatchBay::Id send)
{
    // The box is checked first, so the engine is not asked to send for a box that is no longer in
    // the patcher.
    return patcher.getSendBox (send) != nullptr && patchBay.sendCurrentState (send);
}

void PatcherMenus::setSendStateOnConnect (PatchBay::Id send, bool on)
{
    if (patcher.getSendBox (send) != nullptr)
        patchBay.setSendStateOnConnect (send, on);
}

bool PatcherMenus::setSendMulticast (PatchBay::Id send, const juce::String& ttl, const juce::String& interfaceName, juce::String& error)
{
    const auto* box = patcher.getSendBox (send);
    if (box == nullptr)
        return false;
    // Checked as text before it is converted: getIntValue gives 0 for text without a number, so a
    // typing mistake would otherwise be taken as a TTL of 0.
    if (! EditRefusals::isTtl (ttl))
    {
        error = EditRefusals::notATtl (box->getGameName(), ttl);
        return false;
    }
    patchBay.setSendMulticast (send, ttl.trim().getIntValue(), interfaceName.trim());
    return true;
}

void PatcherMenus::askForGroup (PatchBay::Id listen)
{
    const auto* box = patcher.getListenBox (listen);
    const auto* port = box != nullptr ? patchBay.getListenPort (listen) : nullptr;
    if (port == nullptr)
        return;
    // Offers the group already joined for editing, or an example when there is none.
    const PatcherDialogs::Form form { text ("Join Multicast Group\xe2\x80\xa6"),
                                      "Port " + box->getPortText() + " (" + box->getGameName() + ") receives what is sent to the group as well.",
                                      { { "group", port->group.isNotEmpty() ? port->group : juce::String ("239.0.0.1"),
                                          "Group (224.0.0.0 to 239.255.255.255, or ff00::/8)" },
                                        { "interface", port->interfaceName, "Interface (such as eth0; empty: the system's choice)" } },
                                      "Join" };
    PatcherDialogs::ask (patcher, form, [this, listen] (juce::AlertWindow& window)
    {
        juce::String error;
        if (patcher.getListenBox (listen) != nullptr
            && ! joinGroup (listen, window.getTextEditorContents ("group"), window.getTextEditorContents ("interface"), error))
            PatcherDialogs::warn ("Cannot join multicast group", error);
    });
}

void PatcherMenus::askForMulticastSend (PatchBay::Id send)
{
    const auto* port = patcher.getSendBox (send) != nullptr ? patchBay.getSendPort (send) : nullptr;
    if (port == nullptr)
        return;
    const PatcherDialogs::Form form { text ("Multicast TTL and Interface\xe2\x80\xa6"),
                                      "How far datagrams to " + port->address + ":" + juce::String (port->port)
                                          + " may travel, and the interface they leave by.",
                                      { { "ttl", juce::String (port->ttl), "TTL (0 to 255; 1 stays on the local network)" },
                                        { "interface", port->interfaceName, "Interface (such as eth0; empty: the system's choice)" } },
                                      "Set" };
    PatcherDialogs::ask (patcher, form, [this, send] (juce::AlertWindow& window)
    {
        juce::String error;
        // A box removed while the dialog was open ends here without a warning; only a refused TTL
        // for a box still present gives one.
        if (patcher.getSendBox (send) != nullptr
            && ! setSendMulticast (send, window.getTextEditorContents ("ttl"), window.getTextEditorContents ("interface"), error))
            PatcherDialogs::warn ("Not a TTL", error);
    });
}

//==============================================================================
// Replaying capture files: to a send box's destination, and from a "Replay" box.
void PatcherMenus::askForSendReplay (PatchBay::Id send)
{
    const auto* box = patcher.getSendBox (send);
    if (box == nullptr)
        return;
    dialogs.askForReplay ("Replay to " + box->getAddress() + ":" + box->getPortText(),
                          [this, send] (const CaptureReplayer::Settings& settings)
    {
        juce::String error, warning;
        // error and warning are passed by reference and read only inside the function, after
        // startReplay has filled them. Taken by value, they could be copied before that and show
        // up empty.
        warnUnlessReplaying (startReplay (send, settings, error, warning), error, warning);
    });
}

void PatcherMenus::askForReplaySource()
{
    dialogs.askForReplay ("Add a Replay box", [this] (const CaptureReplayer::Settings& settings)
    {
        juce::String error, warning;
        warnUnlessReplaying (addReplay (settings, error, warning), error, warning);
    });
}

bool PatcherMenus::startReplay (PatchBay::Id send, const CaptureReplayer::Settings& settings, juce::String& error, juce::String& warning)
{
    // The engine plays it into the box, whatever its kind, resolving its name as for a wire.
    return patcher.getSendBox (send) != nullptr && patchBay.replayIntoSendPort (send, settings, error, warning);
}

void PatcherMenus::stopReplay (PatchBay::Id send)
{
    patchBay.stopReplayIntoSendPort (send);
}

// Returns null when the send box has no replay, so callers test for that before asking whether it
// is running.
const CaptureReplayer* PatcherMenus::getReplay (PatchBay::Id send) const
{
    return patchBay.getReplayIntoSendPort (send);
}

bool PatcherMenus::addReplay (const CaptureReplayer::Settings& settings, juce::String& error, juce::String& warning)
{
    // The box takes the file's name without its last extension: show.pcap gives "show".
    const auto name = settings.file.getFileNameWithoutExtension();
    // The engine's source comes first because the new box needs its id. If none could be made, no
    // box is added and error holds the engine's reason.
    const auto id = patchBay.addReplaySource (name, settings, error, warning);
    if (id == PatchBay::noId)
        return false;
    patcher.addListenBox (id, name, {}).showReplay (settings.file);
    return true;
}

void PatcherMenus::replayAgain (PatchBay::Id listen)
{
    // Needs no dialog: only the id is passed, for a source that addReplay has already given its
    // settings.
    patchBay.startReplay (listen);
}
