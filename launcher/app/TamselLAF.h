/*
 * Paints the launcher's buttons, tick boxes, progress bars, scrollbars, menus, text fields and
 * labels. JUCE calls these overrides while a component paints or lays itself out and passes in the
 * sizes and mouse state, so the class adds just two fields of its own: the scheme and the folder
 * drawing. Widgets without an override here keep the JUCE version 2 look. One object installed as
 * the default serves the components that have no look-and-feel of their own or from a parent.
 */
#pragma once

#include "app/ColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The launcher's look-and-feel: the framework's classic look, with the widgets below drawn in
    the colours of a ColourScheme, read at every paint, and text in the typefaces the launcher
    ships (LauncherTypefaces), whatever fonts the machine has. */
class TamselLAF : public juce::LookAndFeel_V2
{
public:
    /** Draws with the launcher's shared scheme. */
    TamselLAF();
    explicit TamselLAF (ColourScheme& scheme);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool isMouseOverButton, bool isButtonDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool isMouseOverButton, bool isButtonDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled, bool isMouseOverButton, bool isButtonDown) override;
    /* By JUCE's convention a progress outside 0 to 1 means the amount is unknown: 0.25 is a
       quarter done, while -1 asks for a bar that shows activity without a length. */
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& textToShow) override;
    void drawScrollbarButton (juce::Graphics&, juce::ScrollBar&, int width, int height,
                              int buttonDirection, bool isScrollbarVertical,
                              bool isMouseOverButton, bool isButtonDown) override;
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    /* The look-and-feel keeps ownership of the returned drawing, so a caller must neither delete
       it nor hold it after this object is gone. */
    const juce::Drawable* getDefaultFolderImage() override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    int getMenuWindowFlags() override;
    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent&) override;
    int getMenuBarItemWidth (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    void drawMenuBarItem (juce::Graphics&, int width, int height, int itemIndex,
                          const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen,
                          bool isMouseOverBar, juce::MenuBarComponent&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&,
                                   juce::Image& cachedImage) override;
    void drawKeymapChangeButton (juce::Graphics&, int width, int height, juce::Button&,
                                 const juce::String& keyDescription) override;
    /* JUCE resolves a font's typeface through the default look-and-feel, not through one set on a
       component, so this takes effect only while the object is installed as the default, as
       MainWindow does. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

private:
    /* Held by reference, so the scheme must outlive this object. */
    ColourScheme& scheme;
    std::unique_ptr<juce::Drawable> folderImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselLAF)
};
