#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "layers/GP_Concat.h"
#include "layers/GP_Power.h"
#include "layers/GP_Sum.h"
#include "support/GLTestEnv.h"
#include "support/TensorIO.h"
#include "support/reference/AuxLayersRef.h"

using qx_gpgpu::GP_Concat;
using qx_gpgpu::GP_NetLayer;
using qx_gpgpu::GP_nearSquareLayout;
using qx_gpgpu::GP_Power;
using qx_gpgpu::GP_SmartLayout;
using qx_gpgpu::GP_Sum;
using qx_gpgpu::GP_Texture;
using qxtest::Tensor;

namespace {

// Largest difference relative to max(1, |expected|).
float maxRelativeDiff(const Tensor& got, const Tensor& expected)
{
    if (got.data.size() != expected.data.size())
        return INFINITY;
    float worst = 0.0f;
    for (size_t i = 0; i < got.data.size(); ++i)
        worst = std::max(worst, std::fabs(got.data[i] - expected.data[i]) / std::max(1.0f, std::fabs(expected.data[i])));
    return worst;
}

// The raw RGBA texels of a texture holding `t` tiled by `layout`; spare
// components and unused cells are zero.
std::vector<float> tiled(const Tensor& t, GP_SmartLayout layout)
{
    const int texWidth = t.width * layout.columns;
    std::vector<float> texels(size_t(texWidth) * t.height * layout.rows * 4, 0.0f);
    for (int c = 0; c < t.channels; ++c) {
        const int slice = c / 4;
        const int row = slice / layout.columns;
        const int column = slice - row * layout.columns;
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                texels[(size_t(y + row * t.height) * texWidth + x + column * t.width) * 4 + c % 4] = t.at(c, y, x);
    }
    return texels;
}

// An 8-bit RGBA texture (default layout) holding a 4-channel tensor of multiples of 1/255.
GP_Texture* uploadBytes(const Tensor& t)
{
    std::vector<unsigned char> bytes(size_t(t.width) * t.height * 4);
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                bytes[(size_t(y) * t.width + x) * 4 + c] = static_cast<unsigned char>(std::lround(t.at(c, y, x) * 255.0f));
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    texture->update(bytes.data(), t.width, t.height, t.width, 4, true);
    return texture;
}

Tensor byteTensor(int height, int width, unsigned seed)
{
    Tensor t = qxtest::randomTensor(4, height, width, seed, 0.0f, 1.0f);
    for (float& v : t.data)
        v = std::round(v * 255.0f) / 255.0f;
    return t;
}

} // namespace

// ---- Power

namespace {
struct PowerCase {
    const char* name;
    float power, scale, shift, lo, hi;
};
void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class PowerTable : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerTable, MatchesTheReference)
{
    const PowerCase c = GetParam();
    GP_NetLayer layer;
    layer.kind = qx_gpgpu::Power;
    layer.inputChannels = layer.outputChannels = 4;
    layer.params[0] = c.power;
    layer.params[1] = c.scale;
    layer.params[2] = c.shift;
    GP_Power pass(qxtest::glContext(), &layer);
    const Tensor input = qxtest::randomTensor(4, 3, 5, 29u, c.lo, c.hi);
    GP_Texture* in = qxtest::uploadTensorGrid(qxtest::glContext(), input, false);
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    pass.update(out, in, nullptr);
    EXPECT_EQ(out->getInternalFormat(), GL_RGBA16F);
    EXPECT_EQ(out->getLayout(), in->getLayout());
    // Half-float storage of input and output.
    EXPECT_LE(maxRelativeDiff(qxtest::readTensor(out, 4), qxtest::ref::power(input, layer)), 4e-3f);
    in->release();
    out->release();
}

