/*
 * Uploads a recorder's pictures once, then replays its latest frame run by run. A picture's index
 * in the recorder is also its texture unit and the number a run refers to, so runs switch units
 * without binding textures. Every picture a run uses must therefore have been present at load().
 * Blend state is remembered across runs and frames, which holds only while nothing else changes
 * it.
 */
#include "RecordedFloor.h"

bool RecordedFloor::load(const FrameRecorder& recorder)
{
    const float* size = recorder.getAreaSize();
    if (!pipeline.load(size[0], size[1]))
        return false;
    const std::vector<FrameRecorder::Texture>& pictures = recorder.getTextures();
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    // Checked before the first upload, so a refusal leaves no textures behind. With 32 units, 32
    // pictures pass and 33 fail.
    if (static_cast<GLint>(pictures.size()) > units)
        return false;
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        textures.push_back(FloorPipeline::upload(pictures[i].pixels.get(), pictures[i].width, pictures[i].height,
                                                 pictures[i].repeat));
        repeating.push_back(pictures[i].repeat);
    }
    glActiveTexture(GL_TEXTURE0);
    // Makes the real state agree with blendingOn. The blend factors stay unknown until the first
    // blended run sets them.
    glEnable(GL_BLEND);
    blendingOn = true;
    return true;
}

RecordedFloor::~RecordedFloor()
{
    // Needs the GL context still current. After a failed load() the list is empty and nothing is
    // deleted.
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
}

void RecordedFloor::setBlending(const FrameRecorder::Run& run)
{
    // An opaque run leaves the remembered factors alone: for Normal, opaque, Normal, the last run
    // only has to enable blending again.
    if (run.opaque)
    {
        if (blendingOn)
            glDisable(GL_BLEND);
        blendingOn = false;
        return;
    }
    if (!blendingOn)
        glEnable(GL_BLEND);
    blendingOn = true;
    // Without blendKnown, a first run that is Premultiplied would match the field's initial value
    // and its factors would never be set.
    if (blendKnown && run.blend == blend)
        return;
    if (run.blend == FrameRecorder::Blend::Premultiplied)
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    else if (run.blend == FrameRecorder::Blend::Normal)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    else
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    blend = run.blend;
    blendKnown = true;
}

void RecordedFloor::drawFrame(const FrameRecorder& recorder)
{
    if (recorder.needsClear())
        glClear(GL_COLOR_BUFFER_BIT);
    pipeline.send(recorder.getVertices());
    for (const FrameRecorder::Run& run : recorder.getRuns())
    {
        if (run.texture < 0)
            pipeline.useFlat();
        else
        {
            // A picture first drawn tiled after loading: once, as the renderers do.
            const auto unit = static_cast<size_t>(run.texture);
            if (!repeating[unit] && recorder.getTextures()[unit].repeat)
            {
                // glTexParameteri acts on the texture bound to the active unit, so that unit is
                // selected first and unit 0 restored after.
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
                glActiveTexture(GL_TEXTURE0);
                repeating[unit] = true;
            }
            pipeline.useTextured(run.texture);
        }
        setBlending(run);
        pipeline.draw(run.firstQuad, run.quads);
    }
    pipeline.finish();
}
