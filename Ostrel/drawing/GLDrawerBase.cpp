/*
 * Holds state shared by the renderers built on it: window and area sizes, the tables of images,
 * fonts and blend modes, and the deferred clearing of a frame. Pixels go through uploadImage and
 * createTexture into a texture, and registerImage files it under a name; many names can share one
 * texture. drawText lays out glyph quads and passes each to drawImage, while missingGlyph extends
 * a font's atlas on demand. boundTexture remembers the current binding, so code that binds
 * directly must update it, and flushPending comes before changes to textures or blending so that
 * earlier drawing keeps its old state.
 */
#include "drawing/GLDrawerBase.h"

#include <GL/glew.h>

#include <cstdlib>

#include "AppSettings.h"
#include "SDL2.0Backend/SDL2.0ImageLoader.h"
#include "drawing/DefaultLineImage.h"
#include "drawing/FreetypeFontAtlas.h"
#include "drawing/TextureAtlas.h"
#include "drawing/TexturePadding.h"
#include "helper/DebugFile.h"
#include "helper/FilePath.h"
#include "helper/UTF8File.h"

const std::wstring GLDrawerBase::defaultLineImageName = L"-default-line-";
const std::wstring GLDrawerBase::frameBufferImageName = L"-frame-buffer-image-";

GLDrawerBase::GLDrawerBase(const char* logPrefix)
    : prefix(logPrefix), fontAtlasCreator(&FreetypeFontAtlas::Creator::instance())
{
}

void GLDrawerBase::reserved(uint32_t)
{
}

// The float arrays copy the sizes because getSize and getWindowSize hand out pointers to them.
// Assigning area also resets its viewport to zero, which the fitting in applyWindowViewport starts
// from, so this must run first.
void GLDrawerBase::fitDrawingArea(int windowWidth, int windowHeight, AppSettings& settings)
{
    windowSize[0] = static_cast<float>(windowWidth);
    windowSize[1] = static_cast<float>(windowHeight);
    area = DrawingArea::fitHeight(windowWidth, windowHeight, settings.drawingAreaWidth, settings.drawingAreaHeight,
                                  settings.aspectMode);
    areaSize[0] = area.width;
    areaSize[1] = area.height;
    DEBUG_LOG(prefix << "Window dimensions: " << windowSize[0] << "x" << windowSize[1]);
    DEBUG_LOG(prefix << "Drawing area dimensions: " << area.width << "x" << area.height);
    aspectMode = settings.aspectMode;
}

void GLDrawerBase::applyWindowViewport()
{
    const int ww = static_cast<int>(windowSize[0]);
    const int wh = static_cast<int>(windowSize[1]);
    // Black fills the whole window, as glClear is not limited by the viewport; this is what shows
    // in the bars once the viewport is narrowed below.
    glViewport(0, 0, ww, wh);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    area.fitViewport(ww, wh, aspectMode);
    if (area.barsAdded)
    {
        const DrawingArea::Viewport& v = area.viewport;
        DEBUG_LOG(prefix << "KeepRatio; setting viewport to: " << v.x << "x" << v.y << " : " << v.width << "x"
                         << v.height);
        const DrawingArea::GLRect r = area.viewportRect();
        glViewport(r.x, r.y, r.width, r.height);
    }
}

void GLDrawerBase::bindFrameBufferObject(bool extCalls, unsigned int name)
{
    if (extCalls)
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, name);
    else
        glBindFramebuffer(GL_FRAMEBUFFER, name);
}

