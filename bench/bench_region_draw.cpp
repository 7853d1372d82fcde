// What drawing part of a frame costs on this renderer, for a program of the
// size of a compiled 16-to-8 3 x 3 convolution (36 fetches, two render
// targets) at 640 x 360, where 10% of the 16 x 16 squares changed:
//   full quad    the whole frame;
//   triangles    each square widened to `side` pixels as two triangles (how
//                the reusing passes draw their region);
//   points       each square as one point sprite of `side` pixels;
//   discard      the whole frame with an early `discard` outside the region
//                (read from a map of 4 x 4 blocks);
//   depth        the whole frame under an early depth test that fails
//                outside the region (a depth buffer written beforehand);
//   compact      the same area as one rectangle of whole columns, to tell
//                the cost of a sparse region from that of a small one.
// Side 4 (one 4 x 4 block per square) shows the fixed cost of a draw.
// And whether a program's first draw in a shared context on another thread
// spares the pipeline's context its own first-draw compile (it does not on
// llvmpipe: the machine code belongs to the context that drew).
// Like bench_models it turns Mesa's disk cache off.
#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/Timer.h"
#include "interface/qxsr.h"
#include "BenchGL.h"
#include "tools/common/LogLevel.h"

namespace {

const int kWidth = 640;
const int kHeight = 360;

std::string fragmentText(bool discardOutside, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::string s = "#version 300 es\nprecision highp float;\n"
                    "uniform highp sampler2D inputImageTexture;\n"
                    "uniform highp sampler2D regionMap;\n"
                    "layout(location = 0) out highp vec4 slice0;\n"
                    "layout(location = 1) out highp vec4 slice1;\n"
                    "void main()\n{\n"
                    "    highp vec2 p = gl_FragCoord.xy / vec2(640.0, 360.0);\n";
    if (discardOutside)
        s += "    if (texelFetch(regionMap, ivec2(gl_FragCoord.xy) / 4, 0).r < 0.5) discard;\n";
    s += "    highp vec4 a = vec4(0.0);\n    highp vec4 b = vec4(0.0);\n";
    for (int t = 0; t < 36; ++t) {
        s += "    { highp vec4 x = texture(inputImageTexture, p + vec2(" + std::to_string(t % 6) + ".0, " +
             std::to_string(t / 6) + ".0) / 640.0);\n";
        for (int m = 0; m < 2; ++m) {
            s += m == 0 ? "      a += mat4(" : "      b += mat4(";
            for (int k = 0; k < 16; ++k)
                s += std::to_string(dist(rng)) + (k < 15 ? ", " : ") * x;\n");
        }
        s += "    }\n";
    }
    return s + "    slice0 = a;\n    slice1 = b;\n}\n";
}

const char* kVertex = R"(#version 300 es
in vec2 position;
uniform float pointSize;
void main() { gl_Position = vec4(position, 0.0, 1.0); gl_PointSize = pointSize; }
)";

// Writes the region's depth only (colour writes are masked off).
const char* kDepthFill = R"(#version 300 es
precision highp float;
layout(location = 0) out highp vec4 slice0;
void main() { slice0 = vec4(0.0); }
)";

GLuint buildProgram(const std::string& fragment)
{
    GLuint v = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(v, 1, &kVertex, nullptr);
    glCompileShader(v);
    GLuint f = glCreateShader(GL_FRAGMENT_SHADER);
    const char* text = fragment.c_str();
    glShaderSource(f, 1, &text, nullptr);
    glCompileShader(f);
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glBindAttribLocation(p, 0, "position");
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

GLuint makeTexture(GLenum internalFormat, int w, int h, GLenum format, GLenum type, const void* data)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, format, type, data);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

