// The still-image pipeline: modes, alpha, grid tiling without seams in both
// the texture forms and tile by tile into memory, size limits and bad input,
// on the bundled models and on small written ones.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GP_ImageSR.h"
#include "filters/GP_FindAlpha.h"
#include "filters/GP_PlaceTile.h"
#include "filters/GP_RGBA_Split.h"
#include "filters/GP_YCbCr2RGB.h"
#include "layers/GP_NetModel.h"
#include "support/GLObjects.h"
#include "support/GLTestEnv.h"
#include "support/ImageBytes.h"
#include "support/ModelWriter.h"

using namespace qx_gpgpu;
using qxtest::ImageBytes;
using qxtest::LayerDesc;

namespace {

struct PipelineDeleter {
    void operator()(GP_ImageSR* sr) const { sr->release(); }
};
using Pipeline = std::unique_ptr<GP_ImageSR, PipelineDeleter>;

Pipeline loadPipeline(const std::string& path)
{
    Pipeline sr(new GP_ImageSR(qxtest::glContext(), nullptr));
    EXPECT_TRUE(sr->loadModel(path.c_str())) << path;
    return sr;
}

std::string bundled(const char* name)
{
    return std::string(QX_SOURCE_DIR "/models/") + name + ".bin";
}

const char* const kBundledModels[] = {"x2_luma_video", "x3_luma", "x4_luma", "x2_luma_deconv", "x2_rgba"};

// Pixels of `channels` bytes in rows of `stride` bytes, as enlarge writes them.
struct Pixels {
    int width = 0, height = 0, channels = 0, stride = 0;
    std::vector<unsigned char> bytes;
    const unsigned char* at(int x, int y) const { return &bytes[size_t(y) * stride + size_t(x) * channels]; }
};

// Bytes past the rows' pixels, which enlarge must leave alone.
constexpr int kRowPadding = 3;
constexpr unsigned char kPaddingByte = 0xA5;

// The first `channels` bytes of each RGBA texel, or red and alpha for two channels.
Pixels packed(const ImageBytes& image, int channels)
{
    Pixels p;
    p.width = image.width;
    p.height = image.height;
    p.channels = channels;
    p.stride = image.width * channels;
    p.bytes.resize(size_t(p.stride) * p.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < channels; ++c)
                p.bytes[size_t(y) * p.stride + size_t(x) * channels + c] = image.at(x, y)[channels == 2 && c == 1 ? 3 : c];
    return p;
}

// enlarge into rows of `filler` bytes padded by kRowPadding bytes; false
// (with the error) when it refuses.
bool enlargeInto(GP_ImageSR* sr, const Pixels& in, Pixels* out, GP_Error* error,
                 unsigned char filler = kPaddingByte)
{
    int w = 0, h = 0;
    sr->willResize(in.width, in.height, &w, &h);
    out->width = w;
    out->height = h;
    out->channels = in.channels;
    out->stride = w * in.channels + kRowPadding;
    out->bytes.assign(size_t(out->stride) * h, kPaddingByte);
    for (int y = 0; y < h; ++y)
        std::fill_n(&out->bytes[size_t(y) * out->stride], size_t(w) * in.channels, filler);
    return sr->enlarge(in.bytes.data(), in.width, in.height, in.channels, out->bytes.data(), out->stride, error);
}

bool paddingIntact(const Pixels& p)
{
    for (int y = 0; y < p.height; ++y)
        for (int i = p.width * p.channels; i < p.stride; ++i)
            if (p.bytes[size_t(y) * p.stride + i] != kPaddingByte)
                return false;
    return true;
}

// Largest difference over the block of `a` at (ax, ay) and `b` at (bx, by), w x h pixels.
int maxDiff(const Pixels& a, int ax, int ay, const Pixels& b, int bx, int by, int w, int h)
{
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < a.channels; ++c)
                worst = std::max(worst, std::abs(int(a.at(ax + x, ay + y)[c]) - int(b.at(bx + x, by + y)[c])));
    return worst;
}

// A photo with detail at every scale (gradients, edges, fine stripes and
// noise), so that a seam or a shifted tile changes pixels anywhere.
Pixels detailedPhoto(int width, int height, int channels)
{
    Pixels p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.stride = width * channels;
    p.bytes.resize(size_t(p.stride) * height);
    unsigned noise = 12345u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 27) - 16;
            const int stripes = ((x / 3 + y / 5) % 4) * 24;
            const int block = ((x / 97 + y / 61) % 2) * 70;
            for (int c = 0; c < channels; ++c) {
                int v = 30 + block + stripes + grain + ((x * (c + 1) + y * (3 - c)) & 63);
                if (c == 3)
                    v = 255 - ((x / 41 + y / 29) % 3) * 100;
                p.bytes[size_t(y) * p.stride + size_t(x) * channels + c] = static_cast<unsigned char>(std::clamp(v, 0, 255));
            }
        }
    return p;
}

Pixels cropPixels(const Pixels& p, int x, int y, int w, int h)
{
    Pixels out;
    out.width = w;
    out.height = h;
    out.channels = p.channels;
    out.stride = w * p.channels;
    out.bytes.resize(size_t(out.stride) * h);
    for (int row = 0; row < h; ++row)
        std::memcpy(&out.bytes[size_t(row) * out.stride], p.at(x, y + row), size_t(out.stride));
    return out;
}

