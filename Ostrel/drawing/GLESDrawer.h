#pragma once

#include <map>
#include <string>
#include <vector>

#include "drawing/GLDrawerBase.h"
#include "drawing/MatrixStack.h"

// The default renderer: GLSL programs and vertex array objects, its own projection and
// model-view matrices sent as uniforms, every image drawn from a vertex buffer made when it was
// loaded, and text drawn through drawCachedText batched into one buffer per text. With the
// default shader current, images, tiled images and fills are transformed here and go to GL
// together with their colour on the vertices, one draw per run on one texture (or none, for
// fills) between changes of state.
class GLESDrawer : public GLDrawerBase
{
public:
    struct ShaderRecord
    {
        unsigned int program = 0;
        int projectionMatrix = -1;
        int modelviewMatrix = -1;
        int colour = -1;
        int baseTexture = -1;
        int textureExists = -1;
        int useVertexColour = -1;
        std::map<std::wstring, int> uniforms;
        // What this program last received, so that unchanged values are not sent again.
        uint64_t projectionSent = 0;
        uint64_t modelviewSent = 0;
        float textureExistsSent = -1.0f;
        float useVertexColourSent = -1.0f;
    };

    // One draw of a text batch: the glyphs on one texture.
    struct Run
    {
        unsigned int texture = 0;
        int firstVertex = 0;
        int vertexCount = 0;
    };

    struct TextBatch
    {
        unsigned int vertexArray = 0;
        unsigned int vertexBuffer = 0;
        std::vector<Run> runs;
        int age = 0;
        uint64_t layoutRevision = 0;
    };

    static const std::wstring defaultShaderName;
    static const wchar_t* const defaultVertexShader;
    static const wchar_t* const defaultFragmentShader;
    // Frames a batch survives without being drawn.
    static constexpr int batchLifetime = 1800;

    // OpenGL 2.0 and GL_ARB_vertex_array_object on the current context.
    static bool isSupported();

    GLESDrawer();
    ~GLESDrawer() override;

    void init(int windowWidth, int windowHeight, AppSettings& settings) override;

    bool loadShader(const std::wstring& vertexSource, const std::wstring& fragmentSource,
                    const std::wstring& name) override;
    void addUniform(const std::wstring& uniformName) override;
    void releaseShader(const std::wstring& name) override;

    void beginFrame() override;
    void endFrame() override;

    void useShader(const std::wstring& name) override;
    void setUniform(const std::wstring& uniformName, float value) override;

    void drawImage(const std::wstring& name, const Point& position, const Point& scale, const Colour& colour,
                   float alpha) override;
    void drawRotatedImage(const std::wstring& name, const Point& position, float angle, const Point& pivot,
                          const Point& scale, const Colour& colour, float alpha) override;
    void drawSubImage(const std::wstring& name, const Point& position, const Point& subPosition,
                      const Point& subSize, const Point& scale, const Colour& colour, float alpha) override;
    void drawTiledImage(const std::wstring& name, const Point& position, const Point& size,
                        const Point& textureOffset, const Point& textureScale, const Colour& colour,
                        float alpha) override;
    void drawCachedText(const std::wstring& text, const std::wstring& fontName, TextLayout& layout,
                        const Point& position, float maxWidth, int justification, float scale,
                        const Colour& colour, float alpha) override;
    void drawLine(const std::wstring& imageName, const Point& start, const Point& end, const Colour& colour,
                  float alpha) override;
    void drawConnectedLine(const std::wstring& imageName, const std::vector<Point>& points,
                           const std::vector<float>& halfWidths, const std::vector<Colour>& colours,
                           const std::vector<float>& alphas) override;
    void fillRect(const Point& position, const Point& size, const Colour& colour, float alpha) override;
    void fillGradientRect(const Point& position, const Point& size, const Colour& topColour,
                          const Colour& bottomColour, float topAlpha, float bottomAlpha) override;

    void translate(const Point& offset) override;
    void scale(const Point& factors) override;
    void rotate(float angle, const Point& pivot) override;

    void setViewport(const Point& position, const Point& size) override;
    void resetViewport() override;

    void bindFrameBuffer() override;
    void unbindFrameBuffer() override;

