#include "Android/plugin/ZeroCopySupport.h"

#include <dlfcn.h>

#include <map>

#include "Android/plugin/QXAHardWareBuffer.h"

namespace qxtest {
namespace {

template <typename T>
bool find(void* library, const char* name, T* slot)
{
    *slot = reinterpret_cast<T>(dlsym(library, name));
    return *slot != nullptr;
}

struct FakeImage {
    AHardwareBuffer* buffer;
};

// Texture name -> buffer it was bound to, for the lock hook.
std::map<unsigned, AHardwareBuffer*>& boundTextures()
{
    static std::map<unsigned, AHardwareBuffer*> bound;
    return bound;
}

EGLImageKHR fakeCreateImage(EGLDisplay, EGLContext context, EGLenum target, EGLClientBuffer clientBuffer,
                            const EGLint* attributes)
{
    FakeEglState& state = fakeEgl();
    const bool preserved = attributes != nullptr && attributes[0] == 0x30D2 && attributes[1] == EGL_TRUE &&
                           attributes[2] == EGL_NONE;
    AHardwareBuffer* buffer = fakeNativeWindow()->bufferOfWindow(clientBuffer);
    if (context != EGL_NO_CONTEXT || target != 0x3140 || !preserved || buffer == nullptr) {
        ++state.badCalls;
        return EGL_NO_IMAGE_KHR;
    }
    if (state.failCreates > 0) {
        --state.failCreates;
        return EGL_NO_IMAGE_KHR;
    }
    ++state.created;
    ++state.live;
    return static_cast<EGLImageKHR>(new FakeImage{buffer});
}

EGLBoolean fakeDestroyImage(EGLDisplay, EGLImageKHR image)
{
    FakeEglState& state = fakeEgl();
    if (image == EGL_NO_IMAGE_KHR) {
        ++state.badCalls;
        return EGL_FALSE;
    }
    if (state.failDestroys > 0) {
        --state.failDestroys;
        return EGL_FALSE;
    }
    ++state.destroyed;
    --state.live;
    delete static_cast<FakeImage*>(image);
    return EGL_TRUE;
}

// Mesa cannot alias the buffer's memory: the bound texture gets storage of
// the buffer's size holding its current contents, and the lock hook copies
// what was drawn back into the memory.
void fakeImageTarget(GLenum target, GLeglImageOES image)
{
    if (target != GL_TEXTURE_2D || image == nullptr) {
        ++fakeEgl().badCalls;
        return;
    }
    AHardwareBuffer* buffer = static_cast<FakeImage*>(image)->buffer;
    AHardwareBuffer_Desc desc{};
    fDescribe(buffer, &desc);
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(desc.stride));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(desc.width), static_cast<GLsizei>(desc.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, fakeNativeWindow()->memory(buffer));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    boundTextures()[static_cast<unsigned>(texture)] = buffer;
}

void copyDrawnPixels(AHardwareBuffer* buffer, void* memory, const AHardwareBuffer_Desc* desc, void*)
{
    for (const auto& entry : boundTextures()) {
        if (entry.second != buffer || !glIsTexture(entry.first))
            continue;
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, entry.first, 0);
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(desc->stride));
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, static_cast<GLsizei>(desc->width), static_cast<GLsizei>(desc->height), GL_RGBA,
                     GL_UNSIGNED_BYTE, memory);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        glDeleteFramebuffers(1, &framebuffer);
    }
}

} // namespace

const FakeNativeWindow* fakeNativeWindow()
{
    static FakeNativeWindow fake;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // Kept open for the whole run, so the fake's counters outlive the
        // kernel's own dlopen/dlclose cycles.
        void* library = dlopen("libnativewindow.so", RTLD_NOW);
        if (library != nullptr && find(library, "fakeNativeWindow_reset", &fake.reset) &&
            find(library, "fakeNativeWindow_stats", &fake.stats) &&
            find(library, "fakeNativeWindow_failAllocations", &fake.failAllocations) &&
            find(library, "fakeNativeWindow_failLocks", &fake.failLocks) &&
            find(library, "fakeNativeWindow_setLockHook", &fake.setLockHook) &&
            find(library, "fakeNativeWindow_bufferOfWindow", &fake.bufferOfWindow) &&
            find(library, "fakeNativeWindow_refs", &fake.refs) && find(library, "fakeNativeWindow_memory", &fake.memory))
            fake.library = library;
    }
    return fake.library != nullptr ? &fake : nullptr;
}

FakeEglState& fakeEgl()
{
    static FakeEglState state;
    return state;
}

AHardwareBuffer* fakeBufferOfTexture(unsigned texture)
{
    const auto found = boundTextures().find(texture);
    return found != boundTextures().end() ? found->second : nullptr;
}

AHardwareBuffer* fakeImageBuffer(EGLImageKHR image)
{
    return image != EGL_NO_IMAGE_KHR ? static_cast<FakeImage*>(image)->buffer : nullptr;
}

void ZeroCopyTest::SetUp()
{
    fake = fakeNativeWindow();
    if (fake == nullptr)
        GTEST_SKIP() << "the fake libnativewindow.so is not on the library path (the zero_copy CTest entry sets it)";
    fake->reset();
    fakeEgl() = FakeEglState{};
    boundTextures().clear();
    QXAHardwareBuffer::deinit();
    ASSERT_TRUE(QXAHardwareBuffer::init());
    savedCreate = eglCreateImageKHR;
    savedDestroy = eglDestroyImageKHR;
    savedTarget = glEGLImageTargetTexture2DOES;
    eglCreateImageKHR = fakeCreateImage;
    eglDestroyImageKHR = fakeDestroyImage;
    glEGLImageTargetTexture2DOES = fakeImageTarget;
    savedMaxTextureSize = QXGraphicsBuffer::mMaxTextureSize;
    QXGraphicsBuffer::mMaxTextureSize = 4096;
    fake->setLockHook(copyDrawnPixels, nullptr);
}

void ZeroCopyTest::TearDown()
{
    if (fake == nullptr)
        return;
    const FakeNativeWindowStats stats = fake->stats();
    EXPECT_EQ(stats.liveBuffers, 0) << "every buffer freed";
    EXPECT_EQ(stats.releases, stats.acquires + stats.allocations) << "each reference dropped once";
    EXPECT_EQ(stats.locks, stats.unlocks);
    EXPECT_EQ(stats.badCalls, 0) << "no call on a freed buffer, no bad argument";
    EXPECT_EQ(fakeEgl().live, 0) << "every EGL image destroyed";
    EXPECT_EQ(fakeEgl().badCalls, 0);
    eglCreateImageKHR = savedCreate;
    eglDestroyImageKHR = savedDestroy;
    glEGLImageTargetTexture2DOES = savedTarget;
    QXGraphicsBuffer::mMaxTextureSize = savedMaxTextureSize;
    QXAHardwareBuffer::deinit();
    fake->reset();
}

} // namespace qxtest
