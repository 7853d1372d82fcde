#include "Android/plugin/QXGraphicsBuffer.h"

#include <cstring>

#include "Android/plugin/QXLog.h"
#include "Core/GP_GL.h"

#define QX_LOG_SOURCE "Android/plugin/QXGraphicsBuffer"

PFNEGLCREATEIMAGEKHRPROC eglCreateImageKHR = nullptr;
PFNEGLDESTROYIMAGEKHRPROC eglDestroyImageKHR = nullptr;
PFNGLEGLIMAGETARGETTEXTURE2DOESPROC glEGLImageTargetTexture2DOES = nullptr;

int QXGraphicsBuffer::mMaxTextureSize = 0;

namespace {
constexpr int kEINVAL = 22;
constexpr EGLenum kNativeBufferAndroid = 0x3140;
constexpr EGLint kImagePreserved = 0x30D2;
constexpr int kBufferSideLimit = 4096;
} // namespace

bool QXGraphicsBuffer::init()
{
    if (!initEglExternApi()) {
        QX_ZLOGE("EGL extern api not support");
        return false;
    }
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &mMaxTextureSize);
    QX_ZLOGI("Max texture size is %d", mMaxTextureSize);
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    if (vendor == nullptr)
        return false;
    QX_ZLOGI("Platform is %s", vendor);
    // The path has been proven on Qualcomm GPUs only.
    if (std::strstr(vendor, "Qualcomm") == nullptr)
        return false;
    if (!QXAHardwareBuffer::init()) {
        QX_ZLOGE("QXAHardwareBuffer not support");
        return false;
    }
    return true;
}

bool QXGraphicsBuffer::deinit() { return QXAHardwareBuffer::deinit(); }

bool QXGraphicsBuffer::isSupport() { return QXAHardwareBuffer::isSupport() && checkEglExternApi(); }

bool QXGraphicsBuffer::initEglExternApi()
{
    if (eglCreateImageKHR == nullptr)
        eglCreateImageKHR = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    if (eglCreateImageKHR == nullptr) {
        QX_ZLOGW("Error: Failed to find eglCreateImageKHR at %s:%in", __FILE__, __LINE__);
        return false;
    }
    if (eglDestroyImageKHR == nullptr)
        eglDestroyImageKHR = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    if (eglDestroyImageKHR == nullptr) {
        QX_ZLOGW("Error: Failed to find eglDestroyImageKHR at %s:%in", __FILE__, __LINE__);
        return false;
    }
    if (glEGLImageTargetTexture2DOES == nullptr)
        glEGLImageTargetTexture2DOES = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
            eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    if (glEGLImageTargetTexture2DOES == nullptr) {
        QX_ZLOGW("Error: Failed to find glEGLImageTargetTexture2DOES");
        return false;
    }
    return true;
}

bool QXGraphicsBuffer::checkEglExternApi()
{
    if (eglCreateImageKHR != nullptr && eglDestroyImageKHR != nullptr && glEGLImageTargetTexture2DOES != nullptr)
        return true;
    return initEglExternApi();
}

QXGraphicsBuffer::QXGraphicsBuffer() = default;

QXGraphicsBuffer::QXGraphicsBuffer(int)
{
    // Without the function table an allocation could only fail, noisily.
    if (mMaxTextureSize < 256 || !QXAHardwareBuffer::isSupport())
        return;
    buffer = new QXAHardwareBuffer(mMaxTextureSize);
    createEGLimageKHR();
}

QXGraphicsBuffer::~QXGraphicsBuffer()
{
    destroyEGLImageKHR();
    delete buffer;
}

bool QXGraphicsBuffer::createEGLimageKHR()
{
    if (eglImage != EGL_NO_IMAGE_KHR)
        return true;
    if (buffer == nullptr || eglCreateImageKHR == nullptr)
        return false;
    buffer->acquireBuffer();
    void* clientBuffer = buffer->getClientBuffer();
    const EGLint attributes[] = {kImagePreserved, EGL_TRUE, EGL_NONE};
    if (clientBuffer != nullptr)
        eglImage = eglCreateImageKHR(eglGetCurrentDisplay(), EGL_NO_CONTEXT, kNativeBufferAndroid,
                                     static_cast<EGLClientBuffer>(clientBuffer), attributes);
    if (eglImage == EGL_NO_IMAGE_KHR) {
        QX_ZLOGW("(%#x): Creating EGLImageKHR", eglGetError());
        buffer->releaseBuffer();
        return false;
    }
    QX_ZLOGI("Create successed!");
    return true;
}