// Checks `enlarged` (what enlarge made of `input` in `grid`)
// around every place where tiles meet each other or the image's edges,
// against the one-go enlargement of a block of the input around that place:
// equal wherever the block's own border (unless it is the image's) is beyond
// the network's reach.
void expectSeamlessAtGridNodes(GP_ImageSR* sr, const Pixels& input, const Pixels& enlarged, const GP_TileGrid& grid)
{
    int scale = 0, unused = 0;
    sr->willResize(100, 100, &scale, &unused);
    scale /= 100;
    const int reach = 2 * sr->getTileOverlap();
    const int half = reach + 6;
    std::vector<int> xs = {0, input.width}, ys = {0, input.height};
    for (int c = 1; c < grid.columns; ++c)
        xs.push_back(grid.kept(c).x);
    for (int r = 1; r < grid.rows; ++r)
        ys.push_back(grid.kept(r * grid.columns).y);
    for (int nodeY : ys)
        for (int nodeX : xs) {
            const int x0 = std::max(0, nodeX - half), x1 = std::min(input.width, nodeX + half);
            const int y0 = std::max(0, nodeY - half), y1 = std::min(input.height, nodeY + half);
            Pixels block;
            GP_Error error{};
            ASSERT_TRUE(enlargeInto(sr, cropPixels(input, x0, y0, x1 - x0, y1 - y0), &block, &error)) << error.message;
            ASSERT_EQ(sr->getTileGrid().count(), 1) << "the block was tiled";
            // Where the block's border is inside the image, its margin of the reach is left out.
            const int left = x0 > 0 ? reach : 0, top = y0 > 0 ? reach : 0;
            const int right = x1 < input.width ? reach : 0, bottom = y1 < input.height ? reach : 0;
            const int w = block.width - scale * (left + right), h = block.height - scale * (top + bottom);
            ASSERT_GT(w, 0);
            ASSERT_GT(h, 0);
            EXPECT_LE(maxDiff(block, scale * left, scale * top, enlarged, scale * (x0 + left), scale * (y0 + top), w, h), 1)
                << "around " << nodeX << "," << nodeY << " of " << input.width << "x" << input.height
                << " in " << grid.columns << "x" << grid.rows << " tiles";
        }
}

struct TextureDeleter {
    void operator()(GP_Texture* t) const { t->release(); }
};
using Texture = std::unique_ptr<GP_Texture, TextureDeleter>;

Texture upload(const ImageBytes& image, bool hasAlpha = true)
{
    return Texture(qxtest::uploadImage(qxtest::glContext(), image, hasAlpha));
}

// The bilinear enlargement of `image` to w x h (edge-clamped), as the GPU samples it.
ImageBytes bilinear(const ImageBytes& image, int w, int h)
{
    ImageBytes out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double px = (x + 0.5) * image.width / w - 0.5, py = (y + 0.5) * image.height / h - 0.5;
            const int x0 = int(std::floor(px)), y0 = int(std::floor(py));
            const double fx = px - x0, fy = py - y0;
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int i, int j) {
                    return double(image.at(std::clamp(i, 0, image.width - 1), std::clamp(j, 0, image.height - 1))[c]);
                };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                 fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
                out.at(x, y)[c] = static_cast<unsigned char>(std::lround(v));
            }
        }
    return out;
}

// A luma model of one 3 x 3 transposed layer without padding: 2W + 1 columns.
std::string writeOddDeconvModel(int modelType, int channels)
{
    LayerDesc conv = qxtest::randomConv(Convolution, channels, 4, 3, 1, 1, 11);
    LayerDesc deconv = qxtest::randomConv(Deconvolution2x, 4, channels, 3, 0, 0, 12);
    deconv.stride = 2;
    for (float& w : conv.weights)
        w *= 0.2f;
    for (float& w : deconv.weights)
        w *= 0.2f;
    for (float& b : deconv.bias)
        b = 0.3f;
    const std::string path = qxtest::tempPath("odd_deconv_" + std::to_string(modelType) + ".bin");
    EXPECT_TRUE(qxtest::writeModel(path, modelType, {conv, deconv}));
    return path;
}

// One 3 x 3 convolution on luma: a single-cell chain, one-go limit 2048.
std::string writeSingleLayerModel()
{
    LayerDesc conv = qxtest::randomConv(Convolution, 1, 1, 3, 1, 1, 21);
    for (float& w : conv.weights)
        w = 1.0f / 9.0f;
    conv.bias = {0.0f};
    const std::string path = qxtest::tempPath("single_conv.bin");
    EXPECT_TRUE(qxtest::writeModel(path, 1, {conv}));
    return path;
}

