// The video pipeline: frame rule, composition per mode, callback, inserted
// network, uploads with strides, bad input and the limits.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <android/log.h>
#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "Core/GP_Filter.h"
#include "Core/GP_PlaneUpload.h"
#include "GP_VideoSR.h"
#include "filters/GP_YUV.h"
#include "pipelines/VideoTestSupport.h"
#include "support/GLTestEnv.h"
#include "support/LogCapture.h"
#include "support/TensorIO.h"
#include "support/Tolerances.h"

using namespace qx_gpgpu;
using qxtest::CallbackCall;
using qxtest::RecordingVideoSR;
using qxtest::VideoFrame;

namespace {

// One step of an 8-bit channel once it is read as a float from 0 to 1. The tolerances below are
// multiples of it: 1.01f * kStep admits an error of one step plus a little float noise.
constexpr float kStep = 1.0f / 255.0f;

// A loaded pipeline of the 2x gain model (enlarged luma = gain * Y).
struct LoadedPipeline {
    // Owned by this struct: created in the constructor and released in the destructor, so a test
    // that leaves early through an assertion still gives it back.
    RecordingVideoSR* sr = nullptr;
    explicit LoadedPipeline(float gain = 0.5f, void* entry = nullptr)
    {
        sr = new RecordingVideoSR(qxtest::glContext(), entry);
        // The model exists as a file only while it is being loaded and is removed straight
        // afterwards. An ASSERT cannot be used in a constructor, so success is stored in loaded
        // and checked by REQUIRE_MODEL. An empty path means that writing failed, and loadModel is
        // then not called.
        const std::string path = qxtest::writeLumaGainModel("video_gain", gain);
        loaded = !path.empty() && sr->loadModel(path.c_str());
        std::remove(path.c_str());
    }
    ~LoadedPipeline() { sr->release(); }
    bool loaded = false;
};

// This is a macro and not a function because ASSERT_TRUE returns from the function it stands in,
// which has to be the test itself. The skip comes before the assertion, so a context without
// half-float targets skips the test instead of failing it on loaded.
#define REQUIRE_MODEL(p)                                                                        \
    do {                                                                                        \
        QX_SKIP_UNLESS(GP_Filter::isSupportFloatFBO(), "no half-float render targets here"); \
        ASSERT_TRUE((p).loaded);                                                                \
    } while (0)

// Shortens the planar call to what the tests vary. The frame supplies planes, size and strides,
// and error stays null unless a test wants to look at the record.
GP_Texture* planar(GP_VideoSR* sr, VideoFrame& f, bool reset, GP_ViewSourceMode mode, float split = 0.5f,
                   GP_Error* error = nullptr)
{
    return sr->update_yuv(f.planes, f.width, f.height, f.strides, reset, mode, split, error);
}

std::vector<float> rgba(GP_Texture* t) { return qxtest::readRGBA(t); }

// Texels lie row by row with four floats each: in a texture 8 wide, component 2 of (3, 1) is at (1
// * 8 + 3) * 4 + 2 = 46. There is no range check, so width must be that of the texture that was
// read.
float component(const std::vector<float>& texels, int width, int x, int y, int c)
{
    return texels[(size_t(y) * width + x) * 4 + c];
}

} // namespace

// ---- the full-frame rule

TEST(VideoSR, ThreeFramesWithoutResetReuseTheirPredecessor)
{
    LoadedPipeline p;
    REQUIRE_MODEL(p);
    VideoFrame f = qxtest::makeFrame(8, 6, 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(planar(p.sr, f, false, GP_ViewSourceResult), nullptr);
    ASSERT_EQ(p.sr->runs.size(), 3u);
    EXPECT_EQ(p.sr->runs[0].mask, nullptr) << "nothing to compare the first frame with";
    // From the second frame on, the mask is the packed input itself, because the "unchanged" flag
    // travels in its alpha channel. The inputs have to alternate since the frame being packed is
    // compared with the one before, which must stay intact meanwhile.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(p.sr->runs[i].mask, p.sr->runs[i].input) << "frame " << i + 1;
        EXPECT_NE(p.sr->runs[i].input, p.sr->runs[i - 1].input) << "the packed textures alternate";
    }
    // Frame 3's mask: identical frames, unchanged everywhere.
    const std::vector<float> packed = rgba(p.sr->getPreviousPacked());
    // Starts at 3 and steps by 4, so only alpha is checked.
    for (size_t i = 3; i < packed.size(); i += 4)
        ASSERT_EQ(packed[i], 1.0f);
}

TEST(VideoSR, ResetOnEveryFrameMakesEveryFrameFull)
{
    LoadedPipeline p;
    REQUIRE_MODEL(p);
    VideoFrame f = qxtest::makeFrame(8, 6, 2);
    // Each reset starts the count again, so it reads 1 after every frame and never climbs. No
    // packed frame is kept after a full one, which is why the mask stays null throughout.
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(planar(p.sr, f, true, GP_ViewSourceResult), nullptr);
        EXPECT_EQ(p.sr->runs.back().mask, nullptr);
        EXPECT_EQ(p.sr->getPreviousPacked(), nullptr);
        EXPECT_EQ(p.sr->getFrameCounter(), 1);
    }
}

