// The qxsr tool on videos: end to end on a generated video (frame count, size,
// the first frame's luma against the still-image pipeline, a summary that
// adds up), the progress line off a terminal, the model --scale picks, and
// the failures, each one line with its status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GP_ColorSpace.h"
#include "GP_ImageSR.h"
#include "GP_Manager.h"
#include "support/GLTestEnv.h"
#include "tools/MediaFixtures.h"
#include "tools/QxsrRun.h"
#include "tools/common/ColorConvert.h"
#include "tools/qxsr/VideoFile.h"

using qxtest::ffmpeg;
using qxtest::makeVideo;
using qxtest::readAll;
using qxtest::runQxsr;
using namespace qxsr_tool;

namespace {

const std::string kSource = QX_SOURCE_DIR;

// The numbers of the summary table's first row.
std::vector<long long> firstRow(const std::string& out)
{
    std::vector<long long> numbers;
    const size_t rule = out.find("\n---");
    if (rule == std::string::npos)
        return numbers;
    std::istringstream row(out.substr(out.find('\n', rule + 1) + 1));
    long long n = 0;
    while (row >> n)
        numbers.push_back(n);
    return numbers;
}

// A catalogue of the test's own, so that what --scale picks does not follow
// the bundled one: two x2 models, the cheaper one (reusing unchanged pixels)
// for frames of at most 576 lines only, and one x3 and one x4 model.
std::string writeCatalogue(const std::string& dir)
{
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/qxsr-info.json")
        << R"({"models": [{"modelName": "cheap_x2", "modelPath": "x2_luma_video.bin", "dpiLimit": 1, "dpi1": 576,
                           "reuseUnchanged": 1},
                          {"modelName": "dear_x2", "modelPath": "x2_luma_deconv.bin"},
                          {"modelName": "x3", "modelPath": "x3_luma.bin"},
                          {"modelName": "x4", "modelPath": "x4_luma.bin"}]})";
    for (const char* file : {"x2_luma_video.bin", "x2_luma_deconv.bin", "x3_luma.bin", "x4_luma.bin"}) {
        std::ifstream model(kSource + "/models/" + file, std::ios::binary);
        std::ofstream(dir + "/" + file, std::ios::binary) << model.rdbuf();
    }
    return dir;
}

} // namespace

