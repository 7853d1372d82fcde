// Exact reuse of unchanged pixels: with "reuseUnchanged" a frame run under a
// change mask must equal the fully computed frame, and the unchanged pixels
// must really come from the previous output.
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "GP_MediaSR.h"
#include "support/GLTestEnv.h"

using namespace qx_gpgpu;

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;

// A packed frame as the video pipeline makes it: luma in r, "unchanged" in a.
struct Frame {
    std::vector<unsigned char> luma;
    std::vector<unsigned char> unchanged; // 255 where unchanged since the previous frame
    int width = kWidth;
    int height = kHeight;

    GP_Texture* upload() const
    {
        std::vector<unsigned char> rgba(luma.size() * 4, 0);
        for (size_t i = 0; i < luma.size(); ++i) {
            rgba[4 * i] = luma[i];
            rgba[4 * i + 3] = unchanged[i];
        }
        auto* t = new GP_Texture(qxtest::glContext(), true);
        t->update(rgba.data(), width, height, width, 4, true);
        return t;
    }
};

Frame randomFrame(unsigned seed, int width = kWidth, int height = kHeight)
{
    Frame f;
    f.width = width;
    f.height = height;
    std::mt19937 rng(seed);
    f.luma.resize(size_t(width) * height);
    for (unsigned char& v : f.luma)
        v = static_cast<unsigned char>(rng() & 0xff);
    f.unchanged.assign(f.luma.size(), 0);
    return f;
}

// `previous` with a 16 x 16 block and one lone pixel changed; the mask says where.
Frame changedFrame(const Frame& previous, unsigned seed)
{
    Frame f = previous;
    std::mt19937 rng(seed);
    for (int y = 24; y < 40; ++y)
        for (int x = 40; x < 56; ++x)
            f.luma[size_t(y) * kWidth + x] = static_cast<unsigned char>(rng() & 0xff);
    f.luma[size_t(5) * kWidth + 9] ^= 0x80;
    for (size_t i = 0; i < f.luma.size(); ++i)
        f.unchanged[i] = f.luma[i] == previous.luma[i] ? 255 : 0;
    return f;
}

std::vector<unsigned char> read(GP_Texture* t)
{
    std::vector<unsigned char> rgba(size_t(t->getWidth()) * t->getHeight() * 4);
    EXPECT_TRUE(t->readBuffer(rgba.data()));
    std::vector<unsigned char> r(rgba.size() / 4);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = rgba[4 * i];
    return r;
}

