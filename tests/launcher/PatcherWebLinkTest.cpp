// The Patcher's menu offers "Open in Browser…" only while the window's bay serves its page, and
// the item opens the dialog with the link it is given.
#include "PatcherFixture.h"
#include "TemporaryFolder.h"

#include "forwarding/HeadlessMode.h"
#include "forwarding/web/BayWebService.h"

#include "patchbay/WebLinkDialog.h"

#include <optional>

namespace
{
    // The iterator is not told to search recursively, so only the menu's top level is listed. The
    // menu is taken by value, which keeps a freshly made one alive while it is walked.
    juce::StringArray itemsOf (juce::PopupMenu menu)
    {
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSeparator)
                items.add (it.getItem().text);
        return items;
    }

    // The three bytes are the UTF-8 form of the ellipsis. The item's whole text must match, so
    // three dots would not be found.
    const juce::String openInBrowser = juce::String (juce::CharPointer_UTF8 ("Open in Browser\xe2\x80\xa6"));

    // Searches the desktop's top-level windows for one whose content is the link dialog, and gives
    // null if there is none.
    WebLinkDialog* shownDialog()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
                if (auto* dialog = dynamic_cast<WebLinkDialog*> (window->getContentComponent()))
                    return dialog;
        return nullptr;
    }
}

TEST_F (PatcherFixture, OffersOpenInBrowserOnlyWhileTheBayServesItsPage)
{
    auto& menus = patcher->getMenus();
    EXPECT_FALSE (itemsOf (menus.makePatcherMenu()).contains (openInBrowser));
    // A source that is set but gives no link must count the same as no source at all.
    menus.setWebLinkSource ([] { return std::optional<WebLink>(); });
    EXPECT_FALSE (itemsOf (menus.makePatcherMenu()).contains (openInBrowser));
    EXPECT_FALSE (menus.showWebLink());

    const WebLink link { "127.0.0.1", 8123, "0123456789abcdef0123456789abcdef" };
    menus.setWebLinkSource ([link] { return std::optional<WebLink> (link); });
    EXPECT_TRUE (itemsOf (menus.makePatcherMenu()).contains (openInBrowser));
    ASSERT_TRUE (menus.showWebLink());
    flushMessages();
    auto* dialog = shownDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getLink(), "http://127.0.0.1:8123/?token=0123456789abcdef0123456789abcdef");
    // The dialog goes with its window, as the next search confirms. Left open, it could be the one
    // a later search finds.
    delete dialog->findParentComponentOfClass<juce::DialogWindow>();
    EXPECT_EQ (shownDialog(), nullptr);
}

// No link source is set here, so the one in use must come from the window itself once its web
// service has started.
TEST_F (PatcherFixture, OffersTheLinkOfTheBayTheWindowServes)
{
    const auto folder = makeTemporaryFolder ("window-web");
    const juce::String token = "00112233445566778899aabbccddeeff";
    // The file ends in a newline that the link must not carry.
    ASSERT_TRUE (folder.getChildFile ("web-token").replaceWithText (token + "\n"));
    // This token differs from the other, so the comparison below shows which of the two the link
    // uses.
    ASSERT_TRUE (folder.getChildFile ("web-view-token").replaceWithText ("ffeeddccbbaa99887766554433221100\n"));
    HeadlessMode::Options::Web web;
    web.wanted = true;
    web.tokenFile = folder.getChildFile ("web-token");
    web.recordingsFolder = folder;
    juce::String error;
    ASSERT_TRUE (content->startWeb (web, error)) << error;
    // The options name no port, so the one in use is asked of the running service.
    const auto port = content->getWebService()->getPort();
    ASSERT_NE (port, 0);

    auto& menus = patcher->getMenus();
    EXPECT_TRUE (itemsOf (menus.makePatcherMenu()).contains (openInBrowser));
    ASSERT_TRUE (menus.showWebLink());
    flushMessages();
    auto* dialog = shownDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getLink(), "http://127.0.0.1:" + juce::String (port) + "/?token=" + token);
    delete dialog->findParentComponentOfClass<juce::DialogWindow>();
    folder.deleteRecursively();
}