TEST(VideoSR, CounterForcesEveryEleventhFrameFull)
{
    LoadedPipeline p;
    REQUIRE_MODEL(p);
    VideoFrame f = qxtest::makeFrame(8, 6, 3);
    // The 23 frames cover two turns of the counter and the frame after the second. Only the first
    // frame asks for a reset; the later full frames come from the counter alone.
    for (int k = 0; k < 23; ++k) {
        ASSERT_NE(planar(p.sr, f, k == 0, GP_ViewSourceResult), nullptr);
        // The counter is 1 after the reset frame k = 0 and returns to 0 at k = 10 and k = 21,
        // where (k + 1) % 11 is 0. Those frames are full and keep no packed frame, so k = 1, 11
        // and 22 have nothing to compare with and also run without a mask, although they are not
        // full themselves.
        const bool full = k == 0 || k == 10 || k == 21;
        const bool afterFull = k == 1 || k == 11 || k == 22;
        EXPECT_EQ(p.sr->getPreviousPacked() == nullptr, full) << "frame " << k;
        EXPECT_EQ(p.sr->runs.back().mask == nullptr, full || afterFull) << "frame " << k;
        EXPECT_EQ(p.sr->getFrameCounter(), (k + 1) % 11) << "frame " << k;
    }
}

// A frame counts as reusing only where the network kept previous output: a
// model without reuse computes every frame whole even under a mask.
TEST(VideoSR, FrameKindSaysWhetherPixelsWereReused)
{
    QX_SKIP_UNLESS(GP_Filter::isSupportFloatFBO(), "no half-float render targets here");
    const std::string model = std::string(QX_SOURCE_DIR) + "/models/x2_luma_video.bin";
    for (bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "reusing model" : "model without reuse");
        GP_VideoSR* sr = new GP_VideoSR(qxtest::glContext(), nullptr);
        // Reuse is chosen before loadModel, the same order as when it comes from the entry given
        // to the constructor.
        sr->setReuseUnchanged(reuse);
        ASSERT_TRUE(sr->loadModel(model.c_str()));
        VideoFrame f = qxtest::makeFrame(32, 16, 4);
        // Only the third frame can differ between the two passes. The first is full because of the
        // reset, and the second follows a full frame and has no mask. The third is the first one
        // with a mask, and whether pixels are kept then depends on the model's reuse setting.
        const GP_FrameKind third = reuse ? GP_FrameReused : GP_FrameWhole;
        bool reset = true;
        for (GP_FrameKind want : {GP_FrameFull, GP_FrameWhole, third}) {
            ASSERT_NE(planar(sr, f, reset, GP_ViewSourceResult), nullptr);
            reset = false;
            EXPECT_EQ(sr->getLastFrameKind(), want);
        }
        sr->release();
    }
}

TEST(VideoSR, ModeZeroAndInsertionForceFullFrames)
{
    LoadedPipeline p;
    REQUIRE_MODEL(p);
    VideoFrame f = qxtest::makeFrame(8, 6, 4);
    planar(p.sr, f, false, GP_ViewSourceResult);
    planar(p.sr, f, false, GP_ViewSourceResult);
    ASSERT_NE(p.sr->getPreviousPacked(), nullptr);
    // Two frames have left a packed frame to compare with, and the unprocessed view drops it. At
    // the third frame the counter is far from its limit, so the mode alone is the cause.
    GP_Texture* out = planar(p.sr, f, false, GP_ViewSourceInput);
    EXPECT_EQ(p.sr->getPreviousPacked(), nullptr);
    EXPECT_EQ(p.sr->runs.size(), 2u) << "mode 0 runs no network";
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getWidth(), 8);

    // Two frames are needed to get a mask back: the first after mode 0 has no predecessor and only
    // the second is compared. The next check needs that state, or a null mask would prove nothing.
    planar(p.sr, f, false, GP_ViewSourceResult);
    planar(p.sr, f, false, GP_ViewSourceResult);
    ASSERT_NE(p.sr->runs.back().mask, nullptr);
    // Even inserting nothing where nothing was inserted requests a full frame. The request holds
    // for one frame: the next call honours it and clears the flag.
    p.sr->insertNetwork(nullptr); // sets forceFullFrame
    planar(p.sr, f, false, GP_ViewSourceResult);
    EXPECT_EQ(p.sr->runs.back().mask, nullptr);
    EXPECT_EQ(p.sr->getPreviousPacked(), nullptr);
    EXPECT_FALSE(p.sr->getForceFullFrame());
}

// A size change made through the other packing pass: the planar pass sees
// its own size again, but the frame kept for comparison is gone.
TEST(VideoSR, SizeChangeThroughTheOtherPackingComparesWithNothing)
{
    LoadedPipeline p;
    REQUIRE_MODEL(p);
    VideoFrame small = qxtest::makeFrame(8, 6, 20);
    VideoFrame large = qxtest::makeFrame(10, 8, 21);
    planar(p.sr, small, false, GP_ViewSourceResult);
    planar(p.sr, small, false, GP_ViewSourceResult);
    ASSERT_NE(p.sr->runs.back().mask, nullptr);
    // The first large frame replaces the kept small one. The second has a predecessor of its own
    // size, so its mask shows that the semi-planar path compares frames too.
    p.sr->update_y_uv(large.nvPlanes, 10, 8, large.nvStrides, false, GP_ViewSourceResult, 0.5f, nullptr);
    p.sr->update_y_uv(large.nvPlanes, 10, 8, large.nvStrides, false, GP_ViewSourceResult, 0.5f, nullptr);
    ASSERT_NE(p.sr->runs.back().mask, nullptr);
    ASSERT_NE(planar(p.sr, small, false, GP_ViewSourceResult), nullptr);
    EXPECT_EQ(p.sr->runs.back().mask, nullptr) << "compared with a frame of another size";
    ASSERT_NE(planar(p.sr, small, false, GP_ViewSourceResult), nullptr);
    EXPECT_NE(p.sr->runs.back().mask, nullptr) << "the next frame of the size compares again";
}

