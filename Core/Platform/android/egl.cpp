#include "Core/Platform/android/egl.h"

#include <android/log.h>

#include "Core/GP_Texture.h"

#define QX_EGL_LOG(fmt, line) __android_log_print(ANDROID_LOG_ERROR, "EGL", fmt " {At %d}", eglGetError(), line)

#ifndef EGL_CONTEXT_PRIORITY_LEVEL_IMG
#define EGL_CONTEXT_PRIORITY_LEVEL_IMG 0x3100
#define EGL_CONTEXT_PRIORITY_LOW_IMG 0x3103
#endif

namespace qx_gpgpu {

EGLDisplay EGL::disp = EGL_NO_DISPLAY;
EGLConfig EGL::conf = nullptr;
EGLContext EGL::ctx = EGL_NO_CONTEXT;
EGLSurface EGL::surface = EGL_NO_SURFACE;

// A second setup before shutdown reuses what exists rather than leaking a
// display connection and a context.
bool EGL::setup(int red, int green, int blue, int alpha, int depth)
{
    if (disp != EGL_NO_DISPLAY && conf != nullptr && ctx != EGL_NO_CONTEXT)
        return true;

    disp = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (disp == EGL_NO_DISPLAY) {
        QX_EGL_LOG("eglGetDisplay failed: %d", 41);
        return false;
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(disp, &major, &minor)) {
        QX_EGL_LOG("eglInitialize failed: %d", 46);
        return false;
    }
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                       EGL_RED_SIZE, red, EGL_GREEN_SIZE, green, EGL_BLUE_SIZE, blue,
                                       EGL_ALPHA_SIZE, alpha, EGL_DEPTH_SIZE, depth, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(disp, configAttributes, &conf, 1, &count)) {
        QX_EGL_LOG("eglChooseConfig failed: %d", 53);
        return false;
    }
    // A call that succeeds with no match leaves conf unset; that is a failure too.
    if (count < 1 || conf == nullptr) {
        conf = nullptr;
        __android_log_print(ANDROID_LOG_ERROR, "EGL", "eglChooseConfig failed: %d {At %d}", EGL_BAD_CONFIG, 53);
        return false;
    }
    const EGLint lowPriority[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_PRIORITY_LEVEL_IMG,
                                  EGL_CONTEXT_PRIORITY_LOW_IMG, EGL_NONE};
    ctx = eglCreateContext(disp, conf, EGL_NO_CONTEXT, lowPriority);
    if (ctx == EGL_NO_CONTEXT) {
        const EGLint plain[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        ctx = eglCreateContext(disp, conf, EGL_NO_CONTEXT, plain);
        if (ctx == EGL_NO_CONTEXT) {
            QX_EGL_LOG("eglCreateContext failed: %d", 75);
            return false;
        }
    }
    return true;
}

bool EGL::createPBufferSurface(int width, int height)
{
    if (!(disp != EGL_NO_DISPLAY && conf != nullptr && ctx != EGL_NO_CONTEXT) || !(width > 0 && height > 0))
        return false;
    destroySurface();
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    surface = eglCreatePbufferSurface(disp, conf, attributes);
    if (surface == EGL_NO_SURFACE) {
        QX_EGL_LOG("eglCreatePbufferSurface failed: %d", 100);
        return false;
    }
    return true;
}

void EGL::destroySurface()
{
    if (surface != EGL_NO_SURFACE) {
        eglDestroySurface(disp, surface);
        surface = EGL_NO_SURFACE;
    }
}

bool EGL::activate()
{
    if (!(disp != EGL_NO_DISPLAY && conf != nullptr && ctx != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE))
        return false;
    if (!eglMakeCurrent(disp, surface, surface, ctx)) {
        QX_EGL_LOG("eglMakeCurrent failed: %d", 111);
        return false;
    }
    return true;
}

bool EGL::deactivate()
{
    if (disp == EGL_NO_DISPLAY)
        return false;
    if (!eglMakeCurrent(disp, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
        QX_EGL_LOG("eglMakeCurrent failed: %d", 120);
        return false;
    }
    return true;
}

void EGL::shutdown()
{
    // The texture read-backs keep GL objects of their own in this context.
    if (ctx != EGL_NO_CONTEXT)
        GP_Texture::releaseContextObjects(ctx);
    deactivate();
    destroySurface();
    if (ctx != EGL_NO_CONTEXT)
        eglDestroyContext(disp, ctx);
    if (disp != EGL_NO_DISPLAY)
        eglTerminate(disp);
    disp = EGL_NO_DISPLAY;
    ctx = EGL_NO_CONTEXT;
}

} // namespace qx_gpgpu
