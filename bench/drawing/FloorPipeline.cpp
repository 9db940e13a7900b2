/*
 * Links two small programs and sends a frame's quads through one vertex array, so that a frame
 * comes down to one buffer refill and a few indexed draws. load() must succeed first; then each
 * frame runs send(), useFlat() or useTextured() before draw() for a range of quads, and finish()
 * at the end. The object remembers the program and sampler unit it last set and skips calls that
 * would change nothing, which works only while no other code switches programs between those
 * calls.
 */
#include "FloorPipeline.h"

namespace
{
// Drawing-area units, y downwards, onto the whole viewport. The division (not a multiplication
// by a reciprocal) keeps the positions exactly where the renderers' projection puts them.
const char* const vertexSource =
    "#version 120\n"
    "uniform vec2 halfSize;\n"
    "attribute vec4 position;\n"
    "attribute vec4 colour;\n"
    "varying vec2 texCoords;\n"
    "varying vec4 fragColour;\n"
    "void main()\n"
    "{\n"
    "    texCoords = position.zw;\n"
    "    fragColour = colour;\n"
    "    gl_Position = vec4(position.x / halfSize.x - 1.0, 1.0 - position.y / halfSize.y, 0.0, 1.0);\n"
    "}\n";
// The vertex colour arrives premultiplied, so white at alpha 0.5 is (0.5, 0.5, 0.5, 0.5) and
// halves all four channels of the texel.
const char* const texturedFragment =
    "#version 120\n"
    "uniform sampler2D base;\n"
    "varying vec2 texCoords;\n"
    "varying vec4 fragColour;\n"
    "void main() { gl_FragColor = fragColour * texture2D(base, texCoords); }\n";
const char* const flatFragment =
    "#version 120\n"
    "varying vec4 fragColour;\n"
    "void main() { gl_FragColor = fragColour; }\n";
}

bool FloorPipeline::load(float width, float height)
{
    texturedProgram = link(texturedFragment, width, height);
    flatProgram = link(flatFragment, width, height);
    if (!texturedProgram || !flatProgram)
        return false;
    samplerLocation = glGetUniformLocation(texturedProgram, "base");

    glGenVertexArrays(1, &vertexArray);
    // The vertex array keeps the attribute layout and also the index buffer binding made below, so
    // draw() needs nothing else bound.
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glEnableVertexAttribArray(1);
    // The colour follows four floats of 4 bytes each; reordering Vertex means changing this
    // offset.
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(16));
    // Two triangles a quad, split along the same diagonal as the renderers' strips.
    std::vector<uint16_t> indices;
    indices.reserve(static_cast<size_t>(maxQuads) * 6);
    for (int q = 0; q < maxQuads; ++q)
    {
        // The last quad, 16383, starts at vertex 65532 and ends at 65535, the largest uint16_t.
        // Quad 1 gives 4, 5, 6 and 5, 7, 6.
        const auto v = static_cast<uint16_t>(q * 4);
        const uint16_t quad[6] = {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2),
                                  static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 3),
                                  static_cast<uint16_t>(v + 2)};
        indices.insert(indices.end(), quad, quad + 6);
    }
    glGenBuffers(1, &indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STATIC_DRAW);
    // Unbound so that an index buffer bound elsewhere cannot replace the one stored in this vertex
    // array.
    glBindVertexArray(0);
    return true;
}

// The context must still be current. Names left at 0 by a failed load() are ignored by GL.
FloorPipeline::~FloorPipeline()
{
    glDeleteBuffers(1, &indexBuffer);
    glDeleteBuffers(1, &vertexBuffer);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(texturedProgram);
    glDeleteProgram(flatProgram);
}

// Returns 0 on failure. A shader that did not compile makes the link fail too, so one status check
// covers both.
GLuint FloorPipeline::link(const char* fragmentSource, float width, float height)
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
    // Locations take effect at link time, so they are set before it; both programs can then share
    // one vertex array.
    glBindAttribLocation(linked, 0, "position");
    glBindAttribLocation(linked, 1, "colour");
    glLinkProgram(linked);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    GLint status = 0;
    glGetProgramiv(linked, GL_LINK_STATUS, &status);
    if (!status)
    {
        glDeleteProgram(linked);
        return 0;
    }
    // glUniform2f writes to the program in use. For 1280 by 720 halfSize is (640, 360), which
    // takes x = 1280 to 1 and y = 720 to -1.
    glUseProgram(linked);
    glUniform2f(glGetUniformLocation(linked, "halfSize"), width * 0.5f, height * 0.5f);
    glUseProgram(0);
    return linked;
}

GLuint FloorPipeline::upload(const unsigned char* pixels, int width, int height, bool repeat)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // The default minifying filter expects mipmaps, and without them the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    return texture;
}

void FloorPipeline::send(const std::vector<Vertex>& vertices)
{
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                 GL_STREAM_DRAW);
}

void FloorPipeline::useFlat()
{
    if (current == flatProgram)
        return;
    glUseProgram(flatProgram);
    current = flatProgram;
}

void FloorPipeline::useTextured(int unit)
{
    if (current != texturedProgram)
    {
        glUseProgram(texturedProgram);
        current = texturedProgram;
    }
    // The sampler's value lives in the program, so samplerUnit stays right across useFlat() and
    // finish().
    if (unit == samplerUnit)
        return;
    glUniform1i(samplerLocation, unit);
    samplerUnit = unit;
}

void FloorPipeline::draw(int firstQuad, int quads) const
{
    // The offset is in bytes: quad 10 starts at 10 * 6 * 2 = 120.
    glDrawElements(GL_TRIANGLES, quads * 6, GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void*>(static_cast<size_t>(firstQuad) * 6 * sizeof(uint16_t)));
}

void FloorPipeline::finish()
{
    glBindVertexArray(0);
    glUseProgram(0);
    // Must follow the unbinding, or the next frame's first use call could skip glUseProgram and
    // draw with no program.
    current = 0;
}
