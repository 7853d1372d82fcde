// Stand-ins for the video-pipeline functions while the library has no video
// pipeline: weak, so the real definitions replace them. Every pipeline
// request fails, so the player facade draws frames unprocessed.
#include "Core/GP_Log.h"
#include "interface/qxsr_video_link.h"

#define QX_LOG_TAG "GP_VideoSR"
#define QX_LOG_SOURCE "interface/qxsr_video_fallback"

extern "C" {

__attribute__((weak)) qxsr_videoSR qxsr_createVideoSR(qxsr_manager, const char* modelName, bool* ok, qxsr_context)
{
    QX_LOGE("no video pipeline in this build: %s", modelName);
    if (ok != nullptr)
        *ok = false;
    return nullptr;
}
__attribute__((weak)) qxsr_videoSR qxsr_retainVideoSR(qxsr_videoSR pipeline) { return pipeline; }
__attribute__((weak)) void qxsr_releaseVideoSR(qxsr_videoSR) {}
__attribute__((weak)) void qxsr_setVideoSR_renderCallback(qxsr_videoSR, void*, qxsr_videoSR_callback) {}
__attribute__((weak)) double qxsr_detectVideoSR_performance(qxsr_videoSR) { return 0.0; }
__attribute__((weak)) qxsr_texture qxsr_updateVideoSR_data2(qxsr_videoSR, unsigned char**, int, int, int*, bool,
                                                            GP_ViewSourceMode, float, GP_Error*)
{
    return nullptr;
}

} // extern "C"
