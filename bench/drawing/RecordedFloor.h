#pragma once

// The floor under the renderers for whatever a game draws: a frame recorded by FrameRecorder,
// replayed with plain OpenGL (FloorPipeline): every texture left bound on a unit of its own, the
// frame's vertices sent once, one draw per run of the recording, and only the state changes
// between runs that the pixels need. Main thread, current GL context.

#include <GL/glew.h>

#include <vector>

#include "FloorPipeline.h"
#include "FrameRecorder.h"

class RecordedFloor
{
public:
    // The recorder's pictures onto texture units 0, 1, ...; false when a program does not link or
    // there are more pictures than units.
    bool load(const FrameRecorder& recorder);
    ~RecordedFloor();

    // The frame recorded last, in the window.
    void drawFrame(const FrameRecorder& recorder);

private:
    void setBlending(const FrameRecorder::Run& run);

    FloorPipeline pipeline;
    std::vector<GLuint> textures;
    std::vector<bool> repeating;
    bool blendingOn = false;
    bool blendKnown = false;
    FrameRecorder::Blend blend = FrameRecorder::Blend::Premultiplied;
};
