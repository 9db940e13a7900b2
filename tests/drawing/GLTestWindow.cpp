/*
 * Keeps one SDL window and its OpenGL context for the test program and moves pictures between GL,
 * memory and PNG files. A successful open fills the two shared pointers, swap and close use them,
 * and close sets them back to null. The picture functions exchange packed RGB rows, ordered top to
 * bottom.
 */
#include "GLTestWindow.h"

#include <cstring>

#include <GL/glew.h>
#include <SDL.h>
#include <SDL_image.h>

#include "drawing/Drawer.h"

namespace
{
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
}

namespace GLTestWindow
{

bool open(std::string& error)
{
    // Any test may call open; once a context exists, the call has nothing left to do.
    if (context)
        return true;
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        error = std::string("SDL_Init: ") + SDL_GetError();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    window = SDL_CreateWindow("drawing tests", 0, 0, width, height, SDL_WINDOW_OPENGL);
    if (!window)
    {
        error = std::string("SDL_CreateWindow: ") + SDL_GetError();
        return false;
    }
    context = SDL_GL_CreateContext(window);
    if (!context)
    {
        error = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
        return false;
    }
    // Swaps do not wait for the display's refresh.
    SDL_GL_SetSwapInterval(0);
    // The harness resets GL state between drawers, before any drawer has loaded the entry points.
    glewInit();
    return true;
}

void swap()
{
    if (window)
        SDL_GL_SwapWindow(window);
}

void close()
{
    // The context goes before the window it belongs to.
    if (context)
        SDL_GL_DeleteContext(context);
    if (window)
        SDL_DestroyWindow(window);
    context = nullptr;
    window = nullptr;
    SDL_Quit();
}

std::vector<unsigned char> grabTopDown(Drawer& drawer)
{
    std::vector<unsigned char> bottomUp;
    drawer.grabFrame(bottomUp);
    std::vector<unsigned char> topDown(bottomUp.size());
    const size_t row = static_cast<size_t>(width) * 3;
    // Row 0 of the result is row 719 of the grabbed frame.
    for (int y = 0; y < height; ++y)
        std::memcpy(&topDown[static_cast<size_t>(y) * row], &bottomUp[static_cast<size_t>(height - 1 - y) * row], row);
    return topDown;
}

bool savePNG(const std::string& path, const std::vector<unsigned char>& rgb, int w, int h)
{
    // The surface borrows the vector's memory, so rgb must outlive it. The cast is needed because
    // SDL takes a non-const pointer; saving only reads.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(rgb.data()), w, h, 24, w * 3,
                                                              SDL_PIXELFORMAT_RGB24);
    if (!surface)
        return false;
    const bool ok = IMG_SavePNG(surface, path.c_str()) == 0;
    SDL_FreeSurface(surface);
    return ok;
}

bool loadPNG(const std::string& path, std::vector<unsigned char>& rgb, int& w, int& h)
{
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (!loaded)
        return false;
    // A PNG may decode to another pixel format; after this a pixel has three bytes.
    SDL_Surface* surface = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(loaded);
    if (!surface)
        return false;
    w = surface->w;
    h = surface->h;
    rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    SDL_LockSurface(surface);
    // Surface rows can end in unused bytes, so rows are copied one by one, stepping by pitch.
    for (int y = 0; y < h; ++y)
        std::memcpy(&rgb[static_cast<size_t>(y) * static_cast<size_t>(w) * 3],
                    static_cast<unsigned char*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch,
                    static_cast<size_t>(w) * 3);
    SDL_UnlockSurface(surface);
    SDL_FreeSurface(surface);
    return true;
}

}
