#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <memory>

#include "layers/GP_SubPixel.h"
#include "Core/GP_Filter.h"
#include "Core/GP_GL.h"
#include "support/GLTestEnv.h"
#include "support/TensorIO.h"
#include "support/reference/AuxLayersRef.h"

using qx_gpgpu::GP_NetLayer;
using qx_gpgpu::GP_SmartLayout;
using qx_gpgpu::GP_SubPixel;
using qx_gpgpu::GP_SubPixel2x;
using qx_gpgpu::GP_SubPixel3x;
using qx_gpgpu::GP_SubPixel4x;
using qx_gpgpu::GP_Texture;
using qxtest::Tensor;

namespace {

std::unique_ptr<GP_SubPixel> makeSubPixel(int scale, GP_NetLayer* layer)
{
    switch (scale) {
    case 2: return std::make_unique<GP_SubPixel2x>(qxtest::glContext(), layer);
    case 3: return std::make_unique<GP_SubPixel3x>(qxtest::glContext(), layer);
    default: return std::make_unique<GP_SubPixel4x>(qxtest::glContext(), layer);
    }
}

// Multiples of 1/255 survive half-float storage and the 8-bit output exactly.
Tensor byteValues(int channels, int height, int width, unsigned seed)
{
    Tensor t = qxtest::randomTensor(channels, height, width, seed, 0.0f, 1.0f);
    for (float& v : t.data)
        v = std::round(v * 255.0f) / 255.0f;
    return t;
}

Tensor runSubPixel(GP_SubPixel& pass, const Tensor& input, GP_SmartLayout grid)
{
    GP_Texture* in = qxtest::uploadTensor(qxtest::glContext(), input, grid);
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    pass.update(out, in, nullptr);
    const Tensor result = qxtest::readTensor(out, 1);
    in->release();
    out->release();
    return result;
}

} // namespace