// ---- what each mode shows

// Unprocessed and enlarged differ (the model halves the luma, and its output
// has no chroma, so the enlarged side borrows the unprocessed chroma).
TEST(VideoSR, ModesShowUnprocessedEnlargedAndBothSideBySide)
{
    QX_SKIP_UNLESS(GP_Filter::glBias == 1, "the divider width assumes a texel bias of 1");
    LoadedPipeline p(0.5f);
    REQUIRE_MODEL(p);
    VideoFrame f = qxtest::makeFrame(8, 6, 5);
    GP_YUV packer(qxtest::glContext());

    GP_Texture* unprocessedOut = planar(p.sr, f, false, GP_ViewSourceInput);
    ASSERT_NE(unprocessedOut, nullptr);
    const std::vector<float> packed = rgba(unprocessedOut);
    ASSERT_EQ(unprocessedOut->getWidth(), 8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(component(packed, 8, x, y, 0), f.Y(x, y) / 255.0f);

    // Checks an enlarged view column by column. Columns firstDivider to lastDivider must show the
    // divider colour, those from firstEnlarged on the network's luma, and the rest the packed
    // frame. With -1 for both divider bounds no column matches. A failed ASSERT leaves only the
    // lambda, so the test goes on with its next call.
    auto expectZones = [&](GP_Texture* out, int firstEnlarged, int firstDivider, int lastDivider) {
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->getWidth(), 16);
        ASSERT_EQ(out->getHeight(), 12);
        const std::vector<float> view = rgba(out);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const float r = component(view, 16, x, y, 0), g = component(view, 16, x, y, 1),
                            b = component(view, 16, x, y, 2);
                // The view is twice the packed size, so each packed texel covers a 2 x 2 block:
                // columns 6 and 7 both map to packed column 3. The exact comparisons further down
                // hold only if the packed frame is enlarged without blending neighbours.
                const float pr = component(packed, 8, x / 2, y / 2, 0), pg = component(packed, 8, x / 2, y / 2, 1),
                            pb = component(packed, 8, x / 2, y / 2, 2);
                if (x >= firstDivider && x <= lastDivider) {
                    ASSERT_NEAR(r, 1.0f, kStep) << x << "," << y;
                    ASSERT_NEAR(g, 0.5f, kStep) << x << "," << y;
                } else if (x >= firstEnlarged) {
                    // Half of an odd luma value, such as 101 giving 50.5, falls between two 8-bit
                    // steps, so the result may round either way.
                    ASSERT_NEAR(r, 0.5f * pr, 1.01f * kStep) << "enlarged luma at " << x << "," << y;
                    ASSERT_EQ(g, pg) << "unprocessed chroma at " << x << "," << y;
                    ASSERT_EQ(b, pb) << "unprocessed chroma at " << x << "," << y;
                } else {
                    ASSERT_EQ(r, pr) << "unprocessed luma at " << x << "," << y;
                    ASSERT_EQ(g, pg) << x << "," << y;
                    ASSERT_EQ(b, pb) << x << "," << y;
                }
            }
    };
    // The result mode is enlarged from column 0 and has no divider. In the split view columns 0 to
    // 6 are unprocessed, 7 and 8 are the divider and 9 to 15 are enlarged. The centres of columns
    // 7 and 8 are 7.5 / 16 = 0.469 and 8.5 / 16 = 0.531, each 0.031 from the split at 0.5, while
    // columns 6 and 9 are 0.094 away.
    expectZones(planar(p.sr, f, false, GP_ViewSourceResult), 0, -1, -1);
    // delta = 1/15: centres of columns 7 and 8 are the divider.
    expectZones(planar(p.sr, f, false, GP_ViewSourceSplit, 0.5f), 9, 7, 8);
}

