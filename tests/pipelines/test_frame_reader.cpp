// Frames turned back into 4:2:0 planes on the GPU, against a CPU composition of
// the same textures: luma from the result, the unprocessed side enlarged
// bicubically, chroma averaged from the result or enlarged from the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Core/GP_Filter.h"
#include "Core/GP_Texture.h"
#include "interface/qxsr.h"
#include "support/GLTestEnv.h"
#include "support/ShaderFault.h"

using namespace qx_gpgpu;

namespace {

struct Bytes {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> data;
    int at(int x, int y, int c) const
    {
        x = std::min(width - 1, std::max(0, x));
        y = std::min(height - 1, std::max(0, y));
        return data[(size_t(y) * width + x) * channels + c];
    }
};

Bytes randomImage(int width, int height, int channels, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b{width, height, channels, std::vector<unsigned char>(size_t(width) * height * channels)};
    for (unsigned char& v : b.data)
        v = static_cast<unsigned char>(16 + gen() % 220);
    return b;
}

double cubic(double x)
{
    x = std::fabs(x);
    if (x < 1.0)
        return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0)
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// Catmull-Rom resize of channel c of `image`, sampled at output pixel (x, y) of width x height.
double bicubicAt(const Bytes& image, int c, int width, int height, int x, int y)
{
    const double sx = (x + 0.5) * image.width / width - 0.5, sy = (y + 0.5) * image.height / height - 0.5;
    const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
    double sum = 0;
    for (int j = -1; j <= 2; ++j)
        for (int i = -1; i <= 2; ++i)
            sum += cubic(sx - (x0 + i)) * cubic(sy - (y0 + j)) * image.at(x0 + i, y0 + j, c);
    return std::min(255.0, std::max(0.0, sum));
}

struct Planes {
    int width = 0, height = 0;
    std::vector<unsigned char> p[3];
    explicit Planes(int w, int h) : width(w), height(h)
    {
        p[0].assign(size_t(w) * h, 0);
        p[1].assign(size_t(w / 2) * (h / 2), 0);
        p[2].assign(p[1].size(), 0);
    }
};

// The planes the reader should make (the composition the tools used to do on the CPU).
Planes expected(const Bytes& source, const Bytes& result, GP_ViewSourceMode mode, float split, bool resultHasChroma,
                int width, int height)
{
    Planes out(width, height);
    const bool resultIsSmall = result.width < width || result.height < height;
    const int divider = mode == GP_ViewSourceSplit ? int(split * width) : 1 << 30;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double v;
            if (x >= divider - 1 && x <= divider)
                v = 235;
            else if (mode == GP_ViewSourceInput || resultIsSmall || x > divider)
                v = bicubicAt(source, 0, width, height, x, y);
            else
                v = result.at(x, y, 0);
            out.p[0][size_t(y) * width + x] = static_cast<unsigned char>(std::lround(v));
        }
    const int cw = width / 2, ch = height / 2;
    const bool fromResult = resultHasChroma && mode == GP_ViewSourceResult && !resultIsSmall;
    for (int c = 1; c <= 2; ++c)
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                double v;
                if (fromResult)
                    v = (result.at(2 * x, 2 * y, c) + result.at(2 * x + 1, 2 * y, c) + result.at(2 * x, 2 * y + 1, c) +
                         result.at(2 * x + 1, 2 * y + 1, c)) / 4.0;
                else
                    v = bicubicAt(source, c, cw, ch, x, y);
                out.p[c][size_t(y) * cw + x] = static_cast<unsigned char>(std::lround(v));
            }
    return out;
}

GP_Texture* upload(const Bytes& b)
{
    GP_Texture* t = new GP_Texture(qxtest::glContext(), true);
    t->update(b.data.data(), b.width, b.height, b.width, b.channels, b.channels == 4);
    return t;
}

int worst(const Planes& a, const Planes& b, int plane)
{
    int d = 0;
    for (size_t i = 0; i < a.p[plane].size(); ++i)
        d = std::max(d, std::abs(int(a.p[plane][i]) - int(b.p[plane][i])));
    return d;
}

struct ReaderCase {
    const char* name;
    int sourceWidth, sourceHeight;
    int resultWidth, resultHeight, resultChannels;
    int width, height; // planes
    GP_ViewSourceMode mode;
    float split;
    bool resultHasChroma;
};

const ReaderCase kCases[] = {
    {"luma result, x2", 9, 7, 18, 14, 1, 18, 14, GP_ViewSourceResult, 0, false},
    {"luma result cropped to even", 9, 7, 27, 21, 1, 26, 20, GP_ViewSourceResult, 0, false},
    {"chroma from the result", 8, 6, 16, 12, 4, 16, 12, GP_ViewSourceResult, 0, true},
    {"split view", 10, 6, 20, 12, 4, 20, 12, GP_ViewSourceSplit, 0.4f, true},
    {"unprocessed input", 10, 6, 10, 6, 4, 20, 12, GP_ViewSourceInput, 0, false},
    {"wide, x4", 33, 5, 132, 20, 1, 132, 20, GP_ViewSourceResult, 0, false},
};

