// The qxsr tool on videos: end to end on a generated video (frame count, size,
// and the first frame's luma against the still-image pipeline), audio copied,
// the progress line off a terminal, and the failures with their statuses.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GP_ColorSpace.h"
#include "GP_ImageSR.h"
#include "GP_Manager.h"
#include "support/GLTestEnv.h"
#include "tools/QxsrRun.h"
#include "tools/common/ColorConvert.h"
#include "tools/qxsr/VideoFile.h"

using qxtest::runQxsr;
using namespace qxsr_tool;

namespace {

const std::string kSource = QX_SOURCE_DIR;

// A moving picture with sharp edges (where a network and bicubic differ) and
// a still part, in studio range.
void paint(YuvFrame* f, int index)
{
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) {
            const bool moving = x < f->width / 2;
            const int shifted = x + (moving ? 3 * index : 0);
            const double v = ((shifted / 7 + y / 5) % 2 ? 190 : 60) + 20 * std::sin(shifted * 0.3);
            f->planes[0][size_t(y) * f->strides[0] + x] = static_cast<uint8_t>(v);
        }
    for (int c = 1; c <= 2; ++c)
        for (int y = 0; y < (f->height + 1) / 2; ++y)
            for (int x = 0; x < (f->width + 1) / 2; ++x)
                f->planes[c][size_t(y) * f->strides[c] + x] = static_cast<uint8_t>(c == 1 ? 100 + x : 150 - y);
}

std::string makeVideo(const std::string& path, int width, int height, int frames)
{
    VideoWriter writer;
    std::string error;
    EXPECT_TRUE(writer.open(path, path, width, height, 25, 1, ColourInfo(), nullptr, 1, 25, &error)) << error;
    YuvFrame f;
    f.allocate(width, height);
    for (int i = 0; i < frames; ++i) {
        paint(&f, i);
        f.pts = i;
        EXPECT_TRUE(writer.write(f, &error)) << error;
    }
    EXPECT_TRUE(writer.finish(&error)) << error;
    return path;
}

std::vector<YuvFrame> readAll(const std::string& path, int* audioIndex = nullptr)
{
    VideoReader reader;
    std::string error;
    std::vector<YuvFrame> frames;
    if (reader.open(path, &error) != OpenStatus::Ok) {
        ADD_FAILURE() << error;
        return frames;
    }
    if (audioIndex)
        *audioIndex = reader.audioIndex();
    YuvFrame f;
    while (reader.next(&f, &error))
        frames.push_back(f);
    EXPECT_EQ(error, "");
    return frames;
}

void expectStatus(const qxtest::QxsrResult& r, int status, const std::string& needle)
{
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_NE(r.err.find("qxsr: error: " ), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(needle), std::string::npos) << r.err;
}

} // namespace

