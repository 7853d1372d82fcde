// Small helpers for the colour-pass tests: 8-bit textures from float texels,
// texels read back, plane uploads.
#pragma once
#include <array>
#include <cmath>
#include <vector>

#include "Core/GP_Texture.h"
#include "support/GLTestEnv.h"
#include "support/TensorIO.h"

namespace qxtest {

using RGBA = std::array<float, 4>;

inline unsigned char toByte(float v)
{
    return static_cast<unsigned char>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
}

// An RGBA8 render-target texture of the given texels (row by row), values 0..1.
inline qx_gpgpu::GP_Texture* uploadRGBA(const std::vector<RGBA>& texels, int width, int height)
{
    std::vector<unsigned char> bytes;
    for (const RGBA& t : texels)
        for (float v : t)
            bytes.push_back(toByte(v));
    qx_gpgpu::GP_Texture* texture = new qx_gpgpu::GP_Texture(glContext(), false);
    texture->update(bytes.data(), width, height, width, 4, true);
    return texture;
}

inline qx_gpgpu::GP_Texture* uniformRGBA(RGBA colour, int width, int height)
{
    return uploadRGBA(std::vector<RGBA>(size_t(width) * height, colour), width, height);
}

// A sampled-only plane of `channels` bytes per pixel, rows `stride` bytes apart.
inline qx_gpgpu::GP_Texture* uploadPlane(const std::vector<unsigned char>& bytes, int width, int height,
                                         int channels, int stride = 0)
{
    qx_gpgpu::GP_Texture* texture = new qx_gpgpu::GP_Texture(glContext(), true);
    texture->update(bytes.data(), width, height, stride > 0 ? stride / channels : width, channels, false);
    return texture;
}

inline RGBA texel(const std::vector<float>& rgba, int width, int x, int y)
{
    const size_t i = (size_t(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

inline float maxDiff(const RGBA& a, const RGBA& b, int channels = 4)
{
    float worst = 0.0f;
    for (int c = 0; c < channels; ++c)
        worst = std::fmax(worst, std::fabs(a[c] - b[c]));
    return worst;
}

} // namespace qxtest