void checkCases()
{
    qxsr_frameReader reader = qxsr_createFrameReader(qxtest::glContext(), 2);
    ASSERT_NE(reader, nullptr);
    unsigned seed = 1;
    for (const ReaderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes source = randomImage(c.sourceWidth, c.sourceHeight, 4, seed++);
        const Bytes result = randomImage(c.resultWidth, c.resultHeight, c.resultChannels, seed++);
        GP_Texture* s = upload(source);
        GP_Texture* r = upload(result);
        ASSERT_TRUE(qxsr_startFrameReader_yuv(reader, s, r, c.mode, c.split, c.resultHasChroma, c.width, c.height));
        Planes got(c.width, c.height);
        unsigned char* planes[3] = {got.p[0].data(), got.p[1].data(), got.p[2].data()};
        const int strides[3] = {c.width, c.width / 2, c.width / 2};
        ASSERT_TRUE(qxsr_takeFrameReader_yuv(reader, planes, strides));
        const Planes want = expected(source, result, c.mode, c.split, c.resultHasChroma, c.width, c.height);
        // Exact copies and means; the bicubic weights run in float on the GPU.
        for (int p = 0; p < 3; ++p)
            EXPECT_LE(worst(got, want, p), 1) << "plane " << p;
        s->release();
        r->release();
    }
    qxsr_releaseFrameReader(reader);
}

} // namespace

TEST(FrameReader, PlanesMatchTheComposition) { checkCases(); }
TEST(FrameReaderGLES2, PlanesMatchTheComposition) { checkCases(); }

// Frames come back in the order they were started, each intact, with up to
// `depth` in flight; a further start is refused until one is taken.
TEST(FrameReader, FramesInFlightComeBackInOrder)
{
    qxsr_frameReader reader = qxsr_createFrameReader(qxtest::glContext(), 2);
    const Bytes source = randomImage(8, 6, 4, 7);
    GP_Texture* s = upload(source);
    Bytes results[3] = {randomImage(16, 12, 1, 8), randomImage(16, 12, 1, 9), randomImage(16, 12, 1, 10)};
    GP_Texture* r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = upload(results[i]);
    ASSERT_TRUE(qxsr_startFrameReader_yuv(reader, s, r[0], GP_ViewSourceResult, 0, false, 16, 12));
    ASSERT_TRUE(qxsr_startFrameReader_yuv(reader, s, r[1], GP_ViewSourceResult, 0, false, 16, 12));
    EXPECT_FALSE(qxsr_startFrameReader_yuv(reader, s, r[2], GP_ViewSourceResult, 0, false, 16, 12));
    EXPECT_EQ(qxsr_getFrameReader_pending(reader), 2);
    Planes got(16, 12);
    unsigned char* planes[3] = {got.p[0].data(), got.p[1].data(), got.p[2].data()};
    const int strides[3] = {16, 8, 8};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(qxsr_takeFrameReader_yuv(reader, planes, strides)) << i;
        EXPECT_EQ(got.p[0], results[i].data) << "frame " << i;
        if (i == 0) {
            ASSERT_TRUE(qxsr_startFrameReader_yuv(reader, s, r[2], GP_ViewSourceResult, 0, false, 16, 12));
        }
    }
    EXPECT_FALSE(qxsr_takeFrameReader_yuv(reader, planes, strides)) << "nothing pending";
    const int shortStrides[3] = {15, 8, 8};
    ASSERT_TRUE(qxsr_startFrameReader_yuv(reader, s, r[0], GP_ViewSourceResult, 0, false, 16, 12));
    EXPECT_FALSE(qxsr_takeFrameReader_yuv(reader, planes, shortStrides)) << "a stride shorter than a row";
    EXPECT_EQ(qxsr_getFrameReader_pending(reader), 0) << "a refused take still ends the read";
    EXPECT_FALSE(qxsr_startFrameReader_yuv(reader, s, r[0], GP_ViewSourceResult, 0, false, 15, 12)) << "odd width";
    EXPECT_EQ(qxsr_createFrameReader(qxtest::glContext(), 0), nullptr);
    for (GP_Texture* t : r)
        t->release();
    s->release();
    qxsr_releaseFrameReader(reader);
}

// A conversion program the driver refuses fails the start, not a read of
// whatever the planes' texture held.
TEST(FrameReader, ARefusedProgramFailsTheStart)
{
    const Bytes source = randomImage(8, 6, 4, 11);
    const Bytes result = randomImage(16, 12, 1, 12);
    GP_Texture* s = upload(source);
    GP_Texture* r = upload(result);
    qxsr_frameReader reader = qxsr_createFrameReader(qxtest::glContext(), 2);
    {
        qxtest::ShaderFault fault("#define PLANE 1");
        EXPECT_FALSE(qxsr_startFrameReader_yuv(reader, s, r, GP_ViewSourceResult, 0, false, 16, 12));
        EXPECT_GE(fault.refused(), 1);
        EXPECT_EQ(qxsr_getFrameReader_pending(reader), 0);
    }
    qxsr_releaseFrameReader(reader);
    s->release();
    r->release();
}
