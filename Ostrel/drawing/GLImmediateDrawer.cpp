/*
 * Draws images, text, lines and fills by sending quads to GL one vertex at a time. A draw method
 * looks up its image record, binds the texture through the boundTexture cache, points a custom
 * shader's sampler at unit 0 and emits the quad between glBegin and glEnd. An empty currentShader
 * means the fixed-function pipeline, where plain images and sub-images are placed without touching
 * the matrix stack. init must run first, since it loads the GL entry points and sets the
 * projection and blending that the draws rely on. Within a frame, beginFrame resets the model-view
 * matrix, the transform calls accumulate on it, and endFrame flushes.
 */
#include "drawing/GLImmediateDrawer.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <GL/glew.h>
#include <GL/glu.h>

#include "AppSettings.h"
#include "drawing/DefaultLineImage.h"
#include "helper/DebugFile.h"
#include "helper/UTF8File.h"

namespace
{
    // Angles arrive in radians while glRotatef takes degrees: 3.14159 becomes about 180.
    constexpr float degreesPerRadian = 57.295776f;

    // Called inside glBegin/glEnd, so that the colour travels with each vertex. Set outside, it
    // becomes GL's current colour, which Mesa's fixed-function program reads as a constant; the
    // software rasteriser shades textured draws with a constant colour markedly slower than with
    // an interpolated one (a full-window tiled layer by about a quarter on llvmpipe).
    void setColour(const Colour& colour, float alpha)
    {
        // The colour is multiplied by alpha here because init sets the blend function to GL_ONE,
        // GL_ONE_MINUS_SRC_ALPHA, which does not multiply the source again. Full red at alpha 0.5
        // goes out as (0.5, 0, 0, 0.5). Passing an already multiplied colour would darken it
        // twice.
        glColor4f(colour.r * alpha, colour.g * alpha, colour.b * alpha, alpha);
    }

    // Normal of the segment p -> q, of unit length; zero for a zero-length segment.
    Point segmentNormal(const Point& p, const Point& q)
    {
        // The direction is turned a quarter and divided by its length. From (0, 0) to (3, 4) it is
        // (4, -3) over 5, so (0.8, -0.6).
        const float nx = q.y - p.y;
        const float ny = -(q.x - p.x);
        const float length = std::sqrt(nx * nx + ny * ny);
        // Two equal points would otherwise divide zero by zero and send NaN positions to GL.
        if (length == 0.0f)
            return Point(0.0f, 0.0f);
        return Point(nx / length, ny / length);
    }
}

GLImmediateDrawer::GLImmediateDrawer() : GLDrawerBase("GLImmediateDrawer: "), lineImageSize(DefaultLineImage::dataSize)
{
}

GLImmediateDrawer::~GLImmediateDrawer() = default;