TEST(ImageSR, ReachAndOverlapOfTheBundledModels)
{
    struct Case {
        const char* model;
        int reach;
    };
    // A 5 x 5 layer and 3 x 3 layers; the transposed last layer of the
    // deconvolution models reaches one texel of its input.
    for (const Case& c : {Case{"x2_luma_video", 6}, Case{"x3_luma", 6}, Case{"x4_luma", 7},
                          Case{"x2_luma_deconv", 4}, Case{"x2_rgba", 4}}) {
        GP_NetModel model;
        ASSERT_TRUE(model.init(bundled(c.model).c_str())) << c.model;
        EXPECT_EQ(GP_ImageSR::networkReach(model), c.reach) << c.model;
        Pipeline sr = loadPipeline(bundled(c.model));
        EXPECT_EQ(sr->getTileOverlap(), c.reach + 1) << c.model;
    }
}

// A grid of tiles overlapping by the network's reach merges into exactly the
// one-go result, in the texture form and tile by tile into memory, every
// tile border included; an overlap of 1 leaves a seam.
TEST(ImageSR, TiledResultEqualsOneGoResultForEveryBundledModel)
{
    const ImageBytes image = qxtest::photoLikeImage(151, 97);
    Texture input = upload(image, false);
    for (const char* name : kBundledModels) {
        Pipeline sr = loadPipeline(bundled(name));
        GP_Error error{};
        GP_Texture* whole = sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error);
        ASSERT_NE(whole, nullptr) << name;
        ASSERT_EQ(sr->getTileSplitter(), nullptr) << name;
        const ImageBytes oneGo = qxtest::readImage(whole);

        sr->setOneGoLimit(40);
        GP_Texture* tiled = sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error);
        ASSERT_NE(tiled, nullptr) << name;
        ASSERT_NE(sr->getTileSplitter(), nullptr) << name << " was not tiled";
        EXPECT_GE(sr->getTileGrid().columns, 4) << name;
        EXPECT_GE(sr->getTileGrid().rows, 3) << name;
        EXPECT_LE(qxtest::maxByteDiff(qxtest::readImage(tiled), oneGo), 1) << name;

        Pixels inMemory;
        ASSERT_TRUE(enlargeInto(sr.get(), packed(image, 3), &inMemory, &error)) << name << ": " << error.message;
        EXPECT_GE(sr->getTileGrid().count(), 12) << name;
        EXPECT_LE(maxDiff(inMemory, 0, 0, packed(oneGo, 3), 0, 0, oneGo.width, oneGo.height), 1) << name;
        EXPECT_TRUE(paddingIntact(inMemory)) << name;

        sr->setTileOverlap(1);
        tiled = sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error);
        EXPECT_GT(qxtest::maxByteDiff(qxtest::readImage(tiled), oneGo), 1) << name << ": no seam with overlap 1";
    }
}

// Every channel count comes back as the byte form gives it in one go: gray,
// gray and alpha, RGB, RGBA, through a luma and an RGBA model, the tiles of
// the memory form carrying chroma and alpha across their borders.
TEST(ImageSR, EnlargeMatchesTheByteFormInEveryChannelCount)
{
    const ImageBytes image = qxtest::photoLikeImage(61, 45, -1);
    for (const char* name : {"x2_luma_deconv", "x2_rgba"}) {
        Pipeline sr = loadPipeline(bundled(name));
        for (int channels = 1; channels <= 4; ++channels) {
            SCOPED_TRACE(testing::Message() << name << ", " << channels << " channels");
            const Pixels in = packed(image, channels);
            GP_Error error{};
            sr->setOneGoLimit(GP_MediaSR::kMaxTextureSide);
            GP_Texture* whole = sr->update(const_cast<unsigned char*>(in.bytes.data()), in.width, in.height, channels,
                                           channels % 2 == 0, GP_ViewSourceResult, 0.0f, &error);
            ASSERT_NE(whole, nullptr);
            const Pixels oneGo = packed(qxtest::readImage(whole), channels);
            sr->setOneGoLimit(30);
            Pixels tiled;
            ASSERT_TRUE(enlargeInto(sr.get(), in, &tiled, &error)) << error.message;
            EXPECT_GE(sr->getTileGrid().count(), 4);
            ASSERT_EQ(tiled.width, oneGo.width);
            EXPECT_LE(maxDiff(tiled, 0, 0, oneGo, 0, 0, oneGo.width, oneGo.height), 1);
            EXPECT_TRUE(paddingIntact(tiled));
        }
    }
}

// A transposed layer without padding adds a column and a row beyond twice the
// size: the last tiles keep them, every pixel is written (whatever the rows
// held before) and nothing past the rows' pixels. With an RGBA model the
// tiles equal the one-go result; a luma model's chroma is sampled at each
// tile's own 2W + 1 grid, which differs from the whole image's by a fraction
// of a texel.
TEST(ImageSR, EnlargeWritesEveryPixelOfAnOddEnlargement)
{
    for (int modelType : {1, 2}) {
        SCOPED_TRACE(modelType);
        Pipeline sr = loadPipeline(writeOddDeconvModel(modelType, modelType == 2 ? 4 : 1));
        const Pixels in = detailedPhoto(70, 50, 3);
        Pixels whole, dark, light;
        GP_Error error{};
        ASSERT_TRUE(enlargeInto(sr.get(), in, &whole, &error)) << error.message;
        ASSERT_EQ(whole.width, 141);
        ASSERT_EQ(whole.height, 101);
        sr->setOneGoLimit(30);
        ASSERT_TRUE(enlargeInto(sr.get(), in, &dark, &error, 0)) << error.message;
        EXPECT_GE(sr->getTileGrid().count(), 4);
        ASSERT_TRUE(enlargeInto(sr.get(), in, &light, &error, 255)) << error.message;
        EXPECT_EQ(maxDiff(dark, 0, 0, light, 0, 0, 141, 101), 0);
        EXPECT_TRUE(paddingIntact(dark));
        if (modelType == 2) {
            EXPECT_LE(maxDiff(dark, 0, 0, whole, 0, 0, 141, 101), 1);
        }
    }
}

