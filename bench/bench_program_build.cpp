// What building a compiled-weights program costs on this renderer, and how the
// text's form changes it. For the layer shapes of the bundled x2 video model
// (1 to 16 channels 5 x 5, 16 to 8 channels 3 x 3), of the earlier three-layer
// x3_luma (16 to 16) and of x2_rgba (24 to 24) it builds, with weights
// drawn anew each time so that nothing could be reused, and times the build
// (compile and link) and the first draw (llvmpipe generates the machine code
// there), then the steady draw:
//   per slice  the engine's text (GP_compiledConvolutionSource), one program
//              per output slice, as the engine builds them;
//   one draw   one ES 3 program computing every output slice of the layer,
//              each into its own render target (taps fetched once);
//   trivial    a program that only writes a constant: the fixed cost.
//   one draw, texelFetch   the same with integer texel fetches;
//   slice loop  the input slices in a loop the compiler cannot unroll, the
//              weights in a constant array it indexes: a smaller text.
// Like bench_models it turns Mesa's disk cache off.
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GP_Shader.h"
#include "Core/GP_SmartLayout.h"
#include "Core/Timer.h"
#include "interface/qxsr.h"
#include "layers/GP_CompiledWeights.h"
#include "layers/GP_NetModel.h"
#include "BenchGL.h"
#include "tools/common/LogLevel.h"

namespace {

using namespace qx_gpgpu;

const int kWidth = 320;
const int kHeight = 180;

const char* kVertex100 = R"(attribute vec4 position;
void main() { gl_Position = position; }
)";

const char* kVertex300 = R"(#version 300 es
in vec4 position;
void main() { gl_Position = position; }
)";

const char* kTrivial = R"(precision highp float;
uniform highp vec2 inputSliceSize;
void main() { gl_FragColor = vec4(gl_FragCoord.xy / inputSliceSize, 0.0, 1.0); }
)";

struct Shape {
    const char* name;
    int in, out, kernel;
};

const Shape kShapes[] = {{"1to16_5x5", 1, 16, 5}, {"16to8_3x3", 16, 8, 3}, {"24to24_3x3", 24, 24, 3}, {"16to16_3x3", 16, 16, 3}};

std::unique_ptr<GP_NetLayer> makeLayer(const Shape& shape, std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
    std::unique_ptr<GP_NetLayer> layer(new GP_NetLayer());
    const int count = shape.in * shape.out * shape.kernel * shape.kernel;
    layer->kind = Convolution;
    layer->inputChannels = shape.in;
    layer->outputChannels = shape.out;
    layer->kernelWidth = layer->kernelHeight = shape.kernel;
    layer->stride = 1;
    layer->padding = shape.kernel / 2;
    layer->mode = 1;
    layer->weightBytes = count * 4;
    layer->biasBytes = shape.out * 4;
    layer->weights = new float[count];
    layer->bias = new float[shape.out];
    for (int i = 0; i < count; ++i)
        layer->weights[i] = dist(rng);
    for (int i = 0; i < shape.out; ++i)
        layer->bias[i] = dist(rng);
    return layer;
}

// The mat4 of weights output slice o applies to input slice i at tap t
// (columns input channels, rows output channels; zeros past the last channel).
std::string weightBlock(const GP_NetLayer& layer, int t, int i, int o)
{
    const int in = layer.inputChannels, out = layer.outputChannels, taps = layer.kernelWidth * layer.kernelHeight;
    std::string text = "mat4(";
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 4; ++j) {
            const int oc = 4 * o + j, ic = 4 * i + c;
            const float w = oc < out && ic < in ? layer.weights[(static_cast<long long>(oc) * taps + t) * in + ic] : 0.0f;
            text += (c == 0 && j == 0 ? "" : ", ") + GP_floatLiteral(w);
        }
    return text + ")";
}

// slice<o> = relu(r<o> + bias) for every output slice.
std::string writeSlices(const GP_NetLayer& layer)
{
    std::string src;
    for (int o = 0; o < GP_sliceCount(layer.outputChannels); ++o) {
        float b[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4 && 4 * o + j < layer.outputChannels; ++j)
            b[j] = layer.bias[4 * o + j];
        src += "    slice" + std::to_string(o) + " = max(r" + std::to_string(o) + " + vec4(" + GP_floatLiteral(b[0]) +
               ", " + GP_floatLiteral(b[1]) + ", " + GP_floatLiteral(b[2]) + ", " + GP_floatLiteral(b[3]) +
               "), vec4(0.0));\n";
    }
    return src;
}

