#include "interface/qxsr.h"

#include "Core/GP_Filter.h"
#include "Core/GP_Texture.h"
#include "GP_Manager.h"

using qx_gpgpu::GP_Filter;
using qx_gpgpu::GP_Manager;
using qx_gpgpu::GP_Texture;

namespace {
GP_Texture* tex(qxsr_texture texture) { return reinterpret_cast<GP_Texture*>(texture); }
qxsr_texture handle(GP_Texture* texture) { return reinterpret_cast<qxsr_texture>(texture); }
} // namespace

extern "C" {

const char* qxsr_getCoreVersion(void)
{
    static const char kVersion[] = "QXSRCore V2.2.0";
    return kVersion;
}

bool qxsr_setupGL(void) { return GP_Manager::setupGL(); }
qxsr_context qxsr_getGLContext(void) { return GP_Manager::getGLContext(); }

qxsr_texture qxsr_createTexture(qxsr_context context) { return handle(new GP_Texture(context, false)); }
qxsr_texture qxsr_retainTexture(qxsr_texture texture) { return handle(tex(texture)->retain()); }
void qxsr_releaseTexture(qxsr_texture texture) { tex(texture)->release(); }

bool qxsr_updateTexture_data(qxsr_texture texture, const void* pixels, int width, int height, int rowLength,
                             int channels, bool hasAlpha)
{
    return tex(texture)->update(pixels, width, height, rowLength, channels, hasAlpha);
}

unsigned int qxsr_getTextureID(qxsr_texture texture) { return tex(texture)->getTexture(); }
int qxsr_getTextureWidth(qxsr_texture texture) { return tex(texture)->getWidth(); }
int qxsr_getTextureHeight(qxsr_texture texture) { return tex(texture)->getHeight(); }
int qxsr_getTextureBytesPerPixel(qxsr_texture texture) { return tex(texture)->getBytesPerPixel(); }

int qxsr_copyTextureBuffer(qxsr_texture texture, void** buffer, int* bytesPerPixel)
{
    return tex(texture)->copyPixelBuffer(buffer, bytesPerPixel);
}

int qxsr_readTextureBuffer(qxsr_texture texture, void* buffer) { return tex(texture)->readPixelBuffer(buffer); }

bool qxsr_mapTextureBuffer(qxsr_texture texture, void* bufferDescription)
{
    void* record = bufferDescription;
    return tex(texture)->getBuffer(&record);
}

bool qxsr_unmapTextureBuffer(qxsr_texture texture) { return tex(texture)->putBuffer(); }

void qxsr_waitUntilComplete(void) { GP_Filter::waitUntilComplete(true); }

} // extern "C"
