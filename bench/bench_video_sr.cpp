// The video pipeline on the bundled x2 video model (models/x2_luma_video.bin),
// 320 x 180 and 640 x 360 streams: milliseconds per frame in steady state for
// a still picture (every pixel reused), a changing one (nothing reused) and
// full frames, and the packing pass alone, as ratios of the changing stream.
//
// Before the benchmarks run, a steady-state check drives planar and
// semi-planar streams in modes 0, 1 and 2, with and without a render callback:
// no GL object may appear after the first frame and no C++ heap allocation
// once the driver has compiled its shader variants, or the process exits with 1.
#include <GLES3/gl3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/GP_Filter.h"
#include "Core/GP_Texture.h"
#include "Core/Timer.h"
#include "GP_VideoSR.h"
#include "SteadyState.h"
#include "filters/GP_YUV.h"
#include "interface/qxsr.h"
#include "tools/common/LogLevel.h"

namespace {

using namespace qx_gpgpu;

const std::string kModel = std::string(QX_SOURCE_DIR) + "/models/x2_luma_video.bin";

// Two different 4:2:0 frames of one size, planar and interleaved.
struct Stream {
    int width, height;
    std::vector<unsigned char> y[2], u[2], v[2], uv[2];
    unsigned char* planes[2][3];
    unsigned char* nvPlanes[2][2];
    int strides[3];
    int nvStrides[2];

