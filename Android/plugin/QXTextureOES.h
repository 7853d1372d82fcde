// A texture that, when the zero-copy path is available, keeps its pixels in a
// hardware buffer: passes render into it through a texture bound to the
// buffer's EGL image, and the CPU maps the same memory with getBuffer.
// Otherwise, or for a size or format the buffer cannot hold, a plain texture.
#pragma once
#include "Android/plugin/QXGraphicsBuffer.h"
#include "Core/GP_Texture.h"

class QXTextureOES : public qx_gpgpu::GP_Texture {
public:
    QXTextureOES(void* context, bool uploadOnly);
    QXTextureOES(void* context, unsigned textureName);
    ~QXTextureOES() override;

    // 0 when the hardware path serves width x height, -22 otherwise.
    int prepare(int width, int height);
    static bool isSupport();
    bool isUsingBuffer() const { return useBuffer; }

    using GP_Texture::update;
    bool update(int width, int height, const unsigned char* data, int internalFormat, unsigned format,
                unsigned type, unsigned filter, unsigned wrap, qx_gpgpu::GP_SmartLayout layout) override;
    // Always ordinary storage; leaves the hardware path first.
    bool update(int width, int height, int rowLength, const unsigned char* data, int internalFormat,
                unsigned format, unsigned type, unsigned filter, unsigned wrap,
                qx_gpgpu::GP_SmartLayout layout) override;
    // Fills the caller's 64-byte buffer record and keeps the buffer locked
    // until putBuffer.
    bool getBuffer(void** record) override;
    bool putBuffer() override;
    void activateFramebuffer() override;
    GP_Texture* clone() override;
    int getWidth() override;
    int getHeight() override;
    unsigned getTexture() override;
    int getWidthStride() override;
    int getHeightStride() override;
    void generateFramebuffer() override;
    void destroyFramebuffer() override;

private:
    // The base fields stop naming the buffer's GL objects (which stay for reuse).
    void detachFromBuffer();

    bool useBuffer = false;
    QXGraphicsBuffer* graphicsBuffer = nullptr;
    AHardwareBuffer_Desc bufferDesc{};
    unsigned bufferTexture = 0;
    unsigned bufferFramebuffer = 0;
    int bufferWidth = 0;
    int bufferHeight = 0;
    int bufferRowStride = 0;
    int bufferHeightStride = 0;
    unsigned bufferFormat = 0;
    unsigned bufferType = 0;
    unsigned bufferFilter = 0;
    unsigned bufferWrap = 0;
};
