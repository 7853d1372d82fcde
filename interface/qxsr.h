/* The kernel's C interface. Every function forwards to one engine operation;
 * handles are opaque and must be used on the thread whose GL context is current. */
#ifndef QXSR_H
#define QXSR_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qxsr_texture_s* qxsr_texture;
typedef void* qxsr_context;

/* Version and GL context */
const char* qxsr_getCoreVersion(void);
bool qxsr_setupGL(void);
qxsr_context qxsr_getGLContext(void);

/* Textures */
qxsr_texture qxsr_createTexture(qxsr_context context);
qxsr_texture qxsr_retainTexture(qxsr_texture texture);
void qxsr_releaseTexture(qxsr_texture texture);
bool qxsr_updateTexture_data(qxsr_texture texture, const void* pixels, int width, int height, int rowLength,
                             int channels, bool hasAlpha);
unsigned int qxsr_getTextureID(qxsr_texture texture);
int qxsr_getTextureWidth(qxsr_texture texture);
int qxsr_getTextureHeight(qxsr_texture texture);
int qxsr_getTextureBytesPerPixel(qxsr_texture texture);
/* The returned buffer comes from malloc; the caller frees it. */
int qxsr_copyTextureBuffer(qxsr_texture texture, void** buffer, int* bytesPerPixel);
/* buffer holds at least width * height * bytes-per-pixel bytes. */
int qxsr_readTextureBuffer(qxsr_texture texture, void* buffer);
/* Fills a hardware-backed texture's buffer description; plain textures answer false. */
bool qxsr_mapTextureBuffer(qxsr_texture texture, void* bufferDescription);
bool qxsr_unmapTextureBuffer(qxsr_texture texture);

/* GPU synchronisation */
void qxsr_waitUntilComplete(void);

/* Zero-copy buffers: the record qxsr_mapTextureBuffer fills for a
 * hardware-backed texture (64 bytes, little-endian). Pixel (x, y) of the
 * 8-bit RGBA format (format 1) lies at pixels + 4 * (y * rowStride + x); the
 * mapping stays valid until qxsr_unmapTextureBuffer. */
typedef struct qxsr_buffer_description {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t rowStride; /* in pixels */
    int32_t heightStride;
    int32_t format;
    int32_t reserved[3];
    uint64_t pixels; /* address of pixel (0, 0) */
    uint64_t zero[2];
} qxsr_buffer_description;

#ifdef __cplusplus
}
#endif

#endif