void GLImmediateDrawer::init(int windowWidth, int windowHeight, AppSettings& settings)
{
    // Comes first because the viewport, the projection and the later steps read the area fitted
    // here.
    fitDrawingArea(windowWidth, windowHeight, settings);

    // GLEW fills in the extension function pointers, so this has to precede the framebuffer,
    // multitexture and shader calls. A failure is logged and leaves ready false, but does not stop
    // init.
    const GLenum glewError = glewInit();
    // On an EGL context GLEW finds no GLX display after it has loaded the entry points.
    const bool glewLoaded = glewError == GLEW_OK || glewError == GLEW_ERROR_NO_GLX_DISPLAY;
    if (!glewLoaded)
        DEBUG_LOG(prefix << "Could not initialise GLEW: " << reinterpret_cast<const char*>(glewGetErrorString(glewError)));
    else
        DEBUG_LOG(prefix << "GLEW initalised. Using version: " << reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)));

    // glGetString returns null when no context is current, and streaming a null char pointer is
    // undefined, so an empty string stands in for it.
    auto glString = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? reinterpret_cast<const char*>(s) : "";
    };
    DEBUG_LOG(prefix << "OpenGL implementation = " << glString(GL_VENDOR) << " : " << glString(GL_RENDERER) << " : "
                     << glString(GL_VERSION));
    // Without a current context there is no version, and nothing drawn would show.
    ready = glewLoaded && glGetString(GL_VERSION) != nullptr;

    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    DEBUG_LOG(prefix << "GL_MAX_TEXTURE_SIZE = " << maxTextureSize);
    // A proxy texture allocates nothing; GL only checks whether such a texture would be accepted,
    // and reports width 0 if not. The log line below therefore shows 2048 or 0, and nothing else
    // in init depends on it.
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA, 2048, 2048, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    DEBUG_LOG(prefix << "GL_TEXTURE_WIDTH = " << proxyWidth);

    applyWindowViewport();

    createFrameBuffer(true);

    // Puts the origin at the top left with y growing downwards, one unit per unit of the drawing
    // area. The mode is left at GL_MODELVIEW, which beginFrame and the transform methods count on
    // because they do not select it themselves.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0.0, area.width, area.height, 0.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // Smooth shading interpolates colours between vertices; fillGradientRect and drawConnectedLine
    // need it, as flat shading would give each quad a single colour.
    glShadeModel(GL_SMOOTH);
    glClearDepth(1.0);
    // With no depth test, draws stack in the order they are issued, later ones on top.
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnable(GL_TEXTURE_2D);
    // Blending for premultiplied colours: the source is added as it is, and the destination is
    // kept in proportion to 1 - alpha. It has to match the multiplication in setColour.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);

    loadDefaultLineImage();
}

bool GLImmediateDrawer::supports(Feature feature)
{
    // The pointer stays null until GLEW has found the function, so the answer is meaningful only
    // after init.
    if (feature == Feature::Shaders)
        return glUniform1iARB != nullptr;
    return true;
}

void GLImmediateDrawer::logNoSingleImageData(const std::wstring& name)
{
    DEBUG_LOG(prefix << "loadSingleImage() could not load image << " << name << " No data passed in!");
}

void GLImmediateDrawer::logNoAtlasData(const std::wstring& atlasName)
{
    DEBUG_LOG(prefix << "loadTextureAtlas() could not load image << " << atlasName << " No data passed in!");
}

// boundTexture mirrors what GL has bound, which saves redundant binds between draws on one
// texture. Code that calls glBindTexture directly has to update it too, as the line and fill
// methods do, or a later draw would skip a bind it needs.
bool GLImmediateDrawer::bindImageTexture(unsigned int texture)
{
    if (texture == boundTexture)
        return false;
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, texture);
    boundTexture = texture;
    return true;
}

void GLImmediateDrawer::applyShaderHook()
{
    // glUniform1i acts on the program in use, so this relies on useShader having made
    // currentShader current. If the program has no active uniform "base", the location is -1 and
    // GL ignores the call.
    if (currentShader.empty())
        return;
    auto it = shaders.find(currentShader);
    if (it != shaders.end())
        glUniform1i(it->second.baseLocation, 0);
}

// Emits the quad at the image's own size from (0, 0), so the caller must already have put position
// and scale on the matrix stack. Texture corners come from the image's part of its texture:
// texLeft 0.25 with texWidth 0.5 spans 0.25 to 0.75.
void GLImmediateDrawer::drawImageQuad(const ImageRecord& r, const Colour& colour, float alpha)
{
    const float right = r.texLeft + r.texWidth;
    const float bottom = r.texTop + r.texHeight;
    glBegin(GL_QUADS);
    setColour(colour, alpha);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, r.texLeft, r.texTop);
    glVertex2f(0.0f, 0.0f);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, right, r.texTop);
    glVertex2f(r.width, 0.0f);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, right, bottom);
    glVertex2f(r.width, r.height);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, r.texLeft, bottom);
    glVertex2f(0.0f, r.height);
    glEnd();
}