TEST(VideoSR, CallbackGetsTheUnprocessedFrameAndTheRawResult)
{
    LoadedPipeline p;
    REQUIRE_MODEL(p);
    std::vector<CallbackCall> calls;
    p.sr->setRenderCallback(&calls, qxtest::recordCallback);
    VideoFrame f = qxtest::makeFrame(8, 6, 6);
    struct Case {
        GP_ViewSourceMode mode;
        float split;
        float expectedSplit;
        bool networkRuns;
    };
    // The caller's split reaches the callback only in the split mode. The other two modes pass
    // values far outside 0 to 1: the unprocessed side lies left of the split, so 10 puts the whole
    // width on that side and -10 puts it all on the enlarged side.
    const Case cases[] = {{GP_ViewSourceInput, 0.3f, 10.0f, false},
                          {GP_ViewSourceSplit, 0.3f, 0.3f, true},
                          {GP_ViewSourceResult, 0.3f, -10.0f, true}};
    for (const Case& c : cases) {
        calls.clear();
        // The recorded runs pile up over the cases, unlike calls, which is cleared for each one.
        // Only the growth since this point belongs to the current case.
        const size_t runsBefore = p.sr->runs.size();
        GP_Texture* out = planar(p.sr, f, false, c.mode, c.split);
        ASSERT_EQ(calls.size(), 1u) << "mode " << c.mode;
        EXPECT_EQ(calls[0].split, c.expectedSplit) << "mode " << c.mode;
        EXPECT_EQ(calls[0].result, out) << "mode " << c.mode;
        GP_Texture* source = static_cast<GP_Texture*>(calls[0].source);
        EXPECT_EQ(source->getWidth(), 8) << "the packed input";
        EXPECT_EQ(p.sr->runs.size() - runsBefore, c.networkRuns ? 1u : 0u) << "mode " << c.mode;
        if (c.networkRuns) {
            EXPECT_EQ(p.sr->runs.back().input, source);
            EXPECT_EQ(out->getWidth(), 16) << "the raw network result, not a composition";
        } else {
            // No network ran, so the packed frame stands in for both sides.
            EXPECT_EQ(calls[0].result, calls[0].source);
        }
    }
    // A null callback composes again.
    p.sr->setRenderCallback(nullptr, nullptr);
    // Cleared again because the last case left one record; whatever is found afterwards would come
    // from a callback that should be gone.
    calls.clear();
    GP_Texture* out = planar(p.sr, f, false, GP_ViewSourceResult);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(out->getFormat(), unsigned(GL_RGB));
}

// A pipeline without a model hands the frame over twice, as the unprocessed
// view whatever the mode.
TEST(VideoSR, UnloadedPipelineCallsBackWithTheUnprocessedView)
{
    GP_VideoSR* sr = new GP_VideoSR(qxtest::glContext(), nullptr);
    std::vector<CallbackCall> calls;
    sr->setRenderCallback(&calls, qxtest::recordCallback);
    VideoFrame f = qxtest::makeFrame(8, 6, 23);
    // The split must be 10 in the split and result modes too, although 0.3 is passed: without a
    // network result there is nothing to show right of a divider.
    for (GP_ViewSourceMode mode : {GP_ViewSourceInput, GP_ViewSourceSplit, GP_ViewSourceResult}) {
        calls.clear();
        GP_Texture* out = planar(sr, f, false, mode, 0.3f);
        ASSERT_EQ(calls.size(), 1u) << "mode " << mode;
        EXPECT_EQ(calls[0].source, out) << "mode " << mode;
        EXPECT_EQ(calls[0].result, out) << "mode " << mode;
        EXPECT_EQ(calls[0].split, 10.0f) << "mode " << mode;
    }
    sr->release();
}

// The inserted network only feeds the own network: the view and the callback
// keep the packed frame as the unprocessed side.
TEST(VideoSR, InsertedNetworkRunsFirstAndLeavesTheUnprocessedFrame)
{
    QX_SKIP_UNLESS(GP_Filter::glBias == 1, "the divider width assumes a texel bias of 1");
    // The own network has a gain of 1 so that a halved luma can only come from the inserted
    // network, whose factor is 0.5.
    LoadedPipeline p(1.0f);
    REQUIRE_MODEL(p);
    RecordingVideoSR* inserted = new RecordingVideoSR(qxtest::glContext(), nullptr);
    const std::string path = qxtest::writeLumaScaleModel("video_inserted", 0.5f);
    ASSERT_TRUE(inserted->loadModel(path.c_str()));
    std::remove(path.c_str());
    p.sr->insertNetwork(inserted);

    std::vector<CallbackCall> calls;
    p.sr->setRenderCallback(&calls, qxtest::recordCallback);
    VideoFrame f = qxtest::makeFrame(8, 6, 7);
    GP_Texture* out = planar(p.sr, f, false, GP_ViewSourceSplit, 0.5f);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(inserted->runs.size(), 1u);
    ASSERT_EQ(p.sr->runs.size(), 1u);
    // The two inputs prove the order of the chain: the inserted network reads the very texture the
    // callback gets as its source, and the own network reads a different one.
    EXPECT_EQ(inserted->runs[0].input, calls[0].source) << "the inserted network reads the packed frame";
    EXPECT_NE(p.sr->runs[0].input, calls[0].source) << "the own network reads the inserted network's output";
    EXPECT_EQ(calls[0].result, out);
    // Enlarged luma = 1.0 * (0.5 * Y): the own network ran on the inserted one's output.
    const std::vector<float> packed = rgba(static_cast<GP_Texture*>(calls[0].source));
    const std::vector<float> enlarged = rgba(out);
    // Texel (3, 3) of the 16-wide result belongs to texel (1, 1) of the 8-wide packed frame.
    EXPECT_NEAR(component(enlarged, 16, 3, 3, 0), 0.5f * component(packed, 8, 1, 1, 0), 1.01f * kStep);

    // Without a callback the unprocessed side shows the packed frame, chroma included.
    p.sr->setRenderCallback(nullptr, nullptr);
    // Texel (2, 4) of the view lies left of the divider and maps to packed texel (1, 2). Its luma
    // must be the original and not the halved one, which the exact comparison would catch.
    const std::vector<float> view = rgba(planar(p.sr, f, false, GP_ViewSourceSplit, 0.5f));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(component(view, 16, 2, 4, c), component(packed, 8, 1, 2, c)) << "component " << c;
    // The inserted network is detached before the test gives up its reference to it.
    p.sr->insertNetwork(nullptr);
    inserted->release();
}