TEST(ImageSR, EnlargeRefusesBadArgumentsAndTooLargeImages)
{
    Pipeline sr = loadPipeline(bundled("x2_luma_deconv"));
    Pixels in = detailedPhoto(16, 12, 3);
    std::vector<unsigned char> out(size_t(32) * 24 * 4, 0);
    struct Case {
        const char* what;
        const unsigned char* pixels;
        int width, height, channels;
        unsigned char* out;
        int stride, code;
    };
    const Case cases[] = {
        {"no pixels", nullptr, 16, 12, 3, out.data(), 96, GP_ErrorBadInput},
        {"no output", in.bytes.data(), 16, 12, 3, nullptr, 96, GP_ErrorBadInput},
        {"no width", in.bytes.data(), 0, 12, 3, out.data(), 96, GP_ErrorBadInput},
        {"five channels", in.bytes.data(), 16, 12, 5, out.data(), 96, GP_ErrorBadInput},
        {"rows shorter than the enlarged width", in.bytes.data(), 16, 12, 3, out.data(), 95, GP_ErrorBadInput},
        // 2 x 40000 is more than 65536 a side.
        {"too large", in.bytes.data(), 40000, 2, 1, out.data(), 80000, GP_ErrorTooLargeTiled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GP_Error error{};
        EXPECT_FALSE(sr->enlarge(c.pixels, c.width, c.height, c.channels, c.out, c.stride, &error));
        EXPECT_EQ(error.code, c.code);
        ASSERT_NE(error.message, nullptr);
        EXPECT_NE(std::strlen(error.message), 0u);
        EXPECT_FALSE(sr->enlarge(c.pixels, c.width, c.height, c.channels, c.out, c.stride, nullptr));
    }
    GP_Error error{};
    sr->enlarge(in.bytes.data(), 40000, 2, 1, out.data(), 80000, &error);
    EXPECT_STREQ(error.message, "Image too large: 40000x2, at most 32768x32768 (enlarged images at most 65536 pixels a side)");
    int maxWidth = 0, maxHeight = 0;
    EXPECT_TRUE(sr->validateEnlarge(32768, 100, &maxWidth, &maxHeight));
    EXPECT_EQ(maxWidth, 32768);
    EXPECT_FALSE(sr->validateEnlarge(32769, 100, nullptr, nullptr));

    // The resolution rule holds here too.
    Json::Value entry;
    entry["dpiLimit"] = 3;
    entry["dpi1"] = 100;
    Pipeline ruled(new GP_ImageSR(qxtest::glContext(), &entry));
    ASSERT_TRUE(ruled->loadModel(bundled("x2_luma_deconv").c_str()));
    EXPECT_FALSE(ruled->enlarge(in.bytes.data(), 16, 12, 3, out.data(), 96, &error));
    EXPECT_EQ(error.code, 3);

    // Without a model the pixels come back as they are.
    Pipeline unloaded(new GP_ImageSR(qxtest::glContext(), nullptr));
    ASSERT_TRUE(unloaded->enlarge(in.bytes.data(), 16, 12, 3, out.data(), 100, &error));
    EXPECT_EQ(std::memcmp(out.data() + 100 * 11, in.at(0, 11), 48), 0);
}

// A side shorter than two overlaps: the tiles cannot reach past the centre
// line by the full overlap there, so they take the whole side instead.
TEST(ImageSR, ThinImagesTileWithoutSeams)
{
    struct Case {
        int width, height;
    };
    for (const char* name : {"x2_luma_video", "x4_luma", "x2_luma_deconv", "x2_rgba"}) {
        Pipeline sr = loadPipeline(bundled(name));
        for (const Case& c : {Case{151, 10}, Case{9, 151}, Case{151, 13}, Case{151, 7}, Case{151, 3}}) {
            const ImageBytes image = qxtest::photoLikeImage(c.width, c.height);
            Texture input = upload(image, false);
            GP_Error error{};
            sr->setOneGoLimit(GP_MediaSR::kMaxTextureSide);
            GP_Texture* whole = sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error);
            ASSERT_NE(whole, nullptr) << name;
            const ImageBytes oneGo = qxtest::readImage(whole);
            sr->setOneGoLimit(100);
            GP_Texture* tiled = sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error);
            ASSERT_NE(tiled, nullptr) << name;
            ASSERT_NE(sr->getTileSplitter(), nullptr) << name << " was not tiled";
            EXPECT_LE(qxtest::maxByteDiff(qxtest::readImage(tiled), oneGo), 1)
                << name << " " << c.width << "x" << c.height;
        }
    }
}

