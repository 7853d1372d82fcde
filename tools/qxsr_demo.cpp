// The main job: reports the library and the GPU, proves the GPU path with a
// texture round trip, then enlarges an image's luma through a model and writes
// the result next to a bicubic enlargement for comparison.
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/GP_Filter.h"
#include "Core/GP_GL.h"
#include "Core/Timer.h"
#include "GP_MediaSR.h"
#include "interface/qxsr.h"
#include "tools/common/ColorConvert.h"
#include "tools/common/LogLevel.h"
#include "tools/common/PictureOptions.h"
#include "tools/common/PngIO.h"

using qx_gpgpu::GP_MediaSR;
using qx_gpgpu::GP_Texture;

namespace {

struct Options : qxtools::PictureOptions {
    int runs = 20;
};

const char* glText(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "(unknown)";
}

bool textureRoundTrip(void* context)
{
    const int width = 257, height = 131, channels = 3;
    std::vector<unsigned char> pixels(size_t(width) * height * channels);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>((i * 31) ^ (i >> 7));
    Timer timer;
    timer.start();
    qxsr_texture texture = qxsr_createTexture(context);
    qxsr_updateTexture_data(texture, pixels.data(), width, height, width, channels, false);
    std::vector<unsigned char> back(pixels.size());
    const int bytes = qxsr_readTextureBuffer(texture, back.data());
    qxsr_releaseTexture(texture);
    timer.stop();
    const bool same = bytes == static_cast<int>(pixels.size()) && back == pixels;
    std::printf("texture round trip  %dx%d RGB, %d bytes, %s, %.2f ms\n", width, height, bytes,
                same ? "identical" : "MISMATCH", timer.getElapsedTimeInMilliSec());
    return same;
}

bool parseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (qxtools::takePictureOption(argc, argv, &i, options))
            continue;
        if (arg == "--runs" && hasValue)
            options->runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: qxsr_demo [--image file.png] [--model file.bin] [--out dir] [--runs n] [--verbose]\n"
                                 "       QXSR_LOG=debug|info|warn|error sets what the log shows (default warn)\n");
            return false;
        }
    }
    return true;
}