    // For tests and diagnostics.
    const std::wstring& getCurrentShaderName() const { return currentShader; }
    const ShaderRecord* getShader(const std::wstring& name) const;
    const TextBatch* getTextBatch(const TextLayout& layout) const;
    size_t getLineCapacity() const { return lineCapacity; }
    const MatrixStack& getModelview() const { return modelview; }

protected:
    bool supports(Feature feature) override;
    void bindAttributeLocations(unsigned int program) override;
    void logNoSingleImageData(const std::wstring& name) override;
    void logNoAtlasData(const std::wstring& atlasName) override;
    void imageRegistered(GLImageRecord& record, bool dynamic) override;
    void atlasRegistered(const std::vector<ImageRecord>& computed,
                         const std::vector<GLImageRecord*>& inserted) override;
    void imageErased(GLImageRecord& record) override;

    void flushPending() override;

private:
    // While the default shader is current, each kind of draw runs a program of its own that
    // computes what the default one computes for that draw, and no more: an untextured fill
    // fetches no texture, a textured image blends no colour sources. Other shaders run as they are.
    enum class Program
    {
        General,   // the current shader itself
        Flat,      // osrColour
        Textured,  // osrColour * texture
        Batch,     // vertex colour * texture, positions already transformed
        FlatBatch  // vertex colour, positions already transformed
    };

    static bool ensureGlew();
    // The steps of init, in order.
    void logImplementation();
    bool loadDefaultShader();
    void createVertexArrays();
    void loadInternalPrograms();
    void setUpFrame();
    ShaderRecord* useProgram(Program kind);
    void activate(ShaderRecord* record);
    void sendProjection(ShaderRecord* record);
    void sendModelview(ShaderRecord* record);
    void sendTextureExists(ShaderRecord* record, float value);
    void sendUseVertexColour(ShaderRecord* record, float value);
    // Images and fills drawn with the default shader wait here, transformed already, until a draw
    // of another kind, another texture or a change of state, and then go as one draw.
    bool batching() const;
    void queueImage(const GLImageRecord& record, float x, float y, float w, float h, float s0, float t0, float s1,
                    float t1, const Colour& colour, float alpha);
    void flushBatch();

    void uploadModelview();
    void uploadProjection();
    void setProjection(float left, float right, float bottom, float top);
    // Binds texture unless bound last; sets osrTextureExists when it binds. True when it bound.
    bool bindTexture(unsigned int texture, bool markTextureExists);
    void bindVertexArray(unsigned int vertexArray);
    void setColourUniform(ShaderRecord* record, const Colour& colour, float alpha);
    // The common sequence for an image: the caller has pushed and set its transform.
    void drawImageRecord(const GLImageRecord& record, const Colour& colour, float alpha);
    void drawSubImageArray(const GLImageRecord& record, const float texCoords[8], const Colour& colour,
                           float alpha, bool repeat);
    void growLineData(size_t points);
    void buildBatch(const TextLayout& layout);
    void deleteBatch(TextBatch& batch);

    std::map<std::wstring, ShaderRecord> shaders;
    ShaderRecord* shader = nullptr;  // the current shader's record
    ShaderRecord* defaultShader = nullptr;
    ShaderRecord* active = nullptr;  // the record of the program GL has current
    ShaderRecord flatProgram;
    ShaderRecord texturedProgram;
    ShaderRecord batchProgram;
    ShaderRecord flatBatchProgram;
    const GLImageRecord blankRecord;  // texture 0: what a batched fill is queued as
    uint64_t projectionRevision = 1;
    uint64_t modelviewRevision = 1;

    MatrixStack::Matrix projection;
    MatrixStack modelview;

    unsigned int rectQuadBuffer = 0;
    unsigned int rectColourBuffer = 0;
    unsigned int rectArray = 0;
    unsigned int subQuadBuffer = 0;
    unsigned int subTexBuffer = 0;
    unsigned int subArray = 0;
    std::vector<float> lineData;   // 12 floats per point: two vertices of (x, y, r, g, b, a)
    size_t lineCapacity = 0;       // points the line buffers hold
    unsigned int lineBuffer = 0;
    unsigned int lineTexBuffer = 0;
    unsigned int lineArray = 0;
    unsigned int boundArray = 0;
    int lineImageSize = 0;

    static constexpr size_t batchQuadCapacity = 4096;
    std::vector<float> batchVertices;  // 4 vertices of (x, y, s, t, r, g, b, a) per quad
    size_t batchQuads = 0;
    unsigned int batchTexture = 0;
    unsigned int batchBuffer = 0;
    unsigned int batchIndexBuffer = 0;
    unsigned int batchArray = 0;

    std::map<const TextLayout*, TextBatch> batches;
    std::vector<float> batchScratch;
};
