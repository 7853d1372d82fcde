// One 3 x 3, 16-to-16 channel GP_ConvolutionEx pass (ReLU) on a tiled 16-channel
// tensor, at 320 x 180 and 640 x 360 slices: milliseconds per pass and the
// achieved GFLOP/s (2 * 9 * 16 * 16 multiply-adds per output pixel, bias and
// activation not counted), with the ratio against a baseline measured in the
// same run: the same convolution as a hand-written program whose weights are
// literals in its source (no weight texture reads).
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GP_Filter.h"
#include "Core/GP_SmartLayout.h"
#include "Core/GP_Texture.h"
#include "Core/Timer.h"
#include "interface/qxsr.h"
#include "layers/GP_ConvolutionEx.h"
#include "layers/GP_NetModel.h"
#include "BenchGL.h"
#include "tools/common/LogLevel.h"

namespace {

using namespace qx_gpgpu;

GP_NetLayer* makeLayer()
{
    const int in = 16;
    const int out = 16;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
    auto* layer = new GP_NetLayer();
    layer->kind = Convolution;
    layer->inputChannels = in;
    layer->outputChannels = out;
    layer->kernelWidth = layer->kernelHeight = 3;
    layer->stride = 1;
    layer->padding = 1;
    layer->mode = 1;
    layer->weightBytes = 9 * in * out * 4;
    layer->biasBytes = out * 4;
    layer->weights = new float[9 * in * out];
    layer->bias = new float[out];
    for (int i = 0; i < 9 * in * out; ++i)
        layer->weights[i] = dist(rng);
    for (int i = 0; i < out; ++i)
        layer->bias[i] = dist(rng);
    return layer;
}

// A 16-channel tensor in the grid a producing pass would give it.
GP_Texture* makeInput(void* context, int width, int height)
{
    const GP_SmartLayout layout = GP_nearSquareLayout(width, height, 16);
    const int w = width * layout.columns;
    const int h = height * layout.rows;
    std::vector<float> texels(size_t(w) * h * 4);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& v : texels)
        v = dist(rng);
    auto* texture = new GP_Texture(context, false);
    texture->update(w, h, reinterpret_cast<const unsigned char*>(texels.data()), GL_RGBA16F, GL_RGBA, GL_FLOAT,
                    GL_NEAREST, GL_CLAMP_TO_EDGE, layout);
    return texture;
}

// The baseline: weights baked into the program as mat4 literals, one branch per
// output slice, border replication as the engine does.
class BakedConvolution : public GP_Filter {
public:
    BakedConvolution(void* context, const GP_NetLayer& layer, GP_SmartLayout grid) : GP_Filter(context), grid(grid)
    {
        buildProgram(vshaderSrc, source(layer));
        shader->use();
        glUniform1i(inputTextureLocation, 1);
        sliceLocation = uniform("sliceSize");
        textureLocation = uniform("textureSize");
    }
    void update(GP_Texture* target, GP_Texture* input, GP_Texture*) override
    {
        const PassTexture textures[] = {{1, input->getTexture(), true}};
        runPass(target, input, textures, 1);
    }

protected:
    void updateParameter(GP_Texture* input) override
    {
        outputWidth = input->getWidth();
        outputHeight = input->getHeight();
        glUniform2f(sliceLocation, float(input->getSliceWidth()), float(input->getSliceHeight()));
        glUniform2f(textureLocation, float(outputWidth), float(outputHeight));
    }
    void specifyOutput(GP_Texture* target) override
    {
        target->update(outputWidth, outputHeight, nullptr, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_NEAREST,
                       GL_CLAMP_TO_EDGE, grid);
    }

private:
    std::string source(const GP_NetLayer& layer) const
    {
        const int in = layer.inputChannels;
        std::string text = "precision highp float;\n"
                           "varying highp vec2 textureCoordinate;\n"
                           "uniform sampler2D inputImageTexture;\n"
                           "uniform highp vec2 sliceSize;\n"
                           "uniform highp vec2 textureSize;\n"
                           "void main() {\n"
                           "  highp vec2 fc = gl_FragCoord.xy;\n"
                           "  highp vec2 s = mod(fc, sliceSize);\n"
                           "  highp vec2 cell = floor(fc / sliceSize);\n"
                           "  int slice = int(cell.y) * " + std::to_string(grid.columns) + " + int(cell.x);\n"
                           "  vec4 r = vec4(0.0);\n";
        for (int o = 0; o < grid.slices; ++o) {
            text += (o == 0 ? "  if" : "  else if") + std::string(" (slice == ") + std::to_string(o) + ") {\n";
            for (int t = 0; t < 9; ++t) {
                text += "    { highp vec2 p = clamp(s + vec2(" + std::to_string(t % 3 - 1) + ".0, " +
                        std::to_string(t / 3 - 1) + ".0), vec2(0.0), sliceSize - 1.0);\n";
                for (int i = 0; i < grid.slices; ++i) {
                    const int column = i % grid.columns;
                    const int row = i / grid.columns;
                    text += "      r += mat4(";
                    // Column k of the matrix holds the weights of input channel 4i+k.
                    for (int k = 0; k < 4; ++k)
                        for (int j = 0; j < 4; ++j) {
                            const float w = layer.weights[((4 * o + j) * 9 + t) * in + 4 * i + k];
                            text += std::to_string(w) + (k == 3 && j == 3 ? "" : ",");
                        }
                    text += ") * texture2D(inputImageTexture, (p + vec2(" + std::to_string(column) + ".0, " +
                            std::to_string(row) + ".0) * sliceSize + 0.5) / textureSize);\n";
                }
                text += "    }\n";
            }
            text += "    r += vec4(" + std::to_string(layer.bias[4 * o]) + "," + std::to_string(layer.bias[4 * o + 1]) +
                    "," + std::to_string(layer.bias[4 * o + 2]) + "," + std::to_string(layer.bias[4 * o + 3]) +
                    ");\n  }\n";
        }
        return text + "  gl_FragColor = max(r, vec4(0.0));\n}\n";
    }

