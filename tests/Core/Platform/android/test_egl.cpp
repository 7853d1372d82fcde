#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Core/Platform/android/egl.h"
#include "GP_Manager.h"
#include "interface/qxsr.h"
#include "support/GLTestEnv.h"
#include "support/LogCapture.h"

using qx_gpgpu::EGL;
using qx_gpgpu::GP_Manager;

TEST(EGL, ContextIsTheCurrentOneOnItsThreadOnly)
{
    EXPECT_EQ(GP_Manager::getGLContext(), static_cast<void*>(eglGetCurrentContext()));
    EXPECT_EQ(qxsr_getGLContext(), qxtest::glContext());
    void* other = reinterpret_cast<void*>(1);
    std::thread([&] { other = qxsr_getGLContext(); }).join();
    EXPECT_EQ(other, nullptr);
}

TEST(EGL, PreconditionsFailWithoutCallingEGL)
{
    EXPECT_FALSE(EGL::createPBufferSurface(0, 10));
    EXPECT_FALSE(EGL::createPBufferSurface(10, -1));
    EXPECT_NE(EGL::surface, EGL_NO_SURFACE);
}

// The tests below tear the shared context down, so each runs in a child process.
// Children leave with _Exit: Mesa unloads its driver at eglTerminate, and what it
// keeps then has no module name a leak suppression could match.
TEST(EGLDeathTest, SecondSurfaceReplacesTheFirst)
{
    EXPECT_EXIT(
        {
            const EGLSurface first = EGL::surface;
            bool ok = EGL::createPBufferSurface(32, 16) && EGL::surface != first;
            EGLint width = 0;
            ok = ok && eglQuerySurface(EGL::disp, EGL::surface, EGL_WIDTH, &width) && width == 32;
            ok = ok && EGL::activate();
            // The replaced surface is gone.
            ok = ok && !eglQuerySurface(EGL::disp, first, EGL_WIDTH, &width);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EGLDeathTest, ShutdownLeavesNoContextAndBlocksActivation)
{
    EXPECT_EXIT(
        {
            EGL::shutdown();
            bool ok = GP_Manager::getGLContext() == nullptr && EGL::disp == EGL_NO_DISPLAY;
            qxtest::LogCapture log;
            ok = ok && !EGL::activate() && !EGL::createPBufferSurface(10, 10) && !EGL::deactivate();
            ok = ok && log.lines().empty();
            // And the library can set itself up again afterwards.
            ok = ok && qxsr_setupGL() && qxsr_getGLContext() != nullptr;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EGLDeathTest, NoMatchingConfigurationFailsSetup)
{
    EXPECT_EXIT(
        {
            EGL::shutdown();
            qxtest::LogCapture log;
            bool ok = !EGL::setup(8, 8, 8, 8, 64);
            ok = ok && log.contains("eglChooseConfig failed: ", "EGL") && log.contains("{At 53}");
            ok = ok && EGL::surface == EGL_NO_SURFACE;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {
// Set in a child process only: the display then offers no matching configuration.
bool gNoMatchingConfig = false;
} // namespace

// The test binary is linked with -rdynamic, so this definition wins over
// libEGL's for the kernel library too; it forwards unless told otherwise.
extern "C" EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs,
                                      EGLint size, EGLint* count)
{
    using ChooseFn = EGLBoolean (*)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*);
    static ChooseFn choose = reinterpret_cast<ChooseFn>(dlsym(RTLD_NEXT, "eglChooseConfig"));
    if (gNoMatchingConfig) {
        *count = 0;
        return EGL_TRUE;
    }
    return choose(display, attributes, configs, size, count);
}

// Each step of setupGL that fails names itself under the manager's tag, and
// a setup that succeeds logs none of them.
TEST(EGLDeathTest, SetupGLLogsTheStepThatFailed)
{
    const char* kTag = "GPJNIWrapper";
    EXPECT_EXIT(
        {
            EGL::shutdown();
            gNoMatchingConfig = true;
            qxtest::LogCapture log;
            bool ok = !GP_Manager::setupGL() && EGL::surface == EGL_NO_SURFACE;
            ok = ok && log.contains("eglChooseConfig failed: ", "EGL");
            ok = ok && log.count("EGL setup failed! {At GP_Manager, setupGL, 194}", kTag) == 1;
            gNoMatchingConfig = false;
            log.clear();
            ok = ok && GP_Manager::setupGL() && log.lines().empty();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            // A configuration the display does not know: its pixel buffer cannot be made.
            EGL::conf = reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(0x51));
            qxtest::LogCapture log;
            bool ok = !GP_Manager::setupGL();
            ok = ok && log.count("EGL pbuffer creation failed. Aborting! {At GP_Manager, setupGL, 199}", kTag) == 1;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            // The context is current on another thread, so this one cannot take it.
            bool ok = EGL::deactivate();
            std::atomic<int> stage{0};
            std::thread holder([&stage] {
                const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
                EGLSurface own = eglCreatePbufferSurface(EGL::disp, EGL::conf, size);
                stage = eglMakeCurrent(EGL::disp, own, own, EGL::ctx) ? 1 : -1;
                while (stage == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                eglMakeCurrent(EGL::disp, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
                eglDestroySurface(EGL::disp, own);
            });
            while (stage == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ok = ok && stage == 1;
            qxtest::LogCapture log;
            ok = ok && !GP_Manager::setupGL();
            ok = ok && log.count("EGL context activation failed. Aborting! {At GP_Manager, setupGL, 205}", kTag) == 1;
            stage = 2;
            holder.join();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
