// The renderers on pbuffer surfaces: placement by content mode, offset and
// scale, colours through the matrix, the side-by-side zones, and what they hold.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Core/GP_ColorSpace.h"
#include "filters/GP_YUV.h"
#include "filters/GP_YY_Split.h"
#include "render/GP_Render.h"
#include "render/GP_RenderYUV.h"
#include "render/GP_RenderY_YUV.h"
#include "render/GP_YUVRender.h"
#include "render/RenderTestSupport.h"
#include "support/GLObjects.h"
#include "support/GLTestEnv.h"

using namespace qx_gpgpu;
using qxtest::colourDistance;
using qxtest::expectedRGB;
using qxtest::makeSolid;
using qxtest::makeTexture;
using qxtest::PbufferTarget;
using qxtest::pixelAt;
using qxtest::readView;
using qxtest::Rgba;

namespace {

// A texture that only reports a size: the transform needs nothing else.
class SizedTexture : public GP_Texture {
public:
    SizedTexture(int w, int h) : GP_Texture(nullptr, true), w(w), h(h) {}
    int getWidth() override { return w; }
    int getHeight() override { return h; }

private:
    int w;
    int h;
};

struct TransformCase {
    const char* name;
    int viewW, viewH, picW, picH;
    int mode;
    float customScale;
    float offsetX, offsetY;
    float sx, sy, tx, ty, scale;
};

class RenderTransform : public ::testing::TestWithParam<TransformCase> {};

TEST_P(RenderTransform, PlacesTheQuadByModeOffsetAndScale)
{
    const TransformCase c = GetParam();
    GP_Render render(qxtest::glContext());
    render.setup();
    render.updateView(c.viewW, c.viewH);
    render.setContentMode(static_cast<GP_ViewContentMode>(c.mode));
    render.setScale(c.customScale);
    render.setOffset(c.offsetX, c.offsetY);
    SizedTexture* picture = new SizedTexture(c.picW, c.picH);
    render.update(picture);
    picture->release();
    render.updateVector();
    const float* m = render.getTransform();
    EXPECT_NEAR(m[0], c.sx, 1e-4f);
    EXPECT_NEAR(m[5], c.sy, 1e-4f);
    EXPECT_NEAR(m[12], c.tx, 1e-4f);
    EXPECT_NEAR(m[13], c.ty, 1e-4f);
    EXPECT_EQ(m[10], 1.0f);
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_NEAR(render.getScale(), c.scale, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RenderTransform,
    ::testing::Values(
        TransformCase{"fit_square", 1920, 1080, 960, 960, 1, 1, 0, 0, 0.5625f, 1, 0, 0, 1.125f},
        TransformCase{"fill_square", 1920, 1080, 960, 960, 2, 1, 0, 0, 1, 1.7778f, 0, 0, 2},
        TransformCase{"actual_half", 1920, 1080, 960, 540, 4, 1, 0, 0, 0.5f, 0.5f, 0, 0, 1},
        // An offset of 192 view pixels moves the quad by 192 pixels: 0.2 in clip space.
        TransformCase{"stretch_offset", 1920, 1080, 960, 540, 0, 1, 192, 0, 1, 1, 0.2f, 0, 1},
        TransformCase{"stretch_offset_down", 1000, 500, 10, 10, 0, 1, 0, 100, 1, 1, 0, -0.4f, 1},
        TransformCase{"stretch_wider", 1000, 1000, 2000, 500, 0, 1, 0, 0, 1, 1, 0, 0, 1},
        TransformCase{"stretch_taller", 1000, 1000, 500, 2000, 0, 1, 0, 0, 1, 1, 0, 0, 1},
        TransformCase{"fit_wider", 1000, 1000, 2000, 500, 1, 1, 0, 0, 1, 0.25f, 0, 0, 0.5f},
        TransformCase{"fit_taller", 1000, 1000, 500, 2000, 1, 1, 0, 0, 0.25f, 1, 0, 0, 0.5f},
        TransformCase{"fill_wider", 1000, 1000, 2000, 500, 2, 1, 0, 0, 4, 1, 0, 0, 2},
        TransformCase{"fill_taller", 1000, 1000, 500, 2000, 2, 1, 0, 0, 1, 4, 0, 0, 2},
        TransformCase{"actual_wider", 1000, 1000, 2000, 500, 4, 1, 0, 0, 2, 0.5f, 0, 0, 1},
        TransformCase{"actual_taller", 1000, 1000, 500, 2000, 4, 1, 0, 0, 0.5f, 2, 0, 0, 1},
        TransformCase{"custom_wider", 1000, 1000, 2000, 500, 10, 0.25f, 50, -50, 0.5f, 0.125f, 0.1f, 0.1f, 0.25f},
        TransformCase{"custom_taller", 1000, 1000, 500, 2000, 10, 0.5f, 0, 0, 0.25f, 1, 0, 0, 0.5f},
        // Any other value keeps the scale the caller set (setContentMode reset it to 1 first).
        TransformCase{"other_mode", 1000, 1000, 500, 250, 3, 2, 0, 0, 1, 0.5f, 0, 0, 2}),
    [](const ::testing::TestParamInfo<TransformCase>& info) { return std::string(info.param.name); });

TEST(RenderContentMode, ResetsScaleAndOffsetExceptForCustom)
{
    GP_Render render(qxtest::glContext());
    render.setScale(3);
    render.setOffset(5, 7);
    render.setContentMode(GP_ContentCustom);
    EXPECT_EQ(render.getScale(), 3);
    EXPECT_EQ(render.getOffsetX(), 5);
    EXPECT_EQ(render.getOffsetY(), 7);
    render.setContentMode(GP_ContentAspectFit);
    EXPECT_EQ(render.getScale(), 1);
    EXPECT_EQ(render.getOffsetX(), 0);
    EXPECT_EQ(render.getOffsetY(), 0);
}

// Hands each kind its picture: the one texture in every slot.
void giveAll(GP_Render& render, int kind, GP_Texture* t)
{
    if (kind == 3)
        static_cast<GP_YUVRender&>(render).update(t, t, t);
    else if (kind == 4)
        static_cast<GP_RenderY_YUV&>(render).update(t, t, 0.5f);
    else
        render.update(t);
}

// The same with a picture that only has the given size.
void giveSized(GP_Render& render, int kind, int width, int height)
{
    SizedTexture* t = new SizedTexture(width, height);
    giveAll(render, kind, t);
    t->release();
}

std::unique_ptr<GP_Render> makeRender(int kind)
{
    std::unique_ptr<GP_Render> render;
    switch (kind) {
    case 1: render.reset(new GP_Render(qxtest::glContext())); break;
    case 2: render.reset(new GP_RenderYUV(qxtest::glContext())); break;
    case 3: render.reset(new GP_YUVRender(qxtest::glContext())); break;
    default: render.reset(new GP_RenderY_YUV(qxtest::glContext())); break;
    }
    render->setup();
    return render;
}

class RenderEveryKind : public ::testing::TestWithParam<int> {};

TEST_P(RenderEveryKind, CustomScaleFollowsTheResolution)
{
    std::unique_ptr<GP_Render> render = makeRender(GetParam());
    render->setContentMode(GP_ContentCustom);
    render->setScale(2);
    giveSized(*render, GetParam(), 960, 540);
    EXPECT_EQ(render->getScale(), 2) << "the first picture leaves the scale alone";
    giveSized(*render, GetParam(), 1920, 1080);
    EXPECT_EQ(render->getScale(), 1);
    EXPECT_EQ(render->getPictureWidth(), 1920);
    EXPECT_EQ(render->getPictureHeight(), 1080);
    giveSized(*render, GetParam(), 640, 1080);
    EXPECT_EQ(render->getScale(), 3);
    // Outside the custom mode a new resolution leaves the scale alone.
    render->setContentMode(static_cast<GP_ViewContentMode>(3));
    render->setScale(2);
    giveSized(*render, GetParam(), 1280, 720);
    EXPECT_EQ(render->getScale(), 2);
}

// Passing the texture the renderer holds the last reference to must not free it.
TEST_P(RenderEveryKind, SameTextureAgainSurvives)
{
    const int kind = GetParam();
    PbufferTarget target(8, 8);
    ASSERT_TRUE(target.ok());
    std::unique_ptr<GP_Render> render = makeRender(kind);
    render->updateView(8, 8);
    GP_Texture* t = kind == 3 ? makeSolid(8, 8, {200}) : makeSolid(8, 8, {200, 128, 128, 255});
    giveSized(*render, kind, 1, 1);  // something to replace
    giveAll(*render, kind, t);
    const int held = t->refCount();
    t->release();  // the renderer now holds the only references
    giveAll(*render, kind, t);
    EXPECT_EQ(t->refCount(), held - 1);
    render->render();
    const Rgba expected = kind == 1 ? Rgba{200, 128, 128, 255} : kind == 3 ? expectedRGB(200, 200, 200)
                                                                           : expectedRGB(200, 128, 128);
    EXPECT_LE(colourDistance(pixelAt(readView(8, 8), 8, 1, 1), expected), 1);
}

TEST_P(RenderEveryKind, WithoutAPictureOnlyClears)
{
    const int kind = GetParam();
    PbufferTarget target(8, 8);
    ASSERT_TRUE(target.ok());
    std::unique_ptr<GP_Render> render = makeRender(kind);
    render->updateView(8, 8);
    GP_Texture* t = makeSolid(8, 8, {255, 255, 255, 255});
    if (kind == 3)
        static_cast<GP_YUVRender*>(render.get())->update(t, t, nullptr);
    else if (kind == 4)
        static_cast<GP_RenderY_YUV*>(render.get())->update(nullptr, t, 0.5f);
    else {
        render->update(t);
        EXPECT_EQ(t->refCount(), 2);
        render->update(nullptr);
    }
    EXPECT_EQ(t->refCount(), kind == 3 ? 3 : kind == 4 ? 2 : 1);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    render->render();
    const Rgba cleared = kind == 1 ? Rgba{0, 0, 0, 0} : Rgba{0, 0, 0, 255};
    EXPECT_EQ(pixelAt(readView(8, 8), 8, 4, 4), cleared);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    render.reset();
    EXPECT_EQ(t->refCount(), 1) << "destruction releases what the renderer held";
    t->release();
}

TEST_P(RenderEveryKind, DrawsAgainWithoutNewObjects)
{
    const int kind = GetParam();
    PbufferTarget target(16, 16);
    ASSERT_TRUE(target.ok());
    std::unique_ptr<GP_Render> render = makeRender(kind);
    render->updateView(16, 16);
    render->setContentMode(GP_ContentAspectFit);
    GP_Texture* t = makeSolid(8, 4, {100, 120, 140, 255});
    giveAll(*render, kind, t);
    t->release();
    render->render();
    const std::vector<unsigned> before = qxtest::liveGLObjects();
    for (int i = 0; i < 100; ++i)
        render->render();
    EXPECT_EQ(qxtest::liveGLObjects(), before);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RenderEveryKind, ::testing::Values(1, 2, 3, 4));

// ---- pixels ---------------------------------------------------------------

struct PlacementCase {
    const char* name;
    int picW, picH;
    int mode;
    float scale, offsetX, offsetY;
    int left, top, right, bottom;  // the covered pixels, in a 40 x 20 view
};

class RenderPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(RenderPlacement, CoversExactlyTheExpectedPixels)
{
    const PlacementCase c = GetParam();
    const int W = 40, H = 20;
    PbufferTarget target(W, H);
    ASSERT_TRUE(target.ok());
    GP_Render render(qxtest::glContext());
    render.setup();
    render.updateView(W, H);
    render.setContentMode(static_cast<GP_ViewContentMode>(c.mode));
    render.setScale(c.scale);
    render.setOffset(c.offsetX, c.offsetY);
    GP_Texture* picture = makeSolid(c.picW, c.picH, {255, 160, 64, 255});
    render.update(picture);
    picture->release();
    render.render();
    EXPECT_EQ(qxtest::misplacedPixels(readView(W, H), W, H, c.left, c.top, c.right, c.bottom, {255, 160, 64, 255},
                                      {0, 0, 0, 0}),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RenderPlacement,
    ::testing::Values(PlacementCase{"stretch_wider", 80, 10, 0, 1, 0, 0, 0, 0, 40, 20},
                      PlacementCase{"stretch_offset", 10, 10, 0, 1, 8, 4, 8, 4, 40, 20},
                      PlacementCase{"fit_wider", 80, 8, 1, 1, 0, 0, 0, 8, 40, 12},
                      PlacementCase{"fit_taller", 10, 40, 1, 1, 0, 0, 17, 0, 22, 20},
                      PlacementCase{"fill_taller", 10, 40, 2, 1, 0, 0, 0, 0, 40, 20},
                      PlacementCase{"actual_size", 10, 6, 4, 1, 0, 0, 15, 7, 25, 13},
                      PlacementCase{"actual_wider", 60, 6, 4, 1, 0, 0, 0, 7, 40, 13},
                      PlacementCase{"actual_offset", 10, 6, 4, 1, -6, 3, 9, 10, 19, 16},
                      PlacementCase{"custom", 10, 10, 10, 2, 4, -2, 14, 0, 34, 18}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// A picture of no size yet (nothing uploaded): stretched, it would sample an
// incomplete texture as opaque black over the transparent view.
TEST(RenderPixels, PictureWithoutSizeOnlyClears)
{
    PbufferTarget target(8, 8);
    ASSERT_TRUE(target.ok());
    GP_Render render(qxtest::glContext());
    render.setup();
    render.updateView(8, 8);
    GP_Texture* empty = new GP_Texture(qxtest::glContext(), false);
    render.update(empty);
    empty->release();
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    render.render();
    EXPECT_EQ(pixelAt(readView(8, 8), 8, 4, 4), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(RenderPixels, FirstRowAtTheTopAndColourTimesAlpha)
{
    const int W = 8, H = 8;
    PbufferTarget target(W, H);
    ASSERT_TRUE(target.ok());
    std::vector<unsigned char> bytes;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool top = y < 2;
            const std::vector<unsigned char> c =
                top ? std::vector<unsigned char>{200, 100, 50, 128} : std::vector<unsigned char>{0, 0, 255, 255};
            bytes.insert(bytes.end(), c.begin(), c.end());
        }
    GP_Texture* picture = makeTexture(bytes, 4, 4, 4);
    GP_Render render(qxtest::glContext());
    render.setup();
    render.updateView(W, H);
    render.update(picture);
    picture->release();
    render.render();
    const std::vector<unsigned char> view = readView(W, H);
    // Over the transparent clear: colour times alpha, alpha times alpha.
    EXPECT_LE(colourDistance(pixelAt(view, W, 1, 0), Rgba{100, 50, 25, 0}), 1);
    EXPECT_NEAR(pixelAt(view, W, 1, 0)[3], 64, 1);
    EXPECT_EQ(pixelAt(view, W, 1, 7), (Rgba{0, 0, 255, 255}));
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "blending is left off";
}

// ---- colour ---------------------------------------------------------------

struct KnownColour {
    const char* name;
    int y, u, v;   // BT.709 studio-range codes
    Rgba ideal;    // the colour they stand for
};

const KnownColour kKnownColours[] = {
    {"black", 16, 128, 128, {0, 0, 0, 255}},       {"white", 235, 128, 128, {255, 255, 255, 255}},
    {"grey", 126, 128, 128, {128, 128, 128, 255}}, {"red", 63, 102, 240, {255, 0, 0, 255}},
    {"green", 173, 42, 26, {0, 255, 0, 255}},      {"blue", 32, 240, 118, {0, 0, 255, 255}},
    {"yellow", 219, 16, 138, {255, 255, 0, 255}},  {"cyan", 188, 154, 16, {0, 255, 255, 255}},
    {"magenta", 78, 214, 230, {255, 0, 255, 255}},
};
constexpr int kColourCount = 9;

// Kinds 2, 3 and 4 (both halves) draw the nine known colours as the matrix says.
TEST(RenderColour, KnownColoursThroughEveryYUVKind)
{
    const int W = kColourCount, H = 2;
    PbufferTarget target(W, H);
    ASSERT_TRUE(target.ok());
    std::vector<unsigned char> packed, ys, us, vs;
    for (const KnownColour& c : kKnownColours)
        for (int value : {c.y, c.u, c.v})
            packed.push_back(static_cast<unsigned char>(value));
    packed.insert(packed.end(), packed.begin(), packed.end());  // two equal rows
    for (size_t i = 0; i < packed.size(); i += 3) {
        ys.push_back(packed[i]);
        us.push_back(packed[i + 1]);
        vs.push_back(packed[i + 2]);
    }
    GP_Texture* frame = makeTexture(packed, W, H, 3);
    GP_Texture* y = makeTexture(ys, W, H, 1);
    GP_Texture* u = makeTexture(us, W, H, 1);
    GP_Texture* v = makeTexture(vs, W, H, 1);

    GP_RenderYUV kind2(qxtest::glContext());
    GP_YUVRender kind3(qxtest::glContext());
    GP_RenderY_YUV kind4(qxtest::glContext());
    kind2.setup();
    kind3.setup();
    kind4.setup();
    kind2.update(frame);
    kind3.update(y, u, v);
    struct Drawn {
        const char* kind;
        GP_Render* render;
        float split;
    };
    const Drawn drawn[] = {{"packed", &kind2, 0}, {"planes", &kind3, 0},
                           {"side by side, unprocessed", &kind4, 2.0f}, {"side by side, enlarged", &kind4, -1.0f}};
    for (const Drawn& d : drawn) {
        if (d.render == &kind4)
            kind4.update(frame, frame, d.split);
        d.render->updateView(W, H);
        d.render->render();
        const std::vector<unsigned char> view = readView(W, H);
        for (int i = 0; i < kColourCount; ++i) {
            const KnownColour& c = kKnownColours[i];
            const Rgba got = pixelAt(view, W, i, 1);
            EXPECT_LE(colourDistance(got, expectedRGB(c.y, c.u, c.v)), 1) << d.kind << ": " << c.name;
            // 8-bit studio codes and the matrix's three digits stay within 3 of the colour.
            EXPECT_LE(colourDistance(got, c.ideal), 3) << d.kind << ": " << c.name;
            EXPECT_EQ(got[3], 255);
        }
    }
    for (GP_Texture* t : {frame, y, u, v})
        t->release();
}

TEST(RenderColour, MatrixCanBeReplacedAndRestored)
{
    PbufferTarget target(4, 4);
    ASSERT_TRUE(target.ok());
    GP_RenderYUV render(qxtest::glContext());
    render.setup();
    render.updateView(4, 4);
    GP_Texture* red601 = makeSolid(4, 4, {81, 90, 240});  // red in BT.601 studio codes
    render.update(red601);
    red601->release();
    render.setColorMatrix(GP_ColorSpace::kBT601StudioInverse.m);
    render.render();
    EXPECT_LE(colourDistance(pixelAt(readView(4, 4), 4, 1, 1), Rgba{255, 0, 0, 255}), 2);
    render.setColorMatrix(nullptr);
    render.render();
    EXPECT_LE(colourDistance(pixelAt(readView(4, 4), 4, 1, 1), expectedRGB(81, 90, 240)), 1);
    EXPECT_GT(colourDistance(expectedRGB(81, 90, 240), Rgba{255, 0, 0, 255}), 20) << "the two matrices differ here";
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(render.getColorMatrix()[i], GP_ColorSpace::kBT709StudioInverse.m[i]);

    GP_Render rgba(qxtest::glContext());
    rgba.setup();
    rgba.setColorMatrix(GP_ColorSpace::kBT601FullInverse.m);
    EXPECT_EQ(rgba.getColorMatrix()[4], GP_ColorSpace::kBT601FullInverse.m[4]);
    rgba.setColorMatrix(nullptr);
    EXPECT_EQ(rgba.getColorMatrix()[4], GP_ColorSpace::kBT709StudioInverse.m[4]);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// One 4:2:0 frame, packed by the video pass and drawn by kind 2, gives the RGB
// that kind 3 gives from its three planes.
TEST(RenderColour, PackedFrameMatchesItsPlanes)
{
    const int W = 32, H = 18, CW = W / 2, CH = H / 2;
    std::vector<unsigned char> ys(W * H), us(CW * CH), vs(CW * CH);
    unsigned seed = 7;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (auto& value : ys)
        value = static_cast<unsigned char>(16 + next() % 220);
    for (int i = 0; i < CW * CH; ++i) {
        us[i] = static_cast<unsigned char>(16 + next() % 225);
        vs[i] = static_cast<unsigned char>(16 + next() % 225);
    }
    PbufferTarget target(W, H);
    ASSERT_TRUE(target.ok());
    GP_Texture* y = makeTexture(ys, W, H, 1);
    GP_Texture* u = makeTexture(us, CW, CH, 1);
    GP_Texture* v = makeTexture(vs, CW, CH, 1);
    GP_Texture* frame = new GP_Texture(qxtest::glContext(), false);
    GP_YUV packing(qxtest::glContext());
    packing.update(frame, y, u, v, nullptr);
    GP_RenderYUV kind2(qxtest::glContext());
    GP_YUVRender kind3(qxtest::glContext());
    kind2.setup();
    kind3.setup();
    kind2.updateView(W, H);
    kind3.updateView(W, H);
    kind2.update(frame);
    kind3.update(y, u, v);
    kind2.render();
    const std::vector<unsigned char> fromPacked = readView(W, H);
    kind3.render();
    const std::vector<unsigned char> fromPlanes = readView(W, H);
    int worst = 0;
    for (int i = 0; i < W * H; ++i)
        worst = std::max(worst, colourDistance(pixelAt(fromPacked, W, i % W, i / W), pixelAt(fromPlanes, W, i % W, i / W)));
    // The packed frame stores chroma in 8 bits: half a code is at most 1.1 codes of blue.
    EXPECT_LE(worst, 2);
    for (GP_Texture* t : {frame, y, u, v})
        t->release();
}

// ---- side by side -----------------------------------------------------------

TEST(RenderSideBySide, ZonesAroundTheSplitInA1000PixelView)
{
    const int W = 1000, H = 2;
    PbufferTarget target(W, H);
    ASSERT_TRUE(target.ok());
    GP_Texture* unprocessed = makeSolid(W, H, {63, 102, 240});  // red
    GP_Texture* enlarged = makeSolid(W, H, {32, 240, 118});     // blue
    GP_Texture* lumaOnly = makeSolid(W, H, {173, 0, 0});        // luma of green, no chroma of its own
    GP_RenderY_YUV render(qxtest::glContext());
    render.setup();
    render.updateView(W, H);
    struct Zone {
        int from, to;
        Rgba colour;
    };
    struct Case {
        GP_Texture* second;
        Zone zones[3];
    };
    const Case cases[] = {
        {enlarged, {{0, 499, expectedRGB(63, 102, 240)}, {499, 501, expectedRGB(255, 128, 128)},
                    {501, 1000, expectedRGB(32, 240, 118)}}},
        // Green 0: the enlarged luma with the unprocessed frame's chroma.
        {lumaOnly, {{0, 499, expectedRGB(63, 102, 240)}, {499, 501, expectedRGB(255, 128, 128)},
                    {501, 1000, expectedRGB(173, 102, 240)}}},
    };
    for (const Case& c : cases) {
        render.update(unprocessed, c.second, 0.5f);
        render.render();
        const std::vector<unsigned char> view = readView(W, H);
        for (const Zone& zone : c.zones)
            for (int x = zone.from; x < zone.to; ++x)
                ASSERT_LE(colourDistance(pixelAt(view, W, x, 0), zone.colour), 1) << "column " << x;
    }
    EXPECT_EQ(render.getSplit(), 0.5f);
    for (GP_Texture* t : {unprocessed, enlarged, lumaOnly})
        t->release();
}

// The video pipeline's own split view (kept in YUV, drawn by kind 2) shows
// what kind 4 shows, away from the divider, whose width each defines itself.
TEST(RenderSideBySide, AgreesWithTheSplitPass)
{
    const int W = 64, H = 8;
    PbufferTarget target(W, H);
    ASSERT_TRUE(target.ok());
    std::vector<unsigned char> second;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool ownChroma = (x / 4 + y) % 2 == 0;
            second.insert(second.end(), {static_cast<unsigned char>(20 + 3 * x), static_cast<unsigned char>(ownChroma ? 60 + y : 0),
                                         static_cast<unsigned char>(ownChroma ? 200 - 2 * x : 0)});
        }
    GP_Texture* unprocessed = makeSolid(W, H, {63, 102, 240});
    GP_Texture* enlarged = makeTexture(second, W, H, 3);
    GP_Texture* composed = new GP_Texture(qxtest::glContext(), false);
    GP_YY_Split split(qxtest::glContext());
    split.update(composed, unprocessed, enlarged, 0.375f);
    GP_RenderYUV kind2(qxtest::glContext());
    GP_RenderY_YUV kind4(qxtest::glContext());
    kind2.setup();
    kind4.setup();
    kind2.updateView(W, H);
    kind4.updateView(W, H);
    kind2.update(composed);
    kind4.update(unprocessed, enlarged, 0.375f);
    kind2.render();
    const std::vector<unsigned char> fromPass = readView(W, H);
    kind4.render();
    const std::vector<unsigned char> fromRenderer = readView(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (x >= 22 && x <= 25)
                continue;  // the divider around column 24
            ASSERT_LE(colourDistance(pixelAt(fromPass, W, x, y), pixelAt(fromRenderer, W, x, y)), 1)
                << "at " << x << ", " << y;
        }
    for (GP_Texture* t : {unprocessed, enlarged, composed})
        t->release();
}

} // namespace
