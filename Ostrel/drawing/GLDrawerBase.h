#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drawing/Drawer.h"
#include "drawing/DrawingArea.h"
#include "drawing/FontAtlas.h"
#include "drawing/FontRecord.h"
#include "drawing/TextLayout.h"

// An image record as the renderers keep it. The vertex fields belong to the shader renderer,
// which draws every image from a vertex array; the immediate renderer leaves them 0.
struct GLImageRecord : ImageRecord
{
    unsigned int vertexArray = 0;
    unsigned int vertexBuffer = 0;
    int firstVertex = 0;
};

// What both OpenGL renderers share: the aspect rule, the registries of images, fonts and blend
// modes with their naming rules, texture upload, the frame buffer, fonts and text layout.
// Main thread only, like every drawer. Nothing here touches GL in the destructor: the
// application destroys the GL context before it releases the drawer.
class GLDrawerBase : public Drawer, public TextLayout::MissingGlyphCallback
{
public:
    static const std::wstring defaultLineImageName;
    static const std::wstring frameBufferImageName;

    void reserved(uint32_t value) override;

    void loadSingleImage(unsigned char* pixels, int width, int height, const std::wstring& name) override;
    void loadTextureAtlas(unsigned char* pixels, int width, int height, const TextureAtlas& atlas) override;
    void releaseImage(const std::wstring& name) override;

    void loadFont(const std::wstring& fontName, float pointSize, const std::wstring& name) override;
    void releaseFont(const std::wstring& name) override;

    void setClearEachFrame(bool clear) override;
    void grabFrame(std::vector<unsigned char>& pixels) override;

    void setBlendMode(int32_t mode) override;
    void addCustomBlendMode(int32_t id, CustomBlendMode& mode) override;

    void drawText(const std::wstring& text, const std::wstring& fontName, const Point& position, float maxWidth,
                  int justification, float scale, const Colour& colour, float alpha) override;

    std::wstring getFrameBufferImageName() override;
    bool canSupport(Feature feature) override;
    bool isReady() const override { return ready; }
    const float* getSize() override;
    const float* getWindowSize() override;
    ImageRecord* getImage(const std::wstring& name) override;

    GlyphMap::iterator missingGlyph(uint16_t character, GlyphMap& glyphMap, const std::wstring& fontName) override;

    // The fitted drawing area and viewport (for the application's mouse mapping and for tests).
    const DrawingArea& getDrawingArea() const { return area; }
    const FontRecord* getFont(const std::wstring& name) const;

protected:
    bool ready = false;  // set by init
    explicit GLDrawerBase(const char* logPrefix);

    // Sends whatever the renderer holds back for one draw, before GL state or textures change
    // under it.
    virtual void flushPending() {}

    // The answer behind canSupport, which adds the log line.
    virtual bool supports(Feature feature) = 0;
    // The two renderers word "no pixels" differently.
    virtual void logNoSingleImageData(const std::wstring& name) = 0;
    virtual void logNoAtlasData(const std::wstring& atlasName) = 0;
    // Called for every record newly registered with its own geometry (single image, glyph).
    virtual void imageRegistered(GLImageRecord& record, bool dynamic) {}
    // Called once per loaded atlas: computed[i] is entry i's record; inserted[i] is the registered
    // record when entry i was new, else null.
    virtual void atlasRegistered(const std::vector<ImageRecord>& computed,
                                 const std::vector<GLImageRecord*>& inserted) {}
    // Called before a record is erased by releaseImage.
    virtual void imageErased(GLImageRecord& record) {}
    // Called between attaching a new program's shaders and linking it.
    virtual void bindAttributeLocations(unsigned int program) {}

    // The part of loadShader both renderers share: the support check, compiling, linking and the
    // three info logs, with the failures logged and passed over. Returns the program, or 0 when
    // shaders are unsupported or no program could be created. checkVersion skips the info logs
    // on a GL version below 2.
    unsigned int buildProgram(const std::wstring& vertexSource, const std::wstring& fragmentSource,
                              const std::wstring& name, bool checkVersion);
    void logInfoLog(unsigned int object, bool isProgram, bool checkVersion);

