/*
 * Paints the launcher's widgets in one bevelled style, from buttons, scroll bars and menus to
 * labels and call-out boxes. The drawing methods fetch their colours by name from the scheme as
 * they paint, while the constructor copies some of them once into the framework's colour ids for
 * widgets that are not drawn here. The shapes the widgets share come from the helpers in the
 * unnamed namespace, which work on plain sizes and colours. Those helpers leave their own colour
 * set in the Graphics, so a caller must set its colour again before drawing more. Text uses the
 * built-in typefaces where the font's family matches, and the framework's look-up otherwise.
 */
#include "app/TamselLAF.h"

#include "app/LauncherTypefaces.h"

#include "resources/LookAndFeelImages.h"

using juce::Colour;
using juce::Path;

namespace
{
    // These four are black with the strength in the top byte, so they darken whatever lies beneath
    // and work over any scheme colour: 0x80 is about 50 %, 0x30 about 19 %, 0x20 about 13 % and
    // 0x08 about 3 %.
    const Colour outlineGrey (0x80000000);
    const Colour sheen (0x08000000);
    const Colour bevelDark (0x20000000);
    const Colour trackEdge (0x30000000);

    juce::PathStrokeType bevelStroke (float width)
    {
        return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    }

    /** The two bevel lines of a raised box: top-left and bottom-right, with rounded corners. */
    void buildBevels (float width, float height, Path& topLeft, Path& bottomRight)
    {
        // Both paths are appended to, so they must come in empty. For a box of 100 by 30 the first
        // line goes from (2, 27) up to (2, 4), bends to (4, 2) and ends at (97, 2); the second
        // goes from (3, 28) to (96, 28), bends to (98, 26) and ends at (98, 3). They stop one
        // pixel apart at the other two corners, so light and dark do not run into each other's
        // path.
        topLeft.startNewSubPath (2.0f, height - 3.0f);
        topLeft.lineTo (2.0f, 4.0f);
        topLeft.quadraticTo (2.0f, 2.0f, 4.0f, 2.0f);
        topLeft.lineTo (width - 3.0f, 2.0f);

        bottomRight.startNewSubPath (3.0f, height - 2.0f);
        bottomRight.lineTo (width - 4.0f, height - 2.0f);
        bottomRight.quadraticTo (width - 2.0f, height - 2.0f, width - 2.0f, height - 4.0f);
        bottomRight.lineTo (width - 2.0f, 3.0f);
    }

    /** Light stroke on the lit side, dark on the other; pressed boxes swap them. */
    void drawBevels (juce::Graphics& g, float width, float height, Colour light, Colour dark, bool down)
    {
        Path topLeft, bottomRight;
        buildBevels (width, height, topLeft, bottomRight);
        g.setColour (light);
        // The widths go with the colours, not with the sides: the light line is 2 wide and the
        // dark one 1, pressed or not.
        g.strokePath (down ? bottomRight : topLeft, bevelStroke (2.0f));
        g.setColour (dark);
        g.strokePath (down ? topLeft : bottomRight, bevelStroke (1.0f));
    }

    /** A small raised body: rounded rectangle outlined in grey, with a faint sheen on one half. */
    void drawRaisedBody (juce::Graphics& g, juce::Rectangle<float> area, Colour fill, bool sheenOnRight)
    {
        // The tint on the half is black at about 3 %, so the right or lower half comes out
        // slightly darker than the fill. The outline goes last, otherwise the fills would cover
        // the inner part of its line.
        g.setColour (fill);
        g.fillRoundedRectangle (area, 2.0f);
        g.setColour (sheen);
        if (sheenOnRight)
            g.fillRoundedRectangle (area.withTrimmedLeft (area.getWidth() * 0.5f), 2.0f);
        else
            g.fillRoundedRectangle (area.withTrimmedTop (area.getHeight() * 0.5f), 2.0f);
        g.setColour (outlineGrey);
        g.drawRoundedRectangle (area, 2.0f, 1.0f);
    }

