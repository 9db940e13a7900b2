/*
 * Draws images, fills, lines and text through OpenGL shader programs, on top of the registries and
 * frame handling of GLDrawerBase. While the default shader is current, plain images and
 * translucent fills are transformed on the CPU and queued as quads of one texture; under a custom
 * shader they are drawn one at a time from vertex arrays. Code that changes GL state or draws by
 * another route calls flushBatch() first, or queued quads would appear too late or under the wrong
 * state. active, boundArray and boundTexture mirror GL's bindings, so a direct bind must update
 * them too. Matrices are sent lazily, by comparing revision numbers at the next draw.
 */
#include "drawing/GLESDrawer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <GL/glew.h>

#include "AppSettings.h"
#include "drawing/DefaultLineImage.h"
#include "helper/DebugFile.h"
#include "helper/UTF8File.h"

namespace
{
    // The three attribute locations are the same in every program, because
    // bindAttributeLocations() fixes them before linking. That is what lets one vertex array be
    // drawn by the default, a lean or a custom program alike.
    constexpr GLuint positionAttribute = 0;
    constexpr GLuint texCoordAttribute = 1;
    constexpr GLuint colourAttribute = 2;
    constexpr size_t initialLinePoints = 64;
    // Two vertices per point, one on each side of the line, each with x, y and four colour
    // components: 2 * 6 = 12.
    constexpr size_t floatsPerLinePoint = 12;

    // GLEW is initialised at most once per process, by whichever of isSupported, init and
    // canSupport comes first.
    bool glewInitialised = false;

    // With a buffer bound, glVertexAttribPointer reads its pointer argument as a byte offset into
    // that buffer, hence the cast from a number.
    const void* byteOffset(size_t bytes)
    {
        return reinterpret_cast<const void*>(bytes);
    }

    // Unit vector at right angles to the segment from p to q. From (0, 0) to (3, 4) the raw normal
    // is (4, -3) with length 5, which gives (0.8, -0.6).
    Point segmentNormal(const Point& p, const Point& q)
    {
        const float nx = q.y - p.y;
        const float ny = -(q.x - p.x);
        const float length = std::sqrt(nx * nx + ny * ny);
        // Two equal points have no direction. A zero normal avoids the division by zero and puts
        // both vertices of that point in the same place, so the line narrows to nothing there.
        if (length == 0.0f)
            return Point(0.0f, 0.0f);
        return Point(nx / length, ny / length);
    }

    // A static buffer and vertex array of (x, y, s, t) vertices.
    void makeImageArray(const std::vector<float>& vertices, GLenum usage, GLuint& vertexArray, GLuint& vertexBuffer)
    {
        // The new vertex array is bound directly and the binding is left at 0, past the knowledge
        // of boundArray. Callers therefore set boundArray to 0 afterwards, or bindVertexArray()
        // could skip a bind that is needed.
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(1, &vertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(), usage);
        glEnableVertexAttribArray(positionAttribute);
        // The stride of 16 bytes is four floats: x and y at offset 0, s and t at offset 8.
        glVertexAttribPointer(positionAttribute, 2, GL_FLOAT, GL_FALSE, 16, byteOffset(0));
        glEnableVertexAttribArray(texCoordAttribute);
        glVertexAttribPointer(texCoordAttribute, 2, GL_FLOAT, GL_FALSE, 16, byteOffset(8));
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    // The programs that stand in for the default shader (see GLESDrawer::Program). Each gives
    // exactly what the default one gives with its uniforms at the values the draw sets.
    const char* const leanVertexShader =
        "#version 120\n"
        "attribute vec4 osrVertexPosition;\n"
        "attribute vec2 osrBaseTexCoords;\n"
        "uniform mat4x4 osrProjectionMatrix;\n"
        "uniform mat4x4 osrModelviewMatrix;\n"
        "varying vec2 osrFragBaseTexCoords;\n"
        "void main()\n"
        "{\n"
        "    osrFragBaseTexCoords = osrBaseTexCoords;\n"
        "    gl_Position = osrModelviewMatrix * osrVertexPosition * osrProjectionMatrix;\n"
        "}\n";
    // Equals the default fragment shader with osrTextureExists and osrUseVertexColour at 0: the
    // first mix then yields osrColour, and the second leaves it unmultiplied, so the texture fetch
    // can be dropped.
    const char* const flatFragmentShader =
        "#version 120\n"
        "uniform vec4 osrColour;\n"
        "void main() { gl_FragColor = osrColour; }\n";
    // Equals the default fragment shader with osrTextureExists at 1 and osrUseVertexColour at 0,
    // where the second mix yields the colour times the texel.
    const char* const texturedFragmentShader =
        "#version 120\n"
        "uniform vec4 osrColour;\n"
        "uniform sampler2D osrBaseTexture;\n"
        "varying vec2 osrFragBaseTexCoords;\n"
        "void main() { gl_FragColor = osrColour * texture2D(osrBaseTexture, osrFragBaseTexCoords); }\n";
    // Batched vertices come transformed by the model-view matrix already.
    const char* const batchVertexShader =
        "#version 120\n"
        "attribute vec4 osrVertexPosition;\n"
        "attribute vec4 osrVertexColour;\n"
        "attribute vec2 osrBaseTexCoords;\n"
        "uniform mat4x4 osrProjectionMatrix;\n"
        "varying vec2 osrFragBaseTexCoords;\n"
        "varying vec4 osrFragVertexColour;\n"
        "void main()\n"
        "{\n"
        "    osrFragBaseTexCoords = osrBaseTexCoords;\n"
        "    osrFragVertexColour = osrVertexColour;\n"
        "    gl_Position = osrVertexPosition * osrProjectionMatrix;\n"
        "}\n";
    // Equals the default fragment shader with both switches at 1. The colour travels with each
    // vertex, so quads of different colours can share one draw.
    const char* const batchFragmentShader =
        "#version 120\n"
        "uniform sampler2D osrBaseTexture;\n"
        "varying vec2 osrFragBaseTexCoords;\n"
        "varying vec4 osrFragVertexColour;\n"
        "void main() { gl_FragColor = osrFragVertexColour * texture2D(osrBaseTexture, osrFragBaseTexCoords); }\n";
    // Batched fills: the colour alone.
    const char* const flatBatchFragmentShader =
        "#version 120\n"
        "varying vec4 osrFragVertexColour;\n"
        "void main() { gl_FragColor = osrFragVertexColour; }\n";
    // Four vertices of eight floats: x, y, s, t and then r, g, b, a. The stride of 32 bytes and
    // the offsets 0, 8 and 16 in loadInternalPrograms() follow from this layout.
    constexpr size_t floatsPerBatchQuad = 32;

    // The image's strip: top-left, bottom-left, top-right, bottom-right.
    void appendImageStrip(std::vector<float>& out, const ImageRecord& r)
    {
        // Positions start at (0, 0) and run to the image's own size, so the place on screen comes
        // entirely from the model-view matrix. Texture coordinates span the image's part of its
        // texture: a left edge of 0.5 and a width of 0.25 give a right edge of 0.75.
        const float right = r.texLeft + r.texWidth;
        const float bottom = r.texTop + r.texHeight;
        const float strip[16] = {0.0f,    0.0f,     r.texLeft, r.texTop,
                                 0.0f,    r.height, r.texLeft, bottom,
                                 r.width, 0.0f,     right,     r.texTop,
                                 r.width, r.height, right,     bottom};
        out.insert(out.end(), strip, strip + 16);
    }
}

const std::wstring GLESDrawer::defaultShaderName = L"-default-shader-";

// The model-view matrix stands left of the vertex but the projection stands right of it, which
// applies the projection's transpose. Both are uploaded without transposing, so their memory
// layouts differ: a projection handed over in the model-view's layout would come out wrong.
const wchar_t* const GLESDrawer::defaultVertexShader =
    L"\t#version 120\n\t\n\tattribute vec4 osrVertexPosition;\n\tattribute vec4 osrVertexColour;\n\t\n\tuniform "
    L"mat4x4 osrProjectionMatrix;\n\tuniform mat4x4 osrModelviewMatrix;\n\t\n\tattribute vec2 osrBaseTexCoords;\n\t\n"
    L"\tvarying vec2 osrFragBaseTexCoords;\n\tvarying vec4 osrFragVertexColour;\n\t\n\tvoid main()\n\t{\n\t\t"
    L"osrFragBaseTexCoords = osrBaseTexCoords;\n\t\tosrFragVertexColour = osrVertexColour;\n\t\tgl_Position = "
    L"osrModelviewMatrix * osrVertexPosition * osrProjectionMatrix;\n\t}\n";

// The two floats act as switches through mix(): osrUseVertexColour picks between the uniform and
// the vertex colour, and osrTextureExists decides whether the texel multiplies the result. Values
// of 0 and 1 select one side exactly.
const wchar_t* const GLESDrawer::defaultFragmentShader =
    L"\t#version 120\n\t\n\tuniform vec4 osrColour;\n\t\n\tuniform sampler2D osrBaseTexture;\n\t\n\tuniform float "
    L"osrTextureExists;\n\tuniform float osrUseVertexColour;\n\t\n\tvarying vec2 osrFragBaseTexCoords;\n\tvarying vec4 "
    L"osrFragVertexColour;\n\t\n\tvoid main()\n\t{\n\t\tvec4 b = texture2D(osrBaseTexture, osrFragBaseTexCoords);\n"
    L"\t\tvec4 col = mix(osrColour, osrFragVertexColour, osrUseVertexColour);\n\t\t\n\t\tgl_FragColor = mix(col, col "
    L"* b, osrTextureExists);\n\t}\n";

// Needs a current GL context. A failure leaves glewInitialised false, so the next caller tries
// again, while a success makes later calls return at once.
bool GLESDrawer::ensureGlew()
{
    if (glewInitialised)
        return true;
    const GLenum error = glewInit();
    // On an EGL context (SDL's off-screen driver) GLEW finds no GLX display after it has loaded
    // the OpenGL entry points: those are all the drawer needs.
    if (error != GLEW_OK && error != GLEW_ERROR_NO_GLX_DISPLAY)
    {
        DEBUG_LOG("GLESDrawer: Could not initialise GLEW: " << reinterpret_cast<const char*>(glewGetErrorString(error)));
        return false;
    }
    glewInitialised = true;
    DEBUG_LOG("GLESDrawer: GLEW initalised. Using version: " << reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)));
    return true;
}

