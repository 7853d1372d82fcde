// A GL texture with an optional framebuffer, its last specification and its
// own reference count. Every image and tensor of the engine lives in one.
#pragma once
#include "Core/GP_SmartLayout.h"

namespace qx_gpgpu {

class GP_Texture {
public:
    GP_Texture(void* context, bool uploadOnly);
    // Adopts an existing GL texture name; deletes it at destruction unless
    // textureIsUsedOutside(true) is called.
    GP_Texture(void* context, unsigned textureName);
    GP_Texture(const GP_Texture&) = delete;
    GP_Texture& operator=(const GP_Texture&) = delete;

    GP_Texture* retain();
    // Destroys the texture when the count reaches 0; do not touch it afterwards.
    void release();
    int refCount() const { return mRefCount; }
    void textureIsUsedOutside(bool used) { mUsedOutside = used; }
    bool isUsedOutside() const { return mUsedOutside; }

    // Slot order matters: subclasses override the layouted uploads.
    virtual ~GP_Texture();
    // 8-bit upload with 1 to 4 channels.
    virtual bool update(const void* data, int width, int height, int rowLength, int channels, bool hasAlpha);
    virtual bool update(int width, int height, const unsigned char* data, int internalFormat, unsigned format,
                        unsigned type, unsigned filter, unsigned wrap, GP_SmartLayout layout);
    virtual bool update(int width, int height, int rowLength, const unsigned char* data, int internalFormat,
                        unsigned format, unsigned type, unsigned filter, unsigned wrap, GP_SmartLayout layout);
    virtual bool getBuffer(void** record);
    virtual bool putBuffer();
    virtual void cleanup();
    virtual void activateFramebuffer();
    virtual GP_Texture* clone();
    virtual int getWidth();
    virtual int getHeight();
    virtual unsigned getTexture();
    virtual int getWidthStride();
    virtual int getHeightStride();
    virtual void generateFramebuffer();
    virtual void destroyFramebuffer();

    bool updateFilter(unsigned filter, unsigned wrap);
    bool readBuffer(void* pixels);
    int readPixelBuffer(void* pixels);
    int copyPixelBuffer(void** pixels, int* bytesPerPixel);
    int getBytesPerPixel() const;
    // Frees (or, when another context is current, forgets) the GL objects the
    // read-backs keep for `eglContext`. Call it before that context is destroyed.
    static void releaseContextObjects(void* eglContext);

    void* getContext() const { return context; }
    unsigned getFramebuffer() const { return framebuffer; }
    bool isUploadOnly() const { return uploadOnly; }
    bool getHasAlpha() const { return hasAlpha; }
    // Pipelines pass the source's flag on to the texture they return.
    void setHasAlpha(bool alpha) { hasAlpha = alpha; }
    int getChannels() const { return channels; }
    int getRowLength() const { return rowLength; }
    int getSliceWidth() const { return sliceWidth; }
    int getSliceHeight() const { return sliceHeight; }
    int getInternalFormat() const { return internalFormat; }
    unsigned getFormat() const { return format; }
    unsigned getType() const { return type; }
    GP_SmartLayout getLayout() const { return layout; }

protected:
    void* context;
    unsigned texture = 0;
    unsigned framebuffer = 0;
    bool uploadOnly;
    bool hasAlpha = false;
    int width = 0;
    int height = 0;
    int channels = 0;
    int rowLength = 0;
    int sliceWidth = 0;
    int sliceHeight = 0;
    int internalFormat = 0;
    unsigned format = 0;
    unsigned type = 0;
    GP_SmartLayout layout;
    bool mUsedOutside = false;
    int mRefCount = 1;

private:
    // The common checks of the three read-backs.
    bool canRead(const char* function, bool checkTypeFirst);
    // Byte size of a whole read, 0 (logged) when the recorded size allows none.
    int readLength(int bytesPerPixel, const char* function);
    // Returns the GL error of the read, GL_NO_ERROR on success.
    unsigned readInto(void* pixels, int bytesPerPixel);
    // Sizes an upload may record: positive, rows no shorter than the width...
    static bool acceptsSize(int width, int height, int rowLength);
    // ...and within the GL limit (asked only when the image is defined anew).
    static bool withinTextureLimit(int width, int height);
    void deleteGLObjects();
};

// A render target whose GL texture can be dropped while the framebuffer name stays.
class GP_TempTexture : public GP_Texture {
public:
    explicit GP_TempTexture(void* context) : GP_Texture(context, false) {}
    void cleanup() override;
};

} // namespace qx_gpgpu