// The same arithmetic as the engine's text, but one program for all output
// slices: each tap is fetched once and feeds every slice's sum.
std::string multipleTargetSource(const GP_NetLayer& layer, bool fetch)
{
    const int in = layer.inputChannels, out = layer.outputChannels, k = layer.kernelWidth;
    const int inSlices = GP_sliceCount(in), outSlices = GP_sliceCount(out);
    std::string src = "#version 300 es\nprecision highp float;\n"
                      "uniform highp sampler2D inputImageTexture;\n"
                      "uniform highp vec2 inputTexelStep;\n"
                      "uniform highp vec2 inputSliceSize;\n";
    for (int o = 0; o < outSlices; ++o)
        src += "layout(location = " + std::to_string(o) + ") out highp vec4 slice" + std::to_string(o) + ";\n";
    src += "void main()\n{\n    highp vec2 s = gl_FragCoord.xy;\n    highp vec4 x;\n";
    src += "    highp ivec2 p = ivec2(s);\n    highp ivec2 hiT = ivec2(inputSliceSize) - 1;\n";
    for (int o = 0; o < outSlices; ++o)
        src += "    highp vec4 r" + std::to_string(o) + " = vec4(0.0);\n";
    for (int t = 0; t < k * k; ++t) {
        const int dx = t % k - k / 2, dy = t / k - k / 2;
        for (int i = 0; i < inSlices; ++i) {
            if (fetch)
                src += "    x = texelFetch(inputImageTexture, clamp(p + ivec2(" + std::to_string(dx) + ", " +
                       std::to_string(dy) + "), ivec2(0), hiT) + ivec2(" + std::to_string(i) +
                       " * (hiT.x + 1), 0), 0);\n";
            else
            src += "    x = texture(inputImageTexture, (clamp(s + vec2(" + std::to_string(dx) + ".0, " +
                   std::to_string(dy) + ".0), vec2(0.5), inputSliceSize - 0.5) + vec2(" + std::to_string(i) +
                   ".0 * inputSliceSize.x, 0.0)) * inputTexelStep);\n";
            for (int o = 0; o < outSlices; ++o) {
                src += "    r" + std::to_string(o) + " += " + weightBlock(layer, t, i, o) + " * x;\n";
            }
        }
    }
    return src + writeSlices(layer) + "}\n";
}

// The same arithmetic with the input slices in a loop the compiler cannot
// unroll (its bound is a uniform) and the weights in a constant array indexed
// by it: the text holds one slice's taps instead of all of them.
std::string loopSource(const GP_NetLayer& layer)
{
    const int in = layer.inputChannels, out = layer.outputChannels, k = layer.kernelWidth;
    const int inSlices = GP_sliceCount(in), outSlices = GP_sliceCount(out);
    std::string src = "#version 300 es\nprecision highp float;\n"
                      "uniform highp sampler2D inputImageTexture;\n"
                      "uniform highp vec2 inputTexelStep;\n"
                      "uniform highp vec2 inputSliceSize;\n"
                      "uniform int inputSlices;\n";
    for (int o = 0; o < outSlices; ++o)
        src += "layout(location = " + std::to_string(o) + ") out highp vec4 slice" + std::to_string(o) + ";\n";
    const int n = inSlices * k * k * outSlices;
    src += "const mat4 W[" + std::to_string(n) + "] = mat4[](";
    for (int i = 0; i < inSlices; ++i)
        for (int t = 0; t < k * k; ++t)
            for (int o = 0; o < outSlices; ++o) {
                src += (i + t + o == 0 ? "" : ", ") + weightBlock(layer, t, i, o);
            }
    src += ");\n";
    src += "void main()\n{\n    highp vec2 s = gl_FragCoord.xy;\n    highp vec4 x;\n";
    for (int o = 0; o < outSlices; ++o)
        src += "    highp vec4 r" + std::to_string(o) + " = vec4(0.0);\n";
    src += "    for (int i = 0; i < inputSlices; ++i) {\n"
           "        highp vec2 base = vec2(float(i) * inputSliceSize.x, 0.0);\n"
           "        int w = i * " + std::to_string(k * k * outSlices) + ";\n";
    for (int t = 0; t < k * k; ++t) {
        const int dx = t % k - k / 2, dy = t / k - k / 2;
        src += "        x = texture(inputImageTexture, (clamp(s + vec2(" + std::to_string(dx) + ".0, " +
               std::to_string(dy) + ".0), vec2(0.5), inputSliceSize - 0.5) + base) * inputTexelStep);\n";
        for (int o = 0; o < outSlices; ++o)
            src += "        r" + std::to_string(o) + " += W[w + " + std::to_string(t * outSlices + o) + "] * x;\n";
    }
    src += "    }\n";
    return src + writeSlices(layer) + "}\n";
}

