// Minimal PNG reading and writing for the tools (8-bit gray, RGB or RGBA),
// with the colour profile (iCCP) carried through where there is one.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace qxtools {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0; // 1, 3 or 4
    std::vector<unsigned char> pixels; // tightly packed rows
};

// Gray, gray+alpha, palette and 16-bit files are converted to 8-bit RGB(A) or
// gray. iccProfile (may be null) receives the file's colour profile, empty
// when it has none (or one that libpng refuses).
bool readPng(const std::string& path, Image* image, std::string* error,
             std::vector<unsigned char>* iccProfile = nullptr);
// Writes the colour profile when one is given, else marks the image sRGB.
// *profileWritten (may be null) says whether a given profile was written: one
// that libpng finds unfit for the image is left out, and then nothing claims
// any colour space.
bool writePng(const std::string& path, const Image& image, std::string* error,
              const std::vector<unsigned char>& iccProfile = {}, bool* profileWritten = nullptr);
// The same into an open file, which it closes; `name` is for messages.
bool writePng(FILE* file, const std::string& name, const Image& image, std::string* error,
              const std::vector<unsigned char>& iccProfile = {}, bool* profileWritten = nullptr);

} // namespace qxtools
