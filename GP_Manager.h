// Process-wide engine manager: the library's own GL context and, later, the
// model catalogue and pipeline creation.
#pragma once
#include "Core/GP_Ref.h"

namespace qx_gpgpu {

class GP_Manager : public GP_Ref {
public:
    // Creates the offscreen context and makes it current on the calling thread.
    static bool setupGL();
    // The calling thread's current EGL context, null when none.
    static void* getGLContext();
};

} // namespace qx_gpgpu
