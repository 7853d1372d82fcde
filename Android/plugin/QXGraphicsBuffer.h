// A hardware buffer paired with an EGL image made from it, so that a GL
// texture can be bound to the buffer's memory while the CPU can lock it; and
// the process-wide decision whether this zero-copy path is available.
#pragma once
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "Android/plugin/QXAHardWareBuffer.h"
#include "Core/GP_GL.h"

// The image extension functions, null until found with eglGetProcAddress
// (tests install their own here).
extern PFNEGLCREATEIMAGEKHRPROC eglCreateImageKHR;
extern PFNEGLDESTROYIMAGEKHRPROC eglDestroyImageKHR;
extern PFNGLEGLIMAGETARGETTEXTURE2DOESPROC glEGLImageTargetTexture2DOES;

class QXGraphicsBuffer {
public:
    // The argument is unused: the buffer side derives from mMaxTextureSize.
    explicit QXGraphicsBuffer(int size);
    // Nothing allocated: the first fitBuffer makes the buffer and its image
    // at the size asked for.
    QXGraphicsBuffer();
    ~QXGraphicsBuffer();
    QXGraphicsBuffer(const QXGraphicsBuffer&) = delete;
    QXGraphicsBuffer& operator=(const QXGraphicsBuffer&) = delete;

    // Run once by the application on its GL thread; the path stays off without it.
    static bool init();
    static bool deinit();
    static bool isSupport();
    static bool initEglExternApi();
    static bool checkEglExternApi();

    bool createEGLimageKHR();
    bool destroyEGLImageKHR();
    bool setEGLImageTargetTexture2DOES();
    bool isReady();
    // Makes the buffer (and its image) exactly width x height, so that a
    // texture bound to the image has the size of what is drawn into it.
    // Refused beyond the square buffer's side; on failure the current buffer
    // stays. Without a buffer yet (and with the path on) it makes the first one;
    // should that fail, the object stays without an image, as one whose
    // square buffer failed does.
    bool hasBuffer() const { return buffer != nullptr; }
    bool fitBuffer(int width, int height);

    int allocBuffer(const AHardwareBuffer_Desc& desc);
    bool isNatvieSupport();
    void* getClientBuffer();
    int lock(int usage, int left, int top, int right, int bottom, void** address);
    int unlock();
    void acquireBuffer();
    void releaseBuffer();
    void getBufferDesc(AHardwareBuffer_Desc* desc);

    static int mMaxTextureSize;

private:
    QXBaseGraphicsBuffer* buffer = nullptr;
    EGLImageKHR eglImage = EGL_NO_IMAGE_KHR;
};

class QXGraphicsBufferFactory {
public:
    // The caller owns the result.
    static QXGraphicsBuffer* createQXGraphicsBuffer(int size);
    // One that allocates nothing until its first fitBuffer (the caller owns it).
    static QXGraphicsBuffer* createUnsizedGraphicsBuffer();
};
