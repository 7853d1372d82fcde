// Pipelines created by model name: the bundled catalogue end to end, and the
// pass-through pipeline that an unknown name or an unusable path gives.
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GP_ImageSR.h"
#include "GP_Manager.h"
#include "interface/qxsr.h"
#include "support/GLTestEnv.h"

using namespace qx_gpgpu;

namespace {

const std::string kModels = QX_SOURCE_DIR "/models";

// The scale recorded by the model toolchain beside each bundled model.
int recordedScale(const std::string& name)
{
    std::ifstream in(kModels + "/" + name + ".metrics.json");
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
        return 0;
    const Json::Value& summary = root["summary"];
    if (!summary.isObject() || !summary["scale"].isInt())
        return 0;
    return summary["scale"].asInt();
}

std::vector<unsigned char> gradient(int width, int height, int channels)
{
    std::vector<unsigned char> pixels(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(size_t(y) * width + x) * channels + c] =
                    static_cast<unsigned char>(c == 3 ? 255 : (x * 7 + y * 5 + c * 60) & 0xff);
    return pixels;
}

} // namespace

TEST(ManagerPipelines, EveryBundledModelEnlargesAnImageByItsScale)
{
    GP_Manager manager;
    ASSERT_TRUE(manager.init(kModels.c_str()));
    ASSERT_GE(manager.modelsSize(), 1);
    for (int i = 0; i < manager.modelsSize(); ++i) {
        const std::string name = manager.modelName(i);
        SCOPED_TRACE(name);
        const int scale = recordedScale(name);
        ASSERT_GE(scale, 2);
        bool ok = false;
        GP_ImageSR* sr = manager.createImageSR(qxtest::glContext(), name.c_str(), &ok);
        ASSERT_NE(sr, nullptr);
        EXPECT_TRUE(ok);
        EXPECT_EQ(sr->refCount(), 1);
        const int w = 40, h = 24;
        std::vector<unsigned char> pixels = gradient(w, h, 4);
        GP_Error error = {0, nullptr};
        GP_Texture* out = sr->update(pixels.data(), w, h, 4, false, GP_ViewSourceResult, 0.0f, &error);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(out->getWidth(), w * scale);
        EXPECT_EQ(out->getHeight(), h * scale);
        sr->release();
    }
}

TEST(ManagerPipelines, UnknownNamesAndUnusablePathsGivePassThroughPipelines)
{
    // The last entry carries a rule that an unknown name must not inherit.
    const std::string manifest = R"({"models": [
        {"modelName": "empty", "modelPath": ""},
        {"modelName": "dot", "modelPath": "."},
        {"modelName": "dotdot", "modelPath": ".."},
        {"modelName": "dir", "modelPath": "x2_luma_video.bin/"},
        {"modelName": "absent", "modelPath": "no_such_model.bin"},
        {"modelName": "ruled", "modelPath": "x2_luma_video.bin", "dpiLimit": 1, "dpi1": 16}]})";
    GP_Manager manager;
    ASSERT_TRUE(manager.init(kModels.c_str(), manifest.c_str()));
    const int w = 40, h = 24;
    std::vector<unsigned char> pixels = gradient(w, h, 4);
    for (const char* name : {"unknown", "empty", "dot", "dotdot", "dir", "absent", "ruled"}) {
        SCOPED_TRACE(name);
        bool ok = true;
        GP_ImageSR* sr = manager.createImageSR(qxtest::glContext(), name, &ok);
        ASSERT_NE(sr, nullptr);
        const bool ruled = std::string(name) == "ruled";
        EXPECT_EQ(ok, ruled);
        EXPECT_EQ(sr->enable(), ruled);
        GP_Error error = {0, nullptr};
        sr->validateDPI(24, &error);
        // Only the named entry's rule applies: 24 > 16 breaks it.
        EXPECT_EQ(error.code, ruled ? 1 : 0);
        if (!ruled) {
            GP_Texture* out = sr->update(pixels.data(), w, h, 4, false, GP_ViewSourceResult, 0.0f, &error);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->getWidth(), w); // passed through unprocessed
        }
        sr->release();
    }
    // A null ok is accepted.
    GP_ImageSR* sr = manager.createImageSR(qxtest::glContext(), "unknown", nullptr);
    ASSERT_NE(sr, nullptr);
    sr->release();
}