bool QXGraphicsBuffer::destroyEGLImageKHR()
{
    if (eglImage == EGL_NO_IMAGE_KHR)
        return true;
    if (eglDestroyImageKHR == nullptr || eglDestroyImageKHR(eglGetCurrentDisplay(), eglImage) != EGL_TRUE) {
        QX_ZLOGE("destroyEglImageKHR: eglDestroyImageKHR failed");
        return false;
    }
    eglImage = EGL_NO_IMAGE_KHR;
    if (buffer != nullptr)
        buffer->releaseBuffer();
    return true;
}

bool QXGraphicsBuffer::setEGLImageTargetTexture2DOES()
{
    if (eglImage == EGL_NO_IMAGE_KHR || glEGLImageTargetTexture2DOES == nullptr) {
        QX_ZLOGE("setEGLImageTargetTexture2DOES failed");
        return false;
    }
    glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, static_cast<GLeglImageOES>(eglImage));
    return true;
}

bool QXGraphicsBuffer::isReady() { return eglImage != EGL_NO_IMAGE_KHR; }

bool QXGraphicsBuffer::fitBuffer(int width, int height)
{
    const int side = QXAHardwareBuffer::alignToCustomPixelSizeLimited(mMaxTextureSize, kBufferSideLimit);
    if (buffer == nullptr) {
        // The first request: a buffer of exactly that size, no square one first.
        if (mMaxTextureSize < 256 || !QXAHardwareBuffer::isSupport())
            return false;
        if (width < 1 || height < 1 || width > side || height > side)
            return false;
        buffer = new QXAHardwareBuffer(mMaxTextureSize, width, height);
        return createEGLimageKHR();
    }
    AHardwareBuffer_Desc current{};
    buffer->getBufferAcquireDesc(&current);
    if (current.width == static_cast<uint32_t>(width) && current.height == static_cast<uint32_t>(height) &&
        isReady())
        return true;
    if (width < 1 || height < 1 || width > side || height > side)
        return false;
    // The image holds a reference on the current buffer: drop it before the swap.
    if (!destroyEGLImageKHR())
        return false;
    QXAHardwareBuffer* fresh = new QXAHardwareBuffer(mMaxTextureSize, width, height);
    if (fresh->getHandle() == nullptr) {
        delete fresh;
        createEGLimageKHR();
        return false;
    }
    delete buffer;
    buffer = fresh;
    return createEGLimageKHR();
}

int QXGraphicsBuffer::allocBuffer(const AHardwareBuffer_Desc& desc)
{
    return buffer != nullptr ? buffer->allocBuffer(desc) : -kEINVAL;
}

bool QXGraphicsBuffer::isNatvieSupport() { return buffer != nullptr && buffer->isNatvieSupport(); }

void* QXGraphicsBuffer::getClientBuffer() { return buffer != nullptr ? buffer->getClientBuffer() : nullptr; }

int QXGraphicsBuffer::lock(int usage, int left, int top, int right, int bottom, void** address)
{
    return buffer != nullptr ? buffer->lock(usage, left, top, right, bottom, address) : -kEINVAL;
}

int QXGraphicsBuffer::unlock() { return buffer != nullptr ? buffer->unlock() : -kEINVAL; }

void QXGraphicsBuffer::acquireBuffer()
{
    if (buffer != nullptr)
        buffer->acquireBuffer();
}

void QXGraphicsBuffer::releaseBuffer()
{
    if (buffer != nullptr)
        buffer->releaseBuffer();
}

void QXGraphicsBuffer::getBufferDesc(AHardwareBuffer_Desc* desc)
{
    if (buffer != nullptr)
        buffer->getBufferDesc(desc);
}

QXGraphicsBuffer* QXGraphicsBufferFactory::createQXGraphicsBuffer(int size) { return new QXGraphicsBuffer(size); }

QXGraphicsBuffer* QXGraphicsBufferFactory::createUnsizedGraphicsBuffer() { return new QXGraphicsBuffer(); }