TEST(ImageSR, ModesInputResultAndSplitWithAWhiteDivider)
{
    Pipeline sr = loadPipeline(bundled("x2_luma_video"));
    const ImageBytes image = qxtest::photoLikeImage(500, 300);
    Texture input = upload(image, false);
    GP_Error error{};

    EXPECT_EQ(sr->update(input.get(), GP_ViewSourceInput, 0.5f, &error), input.get());
    EXPECT_EQ(error.code, 0);

    GP_Texture* result = sr->update(input.get(), GP_ViewSourceResult, 0.5f, &error);
    ASSERT_NE(result, nullptr);
    const ImageBytes enlarged = qxtest::readImage(result);
    ASSERT_EQ(enlarged.width, 1000);
    ASSERT_EQ(enlarged.height, 600);
    // Any other non-zero mode is the result as well.
    EXPECT_EQ(qxtest::maxByteDiff(qxtest::readImage(sr->update(input.get(), GP_ViewSourceMode(7), 0.5f, &error)),
                                  enlarged),
              0);

    GP_Texture* view = sr->update(input.get(), GP_ViewSourceSplit, 0.5f, &error);
    ASSERT_NE(view, nullptr);
    const ImageBytes split = qxtest::readImage(view);
    ASSERT_EQ(split.width, 1000);
    ASSERT_EQ(split.height, 600);
    const ImageBytes unprocessed = bilinear(image, 1000, 600);
    int whiteColumns = 0;
    for (int x = 0; x < 1000; ++x) {
        const double u = (x + 0.5) / 1000.0;
        const ImageBytes column = qxtest::crop(split, x, 0, 1, 600);
        if (u < 0.499) {
            EXPECT_LE(qxtest::maxByteDiff(column, qxtest::crop(unprocessed, x, 0, 1, 600)), 2) << "column " << x;
        } else if (u > 0.501) {
            EXPECT_EQ(qxtest::maxByteDiff(column, qxtest::crop(enlarged, x, 0, 1, 600)), 0) << "column " << x;
        } else {
            ImageBytes white(1, 600);
            std::fill(white.rgba.begin(), white.rgba.end(), 255);
            EXPECT_EQ(qxtest::maxByteDiff(column, white), 0) << "divider column " << x << " is not white";
            ++whiteColumns;
        }
    }
    EXPECT_EQ(whiteColumns, 2);
}

TEST(ImageSR, LumaModelKeepsAlphaAndGuardsTransparentPixels)
{
    Pipeline sr = loadPipeline(bundled("x2_luma_video"));
    GP_Error error{};
    {
        SCOPED_TRACE("half-transparent");
        ImageBytes image = qxtest::photoLikeImage(60, 40, 128);
        for (size_t i = 0; i < image.rgba.size(); ++i)
            if (i % 4 != 3)
                image.rgba[i] = static_cast<unsigned char>(image.rgba[i] / 2); // premultiplied
        Texture input = upload(image);
        GP_Texture* out = sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(out->getHasAlpha());
        const ImageBytes got = qxtest::readImage(out);
        for (int i = 3; i < int(got.rgba.size()); i += 4)
            ASSERT_NEAR(got.rgba[i], 128, 1) << "texel " << i / 4;
        // Colour survives the luma / alpha quotient: brightness stays close to the source's.
        const ImageBytes want = bilinear(image, 120, 80);
        double sum = 0;
        for (size_t i = 0; i < got.rgba.size(); ++i)
            sum += std::abs(int(got.rgba[i]) - int(want.rgba[i]));
        EXPECT_LT(sum / got.rgba.size(), 3.0);
    }
    {
        SCOPED_TRACE("alpha 0 in the left quarter");
        const ImageBytes image = qxtest::photoLikeImage(80, 40, -1);
        ImageBytes premultiplied = image;
        for (size_t i = 0; i < image.rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                premultiplied.rgba[i + c] = static_cast<unsigned char>(image.rgba[i + c] * image.rgba[i + 3] / 255);
        Texture input = upload(premultiplied);
        const ImageBytes got = qxtest::readImage(sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error));
        ASSERT_EQ(got.width, 160);
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < 36; ++x) {
                // Premultiplied black, though the 8-bit chroma 128/255 is a hair above the 0.5 centre.
                ASSERT_EQ(got.at(x, y)[3], 0) << "transparent texel " << x << "," << y;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(got.at(x, y)[c], 0) << "transparent texel " << x << "," << y << " channel " << c;
            }
        for (int y = 0; y < got.height; ++y)
            for (int x = 44; x < 76; ++x)
                ASSERT_EQ(got.at(x, y)[3], 255) << "opaque texel " << x << "," << y;
    }
}

