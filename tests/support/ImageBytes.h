// 8-bit RGBA images on the CPU, and their way in and out of textures.
#pragma once
#include <cstddef>
#include <vector>

#include "Core/GP_Texture.h"

namespace qxtest {

struct ImageBytes {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba; // row by row, in upload order

    ImageBytes() = default;
    ImageBytes(int w, int h) : width(w), height(h), rgba(std::size_t(w) * h * 4, 0) {}
    unsigned char* at(int x, int y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
    const unsigned char* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

// Deterministic noise in every channel.
ImageBytes randomImage(int width, int height, unsigned seed);
// A smooth picture (gradients and a few edges) with alpha set to `alpha`
// (negative: a pattern of alpha values that includes 0 and 255).
ImageBytes photoLikeImage(int width, int height, int alpha = 255);
// A render-target texture (with framebuffer) holding the image.
qx_gpgpu::GP_Texture* uploadImage(void* context, const ImageBytes& image, bool hasAlpha = true);
// The RGBA bytes of an 8-bit texture.
ImageBytes readImage(qx_gpgpu::GP_Texture* texture);
// The block of `image` at (x, y) of size w x h.
ImageBytes crop(const ImageBytes& image, int x, int y, int w, int h);
// Largest channel difference in 8-bit steps; -1 when the sizes differ.
int maxByteDiff(const ImageBytes& a, const ImageBytes& b, int channels = 4);

} // namespace qxtest