INSTANTIATE_TEST_SUITE_P(
    Power, PowerTable,
    ::testing::Values(PowerCase{"PowerOneOnNegativeValues", 1.0f, 2.0f, 1.0f, -3.0f, -1.0f},
                      PowerCase{"Squaring", 2.0f, 1.0f, 0.0f, -2.0f, 2.0f},
                      PowerCase{"SquareRoot", 0.5f, 1.0f, 0.0f, 0.1f, 4.0f},
                      PowerCase{"CubeOfAffine", 3.0f, 0.5f, -1.0f, -1.0f, 1.0f}),
    [](const ::testing::TestParamInfo<PowerCase>& info) { return std::string(info.param.name); });

TEST(Power, PowerOneMapsAQuarterToOneAndAHalf)
{
    GP_NetLayer layer;
    layer.inputChannels = layer.outputChannels = 4;
    layer.params[0] = 1.0f;
    layer.params[1] = 2.0f;
    layer.params[2] = 1.0f;
    GP_Power pass(qxtest::glContext(), &layer);
    Tensor input(4, 1, 1);
    input.data = {0.25f, -0.75f, 0.0f, -1.0f};
    GP_Texture* in = qxtest::uploadTensorGrid(qxtest::glContext(), input, false);
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    pass.update(out, in, nullptr);
    const Tensor got = qxtest::readTensor(out, 4);
    EXPECT_FLOAT_EQ(got.data[0], 1.5f);
    EXPECT_FLOAT_EQ(got.data[1], -0.5f); // a negative base survives: no pow
    EXPECT_FLOAT_EQ(got.data[2], 1.0f);
    EXPECT_FLOAT_EQ(got.data[3], -1.0f);
    in->release();
    out->release();
}

// ---- Sum

TEST(Sum, AddsTensorsInTheFirstOperandsGrid)
{
    GP_NetLayer layer;
    layer.kind = qx_gpgpu::Sum;
    layer.inputChannels = layer.outputChannels = 8;
    GP_Sum pass(qxtest::glContext(), &layer);
    const Tensor first = qxtest::randomTensor(8, 3, 4, 5u);
    const Tensor second = qxtest::randomTensor(8, 3, 4, 6u);
    const GP_SmartLayout grid{2, 1, 2, 8};
    GP_Texture* a = qxtest::uploadTensor(qxtest::glContext(), first, grid);
    GP_Texture* b = qxtest::uploadTensor(qxtest::glContext(), second, grid);
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    pass.update(out, a, b);
    EXPECT_EQ(out->getLayout(), grid);
    EXPECT_EQ(out->getWidth(), 8);
    EXPECT_EQ(out->getHeight(), 3);
    EXPECT_EQ(out->getInternalFormat(), GL_RGBA16F);
    EXPECT_LE(qxtest::maxAbsDiff(qxtest::readTensor(out, 8), qxtest::ref::sum(first, second, layer)), 4e-3f);
    a->release();
    b->release();
    out->release();
}

TEST(Sum, KeepsTheFirstOperandsFormat)
{
    GP_NetLayer layer;
    layer.kind = qx_gpgpu::Sum;
    layer.inputChannels = layer.outputChannels = 4;
    const Tensor bytesValues = byteTensor(3, 5, 7u);
    Tensor halfValues = byteTensor(3, 5, 8u);
    for (float& v : halfValues.data)
        v = (v - 0.5f) * 0.5f;
    GP_Texture* bytes = uploadBytes(bytesValues);
    GP_Texture* halves = qxtest::uploadTensorGrid(qxtest::glContext(), halfValues, false);

    // 8-bit first: the sum is stored as 8-bit, clamped to [0, 1].
    {
        GP_Sum pass(qxtest::glContext(), &layer);
        GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
        pass.update(out, bytes, halves);
        EXPECT_EQ(out->getInternalFormat(), bytes->getInternalFormat());
        EXPECT_EQ(out->getType(), unsigned(GL_UNSIGNED_BYTE));
        EXPECT_EQ(out->getLayout(), bytes->getLayout());
        const Tensor expected = qxtest::ref::toUnorm8(qxtest::ref::sum(bytesValues, halfValues, layer));
        EXPECT_LE(qxtest::maxAbsDiff(qxtest::readTensor(out, 4), expected), 1.01f / 255.0f);
        out->release();
    }
    // Half-float first: nothing is clamped.
    {
        GP_Sum pass(qxtest::glContext(), &layer);
        GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
        pass.update(out, halves, bytes);
        EXPECT_EQ(out->getInternalFormat(), GL_RGBA16F);
        EXPECT_EQ(out->getType(), halves->getType());
        EXPECT_LE(qxtest::maxAbsDiff(qxtest::readTensor(out, 4), qxtest::ref::sum(halfValues, bytesValues, layer)),
                  2e-3f);
        out->release();
    }
    bytes->release();
    halves->release();
}