TEST(ManagerPipelines, PipelinesOutliveTheManager)
{
    GP_Manager* manager = GP_Manager::getInstance();
    ASSERT_TRUE(manager->init(kModels.c_str()));
    bool ok = false;
    GP_ImageSR* sr = manager->createImageSR(qxtest::glContext(), "x2_luma_video", &ok);
    ASSERT_TRUE(ok);
    GP_Manager::destoryInstance();
    std::vector<unsigned char> pixels = gradient(16, 16, 3);
    GP_Error error = {0, nullptr};
    GP_Texture* out = sr->update(pixels.data(), 16, 16, 3, false, GP_ViewSourceResult, 0.0f, &error);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getWidth(), 32);
    sr->release();
}

namespace {

struct Frame {
    std::vector<unsigned char> y, u, v;
    unsigned char* planes[3];
    int strides[3];
    Frame(int w, int h) : y(size_t(w) * h), u(size_t(w / 2) * (h / 2), 128), v(size_t(w / 2) * (h / 2), 128)
    {
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<unsigned char>(16 + (i * 13) % 200);
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        strides[0] = w;
        strides[1] = strides[2] = w / 2;
    }
};

} // namespace

TEST(ManagerPipelines, BundledCatalogueThroughTheCInterfaceEnlargesVideoFrames)
{
    qxsr_manager manager = qxsr_getManager();
    ASSERT_TRUE(qxsr_loadManager(manager, kModels.c_str()));
    const int count = qxsr_getModelCount(manager);
    ASSERT_GE(count, 1);
    const int w = 64, h = 36;
    Frame frame(w, h);
    for (int i = 0; i < count; ++i) {
        const std::string name = qxsr_getModelName(manager, i);
        SCOPED_TRACE(name);
        const int scale = recordedScale(name);
        bool ok = false;
        qxsr_videoSR sr = qxsr_createVideoSR(manager, name.c_str(), &ok, qxtest::glContext());
        ASSERT_NE(sr, nullptr);
        EXPECT_TRUE(ok);
        int newW = 0, newH = 0;
        qxsr_getVideoSR_newSize(sr, w, h, &newW, &newH);
        EXPECT_EQ(newW, w * scale);
        EXPECT_EQ(newH, h * scale);
        GP_Error error = {0, nullptr};
        qxsr_texture out = qxsr_updateVideoSR_yuv(sr, frame.planes, w, h, frame.strides, true, GP_ViewSourceResult,
                                                  0.0f, &error);
        ASSERT_NE(out, nullptr) << error.code;
        EXPECT_EQ(qxsr_getTextureWidth(out), w * scale);
        EXPECT_EQ(qxsr_getTextureHeight(out), h * scale);
        qxsr_releaseVideoSR(sr);
    }
    qxsr_destoryManager();
}

TEST(ManagerPipelines, UnknownVideoModelPassesFramesThroughWithoutAnotherModelsRule)
{
    qxsr_manager manager = qxsr_getManager();
    ASSERT_TRUE(qxsr_loadManager_info(manager, kModels.c_str(), R"({"models": [
        {"modelName": "x2_luma_video", "modelPath": "x2_luma_video.bin", "dpiLimit": 1, "dpi1": 16}]})"));
    const int w = 64, h = 36; // smaller side 36 > 16: the last entry's rule would refuse it
    Frame frame(w, h);
    bool ok = true;
    qxsr_videoSR sr = qxsr_createVideoSR(manager, "x9_unknown", &ok, qxtest::glContext());
    ASSERT_NE(sr, nullptr);
    EXPECT_FALSE(ok);
    GP_Error error = {0, nullptr};
    qxsr_texture out =
        qxsr_updateVideoSR_yuv(sr, frame.planes, w, h, frame.strides, true, GP_ViewSourceResult, 0.0f, &error);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(qxsr_getTextureWidth(out), w);
    qxsr_releaseVideoSR(sr);

    // The named model does carry its rule.
    sr = qxsr_createVideoSR(manager, "x2_luma_video", &ok, qxtest::glContext());
    EXPECT_TRUE(ok);
    EXPECT_EQ(qxsr_updateVideoSR_yuv(sr, frame.planes, w, h, frame.strides, true, GP_ViewSourceResult, 0.0f, &error),
              nullptr);
    EXPECT_EQ(error.code, 1);
    qxsr_releaseVideoSR(sr);
    qxsr_destoryManager();
}
