#pragma once

#include <map>
#include <string>

#include "drawing/GLDrawerBase.h"

// The renderer on the fixed-function pipeline: GL matrix stacks, quads sent vertex by vertex,
// optional GLSL programs. Runs on any OpenGL the window system offers; the fallback when the
// shader renderer is not supported.
class GLImmediateDrawer : public GLDrawerBase
{
public:
    struct ShaderRecord
    {
        unsigned int program = 0;
        int baseLocation = -1;   // the sampler uniform "base"
        std::map<std::wstring, int> uniforms;
    };

    GLImmediateDrawer();
    ~GLImmediateDrawer() override;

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

    const ShaderRecord* getShader(const std::wstring& name) const;

protected:
    bool supports(Feature feature) override;
    void logNoSingleImageData(const std::wstring& name) override;
    void logNoAtlasData(const std::wstring& atlasName) override;

private:
    // Binds the image's texture on unit 0 unless it is the one bound last; true when it bound.
    bool bindImageTexture(unsigned int texture);
    void applyShaderHook();
    // Switches 2D texturing off for an untextured fill on the fixed-function pipeline; true when
    // it did, and the caller switches it back on after the draw.
    bool suspendTexturingForFill();
    void drawImageQuad(const ImageRecord& record, const Colour& colour, float alpha);
    // One quad at (x, y) of size (w, h) in the current model-view transform, texture corners
    // (s0, t0) and (s1, t1).
    void drawPlacedQuad(float x, float y, float w, float h, float s0, float t0, float s1, float t1,
                        const Colour& colour, float alpha);

    std::map<std::wstring, ShaderRecord> shaders;
    int lineImageSize = 0;
    // No translate, scale or rotate since beginFrame (GL's model-view matrix is the identity).
    bool transformIsIdentity = true;
};
