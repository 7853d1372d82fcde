// The test library a JVM loads after the kernel and the bridge: its
// JNI_OnLoad registers the bridge's natives (qxvideo_global_init) and binds
// the player, and qximagesr.TestHost gets a GL context, synthetic frames and
// a look at what was drawn.
#include <jni.h>

#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/GP_GL.h"
#include "bridge/QXPlayerBridge.h"
#include "interface/qxsr.h"

namespace {

int gGlobalInit = -100;
int gLastViewMode = -1;
std::vector<unsigned char> gPlanes[3];

// Keeps the view mode the bridge reports; per-frame lines are not echoed.
void logger(const struct __android_logger_data* data, const char* message)
{
    int mode = -1;
    const char* marker = std::strstr(message, "process yuv completd viewmode = ");
    if (marker != nullptr && std::sscanf(marker, "process yuv completd viewmode = %d", &mode) == 1) {
        gLastViewMode = mode;
        return;
    }
    if (std::strstr(message, "fun void process_video_callback") != nullptr)
        return;
    __android_log_stderr_logger(data, message);
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*)
{
    __android_log_set_logger(logger);
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK)
        return JNI_ERR;
    gGlobalInit = qxvideo_global_init(env);
    initQxPlayer();
    return JNI_VERSION_1_6;
}

JNIEXPORT jint JNICALL Java_qximagesr_TestHost_globalInitResult(JNIEnv*, jclass) { return gGlobalInit; }

JNIEXPORT jboolean JNICALL Java_qximagesr_TestHost_setupGL(JNIEnv*, jclass)
{
    return qxsr_setupGL() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_qximagesr_TestHost_injectFrame(JNIEnv*, jclass, jint width, jint height, jint padding,
                                                           jint y, jint u, jint v, jint keyFrame)
{
    unsigned short linesize[3] = {static_cast<unsigned short>(width + padding),
                                  static_cast<unsigned short>(width / 2 + padding),
                                  static_cast<unsigned short>(width / 2 + padding)};
    const int rows[3] = {height, height / 2, height / 2};
    const int values[3] = {y, u, v};
    unsigned char* data[3];
    for (int p = 0; p < 3; ++p) {
        gPlanes[p].assign(static_cast<size_t>(linesize[p]) * rows[p], 0);
        for (int r = 0; r < rows[p]; ++r)  // padding stays 0: it must not show
            std::memset(gPlanes[p].data() + static_cast<size_t>(r) * linesize[p], values[p],
                        static_cast<size_t>(linesize[p] - padding));
        data[p] = gPlanes[p].data();
    }
    qxvideo_get_inject_callback()(nullptr, data, width, height, linesize, keyFrame);
}

JNIEXPORT void JNICALL Java_qximagesr_TestHost_setSplitRate(JNIEnv*, jclass, jfloat rate) { setSplitRate(rate); }
JNIEXPORT jlong JNICALL Java_qximagesr_TestHost_processedFrames(JNIEnv*, jclass)
{
    return static_cast<jlong>(qxvideo_get_processed_frames());
}
JNIEXPORT jint JNICALL Java_qximagesr_TestHost_lastViewMode(JNIEnv*, jclass) { return gLastViewMode; }

JNIEXPORT jint JNICALL Java_qximagesr_TestHost_pixel(JNIEnv*, jclass, jint x, jint y)
{
    unsigned char rgba[4] = {0, 0, 0, 0};
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return static_cast<jint>((static_cast<unsigned>(rgba[0]) << 24) | (rgba[1] << 16) | (rgba[2] << 8) | rgba[3]);
}

} // extern "C"