TEST(QxsrVideoCommand, EndToEndOnAGeneratedVideo)
{
    qxtest::ScratchDir dir;
    const std::string in = makeVideo(dir.path + "/in.mp4", 96, 64, 13), out = dir.path + "/out.mp4";
    // (cheap_x2 is x2_luma_video reusing unchanged pixels)
    const qxtest::QxsrResult r =
        runQxsr({"video", in, out, "--models", writeCatalogue(dir.path + "/models"), "--model", "cheap_x2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The table: frames, how each was computed, and the three timings.
    for (const char* word : {"frames", "full frames", "computed whole", "reused unchanged pixels", "upload",
                             "network", "read-back", "median ms", "p95 ms"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word << "\n" << r.out;
    // Frames 0 and 10 are full, 1 and 11 follow one, the rest reuse: 13 in all.
    const std::vector<long long> row = firstRow(r.out);
    ASSERT_GE(row.size(), 4u) << r.out;
    EXPECT_EQ(row[0], 13);
    EXPECT_EQ(row[1], 2);
    EXPECT_EQ(row[2], 2);
    EXPECT_EQ(row[3], 9);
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
    EXPECT_NE(r.out.find("\ntracks: audio #1 (aac"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(") copied\n"), std::string::npos) << r.out;
    const std::vector<YuvFrame> frames = readAll(out);
    EXPECT_EQ(frames.size(), 8u);
    const qxtest::MediaFacts facts = qxtest::probeMedia(out);
    ASSERT_EQ(facts.streams.size(), 2u);
    EXPECT_EQ(facts.streams[1].codec, "aac");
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
    return reader.pendingPackets().size();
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

// Each failure is one line of the tool's own with its status, naming no
// library term ("DPI") and, where another model would do, naming it.
TEST(QxsrVideoCommand, FailuresGiveOneLineAndTheirStatus)
{
    qxtest::ScratchDir dir;
    const std::string in = makeVideo(dir.path + "/in.mp4", 64, 48, 3), out = dir.path + "/out.mp4";
    // Larger than x2_luma_video's rule (smaller side <= 576).
    const std::string big = makeVideo(dir.path + "/big.mp4", 600, 580, 1);
    std::ofstream(dir.path + "/text.mp4") << "no video here\n";
    {
        // An MP4 cut off after its first box: FFmpeg logs that it finds no index.
        std::ifstream whole(in, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::ofstream(dir.path + "/cut.mp4", std::ios::binary) << bytes.substr(0, 40);
    }
    mkdir((dir.path + "/ruled").c_str(), 0755);
    std::ofstream(dir.path + "/ruled/qxsr-info.json")
        << R"({"models": [{"modelName": "big", "modelPath": "x2_luma_video.bin", "dpiLimit": 3, "dpi1": 1000}]})";
    {
        std::ifstream model(kSource + "/models/x2_luma_video.bin", std::ios::binary);
        std::ofstream(dir.path + "/ruled/x2_luma_video.bin", std::ios::binary) << model.rdbuf();
    }
    const std::string catalogue = writeCatalogue(dir.path + "/catalogue");
    const std::string tone = dir.path + "/tone.m4a", song = dir.path + "/song.m4a";
    if (!ffmpeg("-f lavfi -i sine=duration=0.2 -c:a aac " + tone) ||
        !ffmpeg("-f lavfi -i sine=duration=1 -f lavfi -i testsrc=size=32x32:duration=0.04 -map 0 -map 1 -c:a aac "
                "-c:v png -disposition:v attached_pic " + song))
        GTEST_SKIP() << "the ffmpeg program is not installed";
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string needle;
    } cases[] = {
        {"missing input", {"video", dir.path + "/none.mp4", out}, 3, "No such file"},
        {"directory as input", {"video", dir.path, out}, 3, "Is a directory"},
        {"not a video", {"video", dir.path + "/text.mp4", out}, 4, "not a video"},
        {"an MP4 without its index", {"video", dir.path + "/cut.mp4", out}, 4, "not a video"},
        {"unknown model", {"video", in, out, "--model", "nope"}, 5, "unknown model"},
        {"no manifest", {"video", in, out, "--models", dir.path}, 5, "no model manifest"},
        {"a rule no model meets", {"video", in, out, "--models", dir.path + "/ruled", "--model", "big"}, 9,
         "outside model \"big\"'s resolution rule (min side >= 1000 px); no model of the catalogue admits them"},
        {"the same through the bridge",
         {"video", in, out, "--models", dir.path + "/ruled", "--model", "big", "--via-bridge"}, 9,
         "resolution rule (min side >= 1000 px)"},
        {"a rule another model meets", {"video", big, out, "--models", catalogue, "--model", "cheap_x2"}, 9,
         "600x580 frames are outside model \"cheap_x2\"'s resolution rule (min side <= 576 px); --scale 2 picks "
         "dear_x2, which admits them"},
        {"no model of the scale", {"video", in, out, "--models", dir.path + "/ruled", "--scale", "3"}, 9,
         "no x3 model of the catalogue admits 64x48 frames"},
        {"a model of another scale", {"video", in, out, "--models", catalogue, "--model", "x3", "--scale", "2"}, 2,
         "--model x3 enlarges x3, not x2 as --scale asks"},
        {"unwritable output", {"video", in, dir.path + "/missing/out.mp4"}, 7, "No such file"},
        {"sound and no picture", {"video", tone, out}, 8, "no video stream"},
        {"sound and cover art", {"video", song, out}, 8, "no video stream, only a still picture (cover art)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qxtest::QxsrResult r = runQxsr(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind("qxsr: error: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("DPI"), std::string::npos) << r.err;
        EXPECT_FALSE(qxtest::fileExists(out));
    }
    // Arguments CLI11 refuses: a short reason, no 300-digit range.
    for (const char* frames : {"0", "-3", "x"}) {
        SCOPED_TRACE(frames);
        const qxtest::QxsrResult r = runQxsr({"video", in, out, "--frames", frames});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--frames"), std::string::npos) << r.err;
        EXPECT_LT(r.err.size(), 200u) << r.err;
    }
    EXPECT_EQ(runQxsr({"video", in, out, "--scale", "5"}).status, 2);
}

// --scale picks the fastest model of its scale whose rule admits the frames
// and says so; without --scale or --model the frames are enlarged twice.
TEST(QxsrVideoCommand, ScalePicksTheFastestModelThatAdmitsTheFrames)
{
    qxtest::ScratchDir dir;
    const std::string catalogue = writeCatalogue(dir.path + "/catalogue");
    const std::string small = makeVideo(dir.path + "/small.mp4", 64, 48, 2);
    const std::string big = makeVideo(dir.path + "/big.mp4", 600, 580, 1);
    const struct {
        std::vector<std::string> options;
        const std::string* in;
        const char* model;
        int width, height; // of the output
    } cases[] = {
        {{}, &small, "cheap_x2", 128, 96},
        {{"--scale", "2"}, &big, "dear_x2", 1200, 1160},
        {{"--scale", "3"}, &small, "x3", 192, 144},
        {{"--scale", "4"}, &small, "x4", 256, 192},
        {{"--model", "dear_x2"}, &small, "dear_x2", 128, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string out = dir.path + "/out.mp4";
        std::vector<std::string> args = {"video", *c.in, out, "--models", catalogue};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const qxtest::QxsrResult r = runQxsr(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string(", model ") + c.model), std::string::npos) << r.out;
        const bool picked = c.options.empty() || c.options[0] == "--scale";
        EXPECT_EQ(r.out.find("(the fastest x") != std::string::npos, picked) << r.out;
        const std::vector<YuvFrame> frames = readAll(out);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].width, c.width);
        EXPECT_EQ(frames[0].height, c.height);
    }
}
