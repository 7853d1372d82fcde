// The renderers on a real X11 window under an Xvfb of the test's own: what
// the draw leaves in the back buffer, and what the server shows after the swap.
#ifdef QX_HAVE_WINDOW_SURFACE
#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "Core/Platform/android/egl.h"
#include "Core/Platform/x11/QXWindowSurface.h"
#include "render/GP_Render.h"
#include "render/GP_RenderYUV.h"
#include "render/GP_RenderY_YUV.h"
#include "render/GP_YUVRender.h"
#include "render/RenderTestSupport.h"

using namespace qx_gpgpu;
using qxtest::colourDistance;
using qxtest::expectedRGB;
using qxtest::makeSolid;
using qxtest::makeTexture;
using qxtest::pixelAt;
using qxtest::readView;
using qxtest::Rgba;

namespace {

constexpr int kW = 160;
constexpr int kH = 90;

class RenderWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new QXXvfbServer;
        const char* why = "";
        if (!server->start(1280, 720, &why)) {
            skipReason = why;
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        if (server == nullptr)
            GTEST_SKIP() << "no window surface: " << skipReason;
        ASSERT_TRUE(window.create(server->displayName(), kW, kH));
        ASSERT_TRUE(window.makeCurrent());
    }
    void TearDown() override
    {
        // Objects of the window's context go before it does.
        for (GP_Texture* t : textures)
            t->release();
        textures.clear();
        delete render;
        render = nullptr;
        window.destroy();
        EGL::activate();
    }

    GP_Texture* keep(GP_Texture* t)
    {
        textures.push_back(t);
        return t;
    }
    void make(GP_Render* r)
    {
        render = r;
        render->setup();
        render->updateView(kW, kH);
    }
    // The back buffer as drawn, then the window's content after the swap.
    void drawAndShow(std::vector<unsigned char>* drawn, std::vector<unsigned char>* shown)
    {
        render->render();
        *drawn = readView(kW, kH);
        ASSERT_TRUE(window.swapBuffers());
        ASSERT_TRUE(window.readWindow(*shown));
    }

    static QXXvfbServer* server;
    static std::string skipReason;
    QXWindowSurface window;
    GP_Render* render = nullptr;
    std::vector<GP_Texture*> textures;
};

QXXvfbServer* RenderWindow::server = nullptr;
std::string RenderWindow::skipReason;

// What the server shows must be ours alone: a client of another process (a
// stray DISPLAY=:0 on a shared machine) could map a window over the one read
// back. Our own windows get in, a client without the server's cookie does not.
TEST_F(RenderWindow, AdmitsOnlyThisProcesssWindows)
{
    Display* stranger = XOpenDisplay(server->displayName());
    EXPECT_EQ(stranger, nullptr) << "a client without the cookie connected";
    if (stranger != nullptr)
        XCloseDisplay(stranger);
    QXWindowSurface second;
    EXPECT_TRUE(second.create(server->displayName(), 8, 8));
    second.destroy();
    ASSERT_TRUE(window.makeCurrent());
}

struct WindowPlacement {
    const char* name;
    int picW, picH;
    int mode;
    float scale, offsetX, offsetY;
    int left, top, right, bottom;  // covered pixels of the 160 x 90 window
};

class RenderWindowModes : public RenderWindow, public ::testing::WithParamInterface<WindowPlacement> {};

TEST_P(RenderWindowModes, PlacesThePictureOnScreen)
{
    const WindowPlacement c = GetParam();
    make(new GP_Render(window.context()));
    render->setContentMode(static_cast<GP_ViewContentMode>(c.mode));
    render->setScale(c.scale);
    render->setOffset(c.offsetX, c.offsetY);
    render->update(keep(makeSolid(c.picW, c.picH, {40, 200, 120, 255})));
    std::vector<unsigned char> drawn, shown;
    drawAndShow(&drawn, &shown);
    const Rgba picture{40, 200, 120, 255}, cleared{0, 0, 0, 0};
    EXPECT_EQ(qxtest::misplacedPixels(drawn, kW, kH, c.left, c.top, c.right, c.bottom, picture, cleared), 0);
    EXPECT_EQ(qxtest::misplacedPixels(shown, kW, kH, c.left, c.top, c.right, c.bottom, picture, cleared), 0);
}