TEST(ImageSR, RgbaModelRestoresAlphaOnlyWhenTheSourceHasIt)
{
    Pipeline sr = loadPipeline(bundled("x2_rgba"));
    const ImageBytes image = qxtest::photoLikeImage(70, 50, -1);
    GP_Error error{};
    Texture withAlpha = upload(image, true);
    GP_Texture* out = sr->update(withAlpha.get(), GP_ViewSourceResult, 0.0f, &error);
    ASSERT_NE(sr->getAlphaPass(), nullptr);
    EXPECT_EQ(out, sr->getAlphaPass()->getOutput());
    const ImageBytes got = qxtest::readImage(out);
    const ImageBytes want = bilinear(image, 140, 100);
    int worst = 0;
    for (size_t i = 3; i < got.rgba.size(); i += 4)
        worst = std::max(worst, std::abs(int(got.rgba[i]) - int(want.rgba[i])));
    EXPECT_LE(worst, 2);

    Texture opaque = upload(image, false);
    EXPECT_EQ(sr->update(opaque.get(), GP_ViewSourceResult, 0.0f, &error), sr->getNetworkOutput());
    EXPECT_FALSE(sr->getNetworkOutput()->getHasAlpha());
}

// A 3 x 3 transposed layer without padding makes 2W + 1 columns; the split
// view and the alpha restoration keep that size instead of rounding it up to a
// multiple of the source's.
TEST(ImageSR, SplitViewAndAlphaKeepTheEnlargedSize)
{
    const ImageBytes image = qxtest::photoLikeImage(40, 30, -1);
    Texture input = upload(image, true);
    GP_Error error{};
    for (int modelType : {1, 2}) {
        SCOPED_TRACE(modelType);
        Pipeline sr = loadPipeline(writeOddDeconvModel(modelType, modelType == 2 ? 4 : 1));
        for (GP_ViewSourceMode mode : {GP_ViewSourceResult, GP_ViewSourceSplit}) {
            GP_Texture* out = sr->update(input.get(), mode, 0.5f, &error);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->getWidth(), 81) << "mode " << mode;
            EXPECT_EQ(out->getHeight(), 61) << "mode " << mode;
        }
    }
}

// The texture forms need the enlarged image in one texture of the GPU; the
// network runs on tiles of it whatever its size.
TEST(ImageSR, TextureFormsReachTheTextureLimit)
{
    const int limit = GP_Filter::gMaxTextureSize;
    ASSERT_GE(limit, 4096);
    struct Case {
        std::string model;
        int scale;
    };
    for (const Case& c : {Case{writeSingleLayerModel(), 1}, Case{bundled("x2_luma_deconv"), 2},
                          Case{bundled("x3_luma"), 3}}) {
        SCOPED_TRACE(c.model);
        Pipeline sr = loadPipeline(c.model);
        const int largest = limit / c.scale;
        EXPECT_EQ(sr->getMaxInputWidth(), largest);
        EXPECT_EQ(sr->getMaxInputHeight(), largest);
        int maxWidth = 0, maxHeight = 0;
        EXPECT_TRUE(sr->validateOverFlow(largest, 100, &maxWidth, &maxHeight));
        EXPECT_EQ(maxWidth, largest);
        EXPECT_EQ(maxHeight, largest);
        EXPECT_FALSE(sr->validateOverFlow(largest + 1, 100, nullptr, nullptr));
        EXPECT_FALSE(sr->validateOverFlow(100, largest + 1, nullptr, nullptr));
    }
}

TEST(ImageSR, OneGoSideOfTheChains)
{
    // A one-channel chain is a single cell; the bundled networks lay their
    // channels out as 2 x 2 slices and more.
    EXPECT_EQ(loadPipeline(writeSingleLayerModel())->getOneGoSide(), 2048);
    for (const char* name : kBundledModels) {
        Pipeline sr = loadPipeline(bundled(name));
        const int side = sr->getOneGoSide();
        EXPECT_LE(side, 1024) << name;
        EXPECT_GE(side, 256) << name;
        GP_MediaSR& base = *sr;
        EXPECT_TRUE(base.GP_MediaSR::validateOverFlow(side, side, nullptr, nullptr)) << name;
        EXPECT_FALSE(base.GP_MediaSR::validateOverFlow(side + 1, side + 1, nullptr, nullptr)) << name;
    }
}

TEST(ImageSR, LargeImagesAreTiledAndTooLargeOnesRefused)
{
    Pipeline sr = loadPipeline(writeSingleLayerModel());
    GP_Error error{};
    Texture small = upload(qxtest::photoLikeImage(300, 200), false);
    ASSERT_NE(sr->update(small.get(), GP_ViewSourceResult, 0.0f, &error), nullptr);
    EXPECT_EQ(sr->getTileSplitter(), nullptr);

    Texture large = upload(qxtest::photoLikeImage(3000, 2000), false);
    GP_Texture* out = sr->update(large.get(), GP_ViewSourceResult, 0.0f, &error);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(out->getWidth(), 3000);
    EXPECT_EQ(sr->getTileGrid().count(), 2);
    GP_SplitImage2x2* splitter = sr->getTileSplitter();
    GP_PlaceTile* placer = sr->getTilePlacer();
    ASSERT_NE(splitter, nullptr);
    ASSERT_NE(sr->update(large.get(), GP_ViewSourceResult, 0.0f, &error), nullptr);
    EXPECT_EQ(sr->getTileSplitter(), splitter);
    EXPECT_EQ(sr->getTilePlacer(), placer);

    // Enlarged twice, one texel past half the GPU's texture limit is too wide.
    Pipeline x2 = loadPipeline(bundled("x2_luma_deconv"));
    Texture huge = upload(qxtest::photoLikeImage(GP_Filter::gMaxTextureSize / 2 + 1, 8), false);
    EXPECT_EQ(x2->update(huge.get(), GP_ViewSourceResult, 0.0f, &error), nullptr);
    EXPECT_EQ(error.code, GP_ErrorTooLargeTiled);
    EXPECT_STREQ(error.message, "Current model not support current DPI");
    // Refused in mode 0 too, and without an error record.
    EXPECT_EQ(x2->update(huge.get(), GP_ViewSourceInput, 0.0f, nullptr), nullptr);
}