// ---- Concat

namespace {
struct ConcatCase {
    const char* name;
    int firstChannels, secondChannels, outputChannels, width, height;
};
void PrintTo(const ConcatCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class ConcatTable : public ::testing::TestWithParam<ConcatCase> {};

TEST_P(ConcatTable, CopiesWholeSlicesFirstOperandFirst)
{
    const ConcatCase c = GetParam();
    GP_NetLayer layer;
    layer.kind = qx_gpgpu::Concat;
    layer.inputChannels = c.firstChannels + c.secondChannels;
    layer.outputChannels = c.outputChannels;
    GP_Concat pass(qxtest::glContext(), &layer);
    const Tensor first = qxtest::randomTensor(c.firstChannels, c.height, c.width, 11u);
    const Tensor second = qxtest::randomTensor(c.secondChannels, c.height, c.width, 12u);
    GP_Texture* a = qxtest::uploadTensorGrid(qxtest::glContext(), first, true);
    GP_Texture* b = qxtest::uploadTensorGrid(qxtest::glContext(), second, true);

    // The target starts out full of another value, so unused cells must be written.
    const GP_SmartLayout grid = GP_nearSquareLayout(c.width, c.height, c.outputChannels);
    Tensor stale(grid.columns * grid.rows * 4, c.height, c.width);
    std::fill(stale.data.begin(), stale.data.end(), 7.0f);
    GP_Texture* out = qxtest::uploadTensor(qxtest::glContext(), stale, grid);
    out->update(out->getWidth(), out->getHeight(), nullptr, out->getInternalFormat(), out->getFormat(),
                out->getType(), GL_NEAREST, GL_CLAMP_TO_EDGE, GP_SmartLayout{});

    pass.update(out, a, b);
    EXPECT_EQ(out->getLayout(), grid);
    EXPECT_EQ(pass.getOutputLayout(), grid);
    EXPECT_EQ(out->getInternalFormat(), a->getInternalFormat());
    const std::vector<float> expected = tiled(qxtest::ref::concat(first, second, layer), grid);
    const std::vector<float> got = qxtest::readRGBA(out);
    ASSERT_EQ(got.size(), expected.size());
    float worst = 0.0f;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::fabs(got[i] - expected[i]));
    EXPECT_LE(worst, 1e-3f);
    a->release();
    b->release();
    out->release();
}

INSTANTIATE_TEST_SUITE_P(
    Concat, ConcatTable,
    ::testing::Values(ConcatCase{"EightAndFourIntoTwoByTwo", 8, 4, 12, 3, 3},
                      ConcatCase{"FourAndEight", 4, 8, 12, 3, 3},
                      ConcatCase{"TwoAndFourKeepsTheSpareComponents", 2, 4, 8, 4, 3},
                      ConcatCase{"OutputWiderThanBothIsZero", 4, 4, 16, 3, 3},
                      ConcatCase{"SlicesWiderThan1024", 4, 4, 8, 1100, 2}),
    [](const ::testing::TestParamInfo<ConcatCase>& info) { return std::string(info.param.name); });

TEST(Concat, EightAndFourChannelsFillThreeCellsOfATwoByTwoGrid)
{
    GP_NetLayer layer;
    layer.inputChannels = 12;
    layer.outputChannels = 12;
    GP_Concat pass(qxtest::glContext(), &layer);
    EXPECT_EQ(pass.createSmartLayout(3, 3, 12), (GP_SmartLayout{2, 2, 3, 12}));
    Tensor first(8, 3, 3), second(4, 3, 3);
    for (int c = 0; c < 8; ++c)
        std::fill(first.data.begin() + c * 9, first.data.begin() + (c + 1) * 9, 1.0f + c);
    for (int c = 0; c < 4; ++c)
        std::fill(second.data.begin() + c * 9, second.data.begin() + (c + 1) * 9, -1.0f - c);
    GP_Texture* a = qxtest::uploadTensorGrid(qxtest::glContext(), first, true);
    GP_Texture* b = qxtest::uploadTensorGrid(qxtest::glContext(), second, true);
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    pass.update(out, a, b);
    ASSERT_EQ(out->getWidth(), 6);
    ASSERT_EQ(out->getHeight(), 6);
    const std::vector<float> rgba = qxtest::readRGBA(out);
    auto texel = [&](int x, int y, int component) { return rgba[(size_t(y) * 6 + x) * 4 + component]; };
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(texel(1, 1, k), 1.0f + k);  // cell 0: first, slice 0
        EXPECT_EQ(texel(4, 1, k), 5.0f + k);  // cell 1: first, slice 1
        EXPECT_EQ(texel(1, 4, k), -1.0f - k); // cell 2: second, slice 0
        EXPECT_EQ(texel(4, 4, k), 0.0f);      // cell 3: unused
    }
    a->release();
    b->release();
    out->release();
}

