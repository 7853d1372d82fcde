#include "GP_VideoSR.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Core/GP_ChromaPlane.h"
#include "Core/GP_GL.h"
#include "Core/GP_Log.h"
#include "Core/Timer.h"
#include "filters/GP_YUV.h"
#include "filters/GP_YY_Split.h"
#include "filters/GP_Y_UV.h"

#define QX_LOG_TAG "GP_VideoSR"
#define QX_LOG_SOURCE "GP_VideoSR"

namespace qx_gpgpu {

namespace {

// One process-wide buffer for the frame errors of this pipeline (bad input,
// texture limit); the resolution rule has its own in GP_MediaSR.
char gFrameMessage[GP_MediaSR::kMessageBytes];
// What a frame that needs no message points at.
char gNoMessage[1] = {'\0'};

void fillError(GP_Error* error, int code, const char* text)
{
    std::snprintf(gFrameMessage, sizeof(gFrameMessage), "%s", text);
    if (error != nullptr) {
        error->code = code;
        error->message = gFrameMessage;
    }
}

// The performance frame: 320 x 180, the size performance figures are normalised to.
constexpr int kBenchmarkWidth = 320;
constexpr int kBenchmarkHeight = 180;
constexpr double kBenchmarkPixels = 57600.0;

template <typename T>
void releaseTexture(T*& texture)
{
    if (texture != nullptr) {
        texture->release();
        texture = nullptr;
    }
}

template <typename T>
void destroy(T*& object)
{
    delete object;
    object = nullptr;
}

// Largest texture side one pipeline's chain needs for an input size, and the
// size of its output.
int chainSide(GP_MediaSR* pipeline, int width, int height, int* outWidth, int* outHeight)
{
    int64_t side = std::max(width, height);
    int w = width;
    int h = height;
    for (int i = 0; i < pipeline->getPassCount(); ++i) {
        GP_Filter* pass = pipeline->findPipeline(i);
        int nextWidth = w;
        int nextHeight = h;
        pass->willResize(w, h, &nextWidth, &nextHeight);
        w = nextWidth;
        h = nextHeight;
        const GP_SmartLayout grid = pass->getOutputChannels() > 1
                                        ? pass->createSmartLayout(w, h, pass->getOutputChannels())
                                        : GP_singleCellLayout(1);
        side = std::max(side, std::max(int64_t(w) * grid.columns, int64_t(h) * grid.rows));
    }
    pipeline->willResize(width, height, outWidth, outHeight);
    side = std::max(side, int64_t(std::max(*outWidth, *outHeight)));
    return side > INT_MAX ? INT_MAX : static_cast<int>(side);
}

} // namespace

GP_VideoSR::GP_VideoSR(void* glContext, void* manifestEntry) : GP_MediaSR(glContext, manifestEntry) {}

GP_VideoSR::~GP_VideoSR()
{
    GP_VideoSR::cleanup();
    QX_LOG_FN(ANDROID_LOG_INFO, QX_LOG_TAG, QX_LOG_SOURCE, "~GP_VideoSR", __LINE__, "released success!");
}

bool GP_VideoSR::loadModel(void* netModel)
{
    if (!GP_MediaSR::loadModel(netModel))
        return false;
    // Built now, so that a pass without its program fails the load instead
    // of drawing nothing into every frame.
    if (!readyPass(packPlanar, "planar packing") || !readyPass(packSemiPlanar, "semi-planar packing") ||
        !readyPass(splitView, "split view", true)) {
        cleanup();
        return false;
    }
    return true;
}

template <typename Pass>
bool GP_VideoSR::readyPass(Pass*& pass, const char* name, bool ownOutput)
{
    if (pass == nullptr) {
        pass = new Pass(glContext);
        if (ownOutput)
            pass->setOutput(new GP_Texture(glContext, false));
    }
    if (pass->isBuilt())
        return true;
    QX_LOGE("the %s pass could not be built", name);
    return false;
}

void GP_VideoSR::cleanup()
{
    GP_MediaSR::cleanup();
    releaseTexture(yPlane);
    releaseTexture(uPlane);
    releaseTexture(vPlane);
    releaseTexture(uvPlane);
    releaseTexture(packedCurrent);
    releaseTexture(packedSpare);
    destroy(packPlanar);
    destroy(packSemiPlanar);
    destroy(splitView);
    previousPacked = nullptr;
}

void GP_VideoSR::setRenderCallback(void* user, GP_RenderCallback callback)
{
    renderUser = user;
    renderFunction = callback;
}

float GP_VideoSR::dividerFor(GP_ViewSourceMode mode, float split)
{
    if (mode == GP_ViewSourceInput)
        return kDividerUnprocessed;
    if (mode == GP_ViewSourceResult)
        return kDividerEnlarged;
    return split;
}

void GP_VideoSR::ensureFrameObjects(int width, int height)
{
    if (yPlane == nullptr)
        yPlane = new GP_Texture(glContext, true);
    if (packedCurrent == nullptr)
        packedCurrent = new GP_Texture(glContext, false);
    if (packedSpare == nullptr)
        packedSpare = new GP_Texture(glContext, false);
    // Both packed textures get their storage with the first frame of a size,
    // so the second frame creates no GL object. The packing passes specify
    // their output with the same formats and so reallocate nothing.
    if (packedSpare->getWidth() != width || packedSpare->getHeight() != height) {
        // packedSpare holds the previous frame: specifying it anew discards
        // that frame, so this one has nothing to be compared with. (The packing
        // pass only sees its own size change, not one made through the other
        // packing pass in between.)
        if (previousPacked == packedSpare)
            previousPacked = nullptr;
        packedSpare->update(width, height, nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE,
                            GP_singleCellLayout(4));
    }
}

bool GP_VideoSR::checkFrame(unsigned char** planes, int width, int height, int* strides, int planeCount,
                            GP_Error* error)
{
    char text[kMessageBytes];
    text[0] = '\0';
    int code = GP_ErrorBadInput;
    if (planes == nullptr || strides == nullptr) {
        std::snprintf(text, sizeof(text), "frame without %s", planes == nullptr ? "planes" : "strides");
    } else if (width <= 0 || height <= 0) {
        std::snprintf(text, sizeof(text), "frame size %dx%d is not positive", width, height);
    } else if (width < 2 || height < 2) {
        std::snprintf(text, sizeof(text), "frame %dx%d has no 4:2:0 chroma sample", width, height);
    } else {
        // Plane 0 is Y; the others are chroma rows of one (planar) or two
        // (interleaved) bytes per pixel.
        for (int i = 0; i < planeCount && text[0] == '\0'; ++i) {
            const int row = i == 0 ? width : GP_chromaSide(width) * (planeCount == 2 ? 2 : 1);
            if (planes[i] == nullptr)
                std::snprintf(text, sizeof(text), "plane %d of the frame is null", i);
            else if (strides[i] < row)
                std::snprintf(text, sizeof(text), "stride %d of plane %d is smaller than its row of %d bytes",
                              strides[i], i, row);
        }
    }
    const int limit = GP_Filter::gMaxTextureSize;
    if (text[0] == '\0' && limit > 0 && (width > limit || height > limit)) {
        code = GP_ErrorTextureLimit;
        std::snprintf(text, sizeof(text), "frame %dx%d exceeds the GPU's texture limit of %d", width, height,
                      limit);
    }
    if (text[0] == '\0')
        return true;
    QX_LOGE("%s", text);
    fillError(error, code, text);
    return false;
}

GP_Texture* GP_VideoSR::update_yuv(unsigned char** planes, int width, int height, int* strides, bool reset,
                                   GP_ViewSourceMode mode, float split, GP_Error* error)
{
    GP_Filter::setupEnv();
    if (!checkFrame(planes, width, height, strides, 3, error))
        return nullptr;
    ensureFrameObjects(width, height);
    if (uPlane == nullptr)
        uPlane = new GP_Texture(glContext, true);
    if (vPlane == nullptr)
        vPlane = new GP_Texture(glContext, true);
    if (!readyPass(packPlanar, "planar packing")) {
        fillError(error, GP_ErrorBadInput, "the planar packing pass could not be built");
        return nullptr;
    }
    uploader.upload(yPlane, planes[0], width, height, strides[0], 1);
    uploader.upload(uPlane, planes[1], GP_chromaSide(width), GP_chromaSide(height), strides[1], 1);
    uploader.upload(vPlane, planes[2], GP_chromaSide(width), GP_chromaSide(height), strides[2], 1);
    return runFrame(Packing::Planar, reset, mode, split, error);
}

GP_Texture* GP_VideoSR::update_y_uv(unsigned char** planes, int width, int height, int* strides, bool reset,
                                    GP_ViewSourceMode mode, float split, GP_Error* error)
{
    GP_Filter::setupEnv();
    if (!checkFrame(planes, width, height, strides, 2, error))
        return nullptr;
    ensureFrameObjects(width, height);
    if (uvPlane == nullptr)
        uvPlane = new GP_Texture(glContext, true);
    if (!readyPass(packSemiPlanar, "semi-planar packing")) {
        fillError(error, GP_ErrorBadInput, "the semi-planar packing pass could not be built");
        return nullptr;
    }
    uploader.upload(yPlane, planes[0], width, height, strides[0], 1);
    // Two channels: a luminance-alpha texture, which GP_Y_UV reads as (U, V).
    uploader.upload(uvPlane, planes[1], GP_chromaSide(width), GP_chromaSide(height), strides[1], 2);
    return runFrame(Packing::SemiPlanar, reset, mode, split, error);
}

GP_Texture* GP_VideoSR::runFrame(Packing packing, bool reset, GP_ViewSourceMode mode, float split, GP_Error* error)
{
    if (reset)
        frameCounter = 0;
    const bool full = !enable() || forceFullFrame || benchmarkFullFrame || reset ||
                      frameCounter == kFullFrameInterval || mode == GP_ViewSourceInput;
    GP_Texture* compareWith = full ? nullptr : previousPacked;
    if (packing == Packing::Planar)
        packPlanar->update(packedCurrent, yPlane, uPlane, vPlane, compareWith);
    else
        packSemiPlanar->update(packedCurrent, yPlane, uvPlane, compareWith);
    GP_Texture* mask = compareWith != nullptr ? packedCurrent : nullptr;
    if (full)
        forceFullFrame = false;
    previousPacked = full ? nullptr : packedCurrent;

    GP_Texture* result = update_texture(packedCurrent, mask, mode, split, error);
    if (result == nullptr || !enable() || mode == GP_ViewSourceInput)
        lastFrameKind = GP_FrameNotRun;
    else
        lastFrameKind = full ? GP_FrameFull : getLastRunReused() ? GP_FrameReused : GP_FrameWhole;

    std::swap(packedCurrent, packedSpare);
    if (++frameCounter > kFullFrameInterval)
        frameCounter = 0;
    return result;
}

bool GP_VideoSR::fitsTextureLimit(int width, int height, int* side)
{
    int w = width;
    int h = height;
    int needed = std::max(width, height);
    if (insertedNetwork != nullptr && insertedNetwork->enable() && !measuring)
        needed = std::max(needed, chainSide(insertedNetwork, width, height, &w, &h));
    needed = std::max(needed, chainSide(this, w, h, &w, &h));
    *side = needed;
    const int limit = GP_Filter::gMaxTextureSize > 0 ? GP_Filter::gMaxTextureSize : kMaxTextureSide;
    return needed <= limit;
}

bool GP_VideoSR::writesInto(const GP_Texture* texture) const
{
    return texture != nullptr &&
           (texture == networkOutput || texture == intermediateOutput ||
            (splitView != nullptr && texture == splitView->getOutput()));
}

GP_Texture* GP_VideoSR::update_texture(GP_Texture* input, GP_Texture* mask, GP_ViewSourceMode mode, float split,
                                       GP_Error* error)
{
    GP_Error ownError{0, nullptr};
    GP_Error* err = error != nullptr ? error : &ownError;
    const bool runs = enable() && mode != GP_ViewSourceInput;
    if (!acceptsFrame(input, mask, runs, err))
        return nullptr;
    // Without a network run there is only the unprocessed frame to show.
    const float divider = runs ? dividerFor(mode, split) : kDividerUnprocessed;
    // The packed input stays the unprocessed frame for the view and the callback.
    GP_Texture* result = runs ? enlarge(input, mask, divider, err) : input;
    if (result == nullptr)
        return nullptr;
    if (renderFunction != nullptr && !measuring)
        renderFunction(renderUser, input, result, divider);
    currentOutput = result;
    return result;
}

bool GP_VideoSR::acceptsFrame(GP_Texture* input, GP_Texture* mask, bool runs, GP_Error* err)
{
    if (input == nullptr || input->getWidth() <= 0 || input->getHeight() <= 0) {
        QX_LOGE("no packed frame to enlarge");
        fillError(err, GP_ErrorBadInput, "no packed frame to enlarge");
        return false;
    }
    // A texture this call draws into cannot also be read by it: the draw would
    // sample its own target (the previous result handed back, for instance).
    if (writesInto(input) || writesInto(mask)) {
        QX_LOGE("the packed frame or mask is this pipeline's own output");
        fillError(err, GP_ErrorBadInput, "the packed frame or mask is this pipeline's own output");
        return false;
    }
    // The measurement runs the network whatever the rule says.
    if (measuring) {
        err->code = GP_ErrorNone;
        err->message = gNoMessage;
    } else {
        validateDPI(std::min(input->getWidth(), input->getHeight()), err);
        if (err->code != GP_ErrorNone)
            return false;
    }
    int side = 0;
    if (runs && !fitsTextureLimit(input->getWidth(), input->getHeight(), &side)) {
        char text[kMessageBytes];
        std::snprintf(text, sizeof(text), "frame %dx%d needs a texture side of %d; the GPU allows %d",
                      input->getWidth(), input->getHeight(), side, GP_Filter::gMaxTextureSize);
        QX_LOGE("%s", text);
        fillError(err, GP_ErrorTextureLimit, text);
        return false;
    }
    return true;
}

GP_Texture* GP_VideoSR::enlarge(GP_Texture* input, GP_Texture* mask, float divider, GP_Error* err)
{
    GP_Texture* networkInput = input;
    // An inserted network's output only feeds the own network. The
    // measurement times the own network alone: detectFPS adds the inserted
    // network's own figure to it.
    if (insertedNetwork != nullptr && insertedNetwork->enable() && !measuring) {
        insertedNetwork->retain();
        if (intermediateOutput == nullptr)
            intermediateOutput = new GP_Texture(glContext, false);
        insertedNetwork->runNetwork(intermediateOutput, input, mask);
        networkInput = intermediateOutput;
        insertedNetwork->release();
    }
    if (networkOutput == nullptr)
        networkOutput = new GP_Texture(glContext, false);
    // The mask describes the packed frame, not an inserted network's output,
    // which may change further out: reuse only on the frame itself.
    runNetwork(networkOutput, networkInput, networkInput == input || !reuseUnchanged ? mask : nullptr);
    if (renderFunction != nullptr)
        return networkOutput;
    if (!readyPass(splitView, "split view", true)) {
        fillError(err, GP_ErrorBadInput, "the split view pass could not be built");
        return nullptr;
    }
    splitView->update(splitView->getOutput(), input, networkOutput, divider);
    return splitView->getOutput();
}

double GP_VideoSR::detectPerformance()
{
    if (!enable())
        return 0.0;
    std::vector<unsigned char> y(size_t(kBenchmarkWidth) * kBenchmarkHeight, 0);
    std::vector<unsigned char> u(size_t(kBenchmarkWidth / 2) * (kBenchmarkHeight / 2), 0);
    std::vector<unsigned char> v(u.size(), 0);
    unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {kBenchmarkWidth, kBenchmarkWidth / 2, kBenchmarkWidth / 2};
    GP_Error error{0, nullptr};

    waitUntilComplete(true);
    Timer timer;
    timer.start();
    measuring = true;
    benchmarkFullFrame = true;
    for (int i = 0; i < 8; ++i)
        update_yuv(planes, kBenchmarkWidth, kBenchmarkHeight, strides, true, GP_ViewSourceResult, 0.0f, &error);
    benchmarkFullFrame = false;
    for (int i = 0; i < 2; ++i)
        update_yuv(planes, kBenchmarkWidth, kBenchmarkHeight, strides, false, GP_ViewSourceResult, 0.0f, &error);
    measuring = false;
    waitUntilComplete(true);
    timer.stop();
    // The figure is the elapsed time over 16, the product of the two loop
    // counts, though ten frames ran: callers compare it with figures made the
    // same way (detectFPS, the manifest's costs), so it must stay on this scale.
    performance = timer.getElapsedTimeInMilliSec() / 16.0;

    // The networks' kept outputs belong to the measurement frame after it (and
    // the inserted network's to the stream's last): the next frame compares with nothing.
    previousPacked = nullptr;
    // The last measurement frame's view is destroyed below.
    currentOutput = nullptr;
    releaseTexture(uPlane);
    releaseTexture(vPlane);
    destroy(packPlanar);
    destroy(splitView);
    return performance;
}

int GP_VideoSR::detectFPS(int width, int height)
{
    double p = performance;
    if (insertedNetwork != nullptr)
        p += insertedNetwork->getPerformance();
    const double cost = (static_cast<double>(width) * height / kBenchmarkPixels) * p;
    if (!(cost > 0.0))
        return 0;
    const double fps = 1000.0 / cost;
    return fps >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(fps);
}

} // namespace qx_gpgpu
