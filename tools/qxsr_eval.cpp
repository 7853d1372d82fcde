// Runs PNG images through the still-image pipeline and writes what its network
// produced (the enlarged luma for luma models, RGBA for four-channel ones), so
// that the model tools can measure the engine's own PSNR on the GPU.
//
//   qxsr_eval [--one-go-limit N] MODEL IN.png OUT.png [IN.png OUT.png ...]
//   qxsr_eval --half-rounding
//
// --half-rounding prints how this GL rounds a float written to a half-float
// render target: "nearest", "zero" (toward zero; Mesa's llvmpipe) or "other",
// so the model tools can emulate what the engine's textures hold.
//
// Exit status: 0 success, 1 bad arguments, 2 no GL context or the model did
// not load, 3 an image could not be read, processed or written.
#include <GLES3/gl3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/GP_Shader.h"
#include "Core/GP_Texture.h"
#include "Core/Timer.h"
#include "GP_ImageSR.h"
#include "interface/qxsr.h"
#include "tools/common/PngIO.h"

using qx_gpgpu::GP_Error;
using qx_gpgpu::GP_ImageSR;
using qx_gpgpu::GP_Texture;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: qxsr_eval [--one-go-limit N] MODEL IN.png OUT.png [IN.png OUT.png ...]\n"
                         "       qxsr_eval --half-rounding\n");
    return 1;
}

const char* kProbeVertex = R"(#version 300 es
in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";

// 1 + 3/4 and 1 + 1/4 of a half float's step at 1 (2^-10), either sign.
const char* kProbeFragment = R"(#version 300 es
precision highp float;
uniform highp vec2 values;
layout(location = 0) out highp vec4 color;
void main() { color = vec4(values.x, -values.x, values.y, -values.y); }
)";

// Draws the probe values into a 1 x 1 RGBA16F target and reads them back.
bool probeHalfWrites(float* read)
{
    qx_gpgpu::GP_Shader shader(qxsr_getGLContext());
    if (!shader.buildFromSrc(kProbeVertex, kProbeFragment))
        return false;
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 1, 1, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glViewport(0, 0, 1, 1);
        const GLuint position = qx_gpgpu::GP_Shader::kPositionLocation;
        shader.use();
        glUniform2f(shader.getParam(qx_gpgpu::Uniform, "values"), 1.0f + 0.75f / 1024.0f, 1.0f + 0.25f / 1024.0f);
        glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 0, quad);
        glEnableVertexAttribArray(position);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(position);
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, read);
    }
    const bool ok = complete && glGetError() == GL_NO_ERROR;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return ok;
}

int printHalfRounding()
{
    float v[4] = {0, 0, 0, 0};
    if (!probeHalfWrites(v)) {
        std::fprintf(stderr, "qxsr_eval: the half-float probe could not draw or read back\n");
        return 3;
    }
    const float up = 1.0f + 1.0f / 1024.0f;
    const bool lowRounded = v[2] == 1.0f && v[3] == -1.0f;
    if (lowRounded && v[0] == up && v[1] == -up)
        std::printf("nearest\n");
    else if (lowRounded && v[0] == 1.0f && v[1] == -1.0f)
        std::printf("zero\n");
    else
        std::printf("other %.9g %.9g %.9g %.9g\n", v[0], v[1], v[2], v[3]);
    return 0;
}

// The network output as a PNG: channel 0 alone for luma models.
bool writeNetworkOutput(GP_Texture* texture, bool rgbaModel, const std::string& path, std::string* error)
{
    const int bytesPerPixel = texture->getBytesPerPixel();
    std::vector<unsigned char> raw(static_cast<size_t>(texture->getWidth()) * texture->getHeight() * bytesPerPixel);
    if (bytesPerPixel == 0 || !texture->readBuffer(raw.data())) {
        *error = "could not read the result back";
        return false;
    }
    qxtools::Image image;
    image.width = texture->getWidth();
    image.height = texture->getHeight();
    image.channels = rgbaModel ? 4 : 1;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * image.channels);
    for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i)
        for (int c = 0; c < image.channels; ++c)
            image.pixels[i * image.channels + c] = c < bytesPerPixel ? raw[i * bytesPerPixel + c] : 255;
    // Written beside the target and renamed, so no half-written file is left.
    const std::string temporary = path + ".part";
    if (!qxtools::writePng(temporary, image, error))
        return false;
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "could not rename " + temporary;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool probe = argc == 2 && std::strcmp(argv[1], "--half-rounding") == 0;
    int first = 1;
    int oneGoLimit = 0;
    if (argc > 2 && std::strcmp(argv[1], "--one-go-limit") == 0) {
        oneGoLimit = std::atoi(argv[2]);
        first = 3;
        if (oneGoLimit <= 0)
            return usage();
    }
    if (!probe && (argc - first < 3 || (argc - first - 1) % 2 != 0))
        return usage();
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("EGL_PLATFORM", "surfaceless", 0);
    if (!qxsr_setupGL()) {
        std::fprintf(stderr, "qxsr_eval: no GL context\n");
        return 2;
    }
    if (probe)
        return printHalfRounding();
    GP_ImageSR* sr = new GP_ImageSR(qxsr_getGLContext(), nullptr);
    const char* modelPath = argv[first];
    if (!sr->loadModel(modelPath)) {
        std::fprintf(stderr, "qxsr_eval: %s: the model did not load\n", modelPath);
        sr->release();
        return 2;
    }
    if (oneGoLimit > 0)
        sr->setOneGoLimit(oneGoLimit);
    const bool rgbaModel = sr->getModelType() == qx_gpgpu::ModelRGBA;
    int status = 0;
    for (int i = first + 1; i + 1 < argc; i += 2) {
        qxtools::Image input;
        std::string error;
        if (!qxtools::readPng(argv[i], &input, &error)) {
            std::fprintf(stderr, "qxsr_eval: %s: %s\n", argv[i], error.c_str());
            status = 3;
            continue;
        }
        GP_Error result{};
        Timer timer;
        timer.start();
        GP_Texture* out = sr->update(input.pixels.data(), input.width, input.height, input.channels,
                                     input.channels == 4, qx_gpgpu::GP_ViewSourceResult, 0.0f, &result);
        qxsr_waitUntilComplete();
        timer.stop();
        if (out == nullptr || sr->getNetworkOutput() == nullptr) {
            std::fprintf(stderr, "qxsr_eval: %s: not processed (code %d: %s)\n", argv[i], result.code,
                         result.message != nullptr ? result.message : "");
            status = 3;
            continue;
        }
        if (!writeNetworkOutput(sr->getNetworkOutput(), rgbaModel, argv[i + 1], &error)) {
            std::fprintf(stderr, "qxsr_eval: %s: %s\n", argv[i + 1], error.c_str());
            status = 3;
            continue;
        }
        std::printf("%s %dx%d -> %s %dx%d %.1f ms\n", argv[i], input.width, input.height, argv[i + 1],
                    sr->getNetworkOutput()->getWidth(), sr->getNetworkOutput()->getHeight(),
                    timer.getElapsedTimeInMilliSec());
    }
    sr->release();
    return status;
}
