// Minimal PNG reading and writing for the tools (8-bit gray, RGB or RGBA).
#pragma once
#include <string>
#include <vector>

namespace qxtools {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0; // 1, 3 or 4
    std::vector<unsigned char> pixels; // tightly packed rows
};

// Gray, gray+alpha, palette and 16-bit files are converted to 8-bit RGB(A) or gray.
bool readPng(const std::string& path, Image* image, std::string* error);
bool writePng(const std::string& path, const Image& image, std::string* error);

} // namespace qxtools
