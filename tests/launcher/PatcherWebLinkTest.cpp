// The Patcher's menu offers "Open in Browser…" only while the window's bay serves its page, and
// the item opens the dialog with the link it is given.
#include "PatcherFixture.h"

#include "patchbay/WebLinkDialog.h"

#include <optional>

namespace
{
    juce::StringArray itemsOf (juce::PopupMenu menu)
    {
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSeparator)
                items.add (it.getItem().text);
        return items;
    }

    const juce::String openInBrowser = juce::String (juce::CharPointer_UTF8 ("Open in Browser\xe2\x80\xa6"));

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
    delete dialog->findParentComponentOfClass<juce::DialogWindow>();
    EXPECT_EQ (shownDialog(), nullptr);
}