// ---- uploads

namespace {

// Mode 0 returns the packed frame: Y exact, chroma within the bilinear enlargement.
void expectPackedFrame(GP_Texture* packed, const VideoFrame& f, const char* what)
{
    // The ASSERTs end this helper only and not the calling test, so what names the upload that
    // failed.
    ASSERT_NE(packed, nullptr) << what;
    ASSERT_EQ(packed->getWidth(), f.width) << what;
    ASSERT_EQ(packed->getHeight(), f.height) << what;
    const std::vector<float> texels = rgba(packed);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            // Luma has the size of the packed frame and is not interpolated, so it must match to
            // the bit. Padding read as pixels or a shifted row would show here first.
            ASSERT_EQ(component(texels, f.width, x, y, 0), f.Y(x, y) / 255.0f) << what << " Y at " << x << "," << y;
            // Pixels at even positions of even rows sit a quarter texel from one chroma sample.
            if (x % 2 == 1 || y % 2 == 1 || x == 0 || y == 0)
                continue;
            const int cx = x / 2, cy = y / 2;
            // For x = 2 the luma centre 2.5 lies at 1.25 in chroma texels, a quarter texel from
            // the centre of sample 1 (1.5) and three quarters from that of sample 0 (0.5). The
            // weights are thus 3/4 and 1/4 in each direction, and their products are 9/16, 3/16,
            // 3/16 and 1/16. Samples cx - 1 and cy - 1 must exist, which is why row and column 0
            // are left out above.
            const float u = (9.0f * f.U(cx, cy) + 3.0f * f.U(cx - 1, cy) + 3.0f * f.U(cx, cy - 1) + f.U(cx - 1, cy - 1)) /
                            16.0f / 255.0f;
            const float v = (9.0f * f.V(cx, cy) + 3.0f * f.V(cx - 1, cy) + 3.0f * f.V(cx, cy - 1) + f.V(cx - 1, cy - 1)) /
                            16.0f / 255.0f;
            // Chroma gets a tolerance because the precision of bilinear filtering differs between
            // GPUs.
            const float tolerance = qxtest::kBilinearStepsAtQuarterTexels * kStep;
            ASSERT_NEAR(component(texels, f.width, x, y, 1), u, tolerance) << what << " U at " << x << "," << y;
            ASSERT_NEAR(component(texels, f.width, x, y, 2), v, tolerance) << what << " V at " << x << "," << y;
        }
}

} // namespace

// Strides larger than the rows, planar and semi-planar (the UV stride counts
// bytes of two-byte pixels), in both contexts.
TEST(VideoSRGLES2, StridedPlanesAreReadRowByRow)
{
    GP_VideoSR* sr = new GP_VideoSR(qxtest::glContext(), nullptr); // no model: frames pass through packed
    VideoFrame f = qxtest::makeFrame(14, 10, 8, 5, 3);
    expectPackedFrame(sr->update_yuv(f.planes, 14, 10, f.strides, false, GP_ViewSourceResult, 0.5f, nullptr), f,
                      "planar");
    expectPackedFrame(sr->update_y_uv(f.nvPlanes, 14, 10, f.nvStrides, false, GP_ViewSourceResult, 0.5f, nullptr),
                      f, "semi-planar");
    // An odd UV stride is no whole number of two-byte pixels.
    VideoFrame odd = qxtest::makeFrame(14, 10, 9, 0, 0);
    // Each row has 7 two-byte pixels, 14 bytes, followed by one byte of padding. The filler 0xEE
    // makes a reader that takes the rows as adjacent drift by one byte per row, which also swaps U
    // and V.
    std::vector<unsigned char> padded(size_t(15) * 5, 0xEE);
    for (int y = 0; y < 5; ++y)
        std::copy(odd.uv.begin() + y * 14, odd.uv.begin() + y * 14 + 14, padded.begin() + y * 15);
    // Assigning to the vector can move its storage, so bindPlanes is called once the bytes and the
    // stride are in place and before nvPlanes and nvStrides are used.
    odd.uv = padded;
    odd.uvStride = 15;
    qxtest::bindPlanes(odd);
    expectPackedFrame(sr->update_y_uv(odd.nvPlanes, 14, 10, odd.nvStrides, false, GP_ViewSourceResult, 0.5f, nullptr),
                      odd, "odd UV stride");
    sr->release();
}

