#pragma once

#include <memory>
#include <string>
#include <vector>

class AppSettings;
class Drawer;

// One SDL window with an OpenGL context for the whole test program (1280 by 720), made on
// first use. Both renderers draw into it; each test makes its own drawer.
namespace GLTestWindow
{
    constexpr int width = 1280;
    constexpr int height = 720;

    // False (with the reason in error) when no window or context could be made.
    bool open(std::string& error);
    void swap();
    void close();

    // Rows top to bottom, RGB.
    std::vector<unsigned char> grabTopDown(Drawer& drawer);

    // RGB pictures top to bottom, for golden files.
    bool savePNG(const std::string& path, const std::vector<unsigned char>& rgb, int w, int h);
    bool loadPNG(const std::string& path, std::vector<unsigned char>& rgb, int& w, int& h);
}
