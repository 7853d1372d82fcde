// The named matrices at known colours: the forward matrices give the standard
// 8-bit codes, and every inverse gives the colour back.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/GP_ColorSpace.h"

using namespace qx_gpgpu;

namespace {

struct Colour {
    const char* name;
    float rgb[3];
    int bt601[3];  // studio-range codes of the standard definitions
    int bt709[3];
};

const Colour kColours[] = {
    {"black", {0, 0, 0}, {16, 128, 128}, {16, 128, 128}},
    {"white", {1, 1, 1}, {235, 128, 128}, {235, 128, 128}},
    {"grey", {0.5f, 0.5f, 0.5f}, {126, 128, 128}, {126, 128, 128}},
    {"red", {1, 0, 0}, {81, 90, 240}, {63, 102, 240}},
    {"green", {0, 1, 0}, {145, 54, 34}, {173, 42, 26}},
    {"blue", {0, 0, 1}, {41, 240, 110}, {32, 240, 118}},
    {"yellow", {1, 1, 0}, {210, 16, 146}, {219, 16, 138}},
    {"cyan", {0, 1, 1}, {170, 166, 16}, {188, 154, 16}},
    {"magenta", {1, 0, 1}, {106, 202, 222}, {78, 214, 230}},
};

TEST(ColorSpace, ForwardMatricesGiveTheStandardCodes)
{
    for (const Colour& c : kColours) {
        float yuv[3];
        GP_ColorSpace::toYCbCr(GP_ColorSpace::kBT601StudioForward, c.rgb, yuv);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(yuv[i] * 255.0f, c.bt601[i], 1.0f) << "BT.601 " << c.name << " component " << i;
        GP_ColorSpace::toYCbCr(GP_ColorSpace::kBT709StudioForward, c.rgb, yuv);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(yuv[i] * 255.0f, c.bt709[i], 1.0f) << "BT.709 " << c.name << " component " << i;
    }
}

// The analytic YCbCr of a colour for one standard (Kr, Kb) and range.
void analytic(const float rgb[3], float kr, float kb, bool studio, float yuv[3])
{
    const float y = kr * rgb[0] + (1 - kr - kb) * rgb[1] + kb * rgb[2];
    const float cb = (rgb[2] - y) / (2 * (1 - kb));
    const float cr = (rgb[0] - y) / (2 * (1 - kr));
    yuv[0] = studio ? (16 + 219 * y) / 255 : y;
    yuv[1] = 0.5f + (studio ? 224.0f / 255 : 1.0f) * cb;
    yuv[2] = 0.5f + (studio ? 224.0f / 255 : 1.0f) * cr;
}

TEST(ColorSpace, InverseMatricesGiveTheColourBack)
{
    struct Inverse {
        const char* name;
        const GP_ColorMatrix& matrix;
        float kr, kb;
        bool studio;
    };
    const Inverse inverses[] = {{"BT.601 studio", GP_ColorSpace::kBT601StudioInverse, 0.299f, 0.114f, true},
                                {"BT.709 studio", GP_ColorSpace::kBT709StudioInverse, 0.2126f, 0.0722f, true},
                                {"BT.601 full", GP_ColorSpace::kBT601FullInverse, 0.299f, 0.114f, false},
                                {"BT.709 full", GP_ColorSpace::kBT709FullInverse, 0.2126f, 0.0722f, false}};
    for (const Inverse& inverse : inverses)
        for (const Colour& c : kColours) {
            float yuv[3], rgb[3];
            analytic(c.rgb, inverse.kr, inverse.kb, inverse.studio, yuv);
            GP_ColorSpace::toRGB(inverse.matrix, yuv, rgb);
            // Within one 8-bit code (the studio matrices carry three digits and
            // the renderers' luma offset is 16/255 where the passes write 16/256).
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(rgb[i] * 255.0f, c.rgb[i] * 255.0f, 1.0f)
                    << inverse.name << " " << c.name << " component " << i;
        }
}

} // namespace