// Both ways of reading strided rows give the same texture, in both contexts.
TEST(PlaneUploaderGLES2, RepackAndRowLengthAgree)
{
    const bool rowLength = GP_PlaneUploader::contextUnpacksRowLength();
    VideoFrame f = qxtest::makeFrame(14, 10, 10, 6, 2);
    GP_YUV packer(qxtest::glContext());
    for (GP_PlaneUploader::Mode mode : {GP_PlaneUploader::Repack, GP_PlaneUploader::RowLength}) {
        // Unpacking with a row length needs support from the context, which a GLES 2 context may
        // lack. Only the repacking way is then tested.
        if (mode == GP_PlaneUploader::RowLength && !rowLength)
            continue;
        GP_PlaneUploader uploader(mode);
        GP_Texture* y = new GP_Texture(qxtest::glContext(), true);
        GP_Texture* u = new GP_Texture(qxtest::glContext(), true);
        GP_Texture* v = new GP_Texture(qxtest::glContext(), true);
        // The planes are uploaded by hand here, with chroma at half size (7 x 5 for 14 x 10), and
        // packed with a null previous frame. Both modes must satisfy the same check, so they agree
        // with the source and not merely with each other.
        ASSERT_TRUE(uploader.upload(y, f.planes[0], 14, 10, f.strides[0], 1));
        ASSERT_TRUE(uploader.upload(u, f.planes[1], 7, 5, f.strides[1], 1));
        ASSERT_TRUE(uploader.upload(v, f.planes[2], 7, 5, f.strides[2], 1));
        GP_Texture* packed = new GP_Texture(qxtest::glContext(), false);
        packer.update(packed, y, u, v, nullptr);
        expectPackedFrame(packed, f, mode == GP_PlaneUploader::Repack ? "repacked" : "row length");
        for (GP_Texture* t : {y, u, v, packed})
            t->release();
    }
    GP_PlaneUploader uploader;
    GP_Texture* t = new GP_Texture(qxtest::glContext(), true);
    // A stride of 13 cannot hold a row of 14 one-byte pixels. The upload reports this through its
    // return value.
    EXPECT_FALSE(uploader.upload(t, f.planes[0], 14, 10, 13, 1)) << "a stride shorter than the row";
    t->release();
}

// ---- refused frames

TEST(VideoSR, BadFramesAreRefusedAndThePipelineGoesOn)
{
    LoadedPipeline p;
    REQUIRE_MODEL(p);
    std::vector<CallbackCall> calls;
    p.sr->setRenderCallback(&calls, qxtest::recordCallback);
    VideoFrame f = qxtest::makeFrame(8, 6, 11);
    unsigned char* withNull[3] = {f.planes[0], nullptr, f.planes[2]};
    // Each short stride misses its minimum by one byte. Rows 8 wide need 8 bytes for Y, 4 for U
    // and 4 * 2 = 8 for interleaved UV, so 7, 3 and 7 are the largest values that must still be
    // refused.
    int shortY[3] = {7, f.strides[1], f.strides[2]};
    int shortU[3] = {f.strides[0], 3, f.strides[2]};
    int shortUV[2] = {f.strides[0], 7};
    struct Case {
        const char* what;
        bool semiPlanar;
        unsigned char** planes;
        int width, height;
        int* strides;
    };
    const Case cases[] = {
        {"null planes", false, nullptr, 8, 6, f.strides},
        {"a null plane", false, withNull, 8, 6, f.strides},
        {"null strides", false, f.planes, 8, 6, nullptr},
        {"zero width", false, f.planes, 0, 6, f.strides},
        {"negative height", false, f.planes, 8, -2, f.strides},
        {"one pixel", false, f.planes, 1, 1, f.strides},
        {"a Y stride shorter than the row", false, f.planes, 8, 6, shortY},
        {"a U stride shorter than the row", false, f.planes, 8, 6, shortU},
        {"a UV stride shorter than two bytes per pixel", true, f.nvPlanes, 8, 6, shortUV},
    };
    auto send = [&](const Case& c, GP_Error* error) {
        return c.semiPlanar ? p.sr->update_y_uv(c.planes, c.width, c.height, c.strides, false, GP_ViewSourceResult,
                                                0.5f, error)
                            : p.sr->update_yuv(c.planes, c.width, c.height, c.strides, false, GP_ViewSourceResult,
                                               0.5f, error);
    };
    for (const Case& c : cases) {
        // The record and the log capture are new for each case, so neither the code nor the
        // message can be left over from the case before.
        GP_Error error{0, nullptr};
        qxtest::LogCapture log;
        GP_Texture* out = send(c, &error);
        EXPECT_EQ(out, nullptr) << c.what;
        EXPECT_EQ(error.code, GP_ErrorBadInput) << c.what;
        ASSERT_NE(error.message, nullptr) << c.what;
        EXPECT_GT(std::string(error.message).size(), 0u) << c.what;
        // The text given to the caller must also be in the log, under the pipeline's tag.
        EXPECT_TRUE(log.contains(error.message, "GP_VideoSR")) << c.what;
        EXPECT_TRUE(calls.empty()) << c.what;
        // A malformed frame is turned away before it is counted, so it does not bring the next
        // full frame closer. A frame refused by the resolution rule does count, as a later test
        // shows.
        EXPECT_EQ(p.sr->getFrameCounter(), 0) << c.what;
        // Null error records are accepted too.
        EXPECT_EQ(send(c, nullptr), nullptr) << c.what;
    }
    EXPECT_TRUE(p.sr->runs.empty());
    GP_Error error{0, nullptr};
    // The same pipeline takes a good frame right after the refusals, and the single callback
    // belongs to that frame.
    EXPECT_NE(planar(p.sr, f, false, GP_ViewSourceResult, 0.5f, &error), nullptr);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(calls.size(), 1u);
    // Odd sizes are frames like any other.
    VideoFrame oddFrame = qxtest::makeFrame(9, 7, 12);
    GP_Texture* out = planar(p.sr, oddFrame, false, GP_ViewSourceResult);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getWidth(), 18);
}

