// The GL context a benchmark runs in: headless (surfaceless EGL) when no
// display is named, and with Mesa's disk cache off where first-frame costs
// are measured (a cache would hide them from the second run on).
#pragma once
#include <cstdio>
#include <cstdlib>

#include "interface/qxsr.h"

namespace qxbench {

inline bool openGL(bool withoutShaderCache)
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("EGL_PLATFORM", "surfaceless", 0);
    if (withoutShaderCache)
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    if (!qxsr_setupGL()) {
        std::fprintf(stderr, "no GL context\n");
        return false;
    }
    return true;
}

} // namespace qxbench
