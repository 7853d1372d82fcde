#include "GP_Manager.h"

#include <EGL/egl.h>

#include "Core/GP_Log.h"
#include "Core/Platform/android/egl.h"

#define QX_LOG_TAG "GPJNIWrapper"
#define QX_LOG_SOURCE "GP_Manager"

namespace qx_gpgpu {

bool GP_Manager::setupGL()
{
    if (!EGL::setup(8, 8, 8, 8, 16)) {
        QX_LOG_AT(ANDROID_LOG_ERROR, QX_LOG_TAG, QX_LOG_SOURCE, 194, "EGL setup failed!");
        return false;
    }
    if (!EGL::createPBufferSurface(100, 100)) {
        QX_LOG_AT(ANDROID_LOG_ERROR, QX_LOG_TAG, QX_LOG_SOURCE, 199, "EGL pbuffer creation failed. Aborting!");
        return false;
    }
    if (!EGL::activate()) {
        QX_LOG_AT(ANDROID_LOG_ERROR, QX_LOG_TAG, QX_LOG_SOURCE, 205, "EGL context activation failed. Aborting!");
        return false;
    }
    return true;
}

void* GP_Manager::getGLContext()
{
    EGLContext current = eglGetCurrentContext();
    return current == EGL_NO_CONTEXT ? nullptr : current;
}

} // namespace qx_gpgpu
