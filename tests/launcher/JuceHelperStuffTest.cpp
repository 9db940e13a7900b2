// The dialog helpers on a real X server.
#include "app/JuceHelperStuff.h"
#include "app/TempDialogWindow.h"

#include <gtest/gtest.h>

namespace
{
    // Walks the desktop's top-level components and returns the first TempDialogWindow with this
    // name, or nullptr. The tests use a title each, so a null result also proves that a dialog has
    // gone.
    TempDialogWindow* findDialog (const juce::String& title)
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<TempDialogWindow*> (desktop.getComponent (i)))
                if (dialog->getName() == title)
                    return dialog;
        return nullptr;
    }
}

TEST (Dialogs, ANonModalDialogOwnsItsContentAndDeletesItWhenClosed)
{
    auto* content = new juce::Label ("content", "Hello");
    content->setSize (200, 100);
    // A SafePointer turns null when its component is deleted, so the last check can ask about the
    // label without touching freed memory.
    juce::Component::SafePointer<juce::Component> watch (content);

    JuceHelperStuff::showNonModalDialog ("Non-modal", content, nullptr, juce::Colours::white, true);
    auto* dialog = findDialog ("Non-modal");
    ASSERT_NE (dialog, nullptr);
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_TRUE (dialog->isOnDesktop());
    EXPECT_EQ (dialog->getContentComponent(), content);
    EXPECT_TRUE (dialog->isUsingNativeTitleBar());
    EXPECT_EQ (dialog->getContentComponent()->getWidth(), 200);

    dialog->closeButtonPressed();
    EXPECT_EQ (findDialog ("Non-modal"), nullptr);
    EXPECT_EQ (watch.getComponent(), nullptr) << "the content went with the window";
}

TEST (Dialogs, AModalDialogReturnsWhenClosedAndLeavesTheContentToTheCaller)
{
    juce::Label content ("content", "Hello");
    content.setSize (160, 90);

    bool sawDialog = false;
    // The modal call below does not return until the dialog closes, so the closing has to be
    // queued beforehand; it runs from the message loop that the modal call keeps going.
    juce::MessageManager::callAsync ([&sawDialog]
    {
        if (auto* dialog = findDialog ("Modal"))
        {
            sawDialog = dialog->isCurrentlyModal() && dialog->isVisible();
            dialog->closeButtonPressed();
        }
    });
    JuceHelperStuff::showModalDialog ("Modal", &content, nullptr, juce::Colours::white, true);

    EXPECT_TRUE (sawDialog);
    EXPECT_EQ (findDialog ("Modal"), nullptr);
    // The label lives on this test's stack, so the window has to detach it and not delete it.
    EXPECT_EQ (content.getParentComponent(), nullptr);
    EXPECT_EQ (content.getWidth(), 160);
}