bool GLESDrawer::isSupported()
{
    // The version flag and glewIsSupported() below give meaningful answers only after GLEW has
    // been initialised.
    ensureGlew();
    return GLEW_VERSION_2_0 && glewIsSupported("GL_ARB_vertex_array_object");
}

GLESDrawer::GLESDrawer()
    : GLDrawerBase("GLESDrawer: "), projection(MatrixStack::identity()), lineImageSize(DefaultLineImage::dataSize)
{
}

GLESDrawer::~GLESDrawer() = default;

bool GLESDrawer::supports(Feature feature)
{
    ensureGlew();
    if (feature == Feature::VertexArrayObjects)
        return glewIsSupported("GL_ARB_vertex_array_object");
    // Features other than vertex array objects are answered by the GL version alone, since shaders
    // and the rest arrive with version 2.0 as far as this renderer asks.
    return GLEW_VERSION_2_0;
}

void GLESDrawer::logNoSingleImageData(const std::wstring& name)
{
    DEBUG_LOG(prefix << "Could not load image " << name << " No data passed in!");
}

void GLESDrawer::logNoAtlasData(const std::wstring& atlasName)
{
    DEBUG_LOG(prefix << "Could not load image << " << atlasName << " No data passed in!");
}

// The order matters: the fitted area gives the viewport and projection their sizes, GLEW supplies
// the entry points for the shader calls, and the default shader must be current before
// loadInternalPrograms() takes it as the active one. The default line image comes last, once
// vertex arrays can be made for it.
void GLESDrawer::init(int windowWidth, int windowHeight, AppSettings& settings)
{
    fitDrawingArea(windowWidth, windowHeight, settings);
    const bool haveGlew = ensureGlew();
    logImplementation();
    applyWindowViewport();
    // Without GLEW the shader calls have no entry points: the drawer stays not ready.
    if (!haveGlew)
        return;
    // A default shader that fails to build leaves ready false, yet the remaining steps still run,
    // so the buffers and the frame buffer are set up either way.
    ready = loadDefaultShader();
    // The answer is not used here; the call is made for the log line that canSupport() writes.
    canSupport(Feature::VertexArrayObjects);
    createVertexArrays();
    loadInternalPrograms();
    // createVertexArrays() and loadInternalPrograms() leave their last array bound. Unbinding it
    // here, together with boundArray, keeps later buffer set-up from altering the batch's array.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    boundArray = 0;
    setUpFrame();
    loadDefaultLineImage();
}

void GLESDrawer::logImplementation()
{
    auto glString = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        // glGetString returns null when it fails, and streaming a null char pointer is undefined,
        // so an empty string takes its place.
        return s ? reinterpret_cast<const char*>(s) : "";
    };
    DEBUG_LOG(prefix << "OpenGL implementation = " << glString(GL_VENDOR) << " : " << glString(GL_RENDERER) << " : "
                     << glString(GL_VERSION));
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    DEBUG_LOG(prefix << "GL_MAX_TEXTURE_SIZE = " << maxTextureSize);
}

bool GLESDrawer::loadDefaultShader()
{
    DEBUG_LOG(prefix << "Loading default shader.");
    if (loadShader(defaultVertexShader, defaultFragmentShader, defaultShaderName))
    {
        DEBUG_LOG(prefix << "Default shader loaded.");
        useShader(defaultShaderName);
        // useShader() has just pointed shader at the stored record. Keeping that address lets
        // batching() and useProgram() recognise the default shader by comparing pointers rather
        // than names.
        defaultShader = shader;
        return true;
    }
    DEBUG_LOG(prefix << "Could not load default shader. Will not be able to draw anything :(");
    return false;
}