    /** The scroll bar's track across the bar, with lines along its two long edges. */
    void drawTrack (juce::Graphics& g, juce::Rectangle<float> area, bool isVertical, Colour background)
    {
        // The gradient runs across the bar's short side, from the darker shade at the left or top
        // edge to the plain background at the other. Its end points are taken from the area, not
        // from zero, so a track that starts elsewhere is shaded the same.
        const auto dark = background.darker (0.25f);
        if (isVertical)
        {
            g.setGradientFill (juce::ColourGradient (dark, area.getX(), 0.0f, background, area.getRight(), 0.0f, false));
            g.fillRect (area);
            g.setColour (trackEdge);
            g.fillRect (area.withWidth (1.0f));
            g.fillRect (area.withTrimmedLeft (area.getWidth() - 1.0f));
        }
        else
        {
            g.setGradientFill (juce::ColourGradient (dark, 0.0f, area.getY(), background, 0.0f, area.getBottom(), false));
            g.fillRect (area);
            g.setColour (trackEdge);
            g.fillRect (area.withHeight (1.0f));
            g.fillRect (area.withTrimmedTop (area.getHeight() - 1.0f));
        }
    }

    // Draws an open line from a through the tip b to c. The offset moves it right and down by the
    // same amount, which callers use to make the arrow follow a pressed button.
    void strokeChevron (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c,
                        Colour colour, float offset)
    {
        Path chevron;
        chevron.startNewSubPath (a);
        chevron.lineTo (b);
        chevron.lineTo (c);
        chevron.applyTransform (juce::AffineTransform::translation (offset, offset));
        g.setColour (colour);
        g.strokePath (chevron, juce::PathStrokeType (2.0f));
    }
}

TamselLAF::TamselLAF()
    : TamselLAF (ColourScheme::getInstance())
{
}

TamselLAF::TamselLAF (ColourScheme& scheme_)
    : scheme (scheme_)
{
    // Copied once: widgets drawn by the framework's own code take these ids.
    setColour (juce::TextButton::buttonColourId, scheme["Button Colour"]);
    setColour (juce::TextButton::buttonOnColourId, scheme["Button Colour"]);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, scheme["Menu Selection Colour"]);
    setColour (juce::PopupMenu::backgroundColourId, scheme["Window Background"]);
    setColour (juce::AlertWindow::backgroundColourId, scheme["Window Background"]);
    setColour (juce::ComboBox::buttonColourId, scheme["Button Colour"]);
    setColour (juce::TextEditor::highlightColourId, scheme["Button Highlight"]);
    setColour (juce::TextEditor::focusedOutlineColourId, scheme["Menu Selection Colour"]);
    // The one id set here with a fixed colour: the highlight in file lists does not follow the
    // scheme.
    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, Colour (0xffd7d1b5));
    setColour (juce::ProgressBar::backgroundColourId, scheme["Window Background"]);
    setColour (juce::ProgressBar::foregroundColourId, scheme["CPU Meter Colour"]);
    // The framework keeps the typefaces it has looked up once, whichever look-and-feel looked:
    // those found on the machine before this one took over must not be drawn with again.
    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr TamselLAF::getTypefaceForFont (const juce::Font& font)
{
    // A null answer means the font belongs to a family that is not built in, and only then does
    // the framework search for one.
    if (auto shipped = LauncherTypefaces::find (font))
        return shipped;
    return LookAndFeel_V2::getTypefaceForFont (font);
}

