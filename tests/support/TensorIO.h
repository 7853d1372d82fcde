// Moves CPU tensors (channel-major floats) in and out of tiled tensor textures.
#pragma once
#include <cstddef>
#include <vector>

#include "Core/GP_SmartLayout.h"
#include "Core/GP_Texture.h"

namespace qxtest {

struct Tensor {
    int channels = 0;
    int height = 0;
    int width = 0;
    std::vector<float> data; // index (c * height + y) * width + x

    Tensor() = default;
    Tensor(int c, int h, int w) : channels(c), height(h), width(w), data(std::size_t(c) * h * w, 0.0f) {}
    float& at(int c, int y, int x) { return data[(std::size_t(c) * height + y) * width + x]; }
    float at(int c, int y, int x) const { return data[(std::size_t(c) * height + y) * width + x]; }
};

// Deterministic values in [lo, hi).
Tensor randomTensor(int channels, int height, int width, unsigned seed, float lo = -1.0f, float hi = 1.0f);
std::vector<float> randomVector(std::size_t count, unsigned seed, float lo = -1.0f, float hi = 1.0f);

// An RGBA16F texture holding `t` tiled by `layout` (slice size = t's size).
qx_gpgpu::GP_Texture* uploadTensor(void* context, const Tensor& t, qx_gpgpu::GP_SmartLayout layout);
// Same, with the single-cell or near-square grid chosen for you.
qx_gpgpu::GP_Texture* uploadTensorGrid(void* context, const Tensor& t, bool nearSquare);

// Reads a tensor texture back (any renderable float or 8-bit format; 8-bit is
// scaled to 0..1) and un-tiles `channels` channels using its recorded layout.
Tensor readTensor(qx_gpgpu::GP_Texture* texture, int channels);
// The raw RGBA contents of a texture, row by row.
std::vector<float> readRGBA(qx_gpgpu::GP_Texture* texture);

// Largest absolute difference; sizes must match (else +inf).
float maxAbsDiff(const Tensor& a, const Tensor& b);

} // namespace qxtest
