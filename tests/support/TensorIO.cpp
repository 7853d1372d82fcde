#include "support/TensorIO.h"

#include <GLES3/gl3.h>

#include <gtest/gtest.h>

#include "Core/GP_Filter.h"
#include "Core/GP_GL.h"
#include "layers/GP_ConvCommon.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <random>

namespace qxtest {

using qx_gpgpu::GP_SmartLayout;
using qx_gpgpu::GP_Texture;

std::vector<float> randomVector(size_t count, unsigned seed, float lo, float hi)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(count);
    for (float& x : v)
        x = dist(rng);
    return v;
}

Tensor randomTensor(int channels, int height, int width, unsigned seed, float lo, float hi)
{
    Tensor t(channels, height, width);
    t.data = randomVector(t.data.size(), seed, lo, hi);
    return t;
}

GP_Texture* uploadTensor(void* context, const Tensor& t, GP_SmartLayout layout)
{
    const int texWidth = t.width * layout.columns;
    const int texHeight = t.height * layout.rows;
    std::vector<float> texels(size_t(texWidth) * texHeight * 4, 0.0f);
    for (int c = 0; c < t.channels; ++c) {
        const int slice = c / 4;
        const int row = slice / layout.columns;
        const int column = slice - row * layout.columns;
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x) {
                const size_t tx = size_t(x + column * t.width);
                const size_t ty = size_t(y + row * t.height);
                texels[(ty * texWidth + tx) * 4 + c % 4] = t.at(c, y, x);
            }
    }
    GP_Texture* texture = new GP_Texture(context, false);
    // Tests may upload before any pass has asked which GL this is.
    qx_gpgpu::GP_Filter::setupEnv();
    if (qx_gpgpu::GP_Filter::gGLES2) {
        // OpenGL ES 2 has no sized float formats: the engine's own tensors are
        // unsized RGBA half floats there, so the inputs are too.
        std::vector<uint16_t> halves(texels.size());
        for (size_t i = 0; i < texels.size(); ++i)
            halves[i] = qx_gpgpu::GP_halfFromFloat(texels[i]);
        texture->update(texWidth, texHeight, reinterpret_cast<const unsigned char*>(halves.data()), GL_RGBA,
                        GL_RGBA, GL_HALF_FLOAT_OES, GL_NEAREST, GL_CLAMP_TO_EDGE, layout);
        return texture;
    }
    texture->update(texWidth, texHeight, reinterpret_cast<const unsigned char*>(texels.data()), GL_RGBA16F,
                    GL_RGBA, GL_FLOAT, GL_NEAREST, GL_CLAMP_TO_EDGE, layout);
    return texture;
}

GP_Texture* uploadTensorGrid(void* context, const Tensor& t, bool nearSquare)
{
    const GP_SmartLayout layout = nearSquare ? qx_gpgpu::GP_nearSquareLayout(t.width, t.height, t.channels)
                                             : qx_gpgpu::GP_singleCellLayout(t.channels);
    return uploadTensor(context, t, layout);
}

namespace {

// OpenGL ES 2 reads colour buffers only as RGBA bytes (Mesa refuses even the
// float pair it names as its own), so half floats are drawn into a byte target
// first: four bytes per component, sign and exponent then a 23-bit mantissa,
// found by exact halving and doubling rather than log2/exp2.
const char* const kEncodeVertex = R"(
attribute vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";

const char* const kEncodeFragment = R"(
precision highp float;
uniform sampler2D source;
uniform vec2 sourceSize;
void main() {
    highp vec2 fragment = gl_FragCoord.xy; // mediump until copied
    highp vec2 pixel = floor(fragment);
    highp float texelX = floor((pixel.x + 0.5) / 4.0);
    highp float component = pixel.x - texelX * 4.0;
    highp vec4 texel = texture2D(source, vec2((texelX + 0.5) / sourceSize.x, (pixel.y + 0.5) / sourceSize.y));
    highp float v = component < 0.5 ? texel.r : component < 1.5 ? texel.g : component < 2.5 ? texel.b : texel.a;
    if (v != v) { gl_FragColor = vec4(254.0, 0.0, 0.0, 0.0) / 255.0; return; }
    highp float a = abs(v);
    if (a == 0.0) { gl_FragColor = vec4(0.0); return; }
    if (a > 65504.0) { gl_FragColor = vec4(v < 0.0 ? 255.0 : 253.0, 0.0, 0.0, 0.0) / 255.0; return; }
    highp float e = 0.0;
    for (int i = 0; i < 64; ++i) {
        if (a >= 2.0) { a *= 0.5; e += 1.0; }
        else if (a < 1.0) { a *= 2.0; e -= 1.0; }
    }
    highp float mantissa = (a - 1.0) * 8388608.0;
    highp float b1 = floor(mantissa / 65536.0);
    highp float rest = mantissa - b1 * 65536.0;
    highp float b2 = floor(rest / 256.0);
    highp float b3 = rest - b2 * 256.0;
    highp float b0 = clamp(e + 64.0, 1.0, 127.0) + (v < 0.0 ? 128.0 : 0.0);
    gl_FragColor = vec4(b0, b1, b2, b3) / 255.0;
}
)";

