#pragma once

// How the drawing area is fitted into the window (the aspect rule), and the arithmetic of a
// viewport restricted to part of the drawing area. Shared by both renderers.
struct DrawingArea
{
    enum AspectMode
    {
        KeepRatio = 0,
        ExtendHeight = 1,
        Stretch = 2
    };

    struct Viewport
    {
        float x = 0.0f;
        float y = 0.0f;
        float width = 0.0f;
        float height = 0.0f;
    };

    struct GLRect
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    float width = 1280.0f;
    float height = 720.0f;
    Viewport viewport;
    bool barsAdded = false;  // KeepRatio changed the viewport

    // Step 1: ExtendHeight gives the area the window's shape, keeping its width.
    static DrawingArea fitHeight(int windowWidth, int windowHeight, int areaWidth, int areaHeight, int aspectMode);
    // Steps 4 and 5: the viewport, with bars for KeepRatio, else the whole window.
    void fitViewport(int windowWidth, int windowHeight, int aspectMode);

    // Mouse positions: a window position in pixels (origin top left) in drawing-area units through
    // the viewport, and back. The KeepRatio bars are equal on both sides, so the viewport lies as far
    // below the window's top as above its bottom. A position on a bar maps outside the area.
    void windowToArea(float windowX, float windowY, float& areaX, float& areaY) const;
    void areaToWindow(float areaX, float areaY, float& windowX, float& windowY) const;

    GLRect viewportRect() const;
    // The GL viewport for drawing restricted to position/size of the drawing area.
    GLRect subViewport(float positionX, float positionY, float sizeX, float sizeY) const;
};
