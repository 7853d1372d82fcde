#include "support/ImageBytes.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace qxtest {

ImageBytes randomImage(int width, int height, unsigned seed)
{
    ImageBytes image(width, height);
    std::mt19937 gen(seed);
    for (unsigned char& v : image.rgba)
        v = static_cast<unsigned char>(gen() >> 24);
    return image;
}

ImageBytes photoLikeImage(int width, int height, int alpha)
{
    ImageBytes image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            const double v = double(y) / height;
            unsigned char* p = image.at(x, y);
            const bool disc = (u - 0.4) * (u - 0.4) + (v - 0.55) * (v - 0.55) < 0.04;
            const double stripes = 0.5 + 0.5 * std::sin(40.0 * u + 13.0 * v);
            p[0] = static_cast<unsigned char>(disc ? 230 : 40 + 150 * u);
            p[1] = static_cast<unsigned char>(30 + 180 * v * stripes);
            p[2] = static_cast<unsigned char>(disc ? 60 : 200 - 120 * u * v);
            if (alpha >= 0)
                p[3] = static_cast<unsigned char>(alpha);
            else
                p[3] = static_cast<unsigned char>(x < width / 4 ? 0 : x < width / 2 ? 255 : (x * 7 + y * 3) % 256);
        }
    return image;
}

qx_gpgpu::GP_Texture* uploadImage(void* context, const ImageBytes& image, bool hasAlpha)
{
    qx_gpgpu::GP_Texture* texture = new qx_gpgpu::GP_Texture(context, false);
    texture->update(image.rgba.data(), image.width, image.height, image.width, 4, hasAlpha);
    return texture;
}

ImageBytes readImage(qx_gpgpu::GP_Texture* texture)
{
    ImageBytes image(texture->getWidth(), texture->getHeight());
    glBindFramebuffer(GL_FRAMEBUFFER, texture->getFramebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return image;
}

ImageBytes crop(const ImageBytes& image, int x, int y, int w, int h)
{
    ImageBytes out(w, h);
    for (int j = 0; j < h; ++j)
        std::copy_n(image.at(x, y + j), std::size_t(w) * 4, out.at(0, j));
    return out;
}

int maxByteDiff(const ImageBytes& a, const ImageBytes& b, int channels)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    int worst = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        if (int(i % 4) < channels)
            worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return worst;
}

} // namespace qxtest