TEST(QxsrVideoCommand, EndToEndOnAGeneratedVideo)
{
    qxtest::ScratchDir dir;
    const std::string in = makeVideo(dir.path + "/in.mp4", 96, 64, 13), out = dir.path + "/out.mp4";
    const qxtest::QxsrResult r = runQxsr({"video", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The table: frames, full frames, reuse, and the three timings.
    for (const char* word : {"frames", "full frames", "reused unchanged pixels", "upload", "network", "read-back",
                             "median ms", "p95 ms"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word << "\n" << r.out;
    // Off a terminal the progress is whole lines, ending with the total.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_NE(r.err.find("frames 13/13 (100%)"), std::string::npos) << r.err;

    const std::vector<YuvFrame> source = readAll(in), result = readAll(out);
    ASSERT_EQ(source.size(), 13u);
    ASSERT_EQ(result.size(), source.size());
    EXPECT_EQ(result[0].width, 192);
    EXPECT_EQ(result[0].height, 128);

    // The first frame through the still-image pipeline with the same model:
    // RGB from the decoded frame, enlarged, back to luma.
    const YuvFrame& f = source[0];
    std::vector<unsigned char> rgb(size_t(f.width) * f.height * 3);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const float yuv[3] = {f.planes[0][size_t(y) * f.strides[0] + x] / 255.0f,
                                  f.planes[1][size_t(y / 2) * f.strides[1] + x / 2] / 255.0f,
                                  f.planes[2][size_t(y / 2) * f.strides[2] + x / 2] / 255.0f};
            float c[3];
            qx_gpgpu::GP_ColorSpace::toRGB(qx_gpgpu::GP_ColorSpace::kBT601StudioInverse, yuv, c);
            for (int k = 0; k < 3; ++k)
                rgb[(size_t(y) * f.width + x) * 3 + k] =
                    static_cast<unsigned char>(std::lround(std::min(255.0f, std::max(0.0f, c[k] * 255.0f))));
        }
    qx_gpgpu::GP_Manager manager;
    ASSERT_TRUE(manager.init((kSource + "/models").c_str()));
    bool ok = false;
    qx_gpgpu::GP_ImageSR* sr = manager.createImageSR(qxtest::glContext(), "x2_luma_video", &ok);
    ASSERT_TRUE(ok);
    GP_Error error = {0, nullptr};
    qx_gpgpu::GP_Texture* big = sr->update(rgb.data(), f.width, f.height, 3, false, GP_ViewSourceResult, 0, &error);
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->getWidth(), 192);
    const int bpp = big->getBytesPerPixel();
    std::vector<unsigned char> pixels(size_t(192) * 128 * bpp);
    ASSERT_GT(big->readPixelBuffer(pixels.data()), 0);
    sr->release();
    // A bicubic enlargement of the luma, to show that the comparison tells the
    // network's result from a plain one.
    qxtools::Plane luma;
    luma.width = f.width;
    luma.height = f.height;
    for (int y = 0; y < f.height; ++y)
        luma.pixels.insert(luma.pixels.end(), &f.planes[0][size_t(y) * f.strides[0]],
                           &f.planes[0][size_t(y) * f.strides[0]] + f.width);
    const qxtools::Plane plain = qxtools::bicubic(luma, 192, 128);
    double diff = 0, plainDiff = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 192; ++x) {
            const unsigned char* p = &pixels[(size_t(y) * 192 + x) * bpp];
            const float c[3] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
            float yuv[3];
            qx_gpgpu::GP_ColorSpace::toYCbCr(qx_gpgpu::GP_ColorSpace::kBT601StudioForward, c, yuv);
            const int video = result[0].planes[0][size_t(y) * result[0].strides[0] + x];
            diff += std::abs(yuv[0] * 255.0f - video);
            plainDiff += std::abs(int(plain.pixels[size_t(y) * 192 + x]) - video);
        }
    // H.264 at a high quality and two 8-bit colour conversions apart, and
    // much closer than bicubic.
    EXPECT_LT(diff / (192 * 128), 4.0);
    EXPECT_LT(2 * diff, plainDiff);
}

TEST(QxsrVideoCommand, ThroughTheBridgeMatchesTheDirectPath)
{
    qxtest::ScratchDir dir;
    const std::string in = makeVideo(dir.path + "/in.mp4", 96, 64, 6);
    const qxtest::QxsrResult direct = runQxsr({"video", in, dir.path + "/direct.mp4"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    const qxtest::QxsrResult bridged = runQxsr({"video", in, dir.path + "/bridge.mp4", "--via-bridge"});
    ASSERT_EQ(bridged.status, 0) << bridged.err;
    EXPECT_NE(bridged.out.find("through the player bridge"), std::string::npos);
    EXPECT_EQ(bridged.err.find("qxvideo-jni"), std::string::npos); // its per-frame lines stay hidden
    const std::vector<YuvFrame> a = readAll(dir.path + "/direct.mp4"), b = readAll(dir.path + "/bridge.mp4");
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), a.size());
    ASSERT_EQ(b[0].width, 192);
    ASSERT_EQ(b[0].height, 128);
    // The facade draws the same network result through a renderer (RGB and
    // back): the luma agrees up to rounding and encoding.
    double diff = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 192; ++x)
            diff += std::abs(int(a[0].planes[0][size_t(y) * a[0].strides[0] + x]) -
                             int(b[0].planes[0][size_t(y) * b[0].strides[0] + x]));
    EXPECT_LT(diff / (192 * 128), 3.0);
}

