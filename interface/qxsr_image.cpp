// The still-image family of the C interface: forwarders to GP_ImageSR.
#include "GP_ImageSR.h"
#include "GP_Manager.h"
#include "interface/qxsr.h"

using qx_gpgpu::GP_ImageSR;
using qx_gpgpu::GP_Manager;
using qx_gpgpu::GP_Texture;
using qx_gpgpu::GP_ViewSourceMode;

namespace {

GP_ImageSR* pipe(qxsr_imagesr pipeline) { return reinterpret_cast<GP_ImageSR*>(pipeline); }
qxsr_imagesr handle(GP_ImageSR* pipeline) { return reinterpret_cast<qxsr_imagesr>(pipeline); }
qxsr_texture handle(GP_Texture* texture) { return reinterpret_cast<qxsr_texture>(texture); }

} // namespace

extern "C" {

qxsr_imagesr qxsr_createImageSR(qxsr_manager manager, const char* modelName, bool* ok, qxsr_context context)
{
    return handle(reinterpret_cast<GP_Manager*>(manager)->createImageSR(context, modelName, ok));
}

qxsr_imagesr qxsr_retainImageSR(qxsr_imagesr pipeline)
{
    pipe(pipeline)->retain();
    return pipeline;
}

void qxsr_releaseImageSR(qxsr_imagesr pipeline) { pipe(pipeline)->release(); }

qxsr_texture qxsr_updateImageSR_data(qxsr_imagesr pipeline, const unsigned char* pixels, int width, int height,
                                     int channels, bool hasAlpha, int mode, float split, GP_Error* error)
{
    // The pipeline only reads the pixels.
    return handle(pipe(pipeline)->update(const_cast<unsigned char*>(pixels), width, height, channels, hasAlpha,
                                         static_cast<GP_ViewSourceMode>(mode), split, error));
}

qxsr_texture qxsr_updateImageSR_texture(qxsr_imagesr pipeline, qxsr_texture texture, int mode, float split,
                                        GP_Error* error)
{
    return handle(pipe(pipeline)->update(reinterpret_cast<GP_Texture*>(texture),
                                         static_cast<GP_ViewSourceMode>(mode), split, error));
}

bool qxsr_validateImageSR_overflow(qxsr_imagesr pipeline, int width, int height, int* maxWidth, int* maxHeight)
{
    return pipe(pipeline)->validateOverFlow(width, height, maxWidth, maxHeight);
}

void qxsr_getImageSR_newSize(qxsr_imagesr pipeline, int width, int height, int* newWidth, int* newHeight)
{
    pipe(pipeline)->willResize(width, height, newWidth, newHeight);
}

} // extern "C"