// The previous result handed back as the packed frame would be drawn into
// while it is read: refused, and the same texture through another pipeline
// is enlarged as usual.
TEST(VideoSR, OwnResultAsThePackedFrameIsRefused)
{
    LoadedPipeline p;
    REQUIRE_MODEL(p);
    LoadedPipeline other;
    VideoFrame f = qxtest::makeFrame(8, 6, 24);
    for (GP_ViewSourceMode mode : {GP_ViewSourceResult, GP_ViewSourceSplit}) {
        GP_Texture* result = planar(p.sr, f, false, mode);
        ASSERT_NE(result, nullptr);
        // The extra reference keeps the texture alive for the calls below whatever the pipeline
        // does with its own; it is given back at the end of each round.
        result->retain();
        GP_Error error{0, nullptr};
        EXPECT_EQ(p.sr->update_texture(result, nullptr, mode, 0.5f, &error), nullptr) << "mode " << mode;
        EXPECT_EQ(error.code, GP_ErrorBadInput) << "mode " << mode;
        // The roles are swapped here: the input is acceptable and the pipeline's own result
        // arrives as the mask. The mask is read during drawing just like the input, so the same
        // refusal applies.
        EXPECT_EQ(p.sr->update_texture(p.sr->getPreviousPacked(), result, mode, 0.5f, nullptr), nullptr)
            << "as the mask, mode " << mode;
        // The record still holds GP_ErrorBadInput from the refused call. Finding 0 afterwards
        // shows that a successful call resets it.
        GP_Texture* elsewhere = other.sr->update_texture(result, nullptr, mode, 0.5f, &error);
        EXPECT_NE(elsewhere, nullptr) << "mode " << mode;
        EXPECT_EQ(error.code, 0) << "mode " << mode;
        result->release();
    }
}

TEST(VideoSR, FrameOutsideTheResolutionRuleIsRefusedButCounted)
{
    Json::Value entry;
    entry["dpiLimit"] = 1;
    entry["dpi1"] = 4;
    LoadedPipeline p(0.5f, &entry);
    REQUIRE_MODEL(p);
    std::vector<CallbackCall> calls;
    p.sr->setRenderCallback(&calls, qxtest::recordCallback);
    VideoFrame f = qxtest::makeFrame(8, 6, 13);
    GP_Error error{0, nullptr};
    // The 8 x 6 frame is over the limit of 4. The refusal comes after counting, as the counter of
    // 1 shows, but before the network and the callback.
    EXPECT_EQ(planar(p.sr, f, true, GP_ViewSourceResult, 0.5f, &error), nullptr);
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message, "DPI should be <= 4px");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(p.sr->runs.empty());
    EXPECT_EQ(p.sr->getFrameCounter(), 1);
    // A null error record still enforces the rule.
    EXPECT_EQ(planar(p.sr, f, false, GP_ViewSourceResult, 0.5f, nullptr), nullptr);
    // The second refused frame came without a reset and moves the counter on from 1 to 2.
    EXPECT_EQ(p.sr->getFrameCounter(), 2);
    EXPECT_TRUE(calls.empty());
}

TEST(VideoSR, FrameWhoseTensorsExceedTheTextureLimitIsRefused)
{
    LoadedPipeline p;
    REQUIRE_MODEL(p);
    VideoFrame f = qxtest::makeFrame(40, 30, 14);
    // The limit is a static shared by every filter in the process, so it is put back before the
    // expectations and before the last frame, which needs the real value.
    const int saved = GP_Filter::gMaxTextureSize;
    GP_Filter::gMaxTextureSize = 64; // the enlarged frame is 80 wide
    GP_Error error{0, nullptr};
    GP_Texture* out = planar(p.sr, f, false, GP_ViewSourceResult, 0.5f, &error);
    // Copied at once, because the next call writes to the same record.
    const int code = error.code;
    // Mode 0 needs no tensor: the packed frame comes back.
    GP_Texture* unprocessed = planar(p.sr, f, false, GP_ViewSourceInput, 0.5f, &error);
    GP_Filter::gMaxTextureSize = saved;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(code, GP_ErrorTextureLimit);
    EXPECT_TRUE(p.sr->runs.empty());
    EXPECT_NE(unprocessed, nullptr);
    // The very frame that was refused is accepted under the real limit, so the refusal left
    // nothing behind.
    EXPECT_NE(planar(p.sr, f, false, GP_ViewSourceResult, 0.5f, &error), nullptr);
    EXPECT_EQ(error.code, 0);
}

// ---- measurements and lifetime