void GLImmediateDrawer::drawPlacedQuad(float x, float y, float w, float h, float s0, float t0, float s1, float t1,
                                       const Colour& colour, float alpha)
{
    glBegin(GL_QUADS);
    setColour(colour, alpha);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s0, t0);
    glVertex2f(x, y);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s1, t0);
    glVertex2f(x + w, y);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s1, t1);
    glVertex2f(x + w, y + h);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s0, t1);
    glVertex2f(x, y + h);
    glEnd();
}

void GLImmediateDrawer::drawImage(const std::wstring& name, const Point& position, const Point& scale,
                                  const Colour& colour, float alpha)
{
    clearBeforeDraw();
    const GLImageRecord& record = lookupImage(name);
    glMatrixMode(GL_MODELVIEW);
    if (currentShader.empty())
    {
        // The image's own translation and scale are applied here rather than on the matrix
        // stack: a matrix change ends GL's run of vertices, and without one consecutive images on
        // one texture (particles, glyphs, atlas sprites) reach the rasteriser as one draw. A
        // shader of the caller's may read the vertices and matrices, and gets them as they were.
        bindImageTexture(record.texture);
        // A 32-wide image at x = 100 and scale 2 spans 100 to 164, the same place the matrix path
        // below gives it. The caller's translate, scale and rotate still apply, because they are
        // already in GL's model-view matrix.
        drawPlacedQuad(position.x, position.y, record.width * scale.x, record.height * scale.y, record.texLeft,
                       record.texTop, record.texLeft + record.texWidth, record.texTop + record.texHeight, colour, alpha);
        return;
    }
    // Saved and restored around the draw so that the image's placement does not leak into the
    // caller's accumulated transform.
    glPushMatrix();
    glTranslatef(position.x, position.y, 0.0f);
    glScalef(scale.x, scale.y, 1.0f);
    bindImageTexture(record.texture);
    applyShaderHook();
    drawImageQuad(record, colour, alpha);
    glPopMatrix();
}

void GLImmediateDrawer::drawRotatedImage(const std::wstring& name, const Point& position, float angle,
                                         const Point& pivot, const Point& scale, const Colour& colour, float alpha)
{
    clearBeforeDraw();
    const GLImageRecord& record = lookupImage(name);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // GL applies these to a vertex from last to first: scale, move the pivot to the origin,
    // rotate, move it back, then place. The pivot is in unscaled image units, so (16, 16) at scale
    // 2 turns the image about (32, 32), and that point stays at position + (32, 32) whatever the
    // angle.
    glTranslatef(position.x, position.y, 0.0f);
    glTranslatef(pivot.x * scale.x, pivot.y * scale.y, 0.0f);
    glRotatef(angle * degreesPerRadian, 0.0f, 0.0f, 1.0f);
    glTranslatef(-pivot.x * scale.x, -pivot.y * scale.y, 0.0f);
    glScalef(scale.x, scale.y, 1.0f);
    bindImageTexture(record.texture);
    applyShaderHook();
    drawImageQuad(record, colour, alpha);
    glPopMatrix();
}

void GLImmediateDrawer::drawSubImage(const std::wstring& name, const Point& position, const Point& subPosition,
                                     const Point& subSize, const Point& scale, const Colour& colour, float alpha)
{
    clearBeforeDraw();
    const GLImageRecord& r = lookupImage(name);
    glMatrixMode(GL_MODELVIEW);
    bindImageTexture(r.texture);
    applyShaderHook();
    // subPosition and subSize are fractions of the image, not pixels. With texLeft 0.5, texWidth
    // 0.25, subPosition.x 0.5 and subSize.x 0.5, s runs from 0.625 to 0.75, and a 64-wide image
    // gives a quad 32 wide before scaling.
    const float s0 = r.texLeft + r.texWidth * subPosition.x;
    const float t0 = r.texTop + r.texHeight * subPosition.y;
    const float s1 = s0 + r.texWidth * subSize.x;
    const float t1 = t0 + r.texHeight * subSize.y;
    const float sw = subSize.x * r.width;
    const float sh = subSize.y * r.height;
    if (currentShader.empty())
    {
        // Placed without the matrix stack, as drawImage.
        drawPlacedQuad(position.x, position.y, sw * scale.x, sh * scale.y, s0, t0, s1, t1, colour, alpha);
        return;
    }
    glPushMatrix();
    glTranslatef(position.x, position.y, 0.0f);
    glScalef(scale.x, scale.y, 1.0f);
    drawPlacedQuad(0.0f, 0.0f, sw, sh, s0, t0, s1, t1, colour, alpha);
    glPopMatrix();
}