// The arrays of fillRect, of drawSubImage and drawTiledImage, and of connected lines.
void GLESDrawer::createVertexArrays()
{
    // Top-left, bottom-left, top-right, bottom-right of a unit square, in triangle strip order.
    // The model-view matrix scales it to the rectangle being drawn, so this buffer never has to be
    // written again.
    const float unitQuad[8] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f};

    glGenVertexArrays(1, &rectArray);
    glBindVertexArray(rectArray);
    glGenBuffers(1, &rectQuadBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, rectQuadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(unitQuad), unitQuad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(positionAttribute);
    glVertexAttribPointer(positionAttribute, 2, GL_FLOAT, GL_FALSE, 8, byteOffset(0));
    // glVertexAttribPointer records the buffer bound at the time of the call. Positions and
    // colours can therefore live in separate buffers within one vertex array, and refilling the
    // colour buffer later needs no new pointer set-up.
    glGenBuffers(1, &rectColourBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, rectColourBuffer);
    // Only the storage is reserved: 4 vertices of 4 components. fillGradientRect() writes the
    // colours before it draws.
    glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(float), nullptr, GL_STREAM_DRAW);
    glEnableVertexAttribArray(colourAttribute);
    glVertexAttribPointer(colourAttribute, 4, GL_FLOAT, GL_FALSE, 16, byteOffset(0));
    DEBUG_LOG(prefix << "fillRect() VAO initialised.");

    glGenVertexArrays(1, &subArray);
    glBindVertexArray(subArray);
    glGenBuffers(1, &subQuadBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, subQuadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(unitQuad), unitQuad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(positionAttribute);
    glVertexAttribPointer(positionAttribute, 2, GL_FLOAT, GL_FALSE, 8, byteOffset(0));
    glGenBuffers(1, &subTexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, subTexBuffer);
    // Room for one (s, t) pair per corner, filled by drawSubImageArray() before each draw.
    glBufferData(GL_ARRAY_BUFFER, 8 * sizeof(float), nullptr, GL_STREAM_DRAW);
    glEnableVertexAttribArray(texCoordAttribute);
    glVertexAttribPointer(texCoordAttribute, 2, GL_FLOAT, GL_FALSE, 8, byteOffset(0));
    DEBUG_LOG(prefix << "drawSubImage()/drawTiledImage() VAO initialised.");

    glGenVertexArrays(1, &lineArray);
    glGenBuffers(1, &lineBuffer);
    glGenBuffers(1, &lineTexBuffer);
    // Gives the line array its attribute pointers as well as its first storage, so the array must
    // not be drawn before this call.
    growLineData(initialLinePoints);
    DEBUG_LOG(prefix << "Connected line VAO initialised.");
}

// The frame buffer, the projection and the blending every frame starts with.
void GLESDrawer::setUpFrame()
{
    if (canSupport(Feature::FrameBuffer))
        createFrameBuffer(false);

    // A bottom of area.height and a top of 0 put the origin at the top left with y growing
    // downwards.
    setProjection(0.0f, area.width, area.height, 0.0f);
    glDisable(GL_DEPTH_TEST);
    // The source factor is GL_ONE because the colours sent by this class are already multiplied by
    // alpha. With GL_SRC_ALPHA they would be multiplied twice and translucent drawing would come
    // out too dark.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
}

void GLESDrawer::loadInternalPrograms()
{
    // Builds one program into record. On failure the record is left as it was, and since
    // useProgram() and batching() test its program number, drawing goes on without it.
    auto build = [this](const char* vertexSource, const char* fragmentSource, ShaderRecord& record) {
        const GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
        const GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(vertexShader, 1, &vertexSource, nullptr);
        glShaderSource(fragmentShader, 1, &fragmentSource, nullptr);
        glCompileShader(vertexShader);
        glCompileShader(fragmentShader);
        const GLuint program = glCreateProgram();
        glAttachShader(program, vertexShader);
        glAttachShader(program, fragmentShader);
        // Attribute locations take effect at the next link, so this has to come before
        // glLinkProgram.
        bindAttributeLocations(program);
        glLinkProgram(program);
        // Deleting an attached shader only marks it; GL frees it once the program that uses it is
        // deleted.
        glDeleteShader(vertexShader);
        glDeleteShader(fragmentShader);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked)
        {
            // The default shader draws that kind instead.
            glDeleteProgram(program);
            return;
        }
        record.program = program;
        // A program without one of these uniforms gets -1 here, as the batch programs do for the
        // model-view matrix and colour. GL ignores a write to location -1.
        record.projectionMatrix = glGetUniformLocation(program, "osrProjectionMatrix");
        record.modelviewMatrix = glGetUniformLocation(program, "osrModelviewMatrix");
        record.colour = glGetUniformLocation(program, "osrColour");
    };
    build(leanVertexShader, flatFragmentShader, flatProgram);
    build(leanVertexShader, texturedFragmentShader, texturedProgram);
    build(batchVertexShader, batchFragmentShader, batchProgram);
    build(batchVertexShader, flatBatchFragmentShader, flatBatchProgram);
    if (shader)
        glUseProgram(shader->program);
    active = shader;

    // The batch: a stream buffer of quads and the indices of their two triangles, made once.
    std::vector<uint16_t> indices;
    indices.reserve(batchQuadCapacity * 6);
    // Each quad becomes the same two triangles its strip would give. Quad 1 has vertices 4 to 7
    // and the indices 4, 5, 6 and 6, 5, 7. The indices are 16-bit, so batchQuadCapacity must not
    // exceed 16384, whose last vertex is 65535.
    for (size_t q = 0; q < batchQuadCapacity; ++q)
    {
        const uint16_t v = static_cast<uint16_t>(q * 4);
        const uint16_t quad[6] = {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2),
                                  static_cast<uint16_t>(v + 2), static_cast<uint16_t>(v + 1),
                                  static_cast<uint16_t>(v + 3)};
        indices.insert(indices.end(), quad, quad + 6);
    }
    batchVertices.assign(batchQuadCapacity * floatsPerBatchQuad, 0.0f);
    glGenVertexArrays(1, &batchArray);
    glBindVertexArray(batchArray);
    boundArray = batchArray;
    glGenBuffers(1, &batchIndexBuffer);
    // The element buffer binding is part of the vertex array's state, so it must be made while
    // batchArray is bound. flushBatch() then gets the indices by binding the array alone.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, batchIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STATIC_DRAW);
    glGenBuffers(1, &batchBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, batchBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(batchVertices.size() * sizeof(float)), nullptr,
                 GL_STREAM_DRAW);
    glEnableVertexAttribArray(positionAttribute);
    glVertexAttribPointer(positionAttribute, 2, GL_FLOAT, GL_FALSE, 32, byteOffset(0));
    glEnableVertexAttribArray(texCoordAttribute);
    glVertexAttribPointer(texCoordAttribute, 2, GL_FLOAT, GL_FALSE, 32, byteOffset(8));
    glEnableVertexAttribArray(colourAttribute);
    glVertexAttribPointer(colourAttribute, 4, GL_FLOAT, GL_FALSE, 32, byteOffset(16));
}

// Picks the program for one kind of draw and makes it ready: the pending clear, then the program,
// then its projection. A lean program replaces the default shader only; a custom shader draws
// every kind itself. Returns null when no shader is current. Call it before bindTexture() or any
// of the send functions, which write to the program GL has current.
GLESDrawer::ShaderRecord* GLESDrawer::useProgram(Program kind)
{
    ShaderRecord* record = shader;
    if (shader && shader == defaultShader)
    {
        ShaderRecord* lean = nullptr;
        if (kind == Program::Flat)
            lean = &flatProgram;
        else if (kind == Program::Textured)
            lean = &texturedProgram;
        else if (kind == Program::Batch)
            lean = &batchProgram;
        else if (kind == Program::FlatBatch)
            lean = &flatBatchProgram;
        // A lean program that did not link has number 0 and the default shader draws in its place.
        // Program::General has no lean version, since it needs the vertex colour and the texture
        // switch.
        if (lean && lean->program)
            record = lean;
    }
    if (!record)
        return nullptr;
    clearBeforeDraw();
    activate(record);
    sendProjection(record);
    return record;
}

// Skips the GL call when the program is already current, which holds only as long as active is
// kept in step with every glUseProgram.
void GLESDrawer::activate(ShaderRecord* record)
{
    if (record == active)
        return;
    glUseProgram(record->program);
    active = record;
}

// Uniforms belong to a program, so each record remembers the last projection revision it received.
// After a viewport change, a program gets the new matrix when it next draws, and one that is not
// used costs nothing.
void GLESDrawer::sendProjection(ShaderRecord* record)
{
    if (record->projectionSent == projectionRevision)
        return;
    glUniformMatrix4fv(record->projectionMatrix, 1, GL_FALSE, projection.data());
    record->projectionSent = projectionRevision;
}