TEST(Concat, TheSameOperandsRewriteNoUniform)
{
    GP_NetLayer layer;
    layer.inputChannels = layer.outputChannels = 8;
    GP_Concat pass(qxtest::glContext(), &layer);
    GP_Texture* a = qxtest::uploadTensorGrid(qxtest::glContext(), qxtest::randomTensor(4, 3, 5, 1u), true);
    GP_Texture* b = qxtest::uploadTensorGrid(qxtest::glContext(), qxtest::randomTensor(4, 3, 5, 2u), true);
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    pass.update(out, a, b);
    const unsigned program = pass.getShader()->getProgram();
    const int location = glGetUniformLocation(program, "sliceInfo");
    glUseProgram(program);
    glUniform2i(location, 1, 1);
    pass.update(out, a, b);
    int value[2] = {0, 0};
    glGetUniformiv(program, location, value);
    EXPECT_EQ(value[0], 1);
    EXPECT_EQ(value[1], 1);

    // A new slice size is sent.
    GP_Texture* c = qxtest::uploadTensorGrid(qxtest::glContext(), qxtest::randomTensor(4, 2, 7, 3u), true);
    GP_Texture* d = qxtest::uploadTensorGrid(qxtest::glContext(), qxtest::randomTensor(4, 2, 7, 4u), true);
    pass.update(out, c, d);
    glGetUniformiv(program, location, value);
    EXPECT_EQ(value[0], 7);
    EXPECT_EQ(value[1], 2);
    for (GP_Texture* t : {a, b, c, d, out})
        t->release();
}

// Element-wise over the whole texture, so a tiled tensor stays tiled.
TEST(Power, TiledTensorKeepsItsGrid)
{
    GP_NetLayer layer;
    layer.kind = qx_gpgpu::Power;
    layer.inputChannels = layer.outputChannels = 16;
    layer.params[0] = 2.0f;
    layer.params[1] = 0.5f;
    layer.params[2] = 0.25f;
    GP_Power pass(qxtest::glContext(), &layer);
    const Tensor input = qxtest::randomTensor(16, 5, 7, 31u);
    GP_Texture* in = qxtest::uploadTensorGrid(qxtest::glContext(), input, true);
    GP_Texture* out = new GP_Texture(qxtest::glContext(), false);
    pass.update(out, in, nullptr);
    EXPECT_EQ(out->getLayout(), (GP_SmartLayout{2, 2, 4, 16}));
    EXPECT_LE(maxRelativeDiff(qxtest::readTensor(out, 16), qxtest::ref::power(input, layer)), 4e-3f);
    in->release();
    out->release();
}
