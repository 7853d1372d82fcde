#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <vector>

#include "Core/GP_Filter.h"
#include "Core/GP_Texture.h"
#include "filters/GP_RGB2YCbCr.h"
#include "filters/GP_RGBA_Split.h"
#include "filters/GP_YCbCr2RGB.h"
#include "filters/PixelTestSupport.h"

using qx_gpgpu::GP_RGB2YCbCr;
using qx_gpgpu::GP_RGBA_Split;
using qx_gpgpu::GP_Texture;
using qx_gpgpu::GP_YCbCr2RGB;

namespace {

using qxtest::RGBA;
using qxtest::maxDiff;
using qxtest::texel;
using qxtest::toByte;
using qxtest::uniformRGBA;
using qxtest::uploadRGBA;

// Plain BT.601 studio-range forward transform of a premultiplied pixel, with
// the luma normalised by alpha as the pass stores it.
RGBA referenceYCbCr(const RGBA& p)
{
    const float y = 0.257f * p[0] + 0.504f * p[1] + 0.098f * p[2];
    const float cb = -0.148f * p[0] - 0.291f * p[1] + 0.439f * p[2] + 0.5f;
    const float cr = 0.439f * p[0] - 0.368f * p[1] - 0.071f * p[2] + 0.5f;
    const float luma = p[3] > 0.0f ? y / p[3] : 0.0f;
    return {luma + 0.0625f, cb, cr, p[3]};
}

struct NamedColour {
    const char* name;
    RGBA straight; // alpha ignored
};
const NamedColour kColours[] = {{"white", {1, 1, 1, 0}}, {"black", {0, 0, 0, 0}}, {"red", {1, 0, 0, 0}},
                                {"green", {0, 1, 0, 0}}, {"blue", {0, 0, 1, 0}}};
const float kAlphas[] = {1.0f, 0.5f, 0.1f, 0.0f};

} // namespace

TEST(RGB2YCbCr, KnownColoursGiveTheStudioRangeValues)
{
    GP_RGB2YCbCr pass(qxtest::glContext());
    struct Case {
        RGBA input, expected;
    };
    const Case cases[] = {
        {{1, 1, 1, 1}, {0.9215f, 0.5f, 0.5f, 1}},
        {{0, 0, 0, 1}, {0.0625f, 0.5f, 0.5f, 1}},
        // Half-transparent grey: the offset is not divided by alpha.
        {{0.25f, 0.25f, 0.25f, 0.5f}, {0.25f * 0.859f / 0.5f + 0.0625f, 0.5f, 0.5f, 0.5f}},
        {{1, 0, 0, 1}, {0.3195f, 0.352f, 0.939f, 1}},
        {{0, 0, 1, 1}, {0.1605f, 0.939f, 0.429f, 1}},
    };
    for (const Case& c : cases) {
        GP_Texture* in = uniformRGBA(c.input, 2, 2);
        GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
        pass.update(out, in);
        ASSERT_EQ(out->getWidth(), 2);
        ASSERT_EQ(out->getHeight(), 2);
        EXPECT_EQ(out->getInternalFormat(), GL_RGBA);
        const RGBA got = texel(qxtest::readRGBA(out), 2, 1, 1);
        EXPECT_LE(maxDiff(got, c.expected), 1.5f / 255.0f)
            << "input " << c.input[0] << "," << c.input[1] << "," << c.input[2] << "," << c.input[3] << " got "
            << got[0] << "," << got[1] << "," << got[2] << "," << got[3];
        in->release();
        out->release();
    }
}

// Premultiplied white, black and primaries at alpha 1, 0.5, 0.1 and 0 through
// both conversions come back as they went in. Runs in both contexts.
TEST(ColourPassesGLES2, RoundTripKeepsTranslucentColours)
{
    GP_RGB2YCbCr toYCbCr(qxtest::glContext());
    GP_YCbCr2RGB toRGB(qxtest::glContext());
    std::vector<RGBA> texels;
    for (const NamedColour& c : kColours)
        for (float a : kAlphas) {
            const float alpha = toByte(a) / 255.0f;
            texels.push_back({toByte(c.straight[0] * alpha) / 255.0f, toByte(c.straight[1] * alpha) / 255.0f,
                              toByte(c.straight[2] * alpha) / 255.0f, alpha});
        }
    const int width = 4;
    const int height = 5;
    GP_Texture* in = uploadRGBA(texels, width, height);
    GP_Texture* ycbcr = new GP_Texture(qxtest::glContext(), false);
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    toYCbCr.update(ycbcr, in);
    toRGB.update(out, ycbcr, ycbcr);
    const std::vector<float> stored = qxtest::readRGBA(ycbcr);
    const std::vector<float> back = qxtest::readRGBA(out);
    for (int i = 0; i < width * height; ++i) {
        const NamedColour& c = kColours[i / width];
        const RGBA expectedStored = referenceYCbCr(texels[i]);
        EXPECT_LE(maxDiff(texel(stored, width, i % width, i / width), expectedStored), 1.5f / 255.0f)
            << c.name << " at alpha " << kAlphas[i % width];
        EXPECT_LE(maxDiff(texel(back, width, i % width, i / width), texels[i]), 2.5f / 255.0f)
            << c.name << " at alpha " << kAlphas[i % width];
    }
    in->release();
    ycbcr->release();
    out->release();
}