// Sends the matrix only if it changed since this program last got it. The record must be the
// active program, because glUniform writes to whichever program is current.
void GLESDrawer::sendModelview(ShaderRecord* record)
{
    if (!record || record->modelviewSent == modelviewRevision)
        return;
    glUniformMatrix4fv(record->modelviewMatrix, 1, GL_FALSE, modelview.get());
    record->modelviewSent = modelviewRevision;
}

void GLESDrawer::sendTextureExists(ShaderRecord* record, float value)
{
    // A negative location means the program has no such uniform. The last value sent is kept per
    // program, so a run of draws of one kind sends it once.
    if (!record || record->textureExists < 0 || record->textureExistsSent == value)
        return;
    glUniform1f(record->textureExists, value);
    record->textureExistsSent = value;
}

void GLESDrawer::sendUseVertexColour(ShaderRecord* record, float value)
{
    if (!record || record->useVertexColour < 0 || record->useVertexColourSent == value)
        return;
    glUniform1f(record->useVertexColour, value);
    record->useVertexColourSent = value;
}

// True when quads may be queued: the default shader is current and the batch program linked. A
// custom shader has its own uniforms and may read the model-view matrix, so its draws are not
// gathered.
bool GLESDrawer::batching() const
{
    return shader && shader == defaultShader && batchProgram.program;
}

// Adds one quad to the batch, with its corners already moved by the current transform. Quads under
// different transforms and colours can thus share a draw, and a later change of transform does not
// disturb those waiting.
void GLESDrawer::queueImage(const GLImageRecord& record, float x, float y, float w, float h, float s0, float t0,
                            float s1, float t1, const Colour& colour, float alpha)
{
    // One draw can sample only one texture, so a change of texture sends what is queued. So does a
    // full batch, before the write below could run past the end of batchVertices.
    if (batchQuads > 0 && (record.texture != batchTexture || batchQuads == batchQuadCapacity))
        flushBatch();
    batchTexture = record.texture;
    const float* m = modelview.get();
    // Colour is multiplied by alpha for the GL_ONE blend factor: (1, 0.5, 0) at alpha 0.5 is
    // stored as (0.5, 0.25, 0, 0.5).
    const float r = colour.r * alpha;
    const float g = colour.g * alpha;
    const float b = colour.b * alpha;
    float* out = batchVertices.data() + batchQuads * floatsPerBatchQuad;
    // Top-left, bottom-left, top-right, bottom-right, as an image's strip.
    const float corners[4][4] = {{x, y, s0, t0}, {x, y + h, s0, t1}, {x + w, y, s1, t0}, {x + w, y + h, s1, t1}};
    for (const auto& c : corners)
    {
        // The model-view matrix is stored by columns, with the translation in elements 12 and 13.
        // The z row is left out, since the batch's position attribute has two components and GL
        // fills in z = 0 and w = 1.
        out[0] = m[0] * c[0] + m[4] * c[1] + m[12];
        out[1] = m[1] * c[0] + m[5] * c[1] + m[13];
        out[2] = c[2];
        out[3] = c[3];
        out[4] = r;
        out[5] = g;
        out[6] = b;
        out[7] = alpha;
        out += 8;
    }
    ++batchQuads;
}

// Draws the queued quads in the order they were queued and empties the batch. With nothing queued
// it returns without touching GL, so callers can use it freely.
void GLESDrawer::flushBatch()
{
    if (batchQuads == 0)
        return;
    const size_t quads = batchQuads;
    // Emptied before the calls below, so that a flush reached from one of them returns at once
    // instead of drawing the same quads twice. The vertex data stays in place until the next
    // queueImage().
    batchQuads = 0;
    // Fills wait here too, as quads of texture 0, and sample nothing.
    if (batchTexture == 0)
        useProgram(Program::FlatBatch);
    else
    {
        useProgram(Program::Batch);
        // False because the batch program has no osrTextureExists switch to set.
        bindTexture(batchTexture, false);
    }
    bindVertexArray(batchArray);
    glBindBuffer(GL_ARRAY_BUFFER, batchBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(quads * floatsPerBatchQuad * sizeof(float)),
                 batchVertices.data(), GL_STREAM_DRAW);
    // With an element buffer in the bound array, the null pointer means the indices start at
    // offset 0. Six indices per quad make 10 quads a draw of 60.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(quads * 6), GL_UNSIGNED_SHORT, nullptr);
}

void GLESDrawer::flushPending()
{
    flushBatch();
}

// Enlarges the CPU copy and both GL buffers to hold the given number of points, and leaves
// lineArray bound. lineData may move in memory, so pointers into it must be taken afterwards.
void GLESDrawer::growLineData(size_t points)
{
    // New points start at (0, 0) in half-transparent red; they are overwritten before use.
    const float filler[6] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.5f};
    lineData.reserve(points * floatsPerLinePoint);
    // The filler is one vertex and a point takes two, but the target is a multiple of 12, so the
    // loop ends exactly on it.
    while (lineData.size() < points * floatsPerLinePoint)
        lineData.insert(lineData.end(), filler, filler + 6);
    lineCapacity = points;

    // Per point pair: (0, 0), (1, 0), then (0, 1), (1, 1).
    std::vector<float> texCoords;
    texCoords.reserve(points * 4);
    for (size_t i = 0; i < points; ++i)
    {
        // The image's top and bottom edges alternate from point to point, so it is laid along the
        // line forwards on one segment and backwards on the next, and the seams match. These
        // coordinates depend only on the point's index and need rewriting only when the buffer
        // grows.
        const float v = (i % 2 == 0) ? 0.0f : 1.0f;
        const float pair[4] = {0.0f, v, 1.0f, v};
        texCoords.insert(texCoords.end(), pair, pair + 4);
    }

    glBindVertexArray(lineArray);
    boundArray = lineArray;
    glBindBuffer(GL_ARRAY_BUFFER, lineBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(lineData.size() * sizeof(float)), lineData.data(),
                 GL_STREAM_DRAW);
    glEnableVertexAttribArray(positionAttribute);
    glVertexAttribPointer(positionAttribute, 2, GL_FLOAT, GL_FALSE, 24, byteOffset(0));
    glEnableVertexAttribArray(colourAttribute);
    glVertexAttribPointer(colourAttribute, 4, GL_FLOAT, GL_FALSE, 24, byteOffset(8));
    glBindBuffer(GL_ARRAY_BUFFER, lineTexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(texCoords.size() * sizeof(float)), texCoords.data(),
                 GL_STATIC_DRAW);
    glEnableVertexAttribArray(texCoordAttribute);
    glVertexAttribPointer(texCoordAttribute, 2, GL_FLOAT, GL_FALSE, 8, byteOffset(0));
}

// Images

void GLESDrawer::imageRegistered(GLImageRecord& record, bool dynamic)
{
    std::vector<float> vertices;
    vertices.reserve(16);
    appendImageStrip(vertices, record);
    makeImageArray(vertices, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW, record.vertexArray, record.vertexBuffer);
    record.firstVertex = 0;
    // makeImageArray() has left no array bound.
    boundArray = 0;
}

// Puts the strips of a whole atlas in one buffer, so that drawing different images of it needs no
// change of vertex array.
void GLESDrawer::atlasRegistered(const std::vector<ImageRecord>& computed, const std::vector<GLImageRecord*>& inserted)
{
    if (computed.empty())
        return;
    std::vector<float> vertices;
    vertices.reserve(computed.size() * 16);
    for (const ImageRecord& record : computed)
        appendImageStrip(vertices, record);
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    makeImageArray(vertices, GL_STATIC_DRAW, vertexArray, vertexBuffer);
    boundArray = 0;
    for (size_t i = 0; i < inserted.size(); ++i)
    {
        // A null entry was not newly registered and keeps the geometry it has. Its strip is still
        // in the buffer, so the position of the others follows from i alone.
        if (!inserted[i])
            continue;
        inserted[i]->vertexArray = vertexArray;
        inserted[i]->vertexBuffer = vertexBuffer;
        // Four vertices per strip: entry 3 starts at vertex 12.
        inserted[i]->firstVertex = static_cast<int>(4 * i);
    }
}