// Builds an off-screen target the size of the drawing area, so fitDrawingArea must have run: a
// depth renderbuffer and an RGBA8 texture for colour. extCalls chooses between the EXT and the
// core entry points for the whole sequence. The texture is registered as an ordinary image, so the
// result can be drawn by name.
void GLDrawerBase::createFrameBuffer(bool extCalls)
{
    const int w = static_cast<int>(area.width);
    const int h = static_cast<int>(area.height);
    GLuint texture = 0;
    GLenum status;
    if (extCalls)
    {
        glGenFramebuffersEXT(1, &frameBuffer);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frameBuffer);
        glGenRenderbuffersEXT(1, &depthBuffer);
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depthBuffer);
        glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, w, h);
        glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depthBuffer);
    }
    else
    {
        glGenFramebuffers(1, &frameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glGenRenderbuffers(1, &depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    }

    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (extCalls)
    {
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
        status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    }
    else
    {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }

    ImageRecord record;
    record.width = area.width;
    record.height = area.height;
    record.texWidth = 1.0f;
    record.texHeight = 1.0f;
    record.texture = texture;
    if (GLImageRecord* added = registerImage(frameBufferImageName, record))
        imageRegistered(*added, false);

    if (status == GL_FRAMEBUFFER_COMPLETE)
        DEBUG_LOG(prefix << "Frame buffer initialised.");
    else
        DEBUG_LOG(prefix << "Could not create frame buffer.");

    // Back to the window's own buffer and no texture, so later drawing does not land in the new
    // target.
    glBindTexture(GL_TEXTURE_2D, 0);
    boundTexture = 0;
    bindFrameBufferObject(extCalls, 0);
}

void GLDrawerBase::loadDefaultLineImage()
{
    if (findImage(defaultLineImageName))
        return;
    ImageData image = SDL2_0ImageLoader::loadFromMemory(DefaultLineImage::data, DefaultLineImage::dataSize);
    loadSingleImage(image.pixels, image.width, image.height, defaultLineImageName);
}

// Unlike findImage, this adds a default record for an unknown name, so there is always something
// to refer to.
GLImageRecord& GLDrawerBase::lookupImage(const std::wstring& name)
{
    return images[name];
}

GLImageRecord* GLDrawerBase::findImage(const std::wstring& name)
{
    auto it = images.find(name);
    return it == images.end() ? nullptr : &it->second;
}

// A record with texture 0 counts as missing. The result is null only when the default line image
// is not loaded either.
const GLImageRecord* GLDrawerBase::findLineImage(const std::wstring& name)
{
    const GLImageRecord* record = findImage(name);
    if (!record || record->texture == 0)
        record = findImage(defaultLineImageName);
    return record;
}

ImageRecord* GLDrawerBase::getImage(const std::wstring& name)
{
    return findImage(name);
}

// The first record under a name wins: for a duplicate nothing changes and null comes back, which
// callers use to skip their imageRegistered call. Fields that GLImageRecord adds to ImageRecord
// keep their defaults here.
GLImageRecord* GLDrawerBase::registerImage(const std::wstring& name, const ImageRecord& record)
{
    GLImageRecord full;
    static_cast<ImageRecord&>(full) = record;
    auto result = images.emplace(name, full);
    return result.second ? &result.first->second : nullptr;
}

unsigned int GLDrawerBase::createTexture(const unsigned char* pixels, int width, int height)
{
    flushPending();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // RGBA rows are multiples of 4 bytes at any width, so alignment 4 matches tightly packed
    // pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The binding changed behind the remembered one.
    boundTexture = 0;
    return texture;
}

// Takes ownership of pixels and frees them with delete[]. sx and sy tell what part of the texture
// the image fills: 100 by 60 padded to 128 by 64 gives 0.78125 and 0.9375, while sizes that are
// already powers of two leave both at 1.
unsigned int GLDrawerBase::uploadImage(unsigned char* pixels, int width, int height, float& sx, float& sy)
{
    int tw = width;
    int th = height;
    sx = 1.0f;
    sy = 1.0f;
    if (!TexturePadding::isPowerOfTwo(width) || !TexturePadding::isPowerOfTwo(height))
    {
        DEBUG_LOG(prefix << "Image is not power-of-two. Making it so.");
        TexturePadding::pad(pixels, width, height, tw, th);
        sx = static_cast<float>(width) / static_cast<float>(tw);
        sy = static_cast<float>(height) / static_cast<float>(th);
    }
    DEBUG_LOG(prefix << "Updated image dimensions: " << width << "x" << height << "(image) : " << tw << "x" << th
                     << "(texture)");
    const unsigned int texture = createTexture(pixels, tw, th);
    delete[] pixels;
    return texture;
}

void GLDrawerBase::loadSingleImage(unsigned char* pixels, int width, int height, const std::wstring& name)
{
    DEBUG_LOG(prefix << "Loading single image: " << name);
    if (!pixels)
    {
        logNoSingleImageData(name);
        return;
    }
    ImageRecord record;
    record.width = static_cast<float>(width);
    record.height = static_cast<float>(height);
    record.texture = uploadImage(pixels, width, height, record.texWidth, record.texHeight);
    if (GLImageRecord* added = registerImage(name, record))
        imageRegistered(*added, false);
    DEBUG_LOG(prefix << "Single image " << name << " loaded.");
}

void GLDrawerBase::loadTextureAtlas(unsigned char* pixels, int width, int height, const TextureAtlas& atlas)
{
    // An atlas without entries has no name of its own to report.
    const std::wstring atlasName = atlas.numImages > 0 && atlas.images ? atlas.images[0].atlasName : std::wstring();
    DEBUG_LOG(prefix << "Loading texture atlas: " << atlasName);
    DEBUG_LOG(prefix << "Atlas num images: " << atlas.numImages);
    DEBUG_LOG(prefix << "Atlas dimensions: " << width << "x" << height);
    if (!pixels)
    {
        logNoAtlasData(atlasName);
        return;
    }
    float sx = 1.0f;
    float sy = 1.0f;
    const unsigned int texture = uploadImage(pixels, width, height, sx, sy);

    const int count = atlas.images ? atlas.numImages : 0;
    std::vector<ImageRecord> computed;
    // Runs parallel to computed, with null where the name was taken, so atlasRegistered can match
    // the two by index.
    std::vector<GLImageRecord*> inserted;
    computed.reserve(static_cast<size_t>(count > 0 ? count : 0));
    inserted.reserve(computed.capacity());
    for (int i = 0; i < count; ++i)
    {
        const AtlasEntry& entry = atlas.images[i];
        computed.push_back(TextureAtlas::entryRecord(entry, width, height, sx, sy, texture));
        inserted.push_back(registerImage(entry.name, computed.back()));
    }
    atlasRegistered(computed, inserted);
    DEBUG_LOG(prefix << "TextureAtlas image " << atlasName << " loaded.");
}

void GLDrawerBase::releaseImage(const std::wstring& name)
{
    DEBUG_LOG(prefix << "Releasing image " << name);
    auto it = images.find(name);
    if (it == images.end())
    {
        DEBUG_LOG(prefix << "Could not find image " << name << " to release.");
        return;
    }
    // Copied out because the record is erased before the loop below compares the other images with
    // it. flushPending comes before the deletion, as drawing still pending may use the texture.
    const GLuint texture = it->second.texture;
    flushPending();
    glDeleteTextures(1, &texture);
    // glGenTextures can hand out a deleted name again, so a stale boundTexture could pass for the
    // new texture.
    if (boundTexture == texture)
        boundTexture = 0;
    imageErased(it->second);
    images.erase(it);
    // Every other image on that texture goes too: atlas sub-images, glyphs of a font atlas.
    for (auto other = images.begin(); other != images.end();)
    {
        if (other->second.texture == texture)
        {
            imageErased(other->second);
            other = images.erase(other);
        }
        else
        {
            ++other;
        }
    }
    DEBUG_LOG(prefix << "Image " << name << " released.");
}

void GLDrawerBase::loadFont(const std::wstring& fontName, float pointSize, const std::wstring& name)
{
    const std::wstring path = FilePath::resolveFontPath(fontName);
    DEBUG_LOG(prefix << "Loading font face " << fontName << " to " << name);
    if (!FilePath::exists(path))
    {
        DEBUG_LOG(prefix << "Font file " << path << " doesn't exist.");
        return;
    }
    // The record is created first because the atlas creator fills its glyphMap. If no usable atlas
    // results it is erased again, so a failed load leaves no half-filled font behind.
    FontRecord& record = fonts[name];
    std::shared_ptr<FontAtlas> atlas = fontAtlasCreator->create(path, pointSize, record.glyphMap, name);
    if (!record.glyphMap.empty() && atlas && atlas->numImages > 0)
    {
        const int size = atlas->getAtlasSize();
        // takePixels passes the buffer on to loadTextureAtlas, which frees it through uploadImage.
        // The atlas keeps its entry table, and as the built-in glyphs share one texture, the first
        // entry's image is enough to find it.
        loadTextureAtlas(atlas->takePixels(), size, size, *atlas);
        if (GLImageRecord* first = findImage(atlas->images[0].name))
        {
            record.texture = first->texture;
            record.textures.push_back(first->texture);
        }
        record.atlas = atlas;
        DEBUG_LOG(prefix << "Font " << name << " loaded.");
    }
    else
    {
        DEBUG_LOG(prefix << "Could not load font file: " << path);
        fonts.erase(name);
    }
}

void GLDrawerBase::releaseFont(const std::wstring& name)
{
    DEBUG_LOG(prefix << "Releasing font " << name);
    auto it = fonts.find(name);
    if (it == fonts.end())
    {
        DEBUG_LOG(prefix << "Could not find font " << name << " to release.");
        return;
    }
    if (!it->second.glyphMap.empty())
    {
        const std::wstring imageName = it->second.glyphMap.begin()->second.imageName;
        releaseImage(imageName);
    }
    fonts.erase(name);
    DEBUG_LOG(prefix << "Font " << name << " released.");
}

const FontRecord* GLDrawerBase::getFont(const std::wstring& name) const
{
    auto it = fonts.find(name);
    return it == fonts.end() ? nullptr : &it->second;
}

// Has the font's atlas render one more character, uploads the pixels and registers the glyph as an
// image. Returns glyphMap.end() when the font is unknown or the atlas gives no entry. The pixel
// buffer belongs to this method, so both exits delete it.
GlyphMap::iterator GLDrawerBase::missingGlyph(uint16_t character, GlyphMap& glyphMap, const std::wstring& fontName)
{
    const wchar_t ch = static_cast<wchar_t>(character);
    DEBUG_LOG(prefix << "Loading missing glyph " << ch << " to font " << fontName);
    auto font = fonts.find(fontName);
    std::shared_ptr<FontAtlas> atlas = font == fonts.end() ? nullptr : font->second.atlas;
    AtlasEntry* entry = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    bool needsNewAtlas = false;
    if (atlas)
        atlas->loadMissingGlyph(character, glyphMap, entry, pixels, width, height, needsNewAtlas);
    if (!entry)
    {
        DEBUG_LOG(prefix << "Could not load missing glyph: " << ch << " for font: " << fontName);
        delete[] pixels;
        return glyphMap.end();
    }

    FontRecord& record = font->second;
    const float size = static_cast<float>(atlas->getAtlasSize());
    ImageRecord image;
    image.texLeft = entry->x;
    image.texTop = entry->y;
    image.texWidth = entry->width;
    image.texHeight = entry->height;
    if (needsNewAtlas)
    {
        DEBUG_LOG(prefix << "Need new atlas to accommodate missing glyph.");
        // The atlas was full, so the whole square becomes a fresh texture and later glyphs go
        // there. The old one stays in record.textures, because glyphs loaded earlier still use it.
        record.texture = createTexture(pixels, width, height);
        record.textures.push_back(record.texture);
        image.width = entry->width * size;
        image.height = entry->height * size;
        image.texture = record.texture;
        if (GLImageRecord* added = registerImage(entry->name, image))
            imageRegistered(*added, true);
        DEBUG_LOG(prefix << "New atlas initialised.");
    }
    else
    {
        DEBUG_LOG(prefix << "Inserting glyph into existing atlas.");
        flushPending();
        glBindTexture(GL_TEXTURE_2D, record.texture);
        boundTexture = record.texture;
        // A glyph without extent, such as a space, has nothing to upload but is still registered.
        if (width > 0 && height > 0)
        {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            // Entry coordinates are fractions, so multiplying by the atlas side gives the pixel:
            // 0.78125 in a 256 atlas is 200.
            glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(size * entry->x), static_cast<GLint>(size * entry->y),
                            width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        }
        image.width = static_cast<float>(width);
        image.height = static_cast<float>(height);
        image.texture = record.texture;
        if (GLImageRecord* added = registerImage(entry->name, image))
            imageRegistered(*added, true);
        DEBUG_LOG(prefix << "Glyph inserted into existing atlas.");
    }
    delete[] pixels;
    return glyphMap.find(character);
}

void GLDrawerBase::setClearEachFrame(bool clear)
{
    clearEachFrame = clear;
}

// Reads the window as RGB, 3 bytes a pixel, with the bottom row first as GL delivers it. Pending
// drawing and a pending clear are carried out before that, or the pixels could still be those of
// an earlier frame. Pack alignment 1 is needed because a row need not be a multiple of 4 bytes:
// width 5 makes 15.
void GLDrawerBase::grabFrame(std::vector<unsigned char>& pixels)
{
    const int w = static_cast<int>(windowSize[0]);
    const int h = static_cast<int>(windowSize[1]);
    flushPending();
    clearBeforeDraw();
    pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
}

// opaqueSourceReplaces records whether a source of alpha 1 simply overwrites the target. In normal
// blending it does, the factors being 1 and 0. Additive blending keeps the target, and a custom
// mode is assumed to do so as well. An unknown mode leaves the blending as it was.
void GLDrawerBase::setBlendMode(int32_t mode)
{
    flushPending();
    if (mode == BlendNormal)
    {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBlendEquation(GL_FUNC_ADD);
        opaqueSourceReplaces = true;
    }
    else if (mode == BlendAdditive)
    {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glBlendEquation(GL_FUNC_ADD);
        opaqueSourceReplaces = false;
    }
    else
    {
        auto it = blendModes.find(mode);
        if (it == blendModes.end())
        {
            DEBUG_LOG(prefix << "Could not find custom blend mode: " << mode);
        }
        else
        {
            it->second->apply();
            opaqueSourceReplaces = false;
        }
    }
}

// Stores a pointer, so mode must outlive its use here. The first mode under an id stays, and
// setBlendMode tests the two built-in values first, so an id equal to one of those is never
// reached.
void GLDrawerBase::addCustomBlendMode(int32_t id, CustomBlendMode& mode)
{
    blendModes.emplace(id, &mode);
}

void GLDrawerBase::drawText(const std::wstring& text, const std::wstring& fontName, const Point& position,
                            float maxWidth, int justification, float scale, const Colour& colour, float alpha)
{
    auto font = fonts.find(fontName);
    if (font == fonts.end())
        return;
    scratchLayout.layout(text, font->second, maxWidth, scale, justification, fontName, *this);
    const Point glyphScale(scale, scale);
    // Quad positions are relative to the text, so position is added: position (100, 50) and quad
    // (12, 4) draw at (112, 54).
    for (const GlyphQuad& quad : scratchLayout.quads)
        drawImage(quad.imageName, Point(position.x + quad.x, position.y + quad.y), glyphScale, colour, alpha);
}

std::wstring GLDrawerBase::getFrameBufferImageName()
{
    return frameBufferImageName;
}

// Only for the three listed features does the question reach supports(); anything else is answered
// false without a log line.
bool GLDrawerBase::canSupport(Feature feature)
{
    const char* label;
    switch (feature)
    {
    case Feature::Shaders: label = "canSupport(Shaders): "; break;
    case Feature::FrameBuffer: label = "canSupport(FrameBuffer): "; break;
    case Feature::VertexArrayObjects: label = "canSupport(VertexArrayObjects): "; break;
    default: return false;
    }
    const bool answer = supports(feature);
    DEBUG_LOG(prefix << label << (answer ? 1 : 0));
    return answer;
}

const float* GLDrawerBase::getSize()
{
    return areaSize;
}

const float* GLDrawerBase::getWindowSize()
{
    return windowSize;
}

unsigned int GLDrawerBase::buildProgram(const std::wstring& vertexSource, const std::wstring& fragmentSource,
                                        const std::wstring& name, bool checkVersion)
{
    DEBUG_LOG(prefix << "Loading shader " << name);
    if (!canSupport(Feature::Shaders))
    {
        DEBUG_LOG(prefix << "System does not support shaders. Shader " << name << " not loaded.");
        return 0;
    }
    std::string vertexText;
    std::string fragmentText;
    wstringToChar(vertexSource, vertexText, true);
    wstringToChar(fragmentSource, fragmentText, true);
    const char* vertexPointer = vertexText.c_str();
    const char* fragmentPointer = fragmentText.c_str();

    const GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vertexShader, 1, &vertexPointer, nullptr);
    glShaderSource(fragmentShader, 1, &fragmentPointer, nullptr);
    glCompileShader(vertexShader);
    glCompileShader(fragmentShader);
    GLint status = 0;
    glGetShaderiv(vertexShader, GL_COMPILE_STATUS, &status);
    if (!status)
        DEBUG_LOG(prefix << "loadShader(); Could not compile Vertex shader " << name);
    glGetShaderiv(fragmentShader, GL_COMPILE_STATUS, &status);
    if (!status)
        DEBUG_LOG(prefix << "loadShader(); Could not compile Fragment shader " << name);

    const GLuint program = glCreateProgram();
    if (!program)
    {
        DEBUG_LOG(prefix << "Could not create shader program for shader " << name);
        return 0;
    }
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    // Attribute locations take effect only at link time, so they are bound before glLinkProgram.
    bindAttributeLocations(program);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (!status)
        DEBUG_LOG(prefix << "loadShader(); Could not link shader " << name);

    DEBUG_LOG(prefix << "Vertex shader infolog for " << name);
    logInfoLog(vertexShader, false, checkVersion);
    DEBUG_LOG(prefix << "Fragment shader infolog for " << name);
    logInfoLog(fragmentShader, false, checkVersion);
    DEBUG_LOG(prefix << "Shader program infolog for " << name);
    logInfoLog(program, true, checkVersion);
    return program;
}

