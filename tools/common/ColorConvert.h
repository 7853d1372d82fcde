// CPU colour and resampling helpers for the tools: studio-range BT.601
// YCbCr, bicubic resizing and side-by-side pictures.
#pragma once
#include <string>

#include "tools/common/PngIO.h"

namespace qxtools {

struct Plane {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

struct Planes {
    Plane y, cb, cr;
};

Planes toStudioYCbCr(const Image& rgb);
Image fromStudioYCbCr(const Plane& y, const Plane& cb, const Plane& cr);
Plane bicubic(const Plane& plane, int width, int height);
Image bicubicImage(const Image& image, int width, int height);
// a | b, with a one-pixel divider; both must have the same size and channels.
Image sideBySide(const Image& a, const Image& b);
// Straight <-> premultiplied alpha of `count` RGBA pixels, in place, rounded
// to nearest; a pixel of alpha 0 unpremultiplies to black.
void premultiplyAlpha(unsigned char* rgba, size_t count);
void unpremultiplyAlpha(unsigned char* rgba, size_t count);
// "dir/name.png" -> "name"
std::string baseName(const std::string& path);

} // namespace qxtools