void GLESDrawer::imageErased(GLImageRecord& record)
{
    if (record.vertexArray)
    {
        // GL may hand out a deleted name again. If boundArray still held it, bindVertexArray()
        // would take the new array for the bound one and skip the bind.
        if (boundArray == record.vertexArray)
        {
            glBindVertexArray(0);
            boundArray = 0;
        }
        glDeleteVertexArrays(1, &record.vertexArray);
    }
    if (record.vertexBuffer)
        glDeleteBuffers(1, &record.vertexBuffer);
}

// Uniforms and state

void GLESDrawer::uploadModelview()
{
    // Sent with the next draw: most changes (an image's own transform, its undoing) are
    // overtaken before anything is drawn with them.
    ++modelviewRevision;
}

void GLESDrawer::uploadProjection()
{
    // Sent to each program with its next draw.
    ++projectionRevision;
}

void GLESDrawer::setProjection(float left, float right, float bottom, float top)
{
    projection = MatrixStack::orthographic(left, right, bottom, top);
    uploadProjection();
}

// Returns true only when the texture was really bound, which drawSubImageArray() and
// drawTiledImage() use to decide on the wrap mode. With markTextureExists it writes a uniform of
// the active program, so useProgram() must have run before.
bool GLESDrawer::bindTexture(unsigned int texture, bool markTextureExists)
{
    if (markTextureExists)
        sendTextureExists(active, 1.0f);
    if (texture == boundTexture)
        return false;
    glBindTexture(GL_TEXTURE_2D, texture);
    boundTexture = texture;
    return true;
}

void GLESDrawer::bindVertexArray(unsigned int vertexArray)
{
    if (vertexArray == boundArray)
        return;
    glBindVertexArray(vertexArray);
    boundArray = vertexArray;
}

void GLESDrawer::setColourUniform(ShaderRecord* record, const Colour& colour, float alpha)
{
    if (record)
        glUniform4f(record->colour, colour.r * alpha, colour.g * alpha, colour.b * alpha, alpha);
}

// Draws the image's strip under the transform the caller has pushed, and pops that transform
// again. Every caller must push exactly once before calling.
void GLESDrawer::drawImageRecord(const GLImageRecord& record, const Colour& colour, float alpha)
{
    flushBatch();
    uploadModelview();
    ShaderRecord* drawn = useProgram(Program::Textured);
    bindTexture(record.texture, true);
    // An image that was never loaded has no vertex array and shows nothing.
    if (record.vertexArray)
    {
        bindVertexArray(record.vertexArray);
        sendUseVertexColour(drawn, 0.0f);
        setColourUniform(drawn, colour, alpha);
        sendModelview(drawn);
        glDrawArrays(GL_TRIANGLE_STRIP, record.firstVertex, 4);
    }
    // Outside the condition above, so the stack stays balanced for an image that shows nothing.
    modelview.pop();
    uploadModelview();
}

void GLESDrawer::drawImage(const std::wstring& name, const Point& position, const Point& scale, const Colour& colour,
                           float alpha)
{
    const GLImageRecord& record = lookupImage(name);
    // No push or pop on this path: position and scale go straight into the quad's corners, and
    // queueImage() applies the current transform.
    if (batching())
    {
        // An image that was never loaded has no vertex array and shows nothing.
        if (record.vertexArray)
            queueImage(record, position.x, position.y, record.width * scale.x, record.height * scale.y, record.texLeft,
                       record.texTop, record.texLeft + record.texWidth, record.texTop + record.texHeight, colour,
                       alpha);
        return;
    }
    // The strip runs from (0, 0) to the image's size, so translating and then scaling the matrix
    // gives the same corners as the batched path.
    modelview.push();
    modelview.translate(position.x, position.y, 0.0f);
    if (scale.x != 1.0f || scale.y != 1.0f)
        modelview.scale(scale.x, scale.y, 1.0f);
    drawImageRecord(record, colour, alpha);
}

void GLESDrawer::drawRotatedImage(const std::wstring& name, const Point& position, float angle, const Point& pivot,
                                  const Point& scale, const Colour& colour, float alpha)
{
    const GLImageRecord& record = lookupImage(name);
    modelview.push();
    modelview.translate(position.x, position.y, 0.0f);
    // The pivot is given in the image's unscaled units and is scaled here: a pivot of (8, 8) at
    // scale 2 turns about the point (16, 16) from the position. Matrix calls act on a vertex in
    // reverse order, so it is scaled, moved to put the pivot at the origin, turned and moved back.
    modelview.translate(pivot.x * scale.x, pivot.y * scale.y, 0.0f);
    modelview.rotate(-angle, 0.0f, 0.0f, 1.0f);
    modelview.translate(-pivot.x * scale.x, -pivot.y * scale.y, 0.0f);
    if (scale.x != 1.0f || scale.y != 1.0f)
        modelview.scale(scale.x, scale.y, 1.0f);
    drawImageRecord(record, colour, alpha);
}

