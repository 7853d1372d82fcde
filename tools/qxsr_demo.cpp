// The main job: reports the library and the GPU, then proves the GPU path
// with a texture round trip.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/GP_Filter.h"
#include "Core/GP_GL.h"
#include "Core/Timer.h"
#include "interface/qxsr.h"

namespace {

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

} // namespace

int main()
{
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
    return textureRoundTrip(context) ? 0 : 1;
}
