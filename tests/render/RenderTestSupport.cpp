#include "render/RenderTestSupport.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Core/GP_ColorSpace.h"
#include "Core/Platform/android/egl.h"

using qx_gpgpu::EGL;
using qx_gpgpu::GP_Texture;

namespace qxtest {

PbufferTarget::PbufferTarget(int width, int height)
{
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    surface = eglCreatePbufferSurface(EGL::disp, EGL::conf, attributes);
    if (surface != EGL_NO_SURFACE && !eglMakeCurrent(EGL::disp, surface, surface, EGL::ctx)) {
        eglDestroySurface(EGL::disp, surface);
        surface = EGL_NO_SURFACE;
    }
}

PbufferTarget::~PbufferTarget()
{
    eglMakeCurrent(EGL::disp, EGL::surface, EGL::surface, EGL::ctx);
    if (surface != EGL_NO_SURFACE)
        eglDestroySurface(EGL::disp, surface);
}

std::vector<unsigned char> readView(int width, int height)
{
    std::vector<unsigned char> bottomUp(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<unsigned char> topDown(bottomUp.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(&topDown[y * row], &bottomUp[(height - 1 - y) * row], row);
    return topDown;
}

GP_Texture* makeTexture(const std::vector<unsigned char>& bytes, int width, int height, int channels)
{
    GP_Texture* texture = new GP_Texture(nullptr, false);
    texture->update(bytes.data(), width, height, width, channels, channels == 4);
    return texture;
}

GP_Texture* makeSolid(int width, int height, std::vector<unsigned char> colour)
{
    const int channels = static_cast<int>(colour.size());
    std::vector<unsigned char> bytes(static_cast<size_t>(width) * height * channels);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = colour[i % channels];
    return makeTexture(bytes, width, height, channels);
}

Rgba expectedRGB(int y, int u, int v)
{
    const float yuv[3] = {y / 255.0f, u / 255.0f, v / 255.0f};
    float rgb[3];
    qx_gpgpu::GP_ColorSpace::toRGB(qx_gpgpu::GP_ColorSpace::kBT709StudioInverse, yuv, rgb);
    Rgba out{0, 0, 0, 255};
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<int>(std::lround(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f));
    return out;
}

int colourDistance(const Rgba& a, const Rgba& b)
{
    int worst = 0;
    for (int i = 0; i < 3; ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

int misplacedPixels(const std::vector<unsigned char>& view, int width, int height, int left, int top, int right,
                    int bottom, const Rgba& inside, const Rgba& outside)
{
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool in = x >= left && x < right && y >= top && y < bottom;
            wrong += colourDistance(pixelAt(view, width, x, y), in ? inside : outside) > 1;
        }
    return wrong;
}

} // namespace qxtest