void GLImmediateDrawer::drawTiledImage(const std::wstring& name, const Point& position, const Point& size,
                                       const Point& textureOffset, const Point& textureScale, const Colour& colour,
                                       float alpha)
{
    clearBeforeDraw();
    const GLImageRecord& r = lookupImage(name);
    // The rectangle does not come from the image: an image never loaded must still show nothing.
    if (r.texture == 0)
        return;
    if (bindImageTexture(r.texture))
    {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    applyShaderHook();
    // Offset and scale are in whole textures, and the record's texture rectangle is not used, so
    // this tiles the entire texture. A textureScale.x of 3 puts three copies across size.x; an
    // offset of 0.5 starts half a copy in.
    const float s1 = textureOffset.x + textureScale.x;
    const float t1 = textureOffset.y + textureScale.y;
    glBegin(GL_QUADS);
    setColour(colour, alpha);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, textureOffset.x, textureOffset.y);
    glVertex2f(position.x, position.y);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s1, textureOffset.y);
    glVertex2f(position.x + size.x, position.y);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s1, t1);
    glVertex2f(position.x + size.x, position.y + size.y);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, textureOffset.x, t1);
    glVertex2f(position.x, position.y + size.y);
    glEnd();
}

void GLImmediateDrawer::drawCachedText(const std::wstring& text, const std::wstring& fontName, TextLayout& layout,
                                       const Point& position, float maxWidth, int justification, float scale,
                                       const Colour& colour, float alpha)
{
    auto font = fonts.find(fontName);
    // An unknown font draws nothing and leaves the layout untouched.
    if (font == fonts.end())
        return;
    // The layout is computed only while it holds no quads. Once filled it is reused, so a changed
    // text, font, width, scale or justification has no effect here until the caller empties it.
    // Text that yields no quads is laid out again on each call.
    if (layout.quads.empty())
        layout.layout(text, font->second, maxWidth, scale, justification, fontName, *this);
    const Point glyphScale(scale, scale);
    // Quad positions are relative to the text's origin, so moving the text needs no new layout.
    // Each glyph goes through drawImage, which also does the clearing, binding and shader setup.
    for (const GlyphQuad& quad : layout.quads)
        drawImage(quad.imageName, Point(position.x + quad.x, position.y + quad.y), glyphScale, colour, alpha);
}

void GLImmediateDrawer::drawLine(const std::wstring& imageName, const Point& start, const Point& end,
                                 const Colour& colour, float alpha)
{
    clearBeforeDraw();
    const float dx = end.x - start.x;
    const float dy = end.y - start.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A line without length has no direction to draw its band across.
    if (length == 0.0f)
        return;
    // The perpendicular scaled to 4 units, giving a band 8 units wide centred on the line. From
    // (0, 0) to (10, 0) it is (0, 4), and the quad covers y from -4 to 4. The texture's t runs
    // along the line and s across it.
    const Point n(-dy * 4.0f / length, dx * 4.0f / length);

    // Without a record the texture is 0, so on the fixed-function pipeline the band is drawn in
    // plain colour.
    const GLImageRecord* record = findLineImage(imageName);
    const unsigned int texture = record ? record->texture : 0;
    if (texture != boundTexture)
    {
        glBindTexture(GL_TEXTURE_2D, texture);
        boundTexture = texture;
    }
    applyShaderHook();
    glBegin(GL_QUADS);
    setColour(colour, alpha);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 0.0f, 0.0f);
    glVertex2f(start.x + n.x, start.y + n.y);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 0.0f, 1.0f);
    glVertex2f(end.x + n.x, end.y + n.y);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 1.0f, 1.0f);
    glVertex2f(end.x - n.x, end.y - n.y);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 1.0f, 0.0f);
    glVertex2f(start.x - n.x, start.y - n.y);
    glEnd();
}

