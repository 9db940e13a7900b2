#pragma once

#include <cstdint>
#include <string>
#include <vector>

class AppSettings;
class TextureAtlas;
class TextLayout;

// A position, a size, a scale factor pair or a texture-coordinate pair, depending on the parameter.
struct Point
{
    float x = 0.0f;
    float y = 0.0f;

    Point() = default;
    Point(float x_, float y_) : x(x_), y(y_) {}
};

// Colour without alpha; alpha is always passed as a separate float.
struct Colour
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;

    Colour() = default;
    Colour(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
};

enum class Feature : int32_t
{
    Shaders = 0,
    FrameBuffer = 1,
    VertexArrayObjects = 2
};

// Supplied and owned by the caller; the drawer only keeps a pointer and calls apply().
class CustomBlendMode
{
public:
    virtual ~CustomBlendMode() = default;
    virtual void apply() = 0;
};

// One per image name. Several records share one texture (atlas sub-images, font glyphs).
struct ImageRecord
{
    float width = 0.0f;
    float height = 0.0f;
    float texLeft = 0.0f;
    float texTop = 0.0f;
    float texWidth = 0.0f;
    float texHeight = 0.0f;
    unsigned int texture = 0;
};

// The one 2D renderer interface of the library. Every operation runs on the thread that owns the
// GL context. Drawing coordinates are drawing-area units, origin top left, y downwards.
class Drawer
{
public:
    // Blend-mode selectors; any other value is the id of a custom blend mode.
    static constexpr int32_t BlendNormal = 0;
    static constexpr int32_t BlendAdditive = 1;

    virtual ~Drawer() = default;

    virtual void init(int windowWidth, int windowHeight, AppSettings& settings) = 0;
    // After init: false when it could not make the drawer able to draw (no OpenGL entry points,
    // no default shader), so that the application stops instead of showing nothing.
    virtual bool isReady() const { return true; }
    virtual void reserved(uint32_t value) = 0;

    // Both take ownership of pixels (RGBA, premultiplied, allocated with new[]).
    virtual void loadSingleImage(unsigned char* pixels, int width, int height, const std::wstring& name) = 0;
    virtual void loadTextureAtlas(unsigned char* pixels, int width, int height, const TextureAtlas& atlas) = 0;
    virtual void releaseImage(const std::wstring& name) = 0;

    virtual bool loadShader(const std::wstring& vertexSource, const std::wstring& fragmentSource,
                            const std::wstring& name) = 0;
    virtual void addUniform(const std::wstring& uniformName) = 0;
    virtual void releaseShader(const std::wstring& name) = 0;

    virtual void loadFont(const std::wstring& fontName, float pointSize, const std::wstring& name) = 0;
    virtual void releaseFont(const std::wstring& name) = 0;

    virtual void beginFrame() = 0;
    virtual void endFrame() = 0;
    virtual void setClearEachFrame(bool clear) = 0;
    // RGB, 3 bytes per pixel, rows from the bottom, window width by window height.
    virtual void grabFrame(std::vector<unsigned char>& pixels) = 0;

    virtual void useShader(const std::wstring& name) = 0;
    virtual void setUniform(const std::wstring& uniformName, float value) = 0;

    virtual void setBlendMode(int32_t mode) = 0;
    virtual void addCustomBlendMode(int32_t id, CustomBlendMode& mode) = 0;

    virtual void drawImage(const std::wstring& name, const Point& position, const Point& scale,
                           const Colour& colour, float alpha) = 0;
    virtual void drawRotatedImage(const std::wstring& name, const Point& position, float angle,
                                  const Point& pivot, const Point& scale, const Colour& colour,
                                  float alpha) = 0;
    virtual void drawSubImage(const std::wstring& name, const Point& position, const Point& subPosition,
                              const Point& subSize, const Point& scale, const Colour& colour,
                              float alpha) = 0;
    virtual void drawTiledImage(const std::wstring& name, const Point& position, const Point& size,
                                const Point& textureOffset, const Point& textureScale,
                                const Colour& colour, float alpha) = 0;
    virtual void drawCachedText(const std::wstring& text, const std::wstring& fontName, TextLayout& layout,
                                const Point& position, float maxWidth, int justification, float scale,
                                const Colour& colour, float alpha) = 0;
    virtual void drawText(const std::wstring& text, const std::wstring& fontName, const Point& position,
                          float maxWidth, int justification, float scale, const Colour& colour,
                          float alpha) = 0;
    virtual void drawLine(const std::wstring& imageName, const Point& start, const Point& end,
                          const Colour& colour, float alpha) = 0;
    virtual void drawConnectedLine(const std::wstring& imageName, const std::vector<Point>& points,
                                   const std::vector<float>& halfWidths, const std::vector<Colour>& colours,
                                   const std::vector<float>& alphas) = 0;
    virtual void fillRect(const Point& position, const Point& size, const Colour& colour, float alpha) = 0;
    virtual void fillGradientRect(const Point& position, const Point& size, const Colour& topColour,
                                  const Colour& bottomColour, float topAlpha, float bottomAlpha) = 0;

    virtual void translate(const Point& offset) = 0;
    virtual void scale(const Point& factors) = 0;
    virtual void rotate(float angle, const Point& pivot) = 0;

    virtual void setViewport(const Point& position, const Point& size) = 0;
    virtual void resetViewport() = 0;

    virtual void bindFrameBuffer() = 0;
    virtual void unbindFrameBuffer() = 0;
    virtual std::wstring getFrameBufferImageName() = 0;

    virtual bool canSupport(Feature feature) = 0;

    // Two floats each: the drawing-area size after init, and the window size given to init.
    virtual const float* getSize() = 0;
    virtual const float* getWindowSize() = 0;

    // Null when there is no image of that name; never inserts one.
    virtual ImageRecord* getImage(const std::wstring& name) = 0;
};
