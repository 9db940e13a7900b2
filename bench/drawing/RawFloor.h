#pragma once

// The floor under both renderers: the game-shaped frame (GameShapedFrame.h) drawn with plain
// OpenGL and nothing of the renderers. One vertex buffer refilled once a frame, a static index
// buffer, every texture left bound on a unit of its own, one textured program and one flat one,
// and one draw per layer: fill, two tiled layers, discs, additive particles, text. It draws the
// pixels the renderers draw from frame 1 on, when the game's blend factors (SRC_ALPHA, ...) are in
// force; the benchmark checks that frame 30 matches both renderers' frame 30.

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GameShapedFrame.h"
#include "drawing/FontRecord.h"
#include "drawing/FreetypeFontAtlas.h"
#include "drawing/TextLayout.h"
#include "drawing/TextureAtlas.h"
#include "helper/FilePath.h"

class RawFloor : private TextLayout::MissingGlyphCallback
{
public:
    bool load()
    {
        program = link(texturedFragment);
        flatProgram = link(flatFragment);
        if (!program || !flatProgram)
            return false;
        samplerLocation = glGetUniformLocation(program, "base");

        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(1, &vertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(16));
        // Quads as two triangles each, split along the same diagonal as the renderers' strips.
        std::vector<uint16_t> indices;
        for (uint16_t q = 0; q < maxQuads; ++q)
        {
            const uint16_t v = static_cast<uint16_t>(q * 4);
            const uint16_t quad[6] = {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2),
                                      static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 3),
                                      static_cast<uint16_t>(v + 2)};
            indices.insert(indices.end(), quad, quad + 6);
        }
        glGenBuffers(1, &indexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)), indices.data(),
                     GL_STATIC_DRAW);
        glBindVertexArray(0);

        glActiveTexture(GL_TEXTURE0 + tile1Unit);
        upload(std::unique_ptr<unsigned char[]>(GameShapedFrame::tilePixels(128, 40, 60)).get(), 128, true);
        glActiveTexture(GL_TEXTURE0 + tile2Unit);
        upload(std::unique_ptr<unsigned char[]>(GameShapedFrame::tilePixels(64, 90, 120)).get(), 64, true);
        glActiveTexture(GL_TEXTURE0 + blobUnit);
        upload(std::unique_ptr<unsigned char[]>(GameShapedFrame::discAtlasPixels(512)).get(), 512, false);
        blobBig = TextureAtlas::entryRecord(GameShapedFrame::blobEntries[0], 512, 512, 1.0f, 1.0f, 0);
        blob = TextureAtlas::entryRecord(GameShapedFrame::blobEntries[1], 512, 512, 1.0f, 1.0f, 0);

        const std::wstring path = FilePath::resolveFontPath(L"LeagueGothic-Regular");
        font.atlas = FreetypeFontAtlas::Creator::instance().create(path, 48.0f, font.glyphMap, L"BigFont");
        if (!font.atlas || font.atlas->numImages == 0)
            return false;
        const int size = font.atlas->getAtlasSize();
        glActiveTexture(GL_TEXTURE0 + fontUnit);
        upload(std::unique_ptr<unsigned char[]>(font.atlas->takePixels()).get(), size, false);
        for (int i = 0; i < font.atlas->numImages; ++i)
            glyphs[font.atlas->images[i].name] =
                TextureAtlas::entryRecord(font.atlas->images[i], size, size, 1.0f, 1.0f, 0);
        TextLayout layout;
        layout.layout(L"Score 12  High score 40", font, 1240.0f, 1.0f, 0, L"BigFont", *this);
        placeText(layout, 20.0f, 60.0f, Colour(1, 1, 1));
        layout.layout(L"Blimmer", font, 1280.0f, 1.0f, 1, L"BigFont", *this);
        placeText(layout, 0.0f, 700.0f, Colour(1, 1, 0));
        glActiveTexture(GL_TEXTURE0);
        vertices.reserve(static_cast<size_t>(maxQuads) * 4);
        return true;
    }

    void drawFrame(int frame)
    {
        const float t = static_cast<float>(frame) / 60.0f;
        vertices.clear();
        quad(0, 0, 1280, 720, 0, 0, 0, 0, Colour(0.05f, 0.05f, 0.1f), 1.0f);
        quad(0, 0, 1280, 720, t * 0.1f, 0.0f, 10.0f, 5.625f, Colour(1, 1, 1), 0.3f);
        quad(0, 0, 1280, 720, 0.0f, t * 0.2f, 20.0f, 11.25f, Colour(0.6f, 0.8f, 1.0f), 0.2f);
        for (int i = 0; i < GameShapedFrame::discCount; ++i)
        {
            const float a = static_cast<float>(i) * 0.35f + t;
            image(blobBig, 600.0f + 400.0f * std::cos(a), 330.0f + 250.0f * std::sin(a * 1.3f), 0.25f,
                  Colour(0.5f + 0.5f * std::sin(a), 0.5f, 1.0f), 1.0f);
        }
        for (int i = 0; i < GameShapedFrame::particleCount; ++i)
        {
            const float a = static_cast<float>(i) * 0.021f + t * 2.0f;
            const float r = 50.0f + static_cast<float>(i % 37) * 8.0f;
            image(blob, 640.0f + r * std::cos(a), 360.0f + r * std::sin(a), 1.0f, Colour(1.0f, 0.6f, 0.2f),
                  0.5f + 0.5f * std::sin(a * 3.0f));
        }
        const size_t textStart = vertices.size() / 4;
        for (const PlacedGlyph& glyph : text)
            image(glyph.record, glyph.x, glyph.y, 1.0f, glyph.colour, 1.0f);
        const int textQuads = static_cast<int>(text.size());

        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                     GL_STREAM_DRAW);

        glUseProgram(flatProgram);
        glDisable(GL_BLEND);
        draw(0, 1);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(program);
        glUniform1i(samplerLocation, tile1Unit);
        draw(1, 1);
        glUniform1i(samplerLocation, tile2Unit);
        draw(2, 1);
        glUniform1i(samplerLocation, blobUnit);
        draw(3, GameShapedFrame::discCount);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        draw(3 + GameShapedFrame::discCount, GameShapedFrame::particleCount);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUniform1i(samplerLocation, fontUnit);
        draw(static_cast<int>(textStart), textQuads);
        glBindVertexArray(0);
        glUseProgram(0);
    }