// An input tensor, two render targets and a framebuffer of the context that
// makes them (framebuffers are not shared between contexts).
struct Scene {
    GLuint input = 0, targets[2] = {}, framebuffer = 0;
    Scene()
    {
        input = makeTexture(GL_RGBA16F, kWidth, kHeight, GL_RGBA, GL_HALF_FLOAT, nullptr);
        for (GLuint& t : targets)
            t = makeTexture(GL_RGBA16F, kWidth, kHeight, GL_RGBA, GL_HALF_FLOAT, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        for (int i = 0; i < 2; ++i)
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, targets[i], 0);
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, buffers);
    }
    ~Scene()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(2, targets);
        glDeleteTextures(1, &input);
    }
    void bind(GLuint program, int width, int height) const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "inputImageTexture"), 0);
        glUniform1i(glGetUniformLocation(program, "regionMap"), 1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, input);
    }
};

const float kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};

void drawQuad()
{
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kQuad);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
}

enum Geometry { FullQuad, Triangles, Points, Discard, Depth, Compact };

struct Variant {
    const char* name;
    Geometry geometry;
};
const Variant kVariants[] = {{"triangles", Triangles}, {"points", Points}, {"depth", Depth},
                             {"compact", Compact},     {"discard", Discard}};

void regionDraw(benchmark::State& state, Geometry geometry, int side)
{
    if (qxsr_getGLContext() == nullptr) {
        state.SkipWithError("no GL context");
        return;
    }
    Scene scene;
    const GLuint program = buildProgram(fragmentText(geometry == Discard, 3));
    if (program == 0) {
        state.SkipWithError("the program did not build");
        return;
    }
    // 10% of the 16 x 16 squares, each widened to `side` pixels around its centre.
    std::mt19937 rng(5);
    std::vector<float> triangles, points;
    std::vector<unsigned char> map(size_t(kWidth / 4) * (kHeight / 4), 0);
    int squares = 0;
    for (int by = 0; by < kHeight / 16; ++by)
        for (int bx = 0; bx < kWidth / 16; ++bx) {
            if (rng() % 10 != 0)
                continue;
            ++squares;
            const float cx = bx * 16 + 8.0f, cy = by * 16 + 8.0f, h = side / 2.0f;
            const float l = (cx - h) * 2 / kWidth - 1, r = (cx + h) * 2 / kWidth - 1;
            const float b = (cy - h) * 2 / kHeight - 1, t = (cy + h) * 2 / kHeight - 1;
            const float corners[12] = {l, b, r, b, l, t, l, t, r, b, r, t};
            triangles.insert(triangles.end(), corners, corners + 12);
            points.push_back(cx * 2 / kWidth - 1);
            points.push_back(cy * 2 / kHeight - 1);
            for (int y = int(cy - h) / 4; y < int(cy + h) / 4; ++y)
                for (int x = int(cx - h) / 4; x < int(cx + h) / 4; ++x)
                    if (x >= 0 && y >= 0 && x < kWidth / 4 && y < kHeight / 4)
                        map[size_t(y) * (kWidth / 4) + x] = 255;
        }
    // Compact: the same area as one rectangle of whole columns, 4-aligned.
    std::vector<float> compact;
    {
        const int columns = std::max(4, (squares * side * side / kHeight + 3) / 4 * 4);
        const float r = columns * 2.0f / kWidth - 1;
        const float corners[12] = {-1, -1, r, -1, -1, 1, -1, 1, r, -1, r, 1};
        compact.assign(corners, corners + 12);
    }
    const GLuint regionMap = makeTexture(GL_R8, kWidth / 4, kHeight / 4, GL_RED, GL_UNSIGNED_BYTE, map.data());
    GLuint depth = 0;
    if (geometry == Depth) {
        scene.bind(program, kWidth, kHeight);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, kWidth, kHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glClearDepthf(1.0f);
        glClear(GL_DEPTH_BUFFER_BIT);
        const GLuint fill = buildProgram(kDepthFill);
        glUseProgram(fill);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, triangles.data());
        glEnableVertexAttribArray(0);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(triangles.size() / 2));
        glDisableVertexAttribArray(0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthFunc(GL_GEQUAL);
        glDepthMask(GL_FALSE);
        glFinish();
        glDeleteProgram(fill);
    }
    scene.bind(program, kWidth, kHeight);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, regionMap);
    glUniform1f(glGetUniformLocation(program, "pointSize"), float(side));
    auto draw = [&] {
        if (geometry == FullQuad || geometry == Discard || geometry == Depth) {
            drawQuad();
        } else {
            const std::vector<float>& v = geometry == Triangles ? triangles : geometry == Compact ? compact : points;
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, v.data());
            glEnableVertexAttribArray(0);
            glDrawArrays(geometry == Points ? GL_POINTS : GL_TRIANGLES, 0, GLsizei(v.size() / 2));
            glDisableVertexAttribArray(0);
        }
        glFinish();
    };
    draw(); // builds the machine code
    for (auto _ : state)
        draw();
    state.counters["area_percent"] =
        geometry == FullQuad ? 100.0 : 100.0 * squares * side * side / (double(kWidth) * kHeight);
    if (depth != 0) {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        glDeleteRenderbuffers(1, &depth);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &regionMap);
    glDeleteProgram(program);
}

