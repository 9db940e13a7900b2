#pragma once

// A Drawer that draws nothing: it keeps the pictures and fonts a game loads into it, and turns
// each frame the game draws into quads in drawing order (FloorPipeline's vertices) and runs of
// quads that one draw call can send: consecutive quads on the same texture (or none) under the
// same blending. RecordedFloor replays a frame with plain OpenGL. It knows the operations the
// game's title and play frames use; any other is named by `unsupported` and not recorded.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FloorPipeline.h"
#include "drawing/Drawer.h"
#include "drawing/FontRecord.h"
#include "drawing/TextLayout.h"

class FrameRecorder : public Drawer, private TextLayout::MissingGlyphCallback
{
public:
    // With clampColours, every quad's colour is held to [0, 1] as the fixed-function pipeline
    // holds a vertex colour (the immediate renderer's pixels); without, colours above 1 brighten
    // a texture as a shader's do (the shader renderer's).
    explicit FrameRecorder(bool clampColours_ = false) : clampColours(clampColours_) {}

    // The blend factors in force: the renderers' own until the game chooses a mode.
    enum class Blend
    {
        Premultiplied,  // ONE, ONE_MINUS_SRC_ALPHA
        Normal,         // SRC_ALPHA, ONE_MINUS_SRC_ALPHA
        Additive        // SRC_ALPHA, ONE
    };

    struct Texture
    {
        std::unique_ptr<unsigned char[]> pixels;  // RGBA, padded to powers of two
        int width = 0;
        int height = 0;
        bool repeat = false;  // drawn tiled at least once
    };

    struct Run
    {
        int texture = -1;  // index into getTextures(); -1 for an untextured fill
        Blend blend = Blend::Premultiplied;
        bool opaque = false;  // replaces what lies below: drawn with blending off
        int firstQuad = 0;
        int quads = 0;
    };

    void init(int windowWidth, int windowHeight, AppSettings& settings) override;
    void reserved(uint32_t) override {}

    void loadSingleImage(unsigned char* pixels, int width, int height, const std::wstring& name) override;
    void loadTextureAtlas(unsigned char* pixels, int width, int height, const TextureAtlas& atlas) override;
    void releaseImage(const std::wstring&) override { refuse("releaseImage"); }
    bool loadShader(const std::wstring&, const std::wstring&, const std::wstring&) override;
    void addUniform(const std::wstring&) override {}
    void releaseShader(const std::wstring&) override {}
    void loadFont(const std::wstring& fontName, float pointSize, const std::wstring& name) override;
    void releaseFont(const std::wstring&) override { refuse("releaseFont"); }

    void beginFrame() override;
    void endFrame() override {}
    void setClearEachFrame(bool clear) override;
    void grabFrame(std::vector<unsigned char>&) override { refuse("grabFrame"); }

    void useShader(const std::wstring&) override { refuse("useShader"); }
    void setUniform(const std::wstring&, float) override { refuse("setUniform"); }
    void setBlendMode(int32_t mode) override;
    void addCustomBlendMode(int32_t, CustomBlendMode&) override {}

    void drawImage(const std::wstring& name, const Point& position, const Point& scale, const Colour& colour,
                   float alpha) override;
    void drawRotatedImage(const std::wstring&, const Point&, float, const Point&, const Point&, const Colour&,
                          float) override
    {
        refuse("drawRotatedImage");
    }
    void drawSubImage(const std::wstring& name, const Point& position, const Point& subPosition,
                      const Point& subSize, const Point& scale, const Colour& colour, float alpha) override;
    void drawTiledImage(const std::wstring& name, const Point& position, const Point& size,
                        const Point& textureOffset, const Point& textureScale, const Colour& colour,
                        float alpha) override;
    void drawCachedText(const std::wstring& text, const std::wstring& fontName, TextLayout& layout,
                        const Point& position, float maxWidth, int justification, float scale,
                        const Colour& colour, float alpha) override;
    void drawText(const std::wstring& text, const std::wstring& fontName, const Point& position, float maxWidth,
                  int justification, float scale, const Colour& colour, float alpha) override;
    void drawLine(const std::wstring&, const Point&, const Point&, const Colour&, float) override
    {
        refuse("drawLine");
    }
    void drawConnectedLine(const std::wstring&, const std::vector<Point>&, const std::vector<float>&,
                           const std::vector<Colour>&, const std::vector<float>&) override
    {
        refuse("drawConnectedLine");
    }
    void fillRect(const Point& position, const Point& size, const Colour& colour, float alpha) override;
    void fillGradientRect(const Point&, const Point&, const Colour&, const Colour&, float, float) override
    {
        refuse("fillGradientRect");
    }

    void translate(const Point&) override { refuse("translate"); }
    void scale(const Point&) override { refuse("scale"); }
    void rotate(float, const Point&) override { refuse("rotate"); }
    void setViewport(const Point&, const Point&) override { refuse("setViewport"); }
    void resetViewport() override {}
    void bindFrameBuffer() override { refuse("bindFrameBuffer"); }
    void unbindFrameBuffer() override {}
    std::wstring getFrameBufferImageName() override { return L"-frame-buffer-image-"; }
    bool canSupport(Feature) override { return false; }
    const float* getSize() override { return areaSize; }
    const float* getWindowSize() override { return windowSize; }
    ImageRecord* getImage(const std::wstring& name) override;

    const float* getAreaSize() const { return areaSize; }
    const std::vector<Texture>& getTextures() const { return textures; }
    // The frame recorded since the last beginFrame.
    const std::vector<FloorPipeline::Vertex>& getVertices() const { return vertices; }
    const std::vector<Run>& getRuns() const { return runs; }
    // Whether the frame must start with a clear: its first draw leaves some pixel as it was.
    bool needsClear() const { return clearNeeded; }
    // The first operation the floor cannot replay, or empty.
    const std::string& getUnsupported() const { return unsupported; }
    int getMissingGlyphs() const { return missingGlyphs; }

private:
    GlyphMap::iterator missingGlyph(uint16_t, GlyphMap& glyphMap, const std::wstring&) override;
    void refuse(const char* operation);
    // Takes the pixels; the record's texture is the index into textures plus one.
    int addTexture(unsigned char* pixels, int width, int height, float& sx, float& sy);
    void addQuad(int texture, float x, float y, float w, float h, float s, float t, float sw, float th,
                 const Colour& colour, float alpha);
    void addGlyphs(const TextLayout& layout, const Point& position, float scale, float glyphScale,
                   const Colour& colour, float alpha);

    const bool clampColours;
    float areaSize[2] = {1280.0f, 720.0f};
    float windowSize[2] = {1280.0f, 720.0f};
    std::vector<Texture> textures;
    std::map<std::wstring, ImageRecord> images;
    std::map<std::wstring, FontRecord> fonts;
    Blend blend = Blend::Premultiplied;
    bool clearEachFrame = true;
    bool clearNeeded = true;
    std::vector<FloorPipeline::Vertex> vertices;
    std::vector<Run> runs;
    TextLayout scratchLayout;
    std::string unsupported;
    int missingGlyphs = 0;
};
