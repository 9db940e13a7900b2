/*
 * Fits a drawing area into a window and converts positions between the two. fitHeight makes a new
 * area, fitViewport then computes its viewport, and the conversions use both, so they need that
 * order: before fitViewport the viewport has no size. Ratios are height over width throughout.
 */
#include "drawing/DrawingArea.h"

DrawingArea DrawingArea::fitHeight(int windowWidth, int windowHeight, int areaWidth, int areaHeight, int aspectMode)
{
    DrawingArea area;
    area.width = static_cast<float>(areaWidth);
    area.height = static_cast<float>(areaHeight);
    const float ra = area.height / area.width;
    const float rw = static_cast<float>(windowHeight) / static_cast<float>(windowWidth);
    if (aspectMode == ExtendHeight && ra != rw)
        area.height = area.width * rw;
    return area;
}

void DrawingArea::fitViewport(int windowWidth, int windowHeight, int aspectMode)
{
    const float ww = static_cast<float>(windowWidth);
    const float wh = static_cast<float>(windowHeight);
    const float ra = height / width;
    const float rw = wh / ww;
    barsAdded = false;
    if (aspectMode == KeepRatio && ra != rw)
    {
        // An area taller in shape than the window gets bars left and right: 960 by 720 in 1280 by
        // 720 gives width 960 and x 160. Otherwise the bars go above and below.
        if (ra > rw)
        {
            viewport.width = width / height * wh;
            viewport.height = wh;
            viewport.x = (ww - viewport.width) * 0.5f;
            viewport.y = 0.0f;
        }
        else
        {
            viewport.width = ww;
            viewport.height = ra * ww;
            viewport.x = 0.0f;
            viewport.y = (wh - viewport.height) * 0.5f;
        }
        barsAdded = true;
    }
    // Without bars the viewport of a new area is still zero here and becomes the whole window; the
    // negated test also catches NaN.
    if (!(viewport.width > 0.0f))
        viewport.width = ww;
    if (!(viewport.height > 0.0f))
        viewport.height = wh;
}

void DrawingArea::windowToArea(float windowX, float windowY, float& areaX, float& areaY) const
{
    areaX = (windowX - viewport.x) / viewport.width * width;
    areaY = (windowY - viewport.y) / viewport.height * height;
}

void DrawingArea::areaToWindow(float areaX, float areaY, float& windowX, float& windowY) const
{
    windowX = viewport.x + areaX / width * viewport.width;
    windowY = viewport.y + areaY / height * viewport.height;
}

DrawingArea::GLRect DrawingArea::viewportRect() const
{
    return {static_cast<int>(viewport.x), static_cast<int>(viewport.y), static_cast<int>(viewport.width),
            static_cast<int>(viewport.height)};
}

DrawingArea::GLRect DrawingArea::subViewport(float positionX, float positionY, float sizeX, float sizeY) const
{
    const float w = viewport.width;
    const float h = viewport.height;
    // GL counts y from the bottom, so y is flipped. With a 640 by 360 viewport for a 1280 by 720
    // area, position (100, 50) and size (200, 100) give hv 50 and y 360 - 25 - 50 = 285.
    const int hv = static_cast<int>(h * sizeY / height);
    GLRect rect;
    rect.x = static_cast<int>(positionX / width * w) + static_cast<int>(viewport.x);
    rect.y = static_cast<int>(viewport.y) + static_cast<int>(h) - static_cast<int>(positionY / height * h) - hv;
    rect.width = static_cast<int>(w * sizeX / width);
    rect.height = hv;
    return rect;
}