// First draw in the pipeline's context of a program drawn once before in a
// shared context on another thread, against one never drawn.
void sharedWarmUp(benchmark::State& state)
{
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    EGLint configId = 0;
    EGLint count = 0;
    EGLConfig config = nullptr;
    eglQueryContext(display, context, EGL_CONFIG_ID, &configId);
    const EGLint wanted[] = {EGL_CONFIG_ID, configId, EGL_NONE};
    if (context == EGL_NO_CONTEXT || !eglChooseConfig(display, wanted, &config, 1, &count) || count != 1) {
        state.SkipWithError("no EGL context to share");
        return;
    }
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface read = eglGetCurrentSurface(EGL_READ);
    Scene scene;
    std::vector<double> cold, warmed;
    unsigned seed = 11;
    for (auto _ : state) {
        const GLuint fresh = buildProgram(fragmentText(false, seed++));
        const GLuint program = buildProgram(fragmentText(false, seed++));
        glFinish();
        bool shared = false;
        std::thread worker([&] {
            const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
            EGLContext mine = eglCreateContext(display, config, context, attributes);
            if (mine == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, mine))
                return;
            {
                Scene own;
                own.bind(program, 1, 1);
                drawQuad();
                glFinish();
            }
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, mine);
            shared = true;
        });
        worker.join();
        eglMakeCurrent(display, draw, read, context);
        if (!shared) {
            state.SkipWithError("no shared context on the worker thread");
            return;
        }
        Timer timer;
        for (GLuint p : {fresh, program}) {
            scene.bind(p, kWidth, kHeight);
            timer.start();
            drawQuad();
            glFinish();
            timer.stop();
            (p == fresh ? cold : warmed).push_back(timer.getElapsedTimeInMilliSec());
            glDeleteProgram(p);
        }
    }
    std::sort(cold.begin(), cold.end());
    std::sort(warmed.begin(), warmed.end());
    state.counters["first_draw_ms"] = cold[cold.size() / 2];
    state.counters["first_draw_after_shared_warm_up_ms"] = warmed[warmed.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    argc = qxtools::setLogLevel(argc, argv);
    if (!qxbench::openGL(true))
        return 1;
    benchmark::RegisterBenchmark("BM_RegionDraw/full_quad", [](benchmark::State& s) { regionDraw(s, FullQuad, 0); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int side : {4, 20, 24, 28}) {
        const std::string n = std::to_string(side);
        for (const auto& variant : kVariants)
            benchmark::RegisterBenchmark(("BM_RegionDraw/" + std::string(variant.name) + "/" + n).c_str(),
                                         [side, variant](benchmark::State& s) {
                                             regionDraw(s, variant.geometry, side);
                                         })
                ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_SharedContextWarmUp", sharedWarmUp)
        ->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
