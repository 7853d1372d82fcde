// The zero-copy path against the fake "libnativewindow.so" and fake EGL image
// functions: a fixture that loads the fake, installs the fakes in the kernel's
// pointer globals, and checks on the way out that every count is back to zero.
#pragma once
#include <gtest/gtest.h>

#include "Android/plugin/QXGraphicsBuffer.h"
#include "Android/plugin/fake_nativewindow/FakeNativeWindow.h"

namespace qxtest {

// The fake library's controls, looked up in the instance the kernel loads.
struct FakeNativeWindow {
    PFN_fakeNativeWindow_reset reset = nullptr;
    PFN_fakeNativeWindow_stats stats = nullptr;
    PFN_fakeNativeWindow_failAllocations failAllocations = nullptr;
    PFN_fakeNativeWindow_failLocks failLocks = nullptr;
    PFN_fakeNativeWindow_setLockHook setLockHook = nullptr;
    PFN_fakeNativeWindow_bufferOfWindow bufferOfWindow = nullptr;
    PFN_fakeNativeWindow_refs refs = nullptr;
    PFN_fakeNativeWindow_memory memory = nullptr;
    void* library = nullptr;
};

// Null when the fake is not on the library path.
const FakeNativeWindow* fakeNativeWindow();

// What the fake EGL image functions saw.
struct FakeEglState {
    int created = 0;
    int destroyed = 0;
    int live = 0;
    int failCreates = 0;  // the next N creations fail
    int failDestroys = 0; // the next N destructions fail
    int badCalls = 0;     // wrong target, attributes, unknown image
};
FakeEglState& fakeEgl();

// The hardware buffer behind an EGL image made by the fakes.
AHardwareBuffer* fakeImageBuffer(EGLImageKHR image);
// The hardware buffer whose image was last bound to a GL texture name, or null.
AHardwareBuffer* fakeBufferOfTexture(unsigned texture);

class ZeroCopyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const FakeNativeWindow* fake = nullptr;

private:
    PFNEGLCREATEIMAGEKHRPROC savedCreate = nullptr;
    PFNEGLDESTROYIMAGEKHRPROC savedDestroy = nullptr;
    PFNGLEGLIMAGETARGETTEXTURE2DOESPROC savedTarget = nullptr;
    int savedMaxTextureSize = 0;
};

} // namespace qxtest
