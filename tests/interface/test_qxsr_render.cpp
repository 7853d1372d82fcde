// The renderer functions of the C interface forward to the renderer kinds.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Core/GP_ColorSpace.h"
#include "interface/qxsr.h"
#include "render/GP_Render.h"
#include "render/GP_RenderY_YUV.h"
#include "render/GP_YUVRender.h"
#include "render/RenderTestSupport.h"
#include "support/GLTestEnv.h"
#include "support/LogCapture.h"

using qxtest::colourDistance;
using qxtest::expectedRGB;
using qxtest::PbufferTarget;
using qxtest::pixelAt;
using qxtest::readView;
using qxtest::Rgba;

namespace {

qxsr_texture upload(const std::vector<unsigned char>& bytes, int width, int height, int channels)
{
    qxsr_texture texture = qxsr_createTexture(qxtest::glContext());
    EXPECT_TRUE(qxsr_updateTexture_data(texture, bytes.data(), width, height, width, channels, channels == 4));
    return texture;
}

qx_gpgpu::GP_Render* object(qxsr_render render) { return reinterpret_cast<qx_gpgpu::GP_Render*>(render); }

TEST(CRender, KindsOneToFourOnly)
{
    EXPECT_EQ(qxsr_createRender(qxtest::glContext(), 0), nullptr);
    EXPECT_EQ(qxsr_createRender(qxtest::glContext(), 5), nullptr);
    qxsr_releaseRender(nullptr);
    for (int kind = 1; kind <= 4; ++kind) {
        qxsr_render render = qxsr_createRender(qxtest::glContext(), kind);
        ASSERT_NE(render, nullptr) << "kind " << kind;
        EXPECT_NE(object(render)->getShader(), nullptr) << "set up before it is returned";
        qxsr_releaseRender(render);
    }
}

TEST(CRender, SettingsReachTheRenderer)
{
    qxsr_render render = qxsr_createRender(qxtest::glContext(), 2);
    qxsr_resizeRender(render, 640, 360);
    qxsr_setRenderContentMode(render, 10);
    qxsr_setRenderOffset(render, 12, -4);
    qxsr_setRenderScale(render, 1.5f);
    const qx_gpgpu::GP_Render* r = object(render);
    EXPECT_EQ(r->getViewWidth(), 640);
    EXPECT_EQ(r->getViewHeight(), 360);
    EXPECT_EQ(r->getContentMode(), qx_gpgpu::GP_ContentCustom);
    EXPECT_EQ(r->getOffsetX(), 12);
    EXPECT_EQ(r->getOffsetY(), -4);
    EXPECT_EQ(r->getScale(), 1.5f);
    qxsr_setRenderColorMatrix(render, qx_gpgpu::GP_ColorSpace::kBT601FullInverse.m);
    EXPECT_EQ(r->getColorMatrix()[4], qx_gpgpu::GP_ColorSpace::kBT601FullInverse.m[4]);
    qxsr_setRenderColorMatrix(render, nullptr);
    EXPECT_EQ(r->getColorMatrix()[4], qx_gpgpu::GP_ColorSpace::kBT709StudioInverse.m[4]);
    qxsr_releaseRender(render);
}

// Every update function with its kind, drawn through qxsr_renderToScreen.
TEST(CRender, EveryKindDrawsThroughTheInterface)
{
    const int W = 6, H = 4;
    PbufferTarget target(W, H);
    ASSERT_TRUE(target.ok());
    std::vector<unsigned char> rgba(W * H * 4), yuv, y(W * H, 63), u(W * H, 102), v(W * H, 240);
    for (int i = 0; i < W * H; ++i) {
        const unsigned char px[4] = {30, 60, 90, 255};
        std::copy(px, px + 4, rgba.begin() + i * 4);
        yuv.insert(yuv.end(), {63, 102, 240});
    }
    qxsr_texture picture = upload(rgba, W, H, 4);
    qxsr_texture frame = upload(yuv, W, H, 3);
    qxsr_texture planes[3] = {upload(y, W, H, 1), upload(u, W, H, 1), upload(v, W, H, 1)};
    const Rgba red = expectedRGB(63, 102, 240);
    for (int kind = 1; kind <= 4; ++kind) {
        qxsr_render render = qxsr_createRender(qxtest::glContext(), kind);
        qxsr_resizeRender(render, W, H);
        switch (kind) {
        case 1: qxsr_updateRender_rgba(render, picture); break;
        case 2: qxsr_updateRender_yuv(render, frame); break;
        case 3: qxsr_updateRender_y_u_v(render, planes[0], planes[1], planes[2]); break;
        default: qxsr_updateRender_y_yuv(render, frame, frame, 0.5f); break;
        }
        qxsr_renderToScreen(render);
        qxsr_waitUntilComplete();
        const Rgba got = pixelAt(readView(W, H), W, 0, 0);
        EXPECT_LE(colourDistance(got, kind == 1 ? Rgba{30, 60, 90, 255} : red), 1) << "kind " << kind;
        qxsr_releaseRender(render);
    }
    for (qxsr_texture t : {picture, frame, planes[0], planes[1], planes[2]}) {
        EXPECT_EQ(reinterpret_cast<qx_gpgpu::GP_Texture*>(t)->refCount(), 1) << "released with the renderer";
        qxsr_releaseTexture(t);
    }
}

GLint boundFramebuffer()
{
    GLint name = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
    return name;
}

// Uploads and read-backs between a caller's own drawing leave the caller's
// framebuffer bound: a renderer then draws onto the surface, not into the texture.
TEST(CRender, TextureCallsKeepTheCallersFramebuffer)
{
    const int W = 4, H = 3;
    PbufferTarget target(W, H);
    ASSERT_TRUE(target.ok());
    GLuint ownTexture = 0, ownFramebuffer = 0;
    glGenTextures(1, &ownTexture);
    glBindTexture(GL_TEXTURE_2D, ownTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &ownFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, ownFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ownTexture, 0);

    std::vector<unsigned char> read(W * H * 4);
    for (const int channels : {4, 1}) {
        SCOPED_TRACE(channels);
        const std::vector<unsigned char> bytes(W * H * channels, 77);
        qxsr_texture texture = upload(bytes, W, H, channels);
        EXPECT_EQ(boundFramebuffer(), GLint(ownFramebuffer)) << "after the first upload";
        EXPECT_TRUE(qxsr_updateTexture_data(texture, bytes.data(), W, H, W, channels, false));
        EXPECT_EQ(qxsr_readTextureBuffer(texture, read.data()), W * H * channels);
        void* copy = nullptr;
        int bytesPerPixel = 0;
        EXPECT_EQ(qxsr_copyTextureBuffer(texture, &copy, &bytesPerPixel), W * H * channels);
        std::free(copy);
        EXPECT_EQ(boundFramebuffer(), GLint(ownFramebuffer)) << "after the read-backs";
        qxsr_releaseTexture(texture);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &ownFramebuffer);
    glDeleteTextures(1, &ownTexture);

    std::vector<unsigned char> rgba(W * H * 4);
    for (int i = 0; i < W * H; ++i) {
        const unsigned char px[4] = {200, 40, 120, 255};
        std::copy(px, px + 4, rgba.begin() + i * 4);
    }
    qxsr_render render = qxsr_createRender(qxtest::glContext(), 1);
    qxsr_resizeRender(render, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    qxsr_texture picture = upload(rgba, W, H, 4);
    EXPECT_EQ(boundFramebuffer(), 0);
    qxsr_updateRender_rgba(render, picture);
    qxsr_renderToScreen(render);
    qxsr_waitUntilComplete();
    EXPECT_EQ(readView(W, H), rgba) << "drawn onto the surface";
    qxsr_releaseRender(render);
    qxsr_releaseTexture(picture);
}

TEST(CRender, NullOrMismatchedHandlesAreLoggedAndIgnored)
{
    qxtest::LogCapture log;
    qxsr_renderToScreen(nullptr);
    qxsr_resizeRender(nullptr, 4, 4);
    qxsr_setRenderOffset(nullptr, 1, 1);
    qxsr_updateRender_rgba(nullptr, nullptr);
    EXPECT_EQ(log.count("null renderer", "GP_Render"), 4);

    qxsr_render rgba = qxsr_createRender(qxtest::glContext(), 1);
    qxsr_texture t = qxsr_createTexture(qxtest::glContext());
    qxsr_updateRender_y_u_v(rgba, t, t, t);
    qxsr_updateRender_y_yuv(rgba, t, t, 0.5f);
    EXPECT_TRUE(log.contains("renderer is not of kind 3"));
    EXPECT_TRUE(log.contains("renderer is not of kind 4"));
    EXPECT_EQ(reinterpret_cast<qx_gpgpu::GP_Texture*>(t)->refCount(), 1) << "nothing was held";
    qxsr_releaseTexture(t);
    qxsr_releaseRender(rgba);
}

} // namespace
