// The engine's own offscreen EGL context: one per process, on a pixel buffer.
#pragma once
#include <EGL/egl.h>

namespace qx_gpgpu {

class EGL {
public:
    EGL() = delete;

    static bool setup(int red, int green, int blue, int alpha, int depth);
    static bool createPBufferSurface(int width, int height);
    static void destroySurface();
    static bool activate();
    static bool deactivate();
    static void shutdown();

    static EGLDisplay disp;
    static EGLConfig conf;
    static EGLContext ctx;
    static EGLSurface surface;
};

} // namespace qx_gpgpu