float decodeComponent(const unsigned char* b)
{
    if (b[0] == 254)
        return std::numeric_limits<float>::quiet_NaN();
    if (b[0] == 253 || b[0] == 255)
        return b[0] == 255 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if ((b[0] | b[1] | b[2] | b[3]) == 0)
        return 0.0f;
    const int exponent = (b[0] & 127) - 64;
    const uint32_t mantissa = (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    const float magnitude = std::ldexp(1.0f + float(mantissa) / 8388608.0f, exponent);
    return (b[0] & 128) ? -magnitude : magnitude;
}

GLuint compile(GLenum kind, const char* text)
{
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// Every object is made and deleted here, so reads leave the context as it was.
bool readHalfFloatsAsBytes(GP_Texture* texture, std::vector<float>* out)
{
    const int w = texture->getWidth();
    const int h = texture->getHeight();
    const GLuint vs = compile(GL_VERTEX_SHADER, kEncodeVertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kEncodeFragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    GLuint target = 0;
    GLuint framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w * 4, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    bool ok = linked != 0 && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        const GLboolean blend = glIsEnabled(GL_BLEND);
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, w * 4, h);
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture->getTexture());
        glUniform1i(glGetUniformLocation(program, "source"), 0);
        glUniform2f(glGetUniformLocation(program, "sourceSize"), float(w), float(h));
        static const float quad[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(0);
        glUseProgram(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        std::vector<unsigned char> bytes(size_t(w) * 4 * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, w * 4, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        ok = glGetError() == GL_NO_ERROR;
        for (size_t i = 0; ok && i < out->size(); ++i)
            (*out)[i] = decodeComponent(&bytes[i * 4]);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        if (blend)
            glEnable(GL_BLEND);
        if (scissor)
            glEnable(GL_SCISSOR_TEST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return ok;
}

} // namespace

std::vector<float> readRGBA(GP_Texture* texture)
{
    const int w = texture->getWidth();
    const int h = texture->getHeight();
    std::vector<float> out(size_t(w) * h * 4, 0.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, texture->getFramebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (texture->getType() == GL_UNSIGNED_BYTE) {
        std::vector<unsigned char> bytes(out.size());
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        for (size_t i = 0; i < bytes.size(); ++i)
            out[i] = bytes[i] / 255.0f;
    } else if (texture->getType() == GL_HALF_FLOAT_OES) {
        if (!readHalfFloatsAsBytes(texture, &out))
            ADD_FAILURE() << "the half-float texture could not be read back through bytes";
    } else {
        glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
}

Tensor readTensor(GP_Texture* texture, int channels)
{
    const GP_SmartLayout layout = texture->getLayout();
    const int texWidth = texture->getWidth();
    const int sw = texture->getSliceWidth();
    const int sh = texture->getSliceHeight();
    const std::vector<float> rgba = readRGBA(texture);
    Tensor t(channels, sh, sw);
    for (int c = 0; c < channels; ++c) {
        const int slice = c / 4;
        const int row = slice / layout.columns;
        const int column = slice - row * layout.columns;
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                const size_t tx = size_t(x + column * sw);
                const size_t ty = size_t(y + row * sh);
                t.at(c, y, x) = rgba[(ty * texWidth + tx) * 4 + c % 4];
            }
    }
    return t;
}

float maxAbsDiff(const Tensor& a, const Tensor& b)
{
    if (a.channels != b.channels || a.width != b.width || a.height != b.height)
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (size_t i = 0; i < a.data.size(); ++i)
        worst = std::max(worst, std::fabs(a.data[i] - b.data[i]));
    return worst;
}

} // namespace qxtest