void TamselLAF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const Colour&,
                                      bool isMouseOverButton, bool isButtonDown)
{
    // The colour passed in is ignored, so a button looks the same whether it is toggled on or off,
    // and whatever colour was set on it. The black outline is drawn before the fill, which covers
    // the inner half of its one-pixel line and leaves a thinner edge; drawing it afterwards would
    // make the edge heavier.
    const auto width = static_cast<float> (button.getWidth());
    const auto height = static_cast<float> (button.getHeight());
    const auto base = scheme["Button Colour"];
    const juce::Rectangle<float> body (1.0f, 1.0f, width - 2.0f, height - 2.0f);

    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (body, 4.0f, 1.0f);
    g.setGradientFill (juce::ColourGradient (base.brighter (0.8f), 0.0f, 1.0f,
                                             base.darker (0.05f), 0.0f, height - 1.0f, false));
    g.fillRoundedRectangle (body, 4.0f);

    // The ring is 3 thick and centred on its rectangle, so it spans from about 0.5 to 3.5 pixels
    // inside the button. The bevels are drawn over it, and their light line drops from 0.69 to
    // 0.38 opacity meanwhile, so that more of the ring shows through.
    if (isMouseOverButton)
    {
        g.setColour (scheme["Button Highlight"]);
        g.drawRoundedRectangle (2.0f, 2.0f, width - 4.0f, height - 4.0f, 4.0f, 3.0f);
    }

    drawBevels (g, width, height, base.brighter (1.0f).withAlpha (isMouseOverButton ? 0.38f : 0.69f),
                bevelDark, isButtonDown);
}

void TamselLAF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool isButtonDown)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (scheme["Text Colour"].withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // For a free-standing button of 80 by 24 with a font 15 high: the vertical indent is the
    // smaller of 4 and 7, so 4; cornerSize is 12; each side indent is the smaller of 9 and 2 + 12
    // / 2, so 8. That leaves 64 by 16 for the text. A side joined to another button gets 2 + 12 /
    // 4, so 5, since it has no free corner to keep clear of.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int offset = isButtonDown ? 1 : 0;

    // The text may take two lines and be squeezed to 70 % of its width before it is cut short. A
    // pressed button moves it one pixel right and down without changing its room.
    g.drawFittedText (button.getButtonText(),
                      leftIndent + offset, yIndent + offset,
                      button.getWidth() - leftIndent - rightIndent, button.getHeight() - yIndent * 2,
                      juce::Justification::centred, 2, 0.7f);
}

void TamselLAF::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                  bool isMouseOverButton, bool isButtonDown)
{
    if (button.hasKeyboardFocus (true))
    {
        g.setColour (scheme["List Selected Colour"]);
        g.drawRect (0, 0, button.getWidth(), button.getHeight());
    }

    // A button 24 high gives a font of 15 and a tick area of 16.5, placed 3.75 from the top; one
    // 16 high gives 12 and 13.2. The text below starts 5 pixels after the whole part of tickWidth
    // and ends 2 pixels before the right edge.
    const float fontSize = juce::jmin (15.0f, static_cast<float> (button.getHeight()) * 0.75f);
    const float tickWidth = fontSize * 1.1f;

    drawTickBox (g, button, 4.0f, (static_cast<float> (button.getHeight()) - tickWidth) * 0.5f,
                 tickWidth, tickWidth, button.getToggleState(), button.isEnabled(),
                 isMouseOverButton, isButtonDown);

    g.setColour (scheme["Text Colour"]);
    g.setFont (fontSize);
    // Opacity changes the colour currently set, so this has to follow setColour; the other way
    // round, setColour would bring the text back to full strength.
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    const int tick = static_cast<int> (tickWidth);
    g.drawFittedText (button.getButtonText(), tick + 5, 0, button.getWidth() - tick - 7,
                      button.getHeight(), juce::Justification::centredLeft, 10, 0.7f);
}