void GLImmediateDrawer::drawConnectedLine(const std::wstring& imageName, const std::vector<Point>& points,
                                          const std::vector<float>& halfWidths, const std::vector<Colour>& colours,
                                          const std::vector<float>& alphas)
{
    clearBeforeDraw();
    // Sequences of unequal length: only the points that have all four values are used.
    size_t count = points.size();
    count = std::min(count, halfWidths.size());
    count = std::min(count, colours.size());
    count = std::min(count, alphas.size());
    // The first and last points only give direction to the ends and are not drawn to. Four points
    // therefore yield one visible segment, between the second and third, and fewer yield none.
    if (count < 4)
        return;

    const GLImageRecord* record = findLineImage(imageName);
    const unsigned int texture = record ? record->texture : 0;
    if (texture != boundTexture)
    {
        glBindTexture(GL_TEXTURE_2D, texture);
        boundTexture = texture;
    }
    applyShaderHook();

    // prev holds the normal used at the start of the current segment. Carrying next over into it
    // makes neighbouring quads share the same two corners at their joint, so the band has no gaps
    // when both are drawn.
    Point prev = segmentNormal(points[0], points[1]);
    glBegin(GL_QUADS);
    // The bound keeps points[i + 2] inside the sequence. With 5 usable points, i takes 1 and 2,
    // drawing segments 1-2 and 2-3. count is at least 4 here, so the unsigned subtraction cannot
    // wrap.
    for (size_t i = 1; i < count - 2; ++i)
    {
        const Point next = segmentNormal(points[i + 1], points[i + 2]);
        // Takes the direction of the change between the two normals, not the bend between the
        // segments. Equal normals give atan2(0, 0) = 0, so straight stretches are drawn. Normals
        // (0, 1) then (0, -1) differ by (0, -2), which gives pi, and that segment is left out.
        const float angle = std::atan2(next.x - prev.x, next.y - prev.y);
        if (std::fabs(angle) < 3.141592f)
        {
            const Point& p = points[i];
            const Point& q = points[i + 1];
            const float hp = halfWidths[i];
            const float hq = halfWidths[i + 1];
            // The colour is set again whenever the vertices switch between p and q, so colour and
            // alpha fade along the segment while halfWidths tapers it.
            setColour(colours[i], alphas[i]);
            glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 0.0f, 0.0f);
            glVertex2f(p.x - prev.x * hp, p.y - prev.y * hp);
            setColour(colours[i + 1], alphas[i + 1]);
            glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 0.0f, 1.0f);
            glVertex2f(q.x - next.x * hq, q.y - next.y * hq);
            glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 1.0f, 1.0f);
            glVertex2f(q.x + next.x * hq, q.y + next.y * hq);
            setColour(colours[i], alphas[i]);
            glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 1.0f, 0.0f);
            glVertex2f(p.x + prev.x * hp, p.y + prev.y * hp);
        }
        prev = next;
    }
    glEnd();
}

void GLImmediateDrawer::fillRect(const Point& position, const Point& size, const Colour& colour, float alpha)
{
    // Decided before the clear because the result feeds into it. The fill counts as covering the
    // window only if it is opaque and transformIsIdentity holds, since under a transform position
    // and size no longer say where the quad lands.
    const bool blendingSuspended = suspendBlendingForOpaqueFill(alpha, currentShader.empty());
    clearBeforeDraw(blendingSuspended && fillCoversWindow(position, size, transformIsIdentity));
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Records the unbinding, so that the next image draw binds its texture again.
    boundTexture = 0;
    const bool texturingSuspended = suspendTexturingForFill();
    glBegin(GL_QUADS);
    setColour(colour, alpha);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(position.x, position.y);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(position.x + size.x, position.y);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(position.x + size.x, position.y + size.y);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(position.x, position.y + size.y);
    glEnd();
    // Each switch is restored only if this call turned it off, which keeps a state that was
    // already off from being turned on.
    if (texturingSuspended)
        glEnable(GL_TEXTURE_2D);
    if (blendingSuspended)
        restoreBlending();
}

