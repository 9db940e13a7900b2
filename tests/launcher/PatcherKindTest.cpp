// A box's transport menu is built from the kinds of box: the built-in ones offer "UDP",
// "TCP (size prefix)" and "TCP (SLIP)", and a kind a program registers adds its own entry, which
// chooses it by name.
#include "forwarding/boxes/BoxKinds.h"
#include "patchbay/PatcherMenus.h"

#include <gtest/gtest.h>

namespace
{
    /** A listen box that never listens: its kind is only offered in the menu here. */
    class SilentSource : public ListenSource
    {
    public:
        using ListenSource::ListenSource;
        Binding bind (const Settings&) override { return {}; }
        juce::String describe (std::uint16_t) const override { return "silent"; }
        bool startReading (EventLoop&) override { return false; }
        void stopReading (EventLoop&) override {}
    };

    // Differs from the menu text "Silent (test)" in its capital letter, so the tests can tell the
    // kind's name, which an entry passes on, from the text it shows.
    const juce::String silentKind { "silent (test)" };

    // Both tests call this, so either can run alone or first. The static makes the registration
    // happen once per process; later calls only check its stored result again.
    void registerSilentKind()
    {
        static const bool registered = BoxKinds::registerListenKind ({ silentKind,
            [] (Router& router, Router::Input& input) { return std::make_unique<SilentSource> (router, input); },
            { "silent", {} }, { [] (const BoxTagFacts&) { return juce::String ("silent"); }, { { "Silent (test)" } } } });
        ASSERT_TRUE (registered);
    }

    struct Item
    {
        juce::String text;
        bool ticked;
        std::function<void()> action;
    };

    // Builds the menu without showing it and copies out what its entries hold. The menu and
    // choices are gone by the time a test runs an action, so an action must not refer to either.
    std::vector<Item> transportItems (const juce::String& kind, PatchBay::Framing framing, PatcherMenus::ChooseTransport choose)
    {
        std::vector<PatcherMenus::TransportChoice> choices;
        // Each choice points into the registered kind instead of copying its patcher part. The
        // entries follow the order of this list, which the expected texts rely on.
        for (const auto* listenKind : BoxKinds::listenKinds())
            choices.push_back ({ listenKind->name, &listenKind->patcher });
        juce::PopupMenu menu;
        PatcherMenus::addTransportItems (menu, choices, kind, framing, std::move (choose));
        std::vector<Item> items;
        // Separators are left out, as they would add empty texts to the joined list and have no
        // action to run.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSeparator)
                items.push_back ({ it.getItem().text, it.getItem().isTicked, it.getItem().action });
        return items;
    }
}

TEST (PatcherKindTest, TheTransportMenuOffersEveryKindAndTicksTheBoxsOwn)
{
    registerSilentKind();
    using Framing = PatchBay::Framing;
    // Framing decides the tick only for "tcp", which has two entries: with slip it is "TCP
    // (SLIP)". The "udp" rows expect the same tick under either framing.
    const struct { const char* kind; Framing framing; const char* ticked; } cases[] = {
        { "udp", Framing::sizePrefixed, "UDP" },
        { "udp", Framing::slip, "UDP" },
        { "tcp", Framing::sizePrefixed, "TCP (size prefix)" },
        { "tcp", Framing::slip, "TCP (SLIP)" },
        { "silent (test)", Framing::sizePrefixed, "Silent (test)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        juce::StringArray texts, ticked;
        for (const auto& item : transportItems (c.kind, c.framing, [] (const BoxKindName&, Framing) {}))
        {
            texts.add (item.text);
            if (item.ticked)
                ticked.add (item.text);
        }
        // Joining the texts checks number, order and wording at once. For the ticks below, a
        // second ticked entry would show up as an extra piece after a "|".
        EXPECT_EQ (texts.joinIntoString ("|"), "UDP|TCP (size prefix)|TCP (SLIP)|Silent (test)");
        EXPECT_EQ (ticked.joinIntoString ("|"), c.ticked);
    }
}

TEST (PatcherKindTest, EachEntryChoosesItsKindWithItsFraming)
{
    registerSilentKind();
    juce::StringArray chosen;
    const auto items = transportItems ("udp", PatchBay::defaultFraming, [&chosen] (const BoxKindName& kind, PatchBay::Framing framing)
    {
        chosen.add (kind.getName() + (framing == PatchBay::Framing::slip ? " slip" : " size"));
    });
    for (const auto& item : items)
    {
        // Stops here on an entry without an action, since calling an empty std::function throws.
        ASSERT_NE (item.action, nullptr) << item.text;
        item.action();
    }
    // The two TCP entries pass the same kind name and differ only in framing. Whatever isn't slip
    // is written as "size", hence "udp size".
    EXPECT_EQ (chosen.joinIntoString ("|"), "udp size|tcp size|tcp slip|silent (test) size");
}