void TamselLAF::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                             bool ticked, bool isEnabled, bool isMouseOverButton, bool isButtonDown)
{
    // The box takes 70 % of the width and is centred in height only, staying at the left: with w
    // and h at 16.5 it is 11.55 across and starts about 2.5 below y.
    const float boxSize = w * 0.7f;
    const float outline = isEnabled ? ((isMouseOverButton || isButtonDown) ? 1.1f : 0.5f) : 0.3f;
    drawGlassSphere (g, x, y + (h - boxSize) * 0.5f, boxSize,
                     scheme["Tick Box Colour"].withMultipliedAlpha (isEnabled ? 1.0f : 0.5f), outline);

    if (ticked)
    {
        // The tick is laid out on a grid of 9 by 9 and scaled to the area: at 18 by 18 its points
        // become (3, 6), (6, 12) and (12, 0), then move by x and y. The transform acts on the
        // points and not on the stroke, so the line stays 2.5 wide at any size.
        Path tick;
        tick.startNewSubPath (1.5f, 3.0f);
        tick.lineTo (3.0f, 6.0f);
        tick.lineTo (6.0f, 0.0f);
        const auto vector = scheme["Vector Colour"];
        g.setColour (isEnabled ? vector : vector.withAlpha (0.25f));
        g.strokePath (tick, juce::PathStrokeType (2.5f),
                      juce::AffineTransform::scale (w / 9.0f, h / 9.0f).translated (x, y));
    }
}

void TamselLAF::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height,
                                 double progress, const juce::String& textToShow)
{
    const auto background = scheme["Window Background"];
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);

    g.setGradientFill (juce::ColourGradient (background.darker (0.2f), 0.0f, 0.0f, background, 0.0f, h, false));
    g.fillRect (0, 0, width, height);
    g.setColour (outlineGrey);
    g.drawRect (0, 0, width, height);

    // An unknown amount (negative progress) shows an empty bar rather than a negative one.
    const auto fraction = static_cast<float> (juce::jlimit (0.0, 1.0, progress));
    // The bar is inset by one pixel to leave the frame visible: at a width of 202 and half done it
    // starts at 1 and is 100 wide.
    if (fraction > 0.0f)
        drawRaisedBody (g, { 1.0f, 1.0f, (w - 2.0f) * fraction, h - 2.0f }, scheme["CPU Meter Colour"], false);

    if (textToShow.isNotEmpty())
    {
        g.setColour (outlineGrey);
        g.drawText (textToShow, 2, 1, width - 4, height - 2, juce::Justification::centred, true);
    }
}

void TamselLAF::drawScrollbarButton (juce::Graphics& g, juce::ScrollBar&, int width, int height,
                                     int buttonDirection, bool isScrollbarVertical,
                                     bool isMouseOverButton, bool isButtonDown)
{
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);

    drawTrack (g, { 0.0f, 0.0f, w, h }, isScrollbarVertical, scheme["Window Background"]);
    drawRaisedBody (g, { 1.0f, 1.0f, w - 2.0f, h - 2.0f }, scheme["Button Colour"], isScrollbarVertical);

    // Bevels appear only under the mouse, so at rest the button looks as flat as the thumb drawn
    // by drawScrollbar.
    if (isMouseOverButton)
        drawBevels (g, w, h, Colour (0xb0ffffff), bevelDark, isButtonDown);

    const float cx = w * 0.5f, cy = h * 0.5f;
    const float offset = isButtonDown ? 1.0f : 0.0f;
    const auto vector = scheme["Vector Colour"];
    using P = juce::Point<float>;
    // The directions are 0 up, 1 right, 2 down and 3 left, and another value draws no arrow. The
    // arrow spans half the button one way and a quarter the other: at 16 by 16, up goes through
    // (4, 10), (8, 6) and (12, 10).
    switch (buttonDirection)
    {
        case 0: strokeChevron (g, P (cx - w / 4, cy + h / 8), P (cx, cy - h / 8), P (cx + w / 4, cy + h / 8), vector, offset); break;
        case 1: strokeChevron (g, P (cx - w / 8, cy - h / 4), P (cx + w / 8, cy), P (cx - w / 8, cy + h / 4), vector, offset); break;
        case 2: strokeChevron (g, P (cx - w / 4, cy - h / 8), P (cx, cy + h / 8), P (cx + w / 4, cy - h / 8), vector, offset); break;
        case 3: strokeChevron (g, P (cx + w / 8, cy + h / 4), P (cx - w / 8, cy), P (cx + w / 8, cy - h / 4), vector, offset); break;
        default: break;
    }
}