TEST(VideoSR, DetectPerformanceRunsTheNetworkAndDrawsNothing)
{
    Json::Value entry;
    entry["dpiLimit"] = 1;
    entry["dpi1"] = 100; // excludes the 320 x 180 measurement frame
    LoadedPipeline p(0.5f, &entry);
    REQUIRE_MODEL(p);
    std::vector<CallbackCall> calls;
    p.sr->setRenderCallback(&calls, qxtest::recordCallback);
    // The measurement bypasses the frame rule, since its size is over the limit and the network
    // still runs ten times. The time returned is also stored for getPerformance.
    const double ms = p.sr->detectPerformance();
    EXPECT_EQ(p.sr->runs.size(), 10u);
    EXPECT_GT(ms, 0.0);
    EXPECT_EQ(p.sr->getPerformance(), ms);
    EXPECT_TRUE(calls.empty());
    // Frames still work afterwards (the planar pass is recreated).
    VideoFrame f = qxtest::makeFrame(8, 6, 15);
    EXPECT_NE(planar(p.sr, f, false, GP_ViewSourceResult), nullptr);
    EXPECT_EQ(calls.size(), 1u);

    // Without a model there is no network to time, and the result is 0, the value detectFPS treats
    // as not measured.
    GP_VideoSR unloaded(qxtest::glContext(), nullptr);
    EXPECT_EQ(unloaded.detectPerformance(), 0.0);
}

// detectFPS adds the inserted network's figure to this one's, so the
// measurement must not run the inserted network as well.
TEST(VideoSR, DetectPerformanceTimesTheOwnNetworkAlone)
{
    LoadedPipeline p;
    REQUIRE_MODEL(p);
    RecordingVideoSR* inserted = new RecordingVideoSR(qxtest::glContext(), nullptr);
    const std::string path = qxtest::writeLumaScaleModel("video_measured_inserted", 0.5f);
    ASSERT_TRUE(inserted->loadModel(path.c_str()));
    std::remove(path.c_str());
    p.sr->insertNetwork(inserted);
    // Ten runs of the own network and none of the inserted one are expected. The inserted network
    // halves the luma without changing the size, so the width of 320 checked below is the
    // measurement frame's.
    EXPECT_GT(p.sr->detectPerformance(), 0.0);
    EXPECT_EQ(p.sr->getCurrentOutput(), nullptr) << "the measurement's composed view is destroyed";
    EXPECT_EQ(p.sr->runs.size(), 10u);
    EXPECT_TRUE(inserted->runs.empty());
    for (const RecordingVideoSR::Run& run : p.sr->runs)
        EXPECT_EQ(run.input->getWidth(), 320) << "the own network reads the measurement frame";
    // Frames afterwards run both networks again, the first of the measured
    // size on every pixel: the kept outputs are not of the frame before.
    VideoFrame f = qxtest::makeFrame(320, 180, 22);
    // The frame has the size that was just measured, so a size check alone would not notice that
    // the kept outputs are stale. Both masks must be null for every pixel to be computed anew.
    EXPECT_NE(planar(p.sr, f, false, GP_ViewSourceResult), nullptr);
    ASSERT_EQ(inserted->runs.size(), 1u);
    EXPECT_EQ(inserted->runs[0].mask, nullptr);
    EXPECT_EQ(p.sr->runs.back().mask, nullptr);
    p.sr->insertNetwork(nullptr);
    inserted->release();
}

TEST(VideoSR, DetectFPSScalesThePerformanceByPixelCount)
{
    RecordingVideoSR* sr = new RecordingVideoSR(qxtest::glContext(), nullptr);
    EXPECT_EQ(sr->detectFPS(640, 360), 0) << "not measured";
    // The figure is set by hand, so the results don't depend on the speed of the device. It is the
    // time in milliseconds for a 320 x 180 frame: 640 x 360 has four times the pixels and gives
    // 1000 / (4 * 10) = 25, while 320 x 180 gives 1000 / 10 = 100. A width of 0 gives 0 instead of
    // a division by zero.
    sr->setPerformance(10.0);
    EXPECT_EQ(sr->detectFPS(640, 360), 25);
    EXPECT_EQ(sr->detectFPS(320, 180), 100);
    EXPECT_EQ(sr->detectFPS(0, 180), 0);
    RecordingVideoSR* inserted = new RecordingVideoSR(qxtest::glContext(), nullptr);
    inserted->setPerformance(5.0);
    // The times of both networks add up to 15 ms. For four times the pixels that is 60 ms, and
    // 1000 / 60 = 16.67 is cut to 16, not rounded.
    sr->insertNetwork(inserted);
    EXPECT_EQ(sr->detectFPS(640, 360), 16); // 1000 / (4 * 15)
    sr->insertNetwork(nullptr);
    inserted->release();
    sr->release();
}

TEST(VideoSR, DestructorLogsItsLine)
{
    qxtest::LogCapture log;
    GP_VideoSR* sr = new GP_VideoSR(qxtest::glContext(), nullptr);
    VideoFrame f = qxtest::makeFrame(8, 6, 16);
    planar(sr, f, false, GP_ViewSourceResult);
    // This drops the only reference, so the destructor runs here, while log is still capturing.
    sr->release();
    ASSERT_EQ(log.count("released success!", "GP_VideoSR"), 1);
    bool tail = false;
    // The count above looks at the text and the tag alone. This loop finds the line again to check
    // its priority and that it names the destructor as its origin.
    for (const qxtest::LogLine& line : log.lines())
        if (line.text.find("released success!") != std::string::npos)
            tail = line.priority == ANDROID_LOG_INFO && line.text.find("{At GP_VideoSR, ~GP_VideoSR, ") != std::string::npos;
    EXPECT_TRUE(tail);
}