TEST(YCbCr2RGB, OutputTakesTheLumaSizeAndEnlargesChromaBilinearly)
{
    GP_YCbCr2RGB pass(qxtest::glContext());
    // Luma black then white; chroma two texels of neutral grey and a blue cast.
    GP_Texture* luma = uploadRGBA({{0.0625f, 0, 0, 1}, {0.9215f, 0, 0, 1}}, 2, 1);
    GP_Texture* chroma = uploadRGBA({{0, 0.5f, 0.5f, 1}, {0, 0.7f, 0.5f, 1}}, 2, 1);
    GP_Texture* bigLuma = uniformRGBA({0.0625f, 0, 0, 1}, 4, 1);
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);

    pass.update(out, luma, chroma);
    std::vector<float> rgba = qxtest::readRGBA(out);
    EXPECT_LE(maxDiff(texel(rgba, 2, 0, 0), {0, 0, 0, 1}), 1.0f / 255.0f);

    pass.update(out, bigLuma, chroma);
    ASSERT_EQ(out->getWidth(), 4);
    rgba = qxtest::readRGBA(out);
    // At x = 3/8 the chroma is a quarter of the way to the second texel.
    const float cb = 0.5f + 0.25f * 0.2f - 0.5f;
    EXPECT_NEAR(texel(rgba, 4, 1, 0)[2], 2.017f * cb, 1.5f / 255.0f);
    EXPECT_NEAR(texel(rgba, 4, 0, 0)[2], 0.0f, 1.0f / 255.0f);
    luma->release();
    chroma->release();
    bigLuma->release();
    out->release();
}

TEST(RGBA_Split, DividerZonesAtAThousandWideOutput)
{
    GP_RGBA_Split pass(qxtest::glContext());
    const RGBA red{1, 0, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1};
    GP_Texture* first = uniformRGBA(red, 1000, 2);
    GP_Texture* second = uniformRGBA(blue, 500, 1);
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    pass.update(out, first, second, 0.5f);
    ASSERT_EQ(out->getWidth(), 1000);
    ASSERT_EQ(out->getHeight(), 2);
    const std::vector<float> rgba = qxtest::readRGBA(out);
    for (int x = 0; x < 1000; ++x) {
        // Centres in [0.499, 0.501] are the divider: columns 499 and 500.
        const RGBA expected = x < 499 ? blue : x > 500 ? red : white;
        ASSERT_EQ(maxDiff(texel(rgba, 1000, x, 1), expected), 0.0f) << "column " << x;
    }
    // A divider outside 0..1 leaves one zone only.
    pass.update(out, first, second, 10.0f);
    EXPECT_EQ(maxDiff(texel(qxtest::readRGBA(out), 1000, 999, 0), blue), 0.0f);
    pass.update(out, first, second, -10.0f);
    EXPECT_EQ(maxDiff(texel(qxtest::readRGBA(out), 1000, 0, 0), red), 0.0f);
    first->release();
    second->release();
    out->release();
}

TEST(RGBA_Split, OutputIsTheFirstRoundedUpToAMultipleOfTheSecond)
{
    struct Case {
        int first, second, expected;
    };
    const Case cases[] = {{1921, 961, 1922}, {1920, 960, 1920}, {5, 8, 8}, {7, 7, 7}};
    for (const Case& c : cases) {
        GP_RGBA_Split pass(qxtest::glContext());
        GP_Texture* first = uniformRGBA({0, 0, 0, 1}, c.first, 3);
        GP_Texture* second = uniformRGBA({0, 0, 0, 1}, c.second, 2);
        GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
        pass.update(out, first, second, 0.5f);
        EXPECT_EQ(out->getWidth(), c.expected) << c.first << " with " << c.second;
        EXPECT_EQ(out->getHeight(), 4);
        first->release();
        second->release();
        out->release();
    }
}
