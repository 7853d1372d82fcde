// One 3 x 3, 16-to-16 channel GP_ConvolutionEx pass (ReLU) on a tiled 16-channel
// tensor, at 320 x 180 and 640 x 360 slices: milliseconds per pass and the
// achieved GFLOP/s (2 * 9 * 16 * 16 multiply-adds per output pixel, bias and
// activation not counted).
#include <GLES3/gl3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GP_SmartLayout.h"
#include "Core/GP_Texture.h"
#include "Core/Timer.h"
#include "interface/qxsr.h"
#include "layers/GP_ConvolutionEx.h"
#include "layers/GP_NetModel.h"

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

    Timer timer;
    double total = 0.0;
    long runs = 0;
    for (auto _ : state) {
        timer.start();
        pass->update(output, input, nullptr);
        glFinish();
        timer.stop();
        total += timer.getElapsedTimeInMilliSec();
        ++runs;
    }
    const double ms = runs > 0 ? total / runs : 0.0;
    const double flops = 2.0 * 9 * 16 * 16 * double(width) * height;
    state.counters["ms_per_pass"] = ms;
    state.counters["GFLOPs"] = ms > 0.0 ? flops / (ms * 1e6) : 0.0;
    std::printf("3x3 16->16 at %dx%d: %.3f ms per pass, %.2f GFLOP/s\n", width, height, ms,
                ms > 0.0 ? flops / (ms * 1e6) : 0.0);

    output->release();
    input->release();
    delete pass;
    delete layer;
}
BENCHMARK(BM_ConvolutionEx3x3x16)->Args({320, 180})->Args({640, 360})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Headless machines have no display server; Mesa's surfaceless platform still gives pbuffers.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("EGL_PLATFORM", "surfaceless", 0);
    if (!qxsr_setupGL()) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
