/*
 * Turns the calls made on a drawer into data that a test reads from public fields. Loading calls
 * and init append one text entry each to calls, beginFrame and endFrame count frames, and fillRect
 * collects the rectangles of the current frame. The other drawing, shader and state calls have
 * empty bodies and leave no trace, so a test cannot tell whether they were made. Queries answer
 * from plain fields or with fixed values, which lets a test set the state that the code under test
 * will see.
 */
#pragma once

// A Drawer test double that records what it is asked to do and draws nothing.

#include "AppSettings.h"
#include "drawing/Drawer.h"

#include <functional>
#include <string>
#include <vector>

namespace TestSupport
{
class RecordingDrawer : public Drawer
{
public:
    struct Rect
    {
        Point position, size;
        Colour colour;
        float alpha;
    };

    // The callback runs in the destructor's body, while the fields still exist, so it may still
    // read calls or rects. It is tested first because calling an empty std::function throws, and a
    // throw out of a destructor ends the program.
    ~RecordingDrawer() override
    {
        if (onDestroy)
            onDestroy();
    }

    // The window size comes from the arguments and the drawing size from the settings, so the two
    // can differ. With a window of 1920 by 1080 and a drawing area of 1280 by 720, getWindowSize()
    // gives the first pair and getSize() the second.
    void init(int windowWidth, int windowHeight, AppSettings& settings) override
    {
        windowSize[0] = static_cast<float>(windowWidth);
        windowSize[1] = static_cast<float>(windowHeight);
        size[0] = static_cast<float>(settings.drawingAreaWidth);
        size[1] = static_cast<float>(settings.drawingAreaHeight);
        calls.push_back(L"init");
    }
    void reserved(uint32_t) override {}
    void loadSingleImage(unsigned char* pixels, int width, int height, const std::wstring& name) override
    {
        // The pixels belong to the drawer once passed in, so they must come from new[] and the
        // caller must not touch them afterwards.
        delete[] pixels;
        calls.push_back(L"loadSingleImage " + name + L" " + std::to_wstring(width) + L"x" + std::to_wstring(height));
    }
    void loadTextureAtlas(unsigned char* pixels, int width, int height, const TextureAtlas&) override
    {
        // Takes ownership of the pixels just as loadSingleImage() does.
        delete[] pixels;
        calls.push_back(L"loadTextureAtlas " + std::to_wstring(width) + L"x" + std::to_wstring(height));
    }
    void releaseImage(const std::wstring&) override {}
    bool loadShader(const std::wstring& vertexSource, const std::wstring& fragmentSource,
                    const std::wstring& name) override
    {
        // Both sources go into the entry whole, so a test can check which text was passed. Loading
        // reports success whatever the sources hold.
        calls.push_back(L"loadShader " + name + L" " + vertexSource + L" " + fragmentSource);
        return true;
    }
    void addUniform(const std::wstring&) override {}
    void releaseShader(const std::wstring&) override {}
    void loadFont(const std::wstring& fontName, float pointSize, const std::wstring& name) override
    {
        // The point size is cut to a whole number: 12.7 is recorded as 12.
        calls.push_back(L"loadFont " + fontName + L" " + std::to_wstring(static_cast<int>(pointSize)) + L" " + name);
    }
    void releaseFont(const std::wstring&) override {}
    void beginFrame() override
    {
        ++frames;
        // Cleared at the start of a frame and not at its end, so a test can still look at the
        // rectangles after endFrame().
        rects.clear();
    }
    // Counted apart from frames, so that a frame begun but not ended shows as a difference between
    // the two.
    void endFrame() override { ++endedFrames; }
    void setClearEachFrame(bool) override {}
    void grabFrame(std::vector<unsigned char>&) override {}
    void useShader(const std::wstring&) override {}
    void setUniform(const std::wstring&, float) override {}
    void setBlendMode(int32_t) override {}
    void addCustomBlendMode(int32_t, CustomBlendMode&) override {}
    void drawImage(const std::wstring&, const Point&, const Point&, const Colour&, float) override {}
    void drawRotatedImage(const std::wstring&, const Point&, float, const Point&, const Point&, const Colour&,
                          float) override {}
    void drawSubImage(const std::wstring&, const Point&, const Point&, const Point&, const Point&, const Colour&,
                      float) override {}
    void drawTiledImage(const std::wstring&, const Point&, const Point&, const Point&, const Point&, const Colour&,
                        float) override {}
    void drawCachedText(const std::wstring&, const std::wstring&, TextLayout&, const Point&, float, int, float,
                        const Colour&, float) override {}
    void drawText(const std::wstring&, const std::wstring&, const Point&, float, int, float, const Colour&,
                  float) override {}
    void drawLine(const std::wstring&, const Point&, const Point&, const Colour&, float) override {}
    void drawConnectedLine(const std::wstring&, const std::vector<Point>&, const std::vector<float>&,
                           const std::vector<Colour>&, const std::vector<float>&) override {}
    void fillRect(const Point& position, const Point& rectSize, const Colour& colour, float alpha) override
    {
        rects.push_back({position, rectSize, colour, alpha});
    }
    void fillGradientRect(const Point&, const Point&, const Colour&, const Colour&, float, float) override {}
    void translate(const Point&) override {}
    void scale(const Point&) override {}
    void rotate(float, const Point&) override {}
    void setViewport(const Point&, const Point&) override {}
    void resetViewport() override {}
    void bindFrameBuffer() override {}
    void unbindFrameBuffer() override {}
    std::wstring getFrameBufferImageName() override { return L"-frame-buffer-image-"; }
    bool canSupport(Feature) override { return false; }
    bool isReady() const override { return ready; }
    // Hands out the array itself, so a pointer fetched earlier sees later changes by init() or the
    // test, and is valid only while this object lives.
    const float* getSize() override { return size; }
    const float* getWindowSize() override { return windowSize; }
    // Null even for an image loaded before, since no image is kept.
    ImageRecord* getImage(const std::wstring&) override { return nullptr; }

    // A test sets this to false to play a drawer that is not ready; init() leaves it alone.
    bool ready = true;
    // Both sizes hold these values until init() or a test replaces them.
    float size[2] = {1280.0f, 720.0f};
    float windowSize[2] = {1280.0f, 720.0f};
    std::vector<std::wstring> calls;  // loading and init calls, in order
    std::vector<Rect> rects;          // filled rectangles since the last beginFrame
    int frames = 0;
    int endedFrames = 0;
    std::function<void()> onDestroy;
};
}