void TamselLAF::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                               bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    const juce::Rectangle<float> area (static_cast<float> (x), static_cast<float> (y),
                                       static_cast<float> (width), static_cast<float> (height));
    drawTrack (g, area, isScrollbarVertical, scheme["Window Background"]);

    // Without a thumb the track alone is left; a size of zero or less must not reach the rectangle
    // arithmetic below.
    if (thumbSize <= 0)
        return;
    // The start position replaces the area's own coordinate and is not added to it, so it counts
    // from the component's origin. In a vertical bar 12 wide at x 0, a start of 40 and a size of
    // 60 give a thumb from (1, 41) of 10 by 58 once reduced.
    const auto thumb = isScrollbarVertical
        ? area.withY (static_cast<float> (thumbStartPosition)).withHeight (static_cast<float> (thumbSize))
        : area.withX (static_cast<float> (thumbStartPosition)).withWidth (static_cast<float> (thumbSize));
    drawRaisedBody (g, thumb.reduced (1.0f), scheme["Button Colour"], isScrollbarVertical);
}

void TamselLAF::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor&)
{
    // The editor's own background colour is not asked for: even an editor given a clear one, as
    // the launcher's labels do, is filled with the scheme's.
    g.fillAll (scheme["Text Editor Colour"]);
}

const juce::Drawable* TamselLAF::getDefaultFolderImage()
{
    // Made on the first call and kept. The caller gets a plain pointer that stays owned by this
    // object, so it must neither delete it nor use it after the look-and-feel is gone.
    if (folderImage == nullptr)
    {
        auto image = std::make_unique<juce::DrawableImage>();
        image->setImage (juce::ImageCache::getFromMemory (LookAndFeelImages::lookandfeelfolder_32_png,
                                                          LookAndFeelImages::lookandfeelfolder_32_pngSize));
        folderImage = std::move (image);
    }
    return folderImage.get();
}

void TamselLAF::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);
    g.fillAll (scheme["Window Background"]);

    // Menus have square corners, so they draw their own lines instead of using buildBevels. The
    // light line runs on to the right edge, where the frame, drawn last, covers its end.
    Path light;
    light.startNewSubPath (2.0f, h - 3.0f);
    light.lineTo (2.0f, 2.0f);
    light.lineTo (w, 2.0f);
    g.setColour (Colour (0xb0ffffff));
    g.strokePath (light, juce::PathStrokeType (1.0f));

    Path dark;
    dark.startNewSubPath (3.0f, h - 2.0f);
    dark.lineTo (w - 2.0f, h - 2.0f);
    dark.lineTo (w - 2.0f, 3.0f);
    g.setColour (bevelDark);
    g.strokePath (dark, juce::PathStrokeType (1.0f));

    g.setColour (Colour (0x60000000));
    g.drawRect (0, 0, width, height);
}

juce::Font TamselLAF::getPopupMenuFont()
{
    return juce::Font (15.0f);
}

int TamselLAF::getMenuWindowFlags()
{
    // The framework adds these to the window flags it sets itself. Zero adds none, so a menu gets
    // no drop shadow from here and stands out by the edge lines of its background.
    return 0;
}

void TamselLAF::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    const auto background = scheme["Window Background"];
    g.setGradientFill (juce::ColourGradient (background.brighter (0.8f), 0.0f, 0.0f,
                                             background.darker (0.05f), 0.0f, static_cast<float> (height), false));
    // With no colour given, this fills with the gradient just set; the one-pixel line at the
    // bottom then goes over it.
    g.fillAll();
    g.setColour (trackEdge);
    g.fillRect (0, height - 1, width, 1);
}