// Enlarges the luma plane on the GPU; returns false with a message on failure.
bool enlargeLuma(void* context, const Options& options, const qxtools::Planes& planes, qxtools::Plane* result)
{
    Json::Value entry(Json::objectValue);
    GP_MediaSR* pipeline = new GP_MediaSR(context, &entry);
    if (!pipeline->loadModel(options.model.c_str())) {
        std::fprintf(stderr, "error: %s: not a usable model file\n", options.model.c_str());
        pipeline->release();
        return false;
    }
    int outWidth = 0, outHeight = 0;
    pipeline->willResize(planes.y.width, planes.y.height, &outWidth, &outHeight);
    int maxWidth = 0, maxHeight = 0;
    if (!pipeline->validateOverFlow(planes.y.width, planes.y.height, &maxWidth, &maxHeight)) {
        std::fprintf(stderr, "error: %dx%d exceeds this model's limit of %dx%d\n", planes.y.width, planes.y.height,
                     maxWidth, maxHeight);
        pipeline->release();
        return false;
    }
    GP_Texture* input = new GP_Texture(context, true);
    input->update(planes.y.pixels.data(), planes.y.width, planes.y.height, planes.y.width, 1, false);
    GP_Texture* output = new GP_Texture(context, false);

    Timer first;
    first.start();
    pipeline->runNetwork(output, input, nullptr);
    GP_MediaSR::waitUntilComplete(true);
    first.stop();
    const bool progress = isatty(STDOUT_FILENO) != 0;
    Timer steady;
    steady.start();
    for (int i = 0; i < options.runs; ++i) {
        pipeline->runNetwork(output, input, nullptr);
        GP_MediaSR::waitUntilComplete(true);
        if (progress) {
            std::printf("\rrunning             %d/%d", i + 1, options.runs);
            std::fflush(stdout);
        }
    }
    steady.stop();
    const double ms = steady.getElapsedTimeInMilliSec() / options.runs;
    const double per320x180 = ms * 57600.0 / (double(planes.y.width) * planes.y.height);
    std::printf("%smodel               %s (%d passes, type %d)\n", progress ? "\r" : "", options.model.c_str(), pipeline->getPassCount(),
                pipeline->getModelType());
    std::printf("enlarged            %dx%d -> %dx%d\n", planes.y.width, planes.y.height, outWidth, outHeight);
    std::printf("first run           %.2f ms (programs, textures)\n", first.getElapsedTimeInMilliSec());
    std::printf("steady run          %.2f ms per frame, %.2f ms per 320x180 (%d runs)\n", ms, per320x180,
                options.runs);

    std::vector<unsigned char> bytes(size_t(output->getWidth()) * output->getHeight() * 4);
    const int read = output->readPixelBuffer(bytes.data());
    const int bytesPerPixel = output->getBytesPerPixel();
    const bool ok = read > 0 && output->getWidth() == outWidth && output->getHeight() == outHeight;
    if (ok) {
        result->width = outWidth;
        result->height = outHeight;
        result->pixels.resize(size_t(outWidth) * outHeight);
        for (size_t i = 0; i < result->pixels.size(); ++i)
            result->pixels[i] = bytes[i * bytesPerPixel];
    } else {
        std::fprintf(stderr, "error: the network produced no readable %dx%d result\n", outWidth, outHeight);
    }
    input->release();
    output->release();
    pipeline->release();
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    argc = qxtools::setLogLevel(argc, argv);
    Options options;
    if (!parseOptions(argc, argv, &options))
        return 2;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("EGL_PLATFORM", "surfaceless", 0);
    std::printf("library             %s\n", qxsr_getCoreVersion());
    if (!qxsr_setupGL()) {
        std::fprintf(stderr, "error: no GL context could be created (is Mesa's EGL installed?)\n");
        return 1;
    }
    void* context = qxsr_getGLContext();
    qx_gpgpu::GP_Filter::setupEnv();
    std::printf("renderer            %s\n", glText(GL_RENDERER));
    std::printf("version             %s\n", glText(GL_VERSION));
    std::printf("shading language    %s\n", glText(GL_SHADING_LANGUAGE_VERSION));
    std::printf("max texture size    %d\n", qx_gpgpu::GP_Filter::gMaxTextureSize);
    std::printf("half-float targets  %s\n", qx_gpgpu::GP_Filter::isSupportFloatFBO() ? "yes" : "no");
    if (!textureRoundTrip(context))
        return 1;

    qxtools::Image image;
    std::string error;
    if (!qxtools::readPng(options.image, &image, &error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    std::printf("image               %s (%dx%d)\n", options.image.c_str(), image.width, image.height);
    const qxtools::Planes planes = qxtools::toStudioYCbCr(image);
    qxtools::Plane luma;
    if (!enlargeLuma(context, options, planes, &luma))
        return 1;

    const int scaleX = luma.width / image.width;
    const qxtools::Image enlarged = qxtools::fromStudioYCbCr(luma, qxtools::bicubic(planes.cb, luma.width, luma.height),
                                                             qxtools::bicubic(planes.cr, luma.width, luma.height));
    const qxtools::Image reference = qxtools::bicubicImage(image, luma.width, luma.height);
    const std::string stem = options.outDir + "/" + qxtools::baseName(options.image) + "_x" + std::to_string(scaleX);
    const qxtools::Image compare = qxtools::sideBySide(reference, enlarged);
    if (!qxtools::writePng(stem + ".png", enlarged, &error) ||
        !qxtools::writePng(stem + "_compare.png", compare, &error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote               %s.png and %s_compare.png (left bicubic, right network)\n", stem.c_str(),
                stem.c_str());
    return 0;
}