    // An opaque untextured fill drawn by the renderer's own pipeline replaces what lies below it
    // exactly under the normal blend factors, so blending is switched off for it: the software
    // rasteriser then need not read the frame back. True when it was switched off, and
    // restoreBlending must follow the draw.
    bool suspendBlendingForOpaqueFill(float alpha, bool ownPipeline);
    void restoreBlending();

    // beginFrame's clear, which waits for the first draw. The colour half is left out when that
    // draw is an opaque fill over the whole window, which replaces every pixel anyway. The depth
    // half waits for the first draw that runs with depth testing on: without it GL neither reads
    // nor writes depth, so a frame that never tests depth needs no cleared depth buffer. Either is
    // a pass over the whole window that a software rasteriser is spared.
    void clearFrame();
    // Before every draw; coversWindow when the draw replaces every pixel of the window.
    void clearBeforeDraw(bool coversWindow = false);
    // Before another frame buffer is bound: the clear belongs to the frame buffer bound now.
    void clearPending();
    // At the end of a frame, which shows a cleared window even when nothing was drawn.
    void clearColourNow();
    // Whether a fill of position/size, in the drawing area's coordinates under the current
    // transform and viewport, covers the window.
    bool fillCoversWindow(const Point& position, const Point& size, bool transformIsIdentity) const;

    // Aspect rule steps 1 and 2: sizes and the dimension log lines.
    void fitDrawingArea(int windowWidth, int windowHeight, AppSettings& settings);
    // Aspect rule steps 3 to 5: full-window viewport, clear, KeepRatio bars.
    void applyWindowViewport();
    // The off-screen frame buffer; extCalls selects the EXT entry points over the core ones.
    void createFrameBuffer(bool extCalls);
    void loadDefaultLineImage();
    void bindFrameBufferObject(bool extCalls, unsigned int name);

    // Look-up with insertion: an unknown name gets an empty record (drawn as nothing).
    GLImageRecord& lookupImage(const std::wstring& name);
    // Look-up without insertion.
    GLImageRecord* findImage(const std::wstring& name);
    // The image a line is drawn with: the named one, or the built-in line image when that name
    // is absent or was never loaded.
    const GLImageRecord* findLineImage(const std::wstring& name);
    // Registers record under name unless the name exists; returns the new entry or null.
    GLImageRecord* registerImage(const std::wstring& name, const ImageRecord& record);
    // Pads pixels to power-of-two sizes, uploads them as a new texture and frees them. sx, sy
    // receive the part of the texture the image covers.
    unsigned int uploadImage(unsigned char* pixels, int width, int height, float& sx, float& sy);
    unsigned int createTexture(const unsigned char* pixels, int width, int height);

    const char* prefix;
    DrawingArea area;
    int aspectMode = 0;
    float windowSize[2] = {1280.0f, 720.0f};
    float areaSize[2] = {1280.0f, 720.0f};
    std::map<std::wstring, GLImageRecord> images;
    std::map<std::wstring, FontRecord> fonts;
    std::map<int32_t, CustomBlendMode*> blendModes;
    unsigned int boundTexture = 0;
    std::wstring currentShader;
    bool clearEachFrame = true;
    bool colourClearPending = false;
    bool depthClearPending = false;
    bool customViewport = false;       // setViewport in force
    bool drawingToFrameBuffer = false; // bindFrameBuffer in force
    // The blend factors are (ONE or SRC_ALPHA, ONE_MINUS_SRC_ALPHA) with addition, under which a
    // source of alpha 1 comes out unchanged.
    bool opaqueSourceReplaces = true;
    unsigned int frameBuffer = 0;
    unsigned int depthBuffer = 0;
    FontAtlas::Creator* fontAtlasCreator;
    TextLayout scratchLayout;
};