namespace {
struct SubPixelCase {
    const char* name;
    int scale, width, height, columns, rows;
};
void PrintTo(const SubPixelCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class SubPixelTable : public ::testing::TestWithParam<SubPixelCase> {};

TEST_P(SubPixelTable, MatchesTheReference)
{
    const SubPixelCase c = GetParam();
    const int channels = c.scale * c.scale;
    GP_NetLayer layer;
    layer.kind = qx_gpgpu::SubPixel;
    layer.inputChannels = channels;
    layer.outputChannels = 1;
    std::unique_ptr<GP_SubPixel> pass = makeSubPixel(c.scale, &layer);
    const Tensor input = byteValues(channels, c.height, c.width, 40u + c.scale);
    const GP_SmartLayout grid{c.columns, c.rows, (channels + 3) / 4, channels};
    const Tensor got = runSubPixel(*pass, input, grid);
    const Tensor expected = qxtest::ref::subPixel(input, layer);
    ASSERT_EQ(got.width, c.scale * c.width);
    ASSERT_EQ(got.height, c.scale * c.height);
    EXPECT_LE(qxtest::maxAbsDiff(got, expected), 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    SubPixel, SubPixelTable,
    ::testing::Values(SubPixelCase{"TwoX", 2, 5, 3, 1, 1}, SubPixelCase{"ThreeXTwoByTwo", 3, 4, 3, 2, 2},
                      SubPixelCase{"ThreeXOneByThree", 3, 5, 2, 1, 3},
                      SubPixelCase{"ThreeXThreeByOne", 3, 2, 3, 3, 1},
                      SubPixelCase{"FourXTwoByTwo", 4, 3, 3, 2, 2},
                      SubPixelCase{"FourXOneByFour", 4, 6, 2, 1, 4},
                      SubPixelCase{"TwoXWiderThan1024", 2, 700, 2, 1, 1},
                      SubPixelCase{"FourXWiderThan1024", 4, 300, 2, 1, 4}),
    [](const ::testing::TestParamInfo<SubPixelCase>& info) { return std::string(info.param.name); });

TEST(SubPixel, TwoXSpreadsOneTexelOverABlockColumnByColumn)
{
    GP_SubPixel2x pass(qxtest::glContext(), nullptr);
    Tensor input(4, 1, 1);
    input.data = {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f}; // (a, b, c, d)
    const Tensor got = runSubPixel(pass, input, GP_SmartLayout{1, 1, 1, 4});
    EXPECT_FLOAT_EQ(got.at(0, 0, 0), 10 / 255.0f); // X 0, Y 0: a
    EXPECT_FLOAT_EQ(got.at(0, 1, 0), 20 / 255.0f); // X 0, Y 1: b
    EXPECT_FLOAT_EQ(got.at(0, 0, 1), 30 / 255.0f); // X 1, Y 0: c
    EXPECT_FLOAT_EQ(got.at(0, 1, 1), 40 / 255.0f); // X 1, Y 1: d
}

TEST(SubPixel, ThreeXReadsItsSlicesFromTheGrid)
{
    GP_SubPixel3x pass(qxtest::glContext(), nullptr);
    Tensor input(9, 2, 2);
    for (int c = 0; c < 9; ++c)
        for (int i = 0; i < 4; ++i)
            input.data[c * 4 + i] = (20 * c + 10) / 255.0f;
    const Tensor got = runSubPixel(pass, input, GP_SmartLayout{2, 2, 3, 9});
    auto channelAt = [&](int x, int y) { return static_cast<int>(std::lround((got.at(0, y, x) * 255 - 10) / 20)); };
    EXPECT_EQ(channelAt(0, 0), 0);
    EXPECT_EQ(channelAt(0, 1), 1);
    EXPECT_EQ(channelAt(0, 2), 2);
    EXPECT_EQ(channelAt(1, 0), 3); // slice 0, alpha
    EXPECT_EQ(channelAt(1, 1), 4); // slice 1 at grid cell (1, 0)
    EXPECT_EQ(channelAt(2, 2), 8); // slice 2 at grid cell (0, 1), red
    EXPECT_EQ(channelAt(5, 5), 8); // the next source texel's block
}

TEST(SubPixel, SizesFormatsAndGrids)
{
    GP_SubPixel3x three(qxtest::glContext(), nullptr);
    int w = 0, h = 0;
    three.willResize(640, 360, &w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(three.getInputChannels(), 9);
    EXPECT_EQ(three.getOutputChannels(), 1);
    EXPECT_EQ(three.createSmartLayout(640, 360, 9), (GP_SmartLayout{3, 3, 3, 9}));
    GP_SubPixel2x two(qxtest::glContext(), nullptr);
    EXPECT_EQ(two.createSmartLayout(10, 10, 4), (GP_SmartLayout{2, 2, 1, 4}));
    GP_SubPixel4x four(qxtest::glContext(), nullptr);
    EXPECT_EQ(four.getInputChannels(), 16);
    EXPECT_EQ(four.createSmartLayout(10, 10, 16), (GP_SmartLayout{4, 4, 4, 16}));

    GP_Texture* in = qxtest::uploadTensor(qxtest::glContext(), byteValues(9, 3, 4, 1u), GP_SmartLayout{1, 3, 3, 9});
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    three.update(out, in, nullptr);
    EXPECT_EQ(out->getWidth(), 12);
    EXPECT_EQ(out->getHeight(), 9);
    EXPECT_EQ(out->getInternalFormat(), qx_gpgpu::GP_Filter::gGLES2 ? GL_RGBA : GL_R8);
    EXPECT_EQ(out->getFormat(), unsigned(qx_gpgpu::GP_Filter::gGLES2 ? GL_RGBA : GL_RED));
    EXPECT_EQ(out->getType(), unsigned(GL_UNSIGNED_BYTE));
    EXPECT_EQ(out->getLayout(), (GP_SmartLayout{1, 1, 1, 4}));
    EXPECT_EQ(out->refCount(), 1);
    EXPECT_EQ(in->refCount(), 1);
    in->release();
    out->release();
}

TEST(SubPixel, TheSameInputShapeRewritesNoUniform)
{
    GP_SubPixel4x pass(qxtest::glContext(), nullptr);
    GP_Texture* in = qxtest::uploadTensor(qxtest::glContext(), byteValues(16, 2, 3, 2u), GP_SmartLayout{2, 2, 4, 16});
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    pass.update(out, in, nullptr);
    const unsigned program = pass.getShader()->getProgram();
    const int location = glGetUniformLocation(program, "inputSliceWidth");
    glUseProgram(program);
    glUniform1i(location, 99);
    pass.update(out, in, nullptr);
    int value = 0;
    glGetUniformiv(program, location, &value);
    EXPECT_EQ(value, 99);

    // The same slice size in another grid is a new shape.
    GP_Texture* other = qxtest::uploadTensor(qxtest::glContext(), byteValues(16, 2, 3, 3u), GP_SmartLayout{1, 4, 4, 16});
    pass.update(out, other, nullptr);
    glGetUniformiv(program, location, &value);
    EXPECT_EQ(value, 3);
    in->release();
    other->release();
    out->release();
}