TEST(ImageSR, BadUploadsAreRefusedNotAnsweredWithThePreviousImage)
{
    Pipeline sr = loadPipeline(bundled("x2_luma_video"));
    ImageBytes image = qxtest::photoLikeImage(16, 12);
    GP_Error error{};
    ASSERT_NE(sr->update(image.rgba.data(), 16, 12, 4, false, GP_ViewSourceResult, 0.0f, &error), nullptr);
    struct Case {
        unsigned char* data;
        int width, height, channels;
    };
    for (const Case& c : {Case{nullptr, 16, 12, 4}, Case{image.rgba.data(), 0, 12, 4},
                          Case{image.rgba.data(), 16, -1, 4}, Case{image.rgba.data(), 16, 12, 0},
                          Case{image.rgba.data(), 16, 12, 5}}) {
        error = GP_Error{};
        EXPECT_EQ(sr->update(c.data, c.width, c.height, c.channels, false, GP_ViewSourceResult, 0.0f, &error),
                  nullptr);
        EXPECT_EQ(error.code, GP_ErrorBadInput);
        ASSERT_NE(error.message, nullptr);
        EXPECT_NE(std::strlen(error.message), 0u);
        EXPECT_EQ(sr->update(c.data, c.width, c.height, c.channels, false, GP_ViewSourceResult, 0.0f, nullptr),
                  nullptr);
    }
    EXPECT_EQ(sr->update(static_cast<GP_Texture*>(nullptr), GP_ViewSourceResult, 0.0f, &error), nullptr);
    EXPECT_EQ(error.code, GP_ErrorBadInput);
    // Each channel count in range is accepted, and at the same size each is
    // the new image: a flat grey in its own channel count after a colour photo.
    for (int channels = 1; channels <= 4; ++channels) {
        ASSERT_NE(sr->update(image.rgba.data(), 16, 12, 4, false, GP_ViewSourceResult, 0.0f, &error), nullptr);
        std::vector<unsigned char> grey(size_t(16) * 12 * channels, 90);
        GP_Texture* out = sr->update(grey.data(), 16, 12, channels, false, GP_ViewSourceResult, 0.0f, &error);
        ASSERT_NE(out, nullptr) << channels;
        const ImageBytes got = qxtest::readImage(out);
        int worst = 0;
        for (size_t i = 0; i < got.rgba.size(); ++i)
            if (i % 4 != 3)
                worst = std::max(worst, std::abs(int(got.rgba[i]) - 90));
        EXPECT_LE(worst, 3) << channels << " channels: not the grey image";
    }
}

TEST(ImageSR, SameSizedRunsCreateNoGLObject)
{
    Pipeline sr = loadPipeline(bundled("x2_luma_video"));
    Texture input = upload(qxtest::photoLikeImage(61, 45));
    GP_Error error{};
    for (int limit : {2048, 40}) {
        SCOPED_TRACE(limit);
        sr->setOneGoLimit(limit);
        for (GP_ViewSourceMode mode : {GP_ViewSourceResult, GP_ViewSourceSplit})
            ASSERT_NE(sr->update(input.get(), mode, 0.5f, &error), nullptr);
        const std::vector<unsigned> before = qxtest::liveGLObjects();
        for (int i = 0; i < 100; ++i)
            sr->update(input.get(), i % 2 ? GP_ViewSourceResult : GP_ViewSourceSplit, 0.5f, &error);
        EXPECT_EQ(qxtest::liveGLObjects(), before);
    }
}

// In one go the inserted network runs after the own one, on the enlarged
// image; tiled runs leave it out.
TEST(ImageSR, InsertedNetworkRunsAfterTheOwnChainInOneGoOnly)
{
    Pipeline sr = loadPipeline(bundled("x2_luma_video"));
    Pipeline inserted = loadPipeline(writeSingleLayerModel());
    Texture input = upload(qxtest::photoLikeImage(48, 36), false);
    GP_Error error{};
    const ImageBytes plain = qxtest::readImage(sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error));
    const ImageBytes plainLuma = qxtest::readImage(sr->getNetworkOutput());

    sr->insertNetwork(inserted.get());
    sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error);
    const ImageBytes withInserted = qxtest::readImage(sr->getNetworkOutput());
    Texture lumaTexture = upload(plainLuma, false);
    Texture expected(new GP_Texture(qxtest::glContext(), false));
    inserted->runNetwork(expected.get(), lumaTexture.get(), nullptr);
    EXPECT_EQ(qxtest::maxByteDiff(withInserted, qxtest::readImage(expected.get()), 1), 0);
    EXPECT_GT(qxtest::maxByteDiff(withInserted, plainLuma, 1), 0);

    sr->setOneGoLimit(30);
    const ImageBytes tiled = qxtest::readImage(sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error));
    EXPECT_LE(qxtest::maxByteDiff(tiled, plain), 1);
    sr->insertNetwork(nullptr);
}