void GLDrawerBase::logInfoLog(unsigned int object, bool isProgram, bool checkVersion)
{
    // With checkVersion set, no log is read below GL 2.0, where these query functions are not yet
    // core, nor when there is no version string. atof stops where the number ends, so "3.3.0 core"
    // gives 3.3.
    if (checkVersion)
    {
        const GLubyte* versionString = glGetString(GL_VERSION);
        const double version = versionString ? std::atof(reinterpret_cast<const char*>(versionString)) : 0.0;
        if (version < 2.0)
            return;
    }
    GLint length = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    DEBUG_LOG(prefix << "infologLength = " << length);
    if (length <= 0)
        return;
    // One byte more than the reported length, zero-filled, so the text is terminated whatever the
    // driver writes.
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    GLsizei written = 0;
    if (isProgram)
        glGetProgramInfoLog(object, length, &written, text.data());
    else
        glGetShaderInfoLog(object, length, &written, text.data());
    std::wstring wide;
    charToWstring(std::string(text.data()), wide);
    DEBUG_LOG(wide);
}

// With source alpha 1, normal blending gives source * 1 + target * 0, so switching it off leaves
// the picture the same and spares reading the target. A true result obliges the caller to call
// restoreBlending after the fill; on false, blending is untouched.
bool GLDrawerBase::suspendBlendingForOpaqueFill(float alpha, bool ownPipeline)
{
    // Another shader may write any alpha, and blending may have been switched off by the caller.
    if (alpha != 1.0f || !opaqueSourceReplaces || !ownPipeline || !glIsEnabled(GL_BLEND))
        return false;
    glDisable(GL_BLEND);
    return true;
}