private:
    struct Vertex
    {
        float x, y, s, t;
        float r, g, b, a;
    };

    static constexpr uint16_t maxQuads = 1024;
    static constexpr int tile1Unit = 0;
    static constexpr int tile2Unit = 1;
    static constexpr int blobUnit = 2;
    static constexpr int fontUnit = 3;

    // The renderers' projection: drawing-area units, y downwards, onto the 1280 by 720 window.
    static constexpr const char* vertexSource =
        "#version 120\n"
        "attribute vec4 position;\n"
        "attribute vec4 colour;\n"
        "varying vec2 texCoords;\n"
        "varying vec4 fragColour;\n"
        "void main()\n"
        "{\n"
        "    texCoords = position.zw;\n"
        "    fragColour = colour;\n"
        "    gl_Position = vec4(position.x / 640.0 - 1.0, 1.0 - position.y / 360.0, 0.0, 1.0);\n"
        "}\n";
    static constexpr const char* texturedFragment =
        "#version 120\n"
        "uniform sampler2D base;\n"
        "varying vec2 texCoords;\n"
        "varying vec4 fragColour;\n"
        "void main() { gl_FragColor = fragColour * texture2D(base, texCoords); }\n";
    static constexpr const char* flatFragment =
        "#version 120\n"
        "varying vec2 texCoords;\n"
        "varying vec4 fragColour;\n"
        "void main() { gl_FragColor = fragColour; }\n";

    static GLuint link(const char* fragmentSource)
    {
        const GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
        const GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
        const char* source = vertexSource;
        glShaderSource(vertexShader, 1, &source, nullptr);
        glShaderSource(fragmentShader, 1, &fragmentSource, nullptr);
        glCompileShader(vertexShader);
        glCompileShader(fragmentShader);
        const GLuint linked = glCreateProgram();
        glAttachShader(linked, vertexShader);
        glAttachShader(linked, fragmentShader);
        glBindAttribLocation(linked, 0, "position");
        glBindAttribLocation(linked, 1, "colour");
        glLinkProgram(linked);
        GLint status = 0;
        glGetProgramiv(linked, GL_LINK_STATUS, &status);
        return status ? linked : 0;
    }

    // On the active unit, where it stays.
    static void upload(const unsigned char* pixels, int size, bool repeat)
    {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    }

    GlyphMap::iterator missingGlyph(uint16_t, GlyphMap& glyphMap, const std::wstring&) override
    {
        return glyphMap.end();
    }

    // Top-left, bottom-left, top-right, bottom-right, colour premultiplied.
    void quad(float x, float y, float w, float h, float s, float t, float sw, float th, const Colour& c, float alpha)
    {
        const float r = c.r * alpha;
        const float g = c.g * alpha;
        const float b = c.b * alpha;
        vertices.push_back({x, y, s, t, r, g, b, alpha});
        vertices.push_back({x, y + h, s, t + th, r, g, b, alpha});
        vertices.push_back({x + w, y, s + sw, t, r, g, b, alpha});
        vertices.push_back({x + w, y + h, s + sw, t + th, r, g, b, alpha});
    }

    void image(const ImageRecord& record, float x, float y, float scale, const Colour& c, float alpha)
    {
        quad(x, y, record.width * scale, record.height * scale, record.texLeft, record.texTop, record.texWidth,
             record.texHeight, c, alpha);
    }

    struct PlacedGlyph
    {
        ImageRecord record;
        float x;
        float y;
        Colour colour;
    };

    // The text does not change: its glyphs are placed once.
    void placeText(const TextLayout& layout, float x, float y, const Colour& c)
    {
        for (const GlyphQuad& glyph : layout.quads)
            text.push_back({glyphs[glyph.imageName], x + glyph.x, y + glyph.y, c});
    }

    static void draw(int firstQuad, int quads)
    {
        glDrawElements(GL_TRIANGLES, quads * 6, GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>(static_cast<size_t>(firstQuad) * 6 * sizeof(uint16_t)));
    }

    GLuint program = 0;
    GLuint flatProgram = 0;
    GLint samplerLocation = -1;
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
    ImageRecord blobBig;
    ImageRecord blob;
    FontRecord font;
    std::map<std::wstring, ImageRecord> glyphs;
    std::vector<PlacedGlyph> text;
    std::vector<Vertex> vertices;
};