TEST(ImageSR, PerformanceAndTimeEstimate)
{
    Pipeline unloaded(new GP_ImageSR(qxtest::glContext(), nullptr));
    EXPECT_EQ(unloaded->detectPerformance(), 0.0);

    Pipeline sr = loadPipeline(bundled("x2_luma_video"));
    const double ms = sr->detectPerformance();
    EXPECT_GT(ms, 0.0);
    EXPECT_EQ(sr->getPerformance(), ms);
    EXPECT_EQ(sr->detectTime(640, 360), static_cast<int>(4 * ms));
}

TEST(ImageSR, CleanupForgetsEverythingAndUnloadedPipelinesPassTheInputThrough)
{
    Pipeline sr = loadPipeline(bundled("x2_luma_video"));
    Texture input = upload(qxtest::photoLikeImage(30, 20));
    GP_Error error{};
    ASSERT_NE(sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error), nullptr);
    sr->cleanup();
    EXPECT_FALSE(sr->enable());
    EXPECT_EQ(sr->getToRGB(), nullptr);
    EXPECT_EQ(sr->getSplitView(), nullptr);
    EXPECT_EQ(sr->getNetworkOutput(), nullptr);
    EXPECT_EQ(sr->update(input.get(), GP_ViewSourceResult, 0.0f, &error), input.get());
}

struct PhotoSize {
    int width, height, channels;
};

// A photo through enlarge with every bundled model (made without manifest
// entries, so without resolution rules): no seam where tiles meet, and the
// image's edges and corners right.
void expectEveryBundledModelEnlargesWithoutSeams(const PhotoSize& size)
{
    const Pixels photo = detailedPhoto(size.width, size.height, size.channels);
    Pixels enlarged;
    for (const char* name : kBundledModels) {
        SCOPED_TRACE(testing::Message() << name << " on " << size.width << "x" << size.height);
        Pipeline sr = loadPipeline(bundled(name));
        GP_Error error{};
        ASSERT_TRUE(enlargeInto(sr.get(), photo, &enlarged, &error)) << error.message;
        const GP_TileGrid grid = sr->getTileGrid();
        EXPECT_GE(grid.count(), 12);
        EXPECT_TRUE(paddingIntact(enlarged));
        expectSeamlessAtGridNodes(sr.get(), photo, enlarged, grid);
    }
}

TEST(LargePhotos, TwelveMegapixelsWithEveryBundledModel)
{
    expectEveryBundledModelEnlargesWithoutSeams({4000, 3000, 3});
}

// Gray: enlarged four times it is already 384 MB.
TEST(LargePhotos, TwentyFourMegapixelsWithEveryBundledModel)
{
#ifdef QX_SANITIZED
    // Its GPU work (Mesa is not instrumented) takes longer than the whole
    // 12-megapixel case (45 against 25 s on a loaded machine), through the
    // same code paths in more tiles.
    GTEST_SKIP() << "24 megapixels run in the plain build only";
#endif
    expectEveryBundledModelEnlargesWithoutSeams({6000, 4000, 1});
}

// Thin and odd sizes: in memory and, where the enlargement fits one texture,
// in the texture form, with the same result everywhere.
TEST(LargePhotos, ThinAndOddSizesInMemoryAndAsTextures)
{
    struct Case {
        const char* model;
        int width, height;
    };
    for (const Case& c : {Case{"x2_luma_deconv", 5000, 40}, Case{"x3_luma", 40, 5000}, Case{"x2_rgba", 1777, 1231},
                          Case{"x4_luma", 5000, 40}}) {
        SCOPED_TRACE(testing::Message() << c.model << " on " << c.width << "x" << c.height);
        Pipeline sr = loadPipeline(bundled(c.model));
        const Pixels photo = detailedPhoto(c.width, c.height, 3);
        Pixels enlarged;
        GP_Error error{};
        ASSERT_TRUE(enlargeInto(sr.get(), photo, &enlarged, &error)) << error.message;
        const GP_TileGrid grid = sr->getTileGrid();
        EXPECT_GE(grid.count(), 2);
        EXPECT_TRUE(paddingIntact(enlarged));
        expectSeamlessAtGridNodes(sr.get(), photo, enlarged, grid);
        const bool fitsATexture = sr->validateOverFlow(c.width, c.height, nullptr, nullptr);
        EXPECT_EQ(fitsATexture, std::max(enlarged.width, enlarged.height) <= GP_Filter::gMaxTextureSize);
        if (!fitsATexture)
            continue;
        GP_Texture* texture = sr->update(const_cast<unsigned char*>(photo.bytes.data()), c.width, c.height, 3, false,
                                         GP_ViewSourceResult, 0.0f, &error);
        ASSERT_NE(texture, nullptr) << error.message;
        EXPECT_EQ(sr->getTileGrid().count(), grid.count());
        EXPECT_LE(maxDiff(packed(qxtest::readImage(texture), 3), 0, 0, enlarged, 0, 0, enlarged.width, enlarged.height),
                  1);
    }
}

} // namespace