    GP_SmartLayout grid;
    int sliceLocation = -1;
    int textureLocation = -1;
};

template <typename Run>
double msPerRun(benchmark::State& state, Run run)
{
    Timer timer;
    double total = 0.0;
    long runs = 0;
    for (auto _ : state) {
        timer.start();
        run();
        glFinish();
        timer.stop();
        total += timer.getElapsedTimeInMilliSec();
        ++runs;
    }
    return runs > 0 ? total / runs : 0.0;
}

void BM_ConvolutionEx3x3x16(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    void* context = qxsr_getGLContext();
    GP_NetLayer* layer = makeLayer();
    auto* pass = new GP_ConvolutionEx(context, layer);
    GP_Texture* input = makeInput(context, width, height);
    auto* output = new GP_Texture(context, false);
    // The first run defines the output and sends the size uniforms.
    pass->update(output, input, nullptr);
    glFinish();

    const double ms = msPerRun(state, [&] { pass->update(output, input, nullptr); });

    // The baseline runs the same number of times right after, on the same input.
    BakedConvolution baked(context, *layer, input->getLayout());
    auto* bakedOutput = new GP_Texture(context, false);
    baked.update(bakedOutput, input, nullptr);
    glFinish();
    Timer timer;
    const int baselineRuns = std::max<int>(1, static_cast<int>(state.iterations()));
    timer.start();
    for (int i = 0; i < baselineRuns; ++i)
        baked.update(bakedOutput, input, nullptr);
    glFinish();
    timer.stop();
    const double bakedMs = timer.getElapsedTimeInMilliSec() / baselineRuns;
    bakedOutput->release();

    const double flops = 2.0 * 9 * 16 * 16 * double(width) * height;
    state.counters["ms_per_pass"] = ms;
    state.counters["baked_ms"] = bakedMs;
    state.counters["ratio"] = bakedMs > 0.0 ? ms / bakedMs : 0.0;
    state.counters["GFLOPs"] = ms > 0.0 ? flops / (ms * 1e6) : 0.0;
    std::printf("3x3 16->16 at %dx%d: %.3f ms per pass (%.2f GFLOP/s), baked-weights baseline %.3f ms, ratio %.2f\n",
                width, height, ms, ms > 0.0 ? flops / (ms * 1e6) : 0.0, bakedMs, bakedMs > 0.0 ? ms / bakedMs : 0.0);

    output->release();
    input->release();
    delete pass;
    delete layer;
}
BENCHMARK(BM_ConvolutionEx3x3x16)->Args({320, 180})->Args({640, 360})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    argc = qxtools::setLogLevel(argc, argv);
    // Headless machines have no display server; Mesa's surfaceless platform still gives pbuffers.
    if (!qxbench::openGL(false))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