int TamselLAF::getMenuBarItemWidth (juce::MenuBarComponent& bar, int itemIndex, const juce::String& itemText)
{
    // Text 40 wide in a bar 24 high gives an item of 56, which is 8 pixels free on each side, as
    // drawMenuBarItem centres the text. Both must ask getMenuBarFont, or the measured width would
    // not fit what is drawn.
    return getMenuBarFont (bar, itemIndex, itemText).getStringWidth (itemText) + bar.getHeight() - 8;
}

juce::Font TamselLAF::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&)
{
    return juce::Font (15.0f);
}

void TamselLAF::drawMenuBarItem (juce::Graphics& g, int width, int height, int itemIndex,
                                 const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen,
                                 bool, juce::MenuBarComponent& bar)
{
    Colour textColour = scheme["Text Colour"];
    // Being disabled comes first: such a bar shows no selection, even with the mouse over an item.
    // Otherwise the text over the selection colour turns black or white, whichever stands out, in
    // place of the scheme's text colour.
    if (! bar.isEnabled())
    {
        textColour = textColour.withMultipliedAlpha (0.5f);
    }
    else if (isMenuOpen || isMouseOverItem)
    {
        const auto selection = scheme["Menu Selection Colour"];
        g.fillAll (selection);
        textColour = selection.contrasting (1.0f);
    }

    g.setColour (textColour);
    g.setFont (getMenuBarFont (bar, itemIndex, itemText));
    g.drawFittedText (itemText, 0, 0, width, height, juce::Justification::centred, 1, 0.7f);
}

void TamselLAF::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                              int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    // The field runs 3 pixels beyond the button's left edge when the button sits at the right: 103
    // for a box of 120 with a button of 20. The button's body is inset by one pixel and drawn
    // later, so without the overlap a gap would show between them.
    const int fieldWidth = width - buttonW + 3;
    g.setColour (scheme["Text Editor Colour"]);
    g.fillRect (0, 0, fieldWidth, height);

    // The focus frame is 2 thick and goes round the whole box, button included, while the normal
    // outline encloses the field alone. A disabled box always gets the normal one, and further
    // down it also loses its arrow.
    if (box.isEnabled() && box.hasKeyboardFocus (false))
    {
        g.setColour (scheme["Button Colour"]);
        g.drawRect (0, 0, width, height, 2);
    }
    else
    {
        g.setColour (box.findColour (juce::ComboBox::outlineColourId));
        g.drawRect (0, 0, fieldWidth, height);
    }

    const auto button = juce::Rectangle<int> (buttonX, buttonY, buttonW, buttonH).toFloat();
    drawRaisedBody (g, button.reduced (1.0f), scheme["Button Colour"], false);

    if (box.isEnabled())
    {
        const float bcx = button.getCentreX(), bcy = button.getCentreY();
        const float bw = button.getWidth(), bh = button.getHeight();
        strokeChevron (g, { bcx - bw / 4, bcy - bh / 8 }, { bcx, bcy + bh / 8 }, { bcx + bw / 4, bcy - bh / 8 },
                       scheme["Vector Colour"], isButtonDown ? 1.0f : 0.0f);
    }
}

void TamselLAF::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // Each branch either sets the outline colour for the drawRect at the end or returns before it.
    // While the label is edited its text is left out, since the editor on top shows it; a disabled
    // label being edited gets no outline either.
    if (! label.isBeingEdited())
    {
        const auto font = getLabelFont (label);
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // The scheme's text colour wins over the label's own, so every label follows the scheme;
        // but a label made invisible on purpose stays so. A warning box keeps its message in such
        // a label, for screen readers, over the text it draws itself.
        if (! label.findColour (juce::Label::textColourId).isTransparent())
        {
            g.setColour (scheme["Text Colour"]);
            g.setFont (font);
            // The number of lines is how many whole font heights fit: an area 40 high with a font
            // of 15 allows 2. The lower limit of 1 keeps a label shorter than its font from asking
            // for no lines.
            g.drawFittedText (label.getText(), area, label.getJustificationType(),
                              juce::jmax (1, static_cast<int> (static_cast<float> (area.getHeight()) / font.getHeight())),
                              label.getMinimumHorizontalScale());
        }
        g.setColour (label.findColour (juce::Label::outlineColourId)
                         .withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }
    else
    {
        return;
    }

    g.drawRect (label.getLocalBounds());
}

