/*
 * Builds a dialog around a given component, sizes and centres it, and on closing either hides it
 * or destroys it. The flag given at construction decides both who owns the content and which of
 * these happens.
 */
#include "app/TempDialogWindow.h"

TempDialogWindow::TempDialogWindow (const juce::String& title, juce::Component* content,
                                    juce::Component* centreAround, juce::Colour background,
                                    bool escapeKeyCloses, bool resizable, bool cornerResizer,
                                    bool deleteWhenClosed_)
    : juce::DialogWindow (title, background, escapeKeyCloses, true),
      deleteWhenClosed (deleteWhenClosed_)
{
    // Inside a plug-in host the dialog would otherwise vanish behind the host's window.
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        setAlwaysOnTop (true);

    // The true makes the window take its size from the content, which the centring below relies
    // on.
    if (deleteWhenClosed)
        setContentOwned (content, true);
    else
        setContentNonOwned (content, true);

    centreAroundComponent (centreAround, getWidth(), getHeight());
    setResizable (resizable, cornerResizer);
}

void TempDialogWindow::closeButtonPressed()
{
    setVisible (false);  // ends a modal loop
    // Must stay the last step: no member may be touched after it.
    if (deleteWhenClosed)
        delete this;
}