// To be called only after suspendBlendingForOpaqueFill returned true, since it enables blending
// unconditionally.
void GLDrawerBase::restoreBlending()
{
    glEnable(GL_BLEND);
}

// A colour clear still pending from the last frame was consumed by no draw, so it is carried out
// now. Then both clears are only noted, and the first draw performs the colour clear or makes it
// needless. Without clearEachFrame the old contents stay.
void GLDrawerBase::clearFrame()
{
    clearColourNow();
    if (!clearEachFrame)
        return;
    colourClearPending = true;
    depthClearPending = true;
}

// Has to run before a draw. coversWindow drops the colour clear, as the fill paints over its
// result anyway; the fill must be opaque, or the old frame would show through. The depth clear
// waits for a draw with the depth test on, possibly several frames later.
void GLDrawerBase::clearBeforeDraw(bool coversWindow)
{
    if (colourClearPending)
    {
        if (!coversWindow)
            glClear(GL_COLOR_BUFFER_BIT);
        colourClearPending = false;
    }
    if (depthClearPending && glIsEnabled(GL_DEPTH_TEST))
    {
        glClear(GL_DEPTH_BUFFER_BIT);
        depthClearPending = false;
    }
}

void GLDrawerBase::clearColourNow()
{
    if (colourClearPending)
        glClear(GL_COLOR_BUFFER_BIT);
    colourClearPending = false;
}

void GLDrawerBase::clearPending()
{
    clearColourNow();
    if (depthClearPending)
        glClear(GL_DEPTH_BUFFER_BIT);
    depthClearPending = false;
}

// Checks that a rectangle in drawing-area units reaches all four edges: (0, 0) with 1280 by 720
// covers an area of that size, (1, 0) with the same size does not. It says nothing about opacity,
// which the caller has to check.
bool GLDrawerBase::fillCoversWindow(const Point& position, const Point& size, bool transformIsIdentity) const
{
    // Bars beside a kept ratio, a restricted viewport or the off-screen frame buffer leave parts
    // of the window to the clear.
    if (!transformIsIdentity || area.barsAdded || customViewport || drawingToFrameBuffer)
        return false;
    return position.x <= 0.0f && position.y <= 0.0f && position.x + size.x >= area.width &&
           position.y + size.y >= area.height;
}