// Render targets of one slice's size and the input tensor; owns its GL objects.
struct Targets {
    GLuint textures[9] = {};
    GLuint framebuffer = 0;
    Targets()
    {
        glGenTextures(9, textures);
        for (int i = 0; i < 9; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            const int w = i == 0 ? 4 * kWidth : kWidth; // texture 0: the input, four slices wide
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, kHeight, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        glGenFramebuffers(1, &framebuffer);
    }
    ~Targets()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(9, textures);
    }
    void attach(int count)
    {
        GLenum buffers[8];
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        for (int i = 0; i < 8; ++i) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D,
                                   i < count ? textures[1 + i] : 0, 0);
            buffers[i] = i < count ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        }
        glDrawBuffers(count, buffers);
        glViewport(0, 0, kWidth, kHeight);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, textures[0]);
    }
};

void draw(GP_Shader& program)
{
    static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    program.use();
    const int position = program.getParam(Attribute, "position");
    const int sampler = program.getParam(Uniform, "inputImageTexture");
    if (sampler >= 0)
        glUniform1i(sampler, 1);
    glUniform2f(program.getParam(Uniform, "inputTexelStep"), 1.0f / (4 * kWidth), 1.0f / kHeight);
    glUniform2f(program.getParam(Uniform, "inputSliceSize"), float(kWidth), float(kHeight));
    glUniform2f(program.getParam(Uniform, "outputSliceSize"), float(kWidth), float(kHeight));
    glUniform1f(program.getParam(Uniform, "inputColumns"), 4.0f);
    glUniform1i(program.getParam(Uniform, "inputSlices"), 4);
    glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, quad);
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(static_cast<GLuint>(position));
}

enum Form { PerSlice, OneDraw, Trivial, OneDrawFetch, Loop };

void buildAndDraw(benchmark::State& state, const Shape& shape, Form form)
{
    void* context = qxsr_getGLContext();
    if (context == nullptr) {
        state.SkipWithError("no GL context");
        return;
    }
    Targets targets;
    std::mt19937 rng(5);
    std::vector<double> build, firstDraw, steady;
    int programs = 0;
    Timer timer;
    for (auto _ : state) {
        std::unique_ptr<GP_NetLayer> layer(makeLayer(shape, rng));
        std::vector<std::string> texts;
        const int outSlices = GP_sliceCount(shape.out);
        if (form == PerSlice)
            for (int o = 0; o < outSlices; ++o)
                texts.push_back(GP_compiledConvolutionSource(*layer, o));
        else if (form == OneDraw || form == OneDrawFetch)
            texts.push_back(multipleTargetSource(*layer, form == OneDrawFetch));
        else if (form == Loop)
            texts.push_back(loopSource(*layer));
        else
            texts.push_back(kTrivial);
        const char* vertex = form == OneDraw || form == OneDrawFetch || form == Loop ? kVertex300 : kVertex100;
        std::vector<std::unique_ptr<GP_Shader>> shaders;
        glFinish();
        timer.start();
        for (const std::string& text : texts) {
            shaders.emplace_back(new GP_Shader(context));
            if (!shaders.back()->buildFromSrc(vertex, text)) {
                state.SkipWithError("a program did not build");
                return;
            }
        }
        timer.stop();
        build.push_back(timer.getElapsedTimeInMilliSec());
        targets.attach(form == OneDraw || form == OneDrawFetch || form == Loop ? outSlices : 1);
        timer.start();
        for (auto& s : shaders)
            draw(*s);
        glFinish();
        timer.stop();
        firstDraw.push_back(timer.getElapsedTimeInMilliSec());
        timer.start();
        for (auto& s : shaders)
            draw(*s);
        glFinish();
        timer.stop();
        steady.push_back(timer.getElapsedTimeInMilliSec());
        programs = static_cast<int>(shaders.size());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["programs"] = programs;
    state.counters["build_ms"] = median(build);
    state.counters["first_draw_ms"] = median(firstDraw);
    state.counters["steady_ms"] = median(steady);
}

} // namespace

int main(int argc, char** argv)
{
    argc = qxtools::setLogLevel(argc, argv);
    if (!qxbench::openGL(true))
        return 1;
    const char* forms[] = {"per_slice", "one_draw", "trivial", "one_draw_texel_fetch", "slice_loop"};
    for (const Shape& shape : kShapes)
        for (int f = 0; f < 5; ++f) {
            if (f == Trivial && &shape != &kShapes[0])
                continue;
            const std::string name = std::string("BM_ProgramBuild/") + (f == Trivial ? "any" : shape.name) + "/" + forms[f];
            benchmark::RegisterBenchmark(name.c_str(),
                                         [&shape, f](benchmark::State& s) { buildAndDraw(s, shape, Form(f)); })
                ->Iterations(f == Loop ? 1 : 5) // the loop form takes seconds per build
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
