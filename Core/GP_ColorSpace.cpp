#include "Core/GP_ColorSpace.h"

#include <cstdio>

namespace qx_gpgpu {
namespace GP_ColorSpace {

namespace {
// Nine significant digits keep every float exact through the text.
std::string glslList(const char* type, const float* v, int count) {
    std::string text = type;
    text += '(';
    char number[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(number, sizeof number, "%.9g", v[i]);
        std::string n = number;
        if (n.find_first_of(".e") == std::string::npos) n += ".0";
        text += (i ? ", " : "") + n;
    }
    return text + ')';
}
} // namespace

std::string glslMat3(const float m[9]) { return glslList("mat3", m, 9); }
std::string glslVec3(const float v[3]) { return glslList("vec3", v, 3); }

} // namespace GP_ColorSpace
} // namespace qx_gpgpu
