#pragma once

// The plain OpenGL both floors draw with (RawFloor for the game-shaped frame, RecordedFloor for
// the game's own frames): one textured program and one flat one, one vertex buffer refilled once a
// frame, one static index buffer splitting every quad along the renderers'
// diagonal, textures uploaded onto units of their own where they stay bound. Nothing of the
// renderers is used. Main thread, current GL context.

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "drawing/Drawer.h"

class FloorPipeline
{
public:
    struct Vertex
    {
        float x, y, s, t;
        float r, g, b, a;  // premultiplied
    };

    // Quads one frame may hold: the most a 16-bit index reaches.
    static constexpr int maxQuads = 16384;

    // Programs, buffers and the projection onto a drawing area of width by height units (y
    // downwards). False when a program does not link.
    bool load(float width, float height);
    ~FloorPipeline();

    // Onto the active texture unit, where it stays bound. Returns the texture.
    static GLuint upload(const unsigned char* pixels, int width, int height, bool repeat);

    // Top-left, bottom-left, top-right, bottom-right; the colour premultiplied by alpha, and with
    // clamp each channel of it held to [0, 1] as fixed-function GL holds a vertex colour.
    static void appendQuad(std::vector<Vertex>& out, float x, float y, float w, float h, float s, float t, float sw,
                           float th, const Colour& c, float alpha, bool clamp = false)
    {
        float r = c.r * alpha;
        float g = c.g * alpha;
        float b = c.b * alpha;
        float a = alpha;
        if (clamp)
        {
            r = std::clamp(r, 0.0f, 1.0f);
            g = std::clamp(g, 0.0f, 1.0f);
            b = std::clamp(b, 0.0f, 1.0f);
            a = std::clamp(a, 0.0f, 1.0f);
        }
        out.push_back({x, y, s, t, r, g, b, a});
        out.push_back({x, y + h, s, t + th, r, g, b, a});
        out.push_back({x + w, y, s + sw, t, r, g, b, a});
        out.push_back({x + w, y + h, s + sw, t + th, r, g, b, a});
    }

    // The frame's vertices to GL, with the vertex array bound for the draws that follow.
    void send(const std::vector<Vertex>& vertices);
    void useFlat();
    // The textured program, sampling the texture on unit.
    void useTextured(int unit);
    void draw(int firstQuad, int quads) const;
    // Leaves no program or vertex array bound for whoever draws next.
    void finish();


private:
    static GLuint link(const char* fragmentSource, float width, float height);

    GLuint texturedProgram = 0;
    GLuint flatProgram = 0;
    GLuint current = 0;
    GLint samplerLocation = -1;
    int samplerUnit = -1;
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
};