bool GLImmediateDrawer::suspendTexturingForFill()
{
    // Texture 0 is incomplete, so the unit already contributes nothing; with texturing on, the
    // fixed-function program still samples it for every pixel of the fill. A shader of the
    // caller's ignores the switch, and so is left alone.
    if (!currentShader.empty() || !glIsEnabled(GL_TEXTURE_2D))
        return false;
    glDisable(GL_TEXTURE_2D);
    return true;
}

void GLImmediateDrawer::fillGradientRect(const Point& position, const Point& size, const Colour& topColour,
                                         const Colour& bottomColour, float topAlpha, float bottomAlpha)
{
    clearBeforeDraw();
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, 0);
    boundTexture = 0;
    // Texturing is off for the fixed-function draw, so the vertices need no texture coordinates.
    const bool texturingSuspended = suspendTexturingForFill();
    glBegin(GL_QUADS);
    // The first two vertices are the top edge and the last two the bottom, so the colour varies
    // only vertically. Each end is multiplied by its own alpha before interpolation: from alpha 1
    // to 0, the middle has half the top colour at alpha 0.5.
    setColour(topColour, topAlpha);
    glVertex2f(position.x, position.y);
    glVertex2f(position.x + size.x, position.y);
    setColour(bottomColour, bottomAlpha);
    glVertex2f(position.x + size.x, position.y + size.y);
    glVertex2f(position.x, position.y + size.y);
    glEnd();
    if (texturingSuspended)
        glEnable(GL_TEXTURE_2D);
}

void GLImmediateDrawer::beginFrame()
{
    clearFrame();
    // The flag and the matrix are reset together; fillRect trusts the flag instead of reading the
    // matrix back from GL.
    glLoadIdentity();
    transformIsIdentity = true;
}

void GLImmediateDrawer::endFrame()
{
    clearColourNow();
    // As in GLESDrawer: a surface that is not shown takes no commands at its swap.
    glFlush();
    // Forgets the cached binding, so the first image of the next frame binds its texture even if
    // it was the last one used.
    boundTexture = 0;
}

// Transforms accumulate in call order until the next beginFrame, and there is no matching undo.
// The matrix mode must be GL_MODELVIEW, which the methods that switch to the projection restore
// before returning.
void GLImmediateDrawer::translate(const Point& offset)
{
    transformIsIdentity = false;
    glTranslatef(offset.x, offset.y, 0.0f);
}

void GLImmediateDrawer::scale(const Point& factors)
{
    transformIsIdentity = false;
    glScalef(factors.x, factors.y, 0.0f);
}

void GLImmediateDrawer::rotate(float angle, const Point& pivot)
{
    transformIsIdentity = false;
    // Applied to a vertex from last to first: pivot to the origin, turn, and back, so the pivot
    // keeps its place.
    glTranslatef(pivot.x, pivot.y, 0.0f);
    glRotatef(angle * degreesPerRadian, 0.0f, 0.0f, 1.0f);
    glTranslatef(-pivot.x, -pivot.y, 0.0f);
}

void GLImmediateDrawer::setViewport(const Point& position, const Point& size)
{
    customViewport = true;
    // The projection spans exactly the given size, so inside the sub-viewport (0, 0) is its top
    // left corner and drawing coordinates need no offset. The model-view matrix is kept, and
    // earlier transforms still apply.
    const DrawingArea::GLRect r = area.subViewport(position.x, position.y, size.x, size.y);
    glViewport(r.x, r.y, r.width, r.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0.0, size.x, size.y, 0.0);
    glMatrixMode(GL_MODELVIEW);
}

