// Helpers of the renderer tests: surfaces of a chosen size, textures from
// bytes, read-backs with the top row first, colours in 8-bit YUV.
#pragma once
#include <EGL/egl.h>

#include <array>
#include <cstddef>
#include <vector>

#include "Core/GP_Texture.h"

namespace qxtest {

using Rgba = std::array<int, 4>;

// A pbuffer of its own size on the shared test context, current while alive;
// the shared surface is made current again at destruction.
class PbufferTarget {
public:
    PbufferTarget(int width, int height);
    ~PbufferTarget();
    bool ok() const { return surface != EGL_NO_SURFACE; }

private:
    EGLSurface surface = EGL_NO_SURFACE;
};

// The current draw surface's lower-left width x height pixels as RGBA rows, top row first.
std::vector<unsigned char> readView(int width, int height);
inline Rgba pixelAt(const std::vector<unsigned char>& rgba, int width, int x, int y)
{
    const unsigned char* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// A texture filled with bytes of `channels` per pixel; one reference for the caller.
qx_gpgpu::GP_Texture* makeTexture(const std::vector<unsigned char>& bytes, int width, int height, int channels);
// A solid texture of one colour.
qx_gpgpu::GP_Texture* makeSolid(int width, int height, std::vector<unsigned char> colour);

// What the YUV renderers' shader computes for 8-bit codes with the default
// matrix, rounded and clamped as the framebuffer stores it.
Rgba expectedRGB(int y, int u, int v);

// Largest channel difference of the first three channels.
int colourDistance(const Rgba& a, const Rgba& b);

// A width x height view's pixels more than 1 off `inside` within columns
// [left, right) and rows [top, bottom) (top row first), or off `outside` elsewhere.
int misplacedPixels(const std::vector<unsigned char>& view, int width, int height, int left, int top, int right,
                    int bottom, const Rgba& inside, const Rgba& outside);

} // namespace qxtest
