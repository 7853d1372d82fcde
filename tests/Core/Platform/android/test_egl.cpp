#include <EGL/egl.h>
#include <gtest/gtest.h>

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