    Stream(int w, int h) : width(w), height(h), strides{w, w / 2, w / 2}, nvStrides{w, 2 * (w / 2)}
    {
        std::mt19937 rng(3);
        for (int k = 0; k < 2; ++k) {
            y[k].resize(size_t(w) * h);
            u[k].resize(size_t(w / 2) * (h / 2));
            v[k].resize(u[k].size());
            uv[k].resize(2 * u[k].size());
            for (unsigned char& b : y[k])
                b = static_cast<unsigned char>(rng() & 0xff);
            for (size_t i = 0; i < u[k].size(); ++i) {
                u[k][i] = uv[k][2 * i] = static_cast<unsigned char>(rng() & 0xff);
                v[k][i] = uv[k][2 * i + 1] = static_cast<unsigned char>(rng() & 0xff);
            }
            planes[k][0] = y[k].data();
            planes[k][1] = u[k].data();
            planes[k][2] = v[k].data();
            nvPlanes[k][0] = y[k].data();
            nvPlanes[k][1] = uv[k].data();
        }
    }
};

void drawNothing(void*, void*, void*, float) {}

GP_VideoSR* openPipeline()
{
    GP_VideoSR* sr = new GP_VideoSR(qxsr_getGLContext(), nullptr);
    if (!sr->loadModel(kModel.c_str())) {
        sr->release();
        return nullptr;
    }
    return sr;
}

// ---- steady-state check ----------------------------------------------------------

constexpr int kWarmUpFrames = 23;

bool steadyStateCheck()
{
    struct Case {
        const char* name;
        bool semiPlanar;
        GP_ViewSourceMode mode;
        bool callback;
    } cases[] = {{"planar split", false, GP_ViewSourceSplit, false},
                 {"planar result", false, GP_ViewSourceResult, false},
                 {"semi-planar result + callback", true, GP_ViewSourceResult, true},
                 {"planar input", false, GP_ViewSourceInput, false},
                 {"semi-planar result", true, GP_ViewSourceResult, false},
                 {"planar result + callback", false, GP_ViewSourceResult, true}};
    bool ok = true;
    Stream stream(160, 90);
    for (const Case& c : cases) {
        GP_VideoSR* sr = openPipeline();
        if (sr == nullptr) {
            std::printf("steady state: %s did not load\n", kModel.c_str());
            return false;
        }
        if (c.callback)
            sr->setRenderCallback(nullptr, drawNothing);
        GP_Error error{0, nullptr};
        // Frames alternate between two pictures every third frame, so runs
        // with and without reuse both happen; 100 frames cross nine full frames.
        auto frame = [&](int i) {
            const int k = (i / 3) % 2;
            GP_Texture* out = c.semiPlanar ? sr->update_y_uv(stream.nvPlanes[k], stream.width, stream.height,
                                                             stream.nvStrides, false, c.mode, 0.5f, &error)
                                           : sr->update_yuv(stream.planes[k], stream.width, stream.height,
                                                            stream.strides, false, c.mode, 0.5f, &error);
            return out != nullptr;
        };
        bool frames = frame(0);
        glFinish();
        const std::vector<unsigned> before = qxtest::liveGLObjects();
        // The software GPU compiles a shader variant the first time each
        // state combination draws, and its compiler allocates through operator
        // new: allocations are counted once two full-frame cycles have run.
        for (int i = 1; i < kWarmUpFrames; ++i)
            frames = frame(i) && frames;
        glFinish();
        const long allocationsBefore = qxbench::gAllocations.load();
        for (int i = kWarmUpFrames; i < kWarmUpFrames + 100; ++i)
            frames = frame(i) && frames;
        glFinish();
        const long allocations = qxbench::gAllocations.load() - allocationsBefore;
        const std::vector<unsigned> after = qxtest::liveGLObjects();
        const bool same = before == after;
        std::printf("steady state %s: GL objects %zu after the first frame, %zu after %d more%s; "
                    "%ld heap allocations in the last 100%s\n",
                    c.name, before.size(), after.size(), kWarmUpFrames + 99, same ? "" : " (set changed)",
                    allocations, frames ? "" : " (a frame failed)");
        ok = ok && frames && allocations == 0 && same;
        sr->release();
    }
    return ok;
}

// ---- benchmarks ------------------------------------------------------------------

enum Content { Still = 0, Changing = 1, Full = 2 };

double frameMs(GP_VideoSR* sr, Stream& s, Content content, int frames)
{
    GP_Error error{0, nullptr};
    Timer timer;
    timer.start();
    for (int i = 0; i < frames; ++i) {
        const int k = content == Still ? 0 : i % 2;
        sr->update_yuv(s.planes[k], s.width, s.height, s.strides, content == Full, GP_ViewSourceResult, 0.0f, &error);
        glFinish();
    }
    timer.stop();
    return timer.getElapsedTimeInMilliSec() / frames;
}

// The packing pass alone on uploaded planes, with the previous frame to compare.
double packingMs(Stream& s, int reps)
{
    void* context = qxsr_getGLContext();
    GP_YUV pass(context);
    GP_Texture* planes[3];
    for (int i = 0; i < 3; ++i) {
        planes[i] = new GP_Texture(context, true);
        const int w = i == 0 ? s.width : s.width / 2, h = i == 0 ? s.height : s.height / 2;
        planes[i]->update(s.planes[0][i], w, h, w, 1, false);
    }
    GP_Texture* packed[2] = {new GP_Texture(context, false), new GP_Texture(context, false)};
    pass.update(packed[0], planes[0], planes[1], planes[2], nullptr);
    pass.update(packed[1], planes[0], planes[1], planes[2], packed[0]);
    glFinish();
    Timer timer;
    timer.start();
    for (int i = 0; i < reps; ++i) {
        pass.update(packed[i % 2], planes[0], planes[1], planes[2], packed[(i + 1) % 2]);
        glFinish();
    }
    timer.stop();
    for (GP_Texture* t : planes)
        t->release();
    packed[0]->release();
    packed[1]->release();
    return timer.getElapsedTimeInMilliSec() / reps;
}

void BM_VideoSR(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    GP_VideoSR* sr = openPipeline();
    if (sr == nullptr) {
        state.SkipWithError("model did not load");
        return;
    }
    Stream stream(width, height);
    frameMs(sr, stream, Changing, 3); // first frames create the textures
    double still = 0.0, changing = 0.0, full = 0.0, packing = 0.0;
    long rounds = 0;
    // Each round times every variant once, alternately, so drifts hit all alike.
    for (auto _ : state) {
        changing += frameMs(sr, stream, Changing, 6);
        still += frameMs(sr, stream, Still, 6);
        full += frameMs(sr, stream, Full, 6);
        packing += packingMs(stream, 6);
        ++rounds;
    }
    sr->release();
    if (rounds == 0)
        return;
    still /= rounds;
    changing /= rounds;
    full /= rounds;
    packing /= rounds;
    state.counters["changing_ms"] = changing;
    state.counters["still_ms"] = still;
    state.counters["full_ms"] = full;
    state.counters["packing_ms"] = packing;
    std::printf("%4dx%-4d ms per frame: changing %7.3f | still %7.3f (%.2fx) | full %7.3f (%.2fx) | packing alone "
                "%6.3f (%.3fx)\n",
                width, height, changing, still, still / changing, full, full / changing, packing, packing / changing);
}
BENCHMARK(BM_VideoSR)->Args({320, 180})->Args({640, 360})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    argc = qxtools::setLogLevel(argc, argv);
    return qxbench::runAfterSteadyCheck(argc, argv, steadyStateCheck);
}
