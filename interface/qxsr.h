/* The kernel's C interface. Every function forwards to one engine operation;
 * handles are opaque and must be used on the thread whose GL context is current. */
#ifndef QXSR_H
#define QXSR_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qxsr_texture_s* qxsr_texture;
typedef void* qxsr_context;
typedef struct qxsr_manager_s* qxsr_manager;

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

/* Engine manager and model catalogue */
/* The process-wide manager: the same handle until qxsr_destoryManager. */
qxsr_manager qxsr_getManager(void);
void qxsr_destoryManager(void);
/* Reads "qxsr-info.json" from the model directory. */
bool qxsr_loadManager(qxsr_manager manager, const char* modelDirectory);
/* The same with the manifest given as a NUL-terminated text. */
bool qxsr_loadManager_info(qxsr_manager manager, const char* modelDirectory, const char* manifestText);
int qxsr_getModelCount(qxsr_manager manager);
/* Library-owned text, overwritten by the next call: at most 99 characters. */
const char* qxsr_getModelName(qxsr_manager manager, int index);
/* Library-owned text, overwritten by the next call: at most 255 characters. */
const char* qxsr_getModelPath(qxsr_manager manager, int index);

#ifdef __cplusplus
}
#endif

#endif
