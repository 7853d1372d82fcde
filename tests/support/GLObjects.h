// Lists the GL objects a context holds, to prove that steady-state work creates none.
#pragma once
#include <GLES3/gl3.h>

#include <vector>

namespace qxtest {

// Every GL name in 1..4096 the current context knows, tagged by object type.
inline std::vector<unsigned> liveGLObjects()
{
    std::vector<unsigned> live;
    for (GLuint name = 1; name <= 4096; ++name) {
        if (glIsTexture(name))
            live.push_back(name);
        if (glIsFramebuffer(name))
            live.push_back(0x10000000u | name);
        if (glIsProgram(name))
            live.push_back(0x20000000u | name);
        if (glIsShader(name))
            live.push_back(0x30000000u | name);
        if (glIsBuffer(name))
            live.push_back(0x40000000u | name);
        if (glIsRenderbuffer(name))
            live.push_back(0x50000000u | name);
    }
    return live;
}

} // namespace qxtest