void TamselLAF::drawTabAreaBehindFrontButton (juce::TabbedButtonBar& bar, juce::Graphics& g, int w, int h)
{
    g.setColour (outlineGrey);
    // The line lies on the edge where the tabs meet their page: the bottom for tabs at the top,
    // the right for tabs at the left, and so on.
    switch (bar.getOrientation())
    {
        case juce::TabbedButtonBar::TabsAtTop:    g.fillRect (0, h - 1, w, 1); break;
        case juce::TabbedButtonBar::TabsAtBottom: g.fillRect (0, 0, w, 1); break;
        case juce::TabbedButtonBar::TabsAtLeft:   g.fillRect (w - 1, 0, 1, h); break;
        case juce::TabbedButtonBar::TabsAtRight:  g.fillRect (0, 0, 1, h); break;
        default: break;
    }
}

void TamselLAF::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const Path& path, juce::Image&)
{
    // The box is painted into a clear image first because the shadow takes its shape from the
    // image's alpha. It is made anew at each paint, as the image passed in for caching is not
    // used. The lower limits of 1 are there because an image cannot have a side of zero.
    juce::Image content (juce::Image::ARGB, juce::jmax (1, box.getWidth()), juce::jmax (1, box.getHeight()), true);
    {
        // The inner block ends this Graphics, and with it the drawing into the image, before the
        // effect reads it.
        juce::Graphics contentGraphics (content);
        contentGraphics.setColour (scheme["Window Background"].withAlpha (0.9f));
        contentGraphics.fillPath (path);
        contentGraphics.setColour (juce::Colours::black.withAlpha (0.8f));
        contentGraphics.strokePath (path, juce::PathStrokeType (2.0f));
    }

    juce::DropShadowEffect shadow;
    shadow.setShadowProperties (juce::DropShadow (juce::Colours::black.withAlpha (0.5f), 5, { 2, 2 }));
    shadow.applyEffect (content, g, 1.0f, 1.0f);
}

void TamselLAF::drawKeymapChangeButton (juce::Graphics& g, int width, int height, juce::Button& button,
                                        const juce::String& keyDescription)
{
    // A key already assigned is shown as text on a normal button; an empty description falls
    // through to the round plus sign.
    if (keyDescription.isNotEmpty())
    {
        drawButtonBackground (g, button, scheme["Button Colour"], button.isOver(), button.isDown());
        g.setColour (scheme["Text Colour"]);
        g.setFont (static_cast<float> (height) * 0.6f);
        g.drawFittedText (keyDescription, 3, 0, width - 6, height, juce::Justification::centred, 1, 0.7f);
        return;
    }

    Path plus;
    plus.addEllipse (0.0f, 0.0f, 100.0f, 100.0f);
    plus.addRectangle (22.0f, 43.0f, 56.0f, 14.0f);
    plus.addRectangle (43.0f, 22.0f, 14.0f, 21.0f);
    plus.addRectangle (43.0f, 57.0f, 14.0f, 21.0f);
    // With even-odd filling, an area covered twice becomes a hole, so the bars cut a plus out of
    // the disc. This is why the upright is two pieces that only touch the crossbar: a single piece
    // would cover the middle a third time and fill it in again.
    plus.setUsingNonZeroWinding (false);

    const float alpha = button.isDown() ? 0.7f : (button.isOver() ? 0.5f : 0.3f);
    g.setColour (scheme["Text Colour"].withAlpha (alpha));
    // The last argument keeps the proportions, so the disc stays round in a button that is not
    // square, with at least 2 pixels left free around it.
    g.fillPath (plus, plus.getTransformToScaleToFit (2.0f, 2.0f, static_cast<float> (width - 4),
                                                     static_cast<float> (height - 4), true));
}