TEST(QxsrVideoCommand, FramesLimitAudioAndColourDescription)
{
    qxtest::ScratchDir dir;
    const std::string out = dir.path + "/out.mkv";
    const qxtest::QxsrResult r =
        runQxsr({"video", kSource + "/samples/astronaut_320x180.mp4", out, "--frames", "8", "--mode", "split"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("with the audio copied"), std::string::npos) << r.out;
    int audio = -1;
    const std::vector<YuvFrame> frames = readAll(out, &audio);
    EXPECT_EQ(frames.size(), 8u);
    EXPECT_GE(audio, 0);
    VideoReader reader;
    std::string error;
    ASSERT_EQ(reader.open(out, &error), OpenStatus::Ok);
    EXPECT_EQ(reader.colour().space, 1); // BT.709, as the sample says
    EXPECT_EQ(reader.rateNum() / std::max(1, reader.rateDen()), 25);
    // The split view's divider: a white column in the middle of the picture.
    ASSERT_FALSE(frames.empty());
    const YuvFrame& f = frames[0];
    EXPECT_GT(f.planes[0][size_t(100) * f.strides[0] + 320], 220);
}

// Audio packets in a file: the reader keeps every one it meets while nobody
// takes them.
size_t audioPackets(const std::string& path)
{
    VideoReader reader;
    std::string error;
    if (reader.open(path, &error) != OpenStatus::Ok) {
        ADD_FAILURE() << error;
        return 0;
    }
    YuvFrame f;
    while (reader.next(&f, &error)) {
    }
    return reader.pendingAudio().size();
}

// Sound that runs on after the last picture, from a decoder that hands each
// frame over at once: what follows the last frame in the file is the audio.
TEST(QxsrVideoCommand, AudioAfterTheLastFrameIsCopied)
{
    qxtest::ScratchDir dir;
    const std::string in = dir.path + "/tail.mkv";
    const std::string command = "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 "
                                "-f lavfi -i sine=duration=1 -c:v ffv1 -c:a aac " + in;
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "the ffmpeg program is not installed";
    }
    const size_t packets = audioPackets(in);
    ASSERT_GT(packets, 30u);
    for (const char* path : {"direct", "bridge"}) {
        SCOPED_TRACE(path);
        const std::string out = dir.path + "/out_" + path + ".mp4";
        std::vector<std::string> args = {"video", in, out};
        if (std::string(path) == "bridge")
            args.push_back("--via-bridge");
        const qxtest::QxsrResult r = runQxsr(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readAll(out).size(), 5u);
        EXPECT_EQ(audioPackets(out), packets);
    }
}

// A video cut short keeps the frames that decode, and says so; a whole one,
// or --frames asking for fewer, gives no warning.
TEST(QxsrVideoCommand, VideoCutShortIsReported)
{
    qxtest::ScratchDir dir;
    const std::string whole = dir.path + "/whole.mp4", cut = dir.path + "/cut.mp4";
    // The index first (faststart), so that a file cut short is still readable.
    const std::string command = "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10:duration=3 "
                                "-pix_fmt yuv420p -c:v libx264 -movflags +faststart " + whole;
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "the ffmpeg program is not installed";
    }
    {
        std::ifstream from(whole, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(from)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
    }
    for (const char* path : {"direct", "bridge"}) {
        SCOPED_TRACE(path);
        const std::string out = dir.path + "/out_" + path + ".mp4";
        std::vector<std::string> args = {"video", cut, out};
        if (std::string(path) == "bridge")
            args.push_back("--via-bridge");
        const qxtest::QxsrResult r = runQxsr(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("qxsr: warning: " + cut + " is damaged or cut short"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("of the 30 frames it announces"), std::string::npos) << r.err;
        const size_t written = readAll(out).size();
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, 30u);
        const qxtest::QxsrResult fine = runQxsr({"video", whole, out});
        ASSERT_EQ(fine.status, 0) << fine.err;
        EXPECT_EQ(fine.err.find("warning"), std::string::npos) << fine.err;
        const qxtest::QxsrResult limited = runQxsr({"video", whole, out, "--frames", "4"});
        ASSERT_EQ(limited.status, 0) << limited.err;
        EXPECT_EQ(limited.err.find("warning"), std::string::npos) << limited.err;
    }
}