void GLImmediateDrawer::resetViewport()
{
    customViewport = false;
    const DrawingArea::GLRect r = area.viewportRect();
    glViewport(r.x, r.y, r.width, r.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0.0, area.width, area.height, 0.0);
    glMatrixMode(GL_MODELVIEW);
}

void GLImmediateDrawer::bindFrameBuffer()
{
    // Runs before the target is switched, so anything it issues goes to the target in use until
    // now. unbindFrameBuffer keeps the same order.
    clearPending();
    drawingToFrameBuffer = true;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frameBuffer);
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glViewport(0, 0, static_cast<int>(area.width), static_cast<int>(area.height));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom and top are swapped compared with the window projection. Drawing at y = 0 lands in
    // the row at t = 0, which is the orientation the image quads expect when the result is later
    // drawn as a texture.
    gluOrtho2D(0.0, area.width, 0.0, area.height);
    glMatrixMode(GL_MODELVIEW);
}

void GLImmediateDrawer::unbindFrameBuffer()
{
    clearPending();
    drawingToFrameBuffer = false;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    // Goes back to the full window area; a custom viewport set before bindFrameBuffer is not
    // brought back and has to be set again.
    resetViewport();
}

// Shaders

bool GLImmediateDrawer::loadShader(const std::wstring& vertexSource, const std::wstring& fragmentSource,
                                   const std::wstring& name)
{
    // A result of 0 means the program could not be built; no record is stored then.
    const unsigned int program = buildProgram(vertexSource, fragmentSource, name, true);
    if (!program)
        return false;
    ShaderRecord record;
    record.program = program;
    record.baseLocation = glGetUniformLocation(program, "base");
    shaders.emplace(name, record);
    DEBUG_LOG(prefix << "Shader " << name << " loaded.");
    return true;
}

void GLImmediateDrawer::useShader(const std::wstring& name)
{
    // Besides selecting the program, the name decides which path the image and fill methods take.
    // addUniform and setUniform also work on this shader, so it has to be selected before them.
    currentShader = name;
    if (name.empty())
    {
        glUseProgram(0);
        return;
    }
    glUseProgram(shaders[name].program);
}

void GLImmediateDrawer::addUniform(const std::wstring& uniformName)
{
    ShaderRecord& record = shaders[currentShader];
    std::string narrow;
    wstringToChar(uniformName, narrow, true);
    // The location is looked up once here and cached under the wide name, so setUniform needs no
    // string conversion or GL query.
    record.uniforms[uniformName] = glGetUniformLocation(record.program, narrow.c_str());
}

void GLImmediateDrawer::setUniform(const std::wstring& uniformName, float value)
{
    ShaderRecord& record = shaders[currentShader];
    // A name never added maps to -1, which GL ignores, rather than to whatever uniform sits at 0.
    auto it = record.uniforms.emplace(uniformName, -1).first;
    // GL applies the value to the program in use, which useShader keeps in step with
    // currentShader.
    glUniform1f(it->second, value);
}

void GLImmediateDrawer::releaseShader(const std::wstring& name)
{
    DEBUG_LOG(prefix << "Releasing shader " << name);
    auto it = shaders.find(name);
    if (it == shaders.end())
    {
        DEBUG_LOG(prefix << "Could not find shader " << name << " to release.");
        return;
    }
    glDeleteProgram(it->second.program);
    // Uniform locations belong to one linked program, so they go with it. A shader loaded again
    // under this name starts without uniforms and needs addUniform anew.
    shaders.erase(it);
    DEBUG_LOG(prefix << "Shader " << name << " released.");
}

const GLImmediateDrawer::ShaderRecord* GLImmediateDrawer::getShader(const std::wstring& name) const
{
    // Uses find so that asking for an unknown name adds no entry. The pointer stays valid while
    // other shaders are added or removed, until this one is released.
    auto it = shaders.find(name);
    return it == shaders.end() ? nullptr : &it->second;
}