// Draws the unit square with the given corner coordinates under the transform the caller has
// pushed, then pops it. texCoords holds (s, t) for top-left, bottom-left, top-right and
// bottom-right, matching the square's vertices.
void GLESDrawer::drawSubImageArray(const GLImageRecord& record, const float texCoords[8], const Colour& colour,
                                   float alpha, bool repeat)
{
    flushBatch();
    glBindBuffer(GL_ARRAY_BUFFER, subTexBuffer);
    // Passing null gives the buffer new storage, so the driver need not wait for an earlier draw
    // that still reads the old contents.
    glBufferData(GL_ARRAY_BUFFER, 8 * sizeof(float), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, 8 * sizeof(float), texCoords);
    uploadModelview();
    ShaderRecord* drawn = useProgram(Program::Textured);
    // bindTexture() stands first in the condition so that the texture is bound whether or not
    // repeat is set. The wrap mode is stored with the texture object and outlasts this draw.
    if (bindTexture(record.texture, true) && repeat)
    {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    bindVertexArray(subArray);
    sendUseVertexColour(drawn, 0.0f);
    setColourUniform(drawn, colour, alpha);
    sendModelview(drawn);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    modelview.pop();
    uploadModelview();
}

void GLESDrawer::drawSubImage(const std::wstring& name, const Point& position, const Point& subPosition,
                              const Point& subSize, const Point& scale, const Colour& colour, float alpha)
{
    const GLImageRecord& r = lookupImage(name);
    // subPosition and subSize are fractions of the image, not pixels. With texLeft 0.5, texWidth
    // 0.25, subPosition.x 0.5 and subSize.x 0.5, s runs from 0.625 to 0.75. The drawn width
    // shrinks likewise: a 64 wide image at scale 1 covers 32.
    const float s0 = r.texLeft + r.texWidth * subPosition.x;
    const float t0 = r.texTop + r.texHeight * subPosition.y;
    const float s1 = s0 + r.texWidth * subSize.x;
    const float t1 = t0 + r.texHeight * subSize.y;
    if (batching())
    {
        if (r.texture != 0)
            queueImage(r, position.x, position.y, scale.x * r.width * subSize.x, scale.y * r.height * subSize.y, s0, t0,
                       s1, t1, colour, alpha);
        return;
    }
    const float texCoords[8] = {s0, t0, s0, t1, s1, t0, s1, t1};
    modelview.push();
    modelview.translate(position.x, position.y, 0.0f);
    modelview.scale(scale.x * r.width * subSize.x, scale.y * r.height * subSize.y, 1.0f);
    drawSubImageArray(r, texCoords, colour, alpha, false);
}

void GLESDrawer::drawTiledImage(const std::wstring& name, const Point& position, const Point& size,
                                const Point& textureOffset, const Point& textureScale, const Colour& colour,
                                float alpha)
{
    const GLImageRecord& r = lookupImage(name);
    // The rectangle does not come from the image: an image never loaded must still show nothing.
    if (r.texture == 0)
        return;
    // Offset and scale are in units of the whole texture, so a textureScale.x of 3 lays three
    // copies side by side. Coordinates beyond 1 rely on the repeat wrap mode.
    const float s1 = textureOffset.x + textureScale.x;
    const float t1 = textureOffset.y + textureScale.y;
    if (batching())
    {
        // What came before is drawn first, and the wrap is set exactly when the unbatched path
        // sets it: when this draw binds the texture.
        flushBatch();
        if (bindTexture(r.texture, false))
        {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        }
        queueImage(r, position.x, position.y, size.x, size.y, textureOffset.x, textureOffset.y, s1, t1, colour, alpha);
        return;
    }
    const float texCoords[8] = {textureOffset.x, textureOffset.y, textureOffset.x, t1, s1, textureOffset.y, s1, t1};
    modelview.push();
    modelview.translate(position.x, position.y, 0.0f);
    modelview.scale(size.x, size.y, 1.0f);
    drawSubImageArray(r, texCoords, colour, alpha, true);
}

// Takes one of three routes: a translucent fill under the default shader waits in the batch, an
// opaque one is sent at once with blending off, and without the batch programs the unit square is
// drawn directly.
void GLESDrawer::fillRect(const Point& position, const Point& size, const Colour& colour, float alpha)
{
    const bool batchedFill = batching() && flatBatchProgram.program;
    // Translucent fills in a row share one draw; anything else held back goes first.
    if (!batchedFill || batchTexture != 0 || alpha == 1.0f)
        flushBatch();
    // Comes after the flush, since quads queued earlier still need blending. The second argument
    // limits it to the default shader: a custom one may output something other than the opaque
    // colour.
    const bool blendingSuspended =
        suspendBlendingForOpaqueFill(alpha, shader != nullptr && currentShader == defaultShaderName);
    // Called ahead of useProgram(), whose own clearBeforeDraw() does not claim to cover the window
    // and would bring in the colour clear this fill can spare. Coverage is claimed only while
    // blending is off, when the fill really replaces the pixels below it.
    clearBeforeDraw(blendingSuspended &&
                    fillCoversWindow(position, size, modelview.matrix() == MatrixStack::identity()));
    glBindTexture(GL_TEXTURE_2D, 0);
    boundTexture = 0;
    if (batchedFill)
    {
        // The colour comes with the vertices rather than as a uniform: the software rasteriser
        // fills a rectangle of one vertex colour faster. Translucent fills in a row go together;
        // an opaque one goes now, while blending is off for it.
        queueImage(blankRecord, position.x, position.y, size.x, size.y, 0.0f, 0.0f, 0.0f, 0.0f, colour, alpha);
        if (blendingSuspended)
        {
            // Sends the quad before blending comes back on; left in the queue, it would be drawn
            // blended.
            flushBatch();
            restoreBlending();
        }
        return;
    }
    modelview.push();
    modelview.translate(position.x, position.y, 0.0f);
    modelview.scale(size.x, size.y, 1.0f);
    uploadModelview();
    ShaderRecord* drawn = useProgram(Program::Flat);
    sendTextureExists(drawn, 0.0f);
    sendUseVertexColour(drawn, 0.0f);
    setColourUniform(drawn, colour, alpha);
    bindVertexArray(rectArray);
    sendModelview(drawn);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (blendingSuspended)
        restoreBlending();
    modelview.pop();
    uploadModelview();
}

// The colours differ between corners, so they go through the vertex colour buffer and GL
// interpolates between them. This needs Program::General, with the vertex colour switched on and
// the texture off.
void GLESDrawer::fillGradientRect(const Point& position, const Point& size, const Colour& topColour,
                                  const Colour& bottomColour, float topAlpha, float bottomAlpha)
{
    const float top[4] = {topColour.r * topAlpha, topColour.g * topAlpha, topColour.b * topAlpha, topAlpha};
    const float bottom[4] = {bottomColour.r * bottomAlpha, bottomColour.g * bottomAlpha, bottomColour.b * bottomAlpha,
                             bottomAlpha};
    float colours[16];
    for (int i = 0; i < 4; ++i)
    {
        // The square's vertices alternate between top and bottom, so the colours do as well: top,
        // bottom, top, bottom.
        colours[i] = top[i];
        colours[4 + i] = bottom[i];
        colours[8 + i] = top[i];
        colours[12 + i] = bottom[i];
    }
    flushBatch();
    glBindBuffer(GL_ARRAY_BUFFER, rectColourBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(colours), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(colours), colours);

    modelview.push();
    modelview.translate(position.x, position.y, 0.0f);
    modelview.scale(size.x, size.y, 1.0f);
    uploadModelview();
    ShaderRecord* drawn = useProgram(Program::General);
    sendTextureExists(drawn, 0.0f);
    sendUseVertexColour(drawn, 1.0f);
    bindVertexArray(rectArray);
    sendModelview(drawn);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    modelview.pop();
    uploadModelview();
}

// Stretches the line image's height over the distance from start to end and turns it into the
// line's direction.
void GLESDrawer::drawLine(const std::wstring& imageName, const Point& start, const Point& end, const Colour& colour,
                          float alpha)
{
    const float dx = end.x - start.x;
    const float dy = end.y - start.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A line without length has no direction to lay the image along.
    if (length == 0.0f)
        return;
    const GLImageRecord* record = findLineImage(imageName);
    if (!record || !record->vertexArray)
        return;
    flushBatch();
    ShaderRecord* drawn = useProgram(Program::Textured);
    bindTexture(record->texture, true);
    bindVertexArray(record->vertexArray);
    sendUseVertexColour(drawn, 0.0f);

    modelview.push();
    // Together these steps put the image's point (4, 0) on start and turn about it: the inner
    // translation by -4 moves that point to the origin, and the outer two carry it to start. An
    // image 8 wide is thus centred on the line.
    modelview.translate(start.x - 4.0f, start.y, 0.0f);
    modelview.translate(4.0f, 0.0f, 0.0f);
    // The image runs along the y axis, so the angle is measured from there, with dx as the first
    // argument. A line straight down the screen gives 0.
    modelview.rotate(std::atan2(dx, dy), 0.0f, 0.0f, 1.0f);
    modelview.translate(-4.0f, 0.0f, 0.0f);
    // The factor suits an image 8 high: a length of 40 gives 5, and 8 * 5 = 40. The width is left
    // unscaled.
    modelview.scale(1.0f, length * 0.125f, 0.0f);
    uploadModelview();
    setColourUniform(drawn, colour, alpha);
    sendModelview(drawn);
    glDrawArrays(GL_TRIANGLE_STRIP, record->firstVertex, 4);
    modelview.pop();
    uploadModelview();
}

// Draws a ribbon as one triangle strip, with two vertices per used point set out along the normal
// of the segment that starts there. Points are taken in the current transform's coordinates, so
// nothing is pushed.
void GLESDrawer::drawConnectedLine(const std::wstring& imageName, const std::vector<Point>& points,
                                   const std::vector<float>& halfWidths, const std::vector<Colour>& colours,
                                   const std::vector<float>& alphas)
{
    // Sequences of unequal length: only the points that have all four values are used.
    size_t count = points.size();
    count = std::min(count, halfWidths.size());
    count = std::min(count, colours.size());
    count = std::min(count, alphas.size());
    // The strip gets count - 2 point pairs, so fewer than three points leave nothing to draw.
    if (count < 3)
        return;
    flushBatch();
    if (count > lineCapacity)
        growLineData(count);

    const GLImageRecord* record = findLineImage(imageName);
    ShaderRecord* drawn = useProgram(Program::General);
    bindTexture(record ? record->texture : 0, true);
    bindVertexArray(lineArray);

    Point prev = segmentNormal(points[0], points[1]);
    // Taken after growLineData(), which may have moved the data.
    float* out = lineData.data();
    for (size_t k = 0; k + 2 < count; ++k)
    {
        const Point& p = points[k];
        const float h = halfWidths[k];
        const float a = alphas[k];
        const Colour& c = colours[k];
        // The pair lies one half width to either side of the point. For the point (10, 20), a
        // normal of (1, 0) and a half width of 3, the vertices are (7, 20) and (13, 20).
        const float vertices[12] = {p.x - prev.x * h, p.y - prev.y * h, c.r * a, c.g * a, c.b * a, a,
                                    p.x + prev.x * h, p.y + prev.y * h, c.r * a, c.g * a, c.b * a, a};
        std::copy(vertices, vertices + 12, out + k * floatsPerLinePoint);
        prev = segmentNormal(points[k + 1], points[k + 2]);
    }
    const size_t usedFloats = (count - 2) * floatsPerLinePoint;
    glBindBuffer(GL_ARRAY_BUFFER, lineBuffer);
    // The storage is renewed at its full capacity, not at the size used, so it still fits
    // lineCapacity points when a longer line follows.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(lineData.size() * sizeof(float)), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(usedFloats * sizeof(float)), lineData.data());
    sendUseVertexColour(drawn, 1.0f);
    sendModelview(drawn);
    // Two vertices for each of the count - 2 pairs: 5 points give 3 pairs and 6 vertices.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(2 * count - 4));
}

// Text

void GLESDrawer::deleteBatch(TextBatch& batch)
{
    if (batch.vertexArray)
    {
        if (boundArray == batch.vertexArray)
        {
            glBindVertexArray(0);
            boundArray = 0;
        }
        glDeleteVertexArrays(1, &batch.vertexArray);
    }
    if (batch.vertexBuffer)
        glDeleteBuffers(1, &batch.vertexBuffer);
    batch.vertexArray = 0;
    batch.vertexBuffer = 0;
}

// Turns a layout's glyph quads into one static vertex array with a run per texture, replacing any
// batch held for that layout. Vertices are relative to the text's position, and colour is left
// out, so moving, scaling or recolouring the text needs no rebuild.
void GLESDrawer::buildBatch(const TextLayout& layout)
{
    TextBatch& batch = batches[&layout];
    deleteBatch(batch);
    batch.runs.clear();
    batch.age = 0;
    batch.layoutRevision = layout.getRevision();

    // Group the quads by texture (ascending), keeping their order within a texture.
    std::vector<std::pair<unsigned int, size_t>> order;
    order.reserve(layout.quads.size());
    std::vector<const GLImageRecord*> records;
    records.reserve(layout.quads.size());
    for (size_t i = 0; i < layout.quads.size(); ++i)
    {
        const GLImageRecord& record = lookupImage(layout.quads[i].imageName);
        // Keeping the address is possible because std::map does not move its elements when
        // lookupImage() inserts another.
        records.push_back(&record);
        order.emplace_back(record.texture, i);
    }
    // Sorting by texture gives each texture a single run, and so a single draw. Three quads with
    // textures 7, 5, 7 are reordered to 1, 0, 2 and form two runs.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    batchScratch.clear();
    batchScratch.reserve(order.size() * 24);
    for (const auto& item : order)
    {
        if (batch.runs.empty() || batch.runs.back().texture != item.first)
        {
            Run run;
            run.texture = item.first;
            // Each vertex is four floats, so the float count divided by 4 is the index of the next
            // vertex.
            run.firstVertex = static_cast<int>(batchScratch.size() / 4);
            batch.runs.push_back(run);
        }
        const GlyphQuad& quad = layout.quads[item.second];
        const ImageRecord& r = *records[item.second];
        const float x = quad.x;
        const float y = quad.y;
        const float right = r.texLeft + r.texWidth;
        const float bottom = r.texTop + r.texHeight;
        // The first and last corners are doubled. Between two glyphs this makes triangles without
        // area, which draw nothing and let a whole run go out as one strip. Six vertices per glyph
        // is an even number, so each glyph starts with the same winding.
        const float vertices[24] = {x,           y,            r.texLeft, r.texTop,
                                    x,           y,            r.texLeft, r.texTop,
                                    x,           y + r.height, r.texLeft, bottom,
                                    x + r.width, y,            right,     r.texTop,
                                    x + r.width, y + r.height, right,     bottom,
                                    x + r.width, y + r.height, right,     bottom};
        batchScratch.insert(batchScratch.end(), vertices, vertices + 24);
        batch.runs.back().vertexCount += 6;
    }
    makeImageArray(batchScratch, GL_STATIC_DRAW, batch.vertexArray, batch.vertexBuffer);
    boundArray = 0;
}

// Lays the text out and builds its batch on first use, then reuses both. text, fontName, maxWidth
// and justification are read for the layout only while it has no quads, so after a change to them
// the caller must pass an emptied layout.
void GLESDrawer::drawCachedText(const std::wstring& text, const std::wstring& fontName, TextLayout& layout,
                                const Point& position, float maxWidth, int justification, float scale,
                                const Colour& colour, float alpha)
{
    auto font = fonts.find(fontName);
    if (font == fonts.end())
        return;
    flushBatch();
    if (layout.quads.empty())
    {
        // Laid out at scale 1, with the real scale applied by the matrix below, so one batch
        // serves every scale. Passing this object lets the layout ask for missing glyphs, which
        // can register images and change boundArray before the batch is drawn.
        layout.layout(text, font->second, maxWidth, 1.0f, justification, fontName, *this);
        buildBatch(layout);
    }
    else
    {
        // A batch made for another layout that lived at this address before is rebuilt too.
        auto existing = batches.find(&layout);
        if (existing == batches.end() || existing->second.layoutRevision != layout.getRevision())
            buildBatch(layout);
    }
    TextBatch& batch = batches[&layout];

    modelview.push();
    modelview.translate(position.x, position.y, 0.0f);
    if (scale != 1.0f)
        modelview.scale(scale, scale, 1.0f);
    uploadModelview();
    if (batch.vertexArray)
    {
        ShaderRecord* drawn = useProgram(Program::Textured);
        bindVertexArray(batch.vertexArray);
        sendUseVertexColour(drawn, 0.0f);
        setColourUniform(drawn, colour, alpha);
        for (const Run& run : batch.runs)
        {
            bindTexture(run.texture, true);
            // Only the first run uploads the matrix; for the others the revision already matches.
            sendModelview(drawn);
            glDrawArrays(GL_TRIANGLE_STRIP, run.firstVertex, run.vertexCount);
        }
    }
    modelview.pop();
    uploadModelview();
    // Marks the batch as used, which restarts its count in endFrame().
    batch.age = 0;
}

const GLESDrawer::TextBatch* GLESDrawer::getTextBatch(const TextLayout& layout) const
{
    auto it = batches.find(&layout);
    return it == batches.end() ? nullptr : &it->second;
}

// Frames and transforms

void GLESDrawer::beginFrame()
{
    flushBatch();
    clearFrame();
    modelview.loadIdentity();
    uploadModelview();
}

void GLESDrawer::endFrame()
{
    flushBatch();
    clearColourNow();
    // The frame's commands go to the renderer now: a surface that is not shown (an off-screen
    // one) takes none at its swap, and Mesa kept every frame's buffers until memory ran out.
    glFlush();
    // Forgets the texture, so the next frame's first image binds its own again even if it is the
    // same one.
    boundTexture = 0;
    modelview.clear();
    for (auto it = batches.begin(); it != batches.end();)
    {
        // The count goes up at each endFrame() and back to 0 when the text is drawn. With a
        // lifetime of 2, the third endFrame() since the last draw, including that frame's own,
        // deletes the batch. This also clears out batches whose layouts no longer exist.
        if (++it->second.age > batchLifetime)
        {
            deleteBatch(it->second);
            // erase() returns the following element; incrementing the erased iterator would be
            // undefined.
            it = batches.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

// This and the other transform calls need no flush, because queued quads already hold transformed
// corners.
void GLESDrawer::translate(const Point& offset)
{
    modelview.translate(offset.x, offset.y, 0.0f);
    uploadModelview();
}

void GLESDrawer::scale(const Point& factors)
{
    modelview.scale(factors.x, factors.y, 0.0f);
    uploadModelview();
}

// Moves the pivot to the origin, turns, and moves it back, all within the current transform.
void GLESDrawer::rotate(float angle, const Point& pivot)
{
    modelview.translate(pivot.x, pivot.y, 0.0f);
    modelview.rotate(-angle, 0.0f, 0.0f, 1.0f);
    modelview.translate(-pivot.x, -pivot.y, 0.0f);
    uploadModelview();
}

// Makes coordinates start at (0, 0) in the top left corner of the given part of the area and run
// to size. The flush comes first because queued quads were meant for the old viewport and
// projection.
void GLESDrawer::setViewport(const Point& position, const Point& size)
{
    flushBatch();
    customViewport = true;
    const DrawingArea::GLRect r = area.subViewport(position.x, position.y, size.x, size.y);
    glViewport(r.x, r.y, r.width, r.height);
    setProjection(0.0f, size.x, size.y, 0.0f);
}

void GLESDrawer::resetViewport()
{
    flushBatch();
    customViewport = false;
    const DrawingArea::GLRect r = area.viewportRect();
    glViewport(r.x, r.y, r.width, r.height);
    setProjection(0.0f, area.width, area.height, 0.0f);
}

// Sends drawing to the off-screen frame buffer until unbindFrameBuffer(). The transform is set to
// identity here and unbinding does not bring the earlier one back.
void GLESDrawer::bindFrameBuffer()
{
    flushBatch();
    clearPending();
    drawingToFrameBuffer = true;
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    modelview.loadIdentity();
    uploadModelview();
    glViewport(0, 0, static_cast<int>(area.width), static_cast<int>(area.height));
    // Bottom and top are swapped against the window's projection, so y = 0 falls on the lowest
    // row, which is t = 0 in a texture. An image whose t grows downwards then shows the result
    // upright.
    setProjection(0.0f, area.width, 0.0f, area.height);
}

void GLESDrawer::unbindFrameBuffer()
{
    flushBatch();
    clearPending();
    drawingToFrameBuffer = false;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The viewport and projection still have the frame buffer's size and direction, so the
    // window's are set again, which also ends a custom viewport.
    resetViewport();
}

// Shaders

void GLESDrawer::bindAttributeLocations(unsigned int program)
{
    glBindAttribLocation(program, positionAttribute, "osrVertexPosition");
    glBindAttribLocation(program, texCoordAttribute, "osrBaseTexCoords");
    glBindAttribLocation(program, colourAttribute, "osrVertexColour");
}

// Builds a program and stores it under name, leaving the shader chosen by useShader() current.
// Returns false when no program could be made.
bool GLESDrawer::loadShader(const std::wstring& vertexSource, const std::wstring& fragmentSource,
                            const std::wstring& name)
{
    flushBatch();
    const unsigned int program = buildProgram(vertexSource, fragmentSource, name, false);
    if (!program)
        return false;
    glUseProgram(program);
    // The program is current but has no stored record yet. Null keeps activate() from trusting an
    // old value until the map entry exists.
    active = nullptr;

    ShaderRecord record;
    record.program = program;
    record.projectionMatrix = glGetUniformLocation(program, "osrProjectionMatrix");
    record.modelviewMatrix = glGetUniformLocation(program, "osrModelviewMatrix");
    record.colour = glGetUniformLocation(program, "osrColour");
    record.baseTexture = glGetUniformLocation(program, "osrBaseTexture");
    record.textureExists = glGetUniformLocation(program, "osrTextureExists");
    record.useVertexColour = glGetUniformLocation(program, "osrUseVertexColour");

    auto added = shaders.emplace(name, record);
    DEBUG_LOG(prefix << "Shader " << name << " loaded.");
    if (added.second)
        active = &added.first->second;

    // The new program gets the viewport's projection while it is current.
    ShaderRecord* previous = shader;
    shader = &added.first->second;
    if (added.second)
        resetViewport();
    shader = previous;
    // currentShader is empty only until the first useShader() call; before that the new program
    // simply stays current.
    if (!currentShader.empty() && shader)
    {
        glUseProgram(shader->program);
        active = shader;
    }
    return true;
}

void GLESDrawer::useShader(const std::wstring& name)
{
    flushBatch();
    currentShader = name.empty() ? defaultShaderName : name;
    // std::map keeps its elements in place, so shader, defaultShader and active can point into it
    // until releaseShader() erases the entry.
    shader = &shaders[currentShader];
    glUseProgram(shader->program);
    active = shader;
}

// Looks the name up in the current shader, so useShader() has to come first. The assignment also
// replaces a -1 that an earlier setUniform() stored for the same name.
void GLESDrawer::addUniform(const std::wstring& uniformName)
{
    ShaderRecord& record = shaders[currentShader];
    std::string narrow;
    wstringToChar(uniformName, narrow, true);
    record.uniforms[uniformName] = glGetUniformLocation(record.program, narrow.c_str());
}

void GLESDrawer::setUniform(const std::wstring& uniformName, float value)
{
    // Quads queued before this call must be drawn with the old value.
    flushBatch();
    ShaderRecord& record = shaders[currentShader];
    // The uniform belongs to the current shader's program, which need not be the one GL has
    // current after a draw of the default shader's.
    activate(&record);
    // A name never added maps to -1, which GL ignores, rather than to whatever uniform sits at 0.
    auto it = record.uniforms.emplace(uniformName, -1).first;
    glUniform1f(it->second, value);
}

void GLESDrawer::releaseShader(const std::wstring& name)
{
    DEBUG_LOG(prefix << "Releasing shader " << name);
    auto it = shaders.find(name);
    if (it == shaders.end())
    {
        DEBUG_LOG(prefix << "Could not find shader " << name << " to release.");
        return;
    }
    // Queued quads are drawn while the shader they were queued under still exists, since
    // useProgram() compares against it.
    flushBatch();
    glDeleteProgram(it->second.program);
    // These pointers refer to the entry about to be erased and must be cleared before that.
    // Without the default shader, batching() turns false and drawing takes the unbatched paths.
    if (shader == &it->second)
        shader = nullptr;
    if (defaultShader == &it->second)
        defaultShader = nullptr;
    if (active == &it->second)
        active = nullptr;
    shaders.erase(it);
    DEBUG_LOG(prefix << "Shader " << name << " released.");
}

const GLESDrawer::ShaderRecord* GLESDrawer::getShader(const std::wstring& name) const
{
    auto it = shaders.find(name);
    return it == shaders.end() ? nullptr : &it->second;
}
