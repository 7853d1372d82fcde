#include "support/TensorIO.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace qxtest {

using qx_gpgpu::GP_SmartLayout;
using qx_gpgpu::GP_Texture;

std::vector<float> randomVector(size_t count, unsigned seed, float lo, float hi)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(count);
    for (float& x : v)
        x = dist(rng);
    return v;
}

Tensor randomTensor(int channels, int height, int width, unsigned seed, float lo, float hi)
{
    Tensor t(channels, height, width);
    t.data = randomVector(t.data.size(), seed, lo, hi);
    return t;
}

GP_Texture* uploadTensor(void* context, const Tensor& t, GP_SmartLayout layout)
{
    const int texWidth = t.width * layout.columns;
    const int texHeight = t.height * layout.rows;
    std::vector<float> texels(size_t(texWidth) * texHeight * 4, 0.0f);
    for (int c = 0; c < t.channels; ++c) {
        const int slice = c / 4;
        const int row = slice / layout.columns;
        const int column = slice - row * layout.columns;
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x) {
                const size_t tx = size_t(x + column * t.width);
                const size_t ty = size_t(y + row * t.height);
                texels[(ty * texWidth + tx) * 4 + c % 4] = t.at(c, y, x);
            }
    }
    GP_Texture* texture = new GP_Texture(context, false);
    texture->update(texWidth, texHeight, reinterpret_cast<const unsigned char*>(texels.data()), GL_RGBA16F,
                    GL_RGBA, GL_FLOAT, GL_NEAREST, GL_CLAMP_TO_EDGE, layout);
    return texture;
}

GP_Texture* uploadTensorGrid(void* context, const Tensor& t, bool nearSquare)
{
    const GP_SmartLayout layout = nearSquare ? qx_gpgpu::GP_nearSquareLayout(t.width, t.height, t.channels)
                                             : qx_gpgpu::GP_singleCellLayout(t.channels);
    return uploadTensor(context, t, layout);
}

std::vector<float> readRGBA(GP_Texture* texture)
{
    const int w = texture->getWidth();
    const int h = texture->getHeight();
    std::vector<float> out(size_t(w) * h * 4, 0.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, texture->getFramebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (texture->getType() == GL_UNSIGNED_BYTE) {
        std::vector<unsigned char> bytes(out.size());
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        for (size_t i = 0; i < bytes.size(); ++i)
            out[i] = bytes[i] / 255.0f;
    } else {
        glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
}

Tensor readTensor(GP_Texture* texture, int channels)
{
    const GP_SmartLayout layout = texture->getLayout();
    const int texWidth = texture->getWidth();
    const int sw = texture->getSliceWidth();
    const int sh = texture->getSliceHeight();
    const std::vector<float> rgba = readRGBA(texture);
    Tensor t(channels, sh, sw);
    for (int c = 0; c < channels; ++c) {
        const int slice = c / 4;
        const int row = slice / layout.columns;
        const int column = slice - row * layout.columns;
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                const size_t tx = size_t(x + column * sw);
                const size_t ty = size_t(y + row * sh);
                t.at(c, y, x) = rgba[(ty * texWidth + tx) * 4 + c % 4];
            }
    }
    return t;
}

float maxAbsDiff(const Tensor& a, const Tensor& b)
{
    if (a.channels != b.channels || a.width != b.width || a.height != b.height)
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (size_t i = 0; i < a.data.size(); ++i)
        worst = std::max(worst, std::fabs(a.data[i] - b.data[i]));
    return worst;
}

} // namespace qxtest