// Audio that an MP4 cannot hold is left out with a warning, never silently.
TEST(QxsrVideoCommand, AudioTheContainerCannotHoldIsReported)
{
    qxtest::ScratchDir dir;
    const std::string in = dir.path + "/pcm.mkv";
    const std::string command = "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 "
                                "-f lavfi -i sine=duration=0.2 -c:v ffv1 -c:a pcm_s16le " + in;
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "the ffmpeg program is not installed";
    }
    const qxtest::QxsrResult mp4 = runQxsr({"video", in, dir.path + "/out.mp4"});
    ASSERT_EQ(mp4.status, 0) << mp4.err;
    EXPECT_NE(mp4.err.find("qxsr: warning: " + dir.path + "/out.mp4 cannot hold the pcm_s16le audio"),
              std::string::npos)
        << mp4.err;
    EXPECT_EQ(audioPackets(dir.path + "/out.mp4"), 0u);
    const qxtest::QxsrResult mkv = runQxsr({"video", in, dir.path + "/out.mkv"});
    ASSERT_EQ(mkv.status, 0) << mkv.err;
    EXPECT_EQ(mkv.err.find("warning"), std::string::npos) << mkv.err;
    EXPECT_EQ(audioPackets(dir.path + "/out.mkv"), audioPackets(in));
}

TEST(QxsrVideoCommand, FailuresGiveTheirStatus)
{
    qxtest::ScratchDir dir;
    const std::string in = makeVideo(dir.path + "/in.mp4", 64, 48, 3), out = dir.path + "/out.mp4";
    std::ofstream(dir.path + "/text.mp4") << "no video here\n";
    mkdir((dir.path + "/ruled").c_str(), 0755);
    std::ofstream(dir.path + "/ruled/qxsr-info.json")
        << R"({"models": [{"modelName": "big", "modelPath": "x2_luma_video.bin", "dpiLimit": 3, "dpi1": 1000}]})";
    {
        std::ifstream model(kSource + "/models/x2_luma_video.bin", std::ios::binary);
        std::ofstream(dir.path + "/ruled/x2_luma_video.bin", std::ios::binary) << model.rdbuf();
    }
    expectStatus(runQxsr({"video", dir.path + "/none.mp4", out}), 3, "No such file");
    expectStatus(runQxsr({"video", dir.path, out}), 3, "Is a directory");
    expectStatus(runQxsr({"video", dir.path + "/text.mp4", out}), 4, "not a video");
    expectStatus(runQxsr({"video", in, out, "--model", "nope"}), 5, "unknown model");
    expectStatus(runQxsr({"video", in, out, "--models", dir.path}), 5, "no model manifest");
    expectStatus(runQxsr({"video", in, out, "--models", dir.path + "/ruled", "--model", "big"}), 9,
                 "resolution rule");
    expectStatus(runQxsr({"video", in, out, "--models", dir.path + "/ruled", "--model", "big", "--via-bridge"}), 9,
                 "resolution rule");
    expectStatus(runQxsr({"video", in, dir.path + "/missing/out.mp4"}), 7, "No such file");
    EXPECT_EQ(runQxsr({"video", in, out, "--frames", "0"}).status, 2);
    // A file with sound and no picture.
    const std::string audioOnly = dir.path + "/tone.m4a";
    const std::string command = "ffmpeg -v error -f lavfi -i sine=duration=0.2 -c:a aac " + audioOnly;
    if (std::system(command.c_str()) == 0)
        expectStatus(runQxsr({"video", audioOnly, out}), 8, "no video stream");
    else
        std::printf("skipped the audio-only case: the ffmpeg program is not installed\n");
    EXPECT_FALSE(qxtest::fileExists(out));
}