INSTANTIATE_TEST_SUITE_P(
    PicturesWiderAndTaller, RenderWindowModes,
    ::testing::Values(WindowPlacement{"stretch_wider", 320, 40, 0, 1, 0, 0, 0, 0, 160, 90},
                      WindowPlacement{"fit_wider", 320, 40, 1, 1, 0, 0, 0, 35, 160, 55},
                      WindowPlacement{"fill_wider", 320, 40, 2, 1, 0, 0, 0, 0, 160, 90},
                      WindowPlacement{"actual_wider", 320, 40, 4, 1, 0, 0, 0, 25, 160, 65},
                      WindowPlacement{"custom_wider", 320, 40, 10, 0.25f, 10, 5, 50, 45, 130, 55},
                      WindowPlacement{"stretch_taller", 40, 180, 0, 1, 0, 0, 0, 0, 160, 90},
                      WindowPlacement{"fit_taller", 40, 180, 1, 1, 0, 0, 70, 0, 90, 90},
                      WindowPlacement{"fill_taller", 40, 180, 2, 1, 0, 0, 0, 0, 160, 90},
                      WindowPlacement{"actual_taller", 40, 180, 4, 1, 0, 0, 60, 0, 100, 90},
                      WindowPlacement{"custom_taller", 40, 180, 10, 0.5f, -20, 0, 50, 0, 70, 90}),
    [](const ::testing::TestParamInfo<WindowPlacement>& info) { return std::string(info.param.name); });

// Red, green, blue in BT.709 studio codes, in three stripes of 16 texels.
std::vector<unsigned char> stripes(std::vector<unsigned char> perStripe)
{
    const size_t channels = perStripe.size() / 3;
    std::vector<unsigned char> row;
    for (int stripe = 0; stripe < 3; ++stripe)
        for (int i = 0; i < 16; ++i)
            row.insert(row.end(), perStripe.begin() + stripe * channels, perStripe.begin() + (stripe + 1) * channels);
    return row;
}

void expectStripes(const std::vector<unsigned char>& view, const char* what)
{
    const Rgba colours[] = {expectedRGB(63, 102, 240), expectedRGB(173, 42, 26), expectedRGB(32, 240, 118)};
    for (int stripe = 0; stripe < 3; ++stripe)
        for (int x = stripe * kW / 3 + 4; x < (stripe + 1) * kW / 3 - 4; ++x)
            ASSERT_LE(colourDistance(pixelAt(view, kW, x, kH / 2), colours[stripe]), 1) << what << " column " << x;
}

TEST_F(RenderWindow, PackedFrameAndPlanesShowTheirColours)
{
    make(new GP_RenderYUV(window.context()));
    render->update(keep(makeTexture(stripes({63, 102, 240, 173, 42, 26, 32, 240, 118}), 48, 1, 3)));
    std::vector<unsigned char> drawn, shown;
    drawAndShow(&drawn, &shown);
    expectStripes(drawn, "packed, drawn");
    expectStripes(shown, "packed, shown");
    delete render;

    GP_YUVRender* planes = new GP_YUVRender(window.context());
    make(planes);
    planes->update(keep(makeTexture(stripes({63, 173, 32}), 48, 1, 1)),
                   keep(makeTexture(stripes({102, 42, 240}), 48, 1, 1)),
                   keep(makeTexture(stripes({240, 26, 118}), 48, 1, 1)));
    drawAndShow(&drawn, &shown);
    expectStripes(drawn, "planes, drawn");
    expectStripes(shown, "planes, shown");
}

TEST_F(RenderWindow, SideBySideShowsTheDivider)
{
    GP_RenderY_YUV* sideBySide = new GP_RenderY_YUV(window.context());
    make(sideBySide);
    sideBySide->update(keep(makeSolid(kW, kH, {63, 102, 240})), keep(makeSolid(kW, kH, {32, 240, 118})), 0.25f);
    std::vector<unsigned char> drawn, shown;
    drawAndShow(&drawn, &shown);
    // Split 0.25 of 160 pixels: the divider covers columns 39 and 40.
    for (const std::vector<unsigned char>* view : {&drawn, &shown}) {
        for (int x = 0; x < kW; ++x) {
            const Rgba expected = x < 39 ? expectedRGB(63, 102, 240)
                                  : x < 41 ? expectedRGB(255, 128, 128)
                                           : expectedRGB(32, 240, 118);
            ASSERT_LE(colourDistance(pixelAt(*view, kW, x, 10), expected), 1) << "column " << x;
        }
    }
}

} // namespace
#endif