int maxDiff(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// The enlarged frame computed in full by a pipeline without reuse.
std::vector<unsigned char> fullFrame(const std::string& model, bool weightTextures, const Frame& frame)
{
    GP_MediaSR* sr = new GP_MediaSR(qxtest::glContext(), nullptr);
    sr->setWeightTextures(weightTextures);
    EXPECT_TRUE(sr->loadModel(model.c_str()));
    GP_Texture* input = frame.upload();
    auto* output = new GP_Texture(qxtest::glContext(), false);
    sr->runNetwork(output, input, nullptr);
    std::vector<unsigned char> pixels = read(output);
    output->release();
    input->release();
    sr->release();
    return pixels;
}

// `previous` with the given pixels inverted; the mask says where.
Frame editedFrame(const Frame& previous, const std::vector<std::pair<int, int>>& pixels)
{
    Frame f = previous;
    for (const auto& p : pixels)
        f.luma[size_t(p.second) * f.width + p.first] ^= 0xff;
    for (size_t i = 0; i < f.luma.size(); ++i)
        f.unchanged[i] = f.luma[i] == previous.luma[i] ? 255 : 0;
    return f;
}

TEST(MediaSRReuse, MaskedFramesEqualFullFramesAndReuseTheRest)
{
    const std::string model = std::string(QX_SOURCE_DIR) + "/models/x2_luma_video.bin";
    const Frame first = randomFrame(1);
    const Frame second = changedFrame(first, 2);
    // Every pixel differs from `second`, but the mask claims nothing changed:
    // a pipeline that reuses must give back the second frame's result.
    Frame lying = randomFrame(3);
    lying.unchanged.assign(lying.luma.size(), 255);
    for (bool weightTextures : {false, true}) {
        SCOPED_TRACE(weightTextures ? "weight textures" : "compiled weights");
        Json::Value entry;
        entry["reuseUnchanged"] = 1;
        GP_MediaSR* sr = new GP_MediaSR(qxtest::glContext(), &entry);
        ASSERT_TRUE(sr->getReuseUnchanged());
        sr->setWeightTextures(weightTextures);
        ASSERT_TRUE(sr->loadModel(model.c_str()));
        ASSERT_NE(sr->getChangedBlocks(), nullptr);
        auto* output = new GP_Texture(qxtest::glContext(), false);
        for (const Frame* f : std::vector<const Frame*>{&first, &second, &lying}) {
            GP_Texture* input = f->upload();
            sr->runNetwork(output, input, input);
            input->release();
            if (f == &second) {
                EXPECT_LE(maxDiff(read(output), fullFrame(model, weightTextures, second)), 1);
            }
        }
        EXPECT_LE(maxDiff(read(output), fullFrame(model, weightTextures, second)), 1) << "the mask was not used";
        output->release();
        sr->release();
    }
}

// Frame sizes that are no multiple of the change blocks, changes in the partial
// blocks at the right and top edges and lone pixels whose reach grows layer by
// layer: every frame of a sequence must equal the full computation exactly,
// also when the caller's output texture changes (the final depth-to-space step
// keeps its previous output only in the texture it drew into last).
TEST(MediaSRReuse, EdgeBlocksAndGrowingReachStayExact)
{
    const std::string model = std::string(QX_SOURCE_DIR) + "/models/x2_luma_video.bin";
    const int width = 90;
    const int height = 62;
    std::vector<Frame> frames = {randomFrame(7, width, height)};
    frames.push_back(editedFrame(frames.back(), {{89, 61}, {88, 0}, {45, 30}}));
    frames.push_back(editedFrame(frames.back(), {{0, 61}, {89, 30}, {20, 12}, {21, 12}}));
    frames.push_back(editedFrame(frames.back(), {{60, 45}}));
    for (bool weightTextures : {false, true}) {
        SCOPED_TRACE(weightTextures ? "weight textures" : "compiled weights");
        Json::Value entry;
        entry["reuseUnchanged"] = 1;
        GP_MediaSR* sr = new GP_MediaSR(qxtest::glContext(), &entry);
        sr->setWeightTextures(weightTextures);
        ASSERT_TRUE(sr->loadModel(model.c_str()));
        GP_Texture* outputs[2] = {new GP_Texture(qxtest::glContext(), false),
                                  new GP_Texture(qxtest::glContext(), false)};
        const int into[] = {0, 0, 1, 0};
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            GP_Texture* output = outputs[into[i]];
            GP_Texture* input = frames[i].upload();
            sr->runNetwork(output, input, input);
            input->release();
            EXPECT_EQ(maxDiff(read(output), fullFrame(model, weightTextures, frames[i])), 0);
            if (i > 0) {
                EXPECT_GT(sr->getComputedBlocks(), 0);
            }
        }
        outputs[0]->release();
        outputs[1]->release();
        sr->release();
    }
}

// Without the key the mask changes nothing, as specified.
TEST(MediaSRReuse, OffByDefault)
{
    const std::string model = std::string(QX_SOURCE_DIR) + "/models/x2_luma_video.bin";
    GP_MediaSR* sr = new GP_MediaSR(qxtest::glContext(), nullptr);
    ASSERT_TRUE(sr->loadModel(model.c_str()));
    EXPECT_EQ(sr->getChangedBlocks(), nullptr);
    Frame lying = randomFrame(3);
    lying.unchanged.assign(lying.luma.size(), 255);
    auto* output = new GP_Texture(qxtest::glContext(), false);
    for (const Frame& f : {randomFrame(1), lying}) {
        GP_Texture* input = f.upload();
        sr->runNetwork(output, input, input);
        input->release();
    }
    EXPECT_LE(maxDiff(read(output), fullFrame(model, sr->getWeightTextures(), lying)), 1);
    output->release();
    sr->release();
}

} // namespace
