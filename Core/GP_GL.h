// The OpenGL ES headers the kernel compiles against: ES 3 entry points and
// the ES 2 half-float extension enums, both used depending on the context.
#pragma once
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#ifndef GL_HALF_FLOAT_OES
#define GL_HALF_FLOAT_OES 0x8D61
#endif
