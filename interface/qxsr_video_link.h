/* The video-pipeline functions the player facade calls. */
#ifndef QXSR_VIDEO_LINK_H
#define QXSR_VIDEO_LINK_H

#include <stdbool.h>

#include "GP_Types.h"
#include "interface/qxsr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qxsr_videoSR_s* qxsr_videoSR;
typedef void (*qxsr_videoSR_callback)(void* user, void* source, void* result, float split);

qxsr_videoSR qxsr_createVideoSR(qxsr_manager manager, const char* modelName, bool* ok, qxsr_context context);
qxsr_videoSR qxsr_retainVideoSR(qxsr_videoSR pipeline);
void qxsr_releaseVideoSR(qxsr_videoSR pipeline);
void qxsr_setVideoSR_renderCallback(qxsr_videoSR pipeline, void* user, qxsr_videoSR_callback callback);
double qxsr_detectVideoSR_performance(qxsr_videoSR pipeline);
qxsr_texture qxsr_updateVideoSR_data2(qxsr_videoSR pipeline, unsigned char** planes, int width, int height,
                                      int* strides, bool reset, GP_ViewSourceMode mode, float split,
                                      GP_Error* error);

#ifdef __cplusplus
}
#endif

#endif
