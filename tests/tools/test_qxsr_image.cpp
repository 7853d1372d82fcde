// The qxsr tool on still images: a round trip with alpha, JPEG and PNG files,
// photos as phones make them (12 megapixels, EXIF orientation, colour
// profiles), and every failure as one line on stderr with its own exit
// status and no output file left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
// libjpeg's header needs FILE declared before it.
#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ModelWriter.h"
#include "tools/QxsrRun.h"
#include "tools/common/ColorConvert.h"
#include "tools/common/PngIO.h"
#include "tools/qxsr/ImageFile.h"

using qxtest::runQxsr;

namespace {

const std::string kSource = QX_SOURCE_DIR;

qxtools::Image pattern(int width, int height, int channels)
{
    qxtools::Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.resize(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                int v = (x * 5 + y * 3 + c * 50) % 256;
                if (c == 3)
                    v = x < width / 2 ? 255 : 96; // two alpha regions
                image.pixels[(size_t(y) * width + x) * channels + c] = static_cast<unsigned char>(v);
            }
    return image;
}

std::string write(const std::string& path, const qxtools::Image& image)
{
    std::string error;
    EXPECT_TRUE(qxsr_tool::writeImage(path, image, &error)) << error;
    return path;
}

// One line of the tool's own on stderr, naming the failure, and nothing of
// the library's.
void expectOneErrorLine(const qxtest::QxsrResult& r, const std::string& needle)
{
    EXPECT_EQ(r.err.rfind("qxsr: error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(needle), std::string::npos) << r.err;
}

using Bytes = std::vector<unsigned char>;

// A colour profile of a display with a gamma of 1.8, not sRGB: the header and
// the tags a display profile has, laid out as the ICC format says (big-endian,
// tag data on four-byte boundaries).
Bytes displayProfile()
{
    auto be32 = [](Bytes* b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b->push_back(static_cast<unsigned char>(v >> (24 - 8 * i)));
    };
    auto tagType = [](const char* four) { return Bytes{Bytes(four, four + 4)}; };
    auto xyz = [&](uint32_t x, uint32_t y, uint32_t z) {
        Bytes b = tagType("XYZ ");
        be32(&b, 0);
        be32(&b, x);
        be32(&b, y);
        be32(&b, z);
        return b;
    };
    Bytes curve = tagType("curv");
    be32(&curve, 0);
    be32(&curve, 1);
    curve.insert(curve.end(), {0x01, 0xCD, 0, 0}); // gamma 1.8, padded
    Bytes copyright = tagType("text");
    be32(&copyright, 0);
    const char kText[] = "No copyright, a test profile of the qxsr suite with a gamma of 1.8";
    copyright.insert(copyright.end(), kText, kText + sizeof(kText));
    const std::vector<std::pair<const char*, Bytes>> tags = {
        {"cprt", copyright},
        {"wtpt", xyz(0xF351, 0x10000, 0x116CC)},
        {"rXYZ", xyz(0x6FA2, 0x38F5, 0x0390)},
        {"gXYZ", xyz(0x6299, 0xB785, 0x18DA)},
        {"bXYZ", xyz(0x24A0, 0x0F84, 0xB6CF)},
        {"rTRC", curve},
        {"gTRC", curve},
        {"bTRC", curve},
    };
    Bytes table, data;
    const uint32_t first = 128 + 4 + 12 * uint32_t(tags.size());
    for (const auto& [signature, bytes] : tags) {
        table.insert(table.end(), signature, signature + 4);
        be32(&table, first + uint32_t(data.size()));
        be32(&table, uint32_t(bytes.size()));
        data.insert(data.end(), bytes.begin(), bytes.end());
        data.resize((data.size() + 3) / 4 * 4, 0);
    }
    Bytes p;
    be32(&p, first + uint32_t(data.size())); // size
    p.insert(p.end(), {'q', 'x', 's', 'r'});  // preferred CMM
    be32(&p, 0x02100000);                     // version 2.1
    for (const char* four : {"mntr", "RGB ", "XYZ "}) // display, RGB data, XYZ connection space
        p.insert(p.end(), four, four + 4);
    p.resize(36, 0);
    p.insert(p.end(), {'a', 'c', 's', 'p'});
    p.resize(68, 0);
    for (uint32_t v : {0x0000F6D6u, 0x00010000u, 0x0000D32Du}) // D50
        be32(&p, v);
    p.insert(p.end(), {'q', 'x', 's', 'r'}); // creator
    p.resize(128, 0);
    be32(&p, uint32_t(tags.size()));
    p.insert(p.end(), table.begin(), table.end());
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// An EXIF record (APP1) holding only the main image's orientation, in Intel
// or Motorola byte order.
Bytes exifOrientation(int orientation, bool bigEndian)
{
    Bytes e = {'E', 'x', 'i', 'f', 0, 0};
    auto add16 = [&](unsigned v) {
        if (bigEndian)
            e.insert(e.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
        else
            e.insert(e.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
    };
    auto add32 = [&](unsigned v) {
        if (bigEndian) {
            add16(v >> 16);
            add16(v & 0xFFFF);
        } else {
            add16(v & 0xFFFF);
            add16(v >> 16);
        }
    };
    e.insert(e.end(), bigEndian ? std::initializer_list<unsigned char>{'M', 'M'} : std::initializer_list<unsigned char>{'I', 'I'});
    add16(42);
    add32(8);                 // the first directory follows the header
    add16(1);                 // one entry:
    add16(0x0112);            // orientation
    add16(3);                 // SHORT
    add32(1);
    add16(static_cast<unsigned>(orientation));
    add16(0);
    add32(0);                 // no next directory
    return e;
}

struct JpegErrorJump {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void jumpOnJpegError(j_common_ptr info)
{
    longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

// A JPEG (RGB, quality 95) with an EXIF record and a colour profile where given,
// written with libjpeg itself.
void writeJpeg(const std::string& path, const qxtools::Image& rgb, const Bytes& exif, const Bytes& profile)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info;
    JpegErrorJump error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOnJpegError;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(file);
        FAIL() << "libjpeg could not write " << path;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(rgb.width);
    info.image_height = static_cast<JDIMENSION>(rgb.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (!exif.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    if (!profile.empty())
        jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = const_cast<unsigned char*>(&rgb.pixels[size_t(info.next_scanline) * rgb.width * 3]);
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// What libjpeg itself finds in a JPEG: its colour profile, and whether any
// EXIF record is there.
struct JpegMarkers {
    Bytes profile;
    bool exif = false;
};

JpegMarkers readJpegMarkers(const std::string& path)
{
    JpegMarkers found;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return found;
    jpeg_decompress_struct info;
    JpegErrorJump error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOnJpegError;
    if (setjmp(error.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file);
        jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&info, TRUE);
        for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
            found.exif = found.exif || (m->marker == JPEG_APP0 + 1 && m->data_length >= 4 &&
                                        std::memcmp(m->data, "Exif", 4) == 0);
        JOCTET* data = nullptr;
        unsigned length = 0;
        if (jpeg_read_icc_profile(&info, &data, &length)) {
            found.profile.assign(data, data + length);
            std::free(data);
        }
    }
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return found;
}

// What libpng itself finds in a PNG: its colour profile and which colour
// chunks are there.
struct PngColourChunks {
    Bytes profile;
    bool sRGB = false;
};

PngColourChunks readPngColourChunks(const std::string& path)
{
    PngColourChunks found;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return found;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &compression, &data, &length) == PNG_INFO_iCCP)
            found.profile.assign(data, data + length);
        found.sRGB = png_get_valid(png, info, PNG_INFO_sRGB) != 0;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return found;
}

// An upright picture with a mark in three corners: red at the top left,
// green at the top right, blue at the bottom left, gray elsewhere.
qxtools::Image cornerMarks(int width, int height)
{
    qxtools::Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.pixels.assign(size_t(width) * height * 3, 128);
    const int side = 12;
    auto mark = [&](int x0, int y0, unsigned char r, unsigned char g, unsigned char b) {
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x) {
                unsigned char* p = &image.pixels[(size_t(y) * width + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    };
    mark(0, 0, 230, 20, 20);
    mark(width - side, 0, 20, 230, 20);
    mark(0, height - side, 20, 20, 230);
    return image;
}

// How a camera stores an upright picture for an EXIF orientation: the side of
// the picture that the stored first row runs along, and the side that the
// stored first column runs along (the definitions of the orientation values).
enum Side { Top, Bottom, Left, Right };
struct StoredAs {
    Side firstRow, firstColumn;
};
const StoredAs kOrientations[9] = {{Top, Left},   {Top, Left},   {Top, Right}, {Bottom, Right}, {Bottom, Left},
                                   {Left, Top},   {Right, Top},  {Right, Bottom}, {Left, Bottom}};

qxtools::Image storedFor(const qxtools::Image& upright, int orientation)
{
    const StoredAs how = kOrientations[orientation];
    const bool quarter = how.firstRow == Left || how.firstRow == Right;
    qxtools::Image stored = upright;
    stored.width = quarter ? upright.height : upright.width;
    stored.height = quarter ? upright.width : upright.height;
    for (int j = 0; j < stored.height; ++j)     // stored row: distance from the first row's side
        for (int i = 0; i < stored.width; ++i) { // stored column: distance from the first column's side
            int x = 0, y = 0;
            for (const auto& [side, distance] : {std::pair<Side, int>{how.firstRow, j}, {how.firstColumn, i}}) {
                switch (side) {
                case Top: y = distance; break;
                case Bottom: y = upright.height - 1 - distance; break;
                case Left: x = distance; break;
                case Right: x = upright.width - 1 - distance; break;
                }
            }
            std::memcpy(&stored.pixels[(size_t(j) * stored.width + i) * 3],
                        &upright.pixels[(size_t(y) * upright.width + x) * 3], 3);
        }
    return stored;
}

// Whether the three corner marks of `image` (any size, any channel count of
// at least 3) are where cornerMarks puts them.
void expectCornerMarksUpright(const qxtools::Image& image)
{
    auto near = [&](int x, int y, int r, int g, int b) {
        const unsigned char* p = &image.pixels[(size_t(y) * image.width + x) * image.channels];
        EXPECT_NEAR(p[0], r, 40) << x << "," << y;
        EXPECT_NEAR(p[1], g, 40) << x << "," << y;
        EXPECT_NEAR(p[2], b, 40) << x << "," << y;
    };
    const int in = image.width / 16 + 1; // inside the marks at any enlargement
    near(in, in, 230, 20, 20);
    near(image.width - 1 - in, in, 20, 230, 20);
    near(in, image.height - 1 - in, 20, 20, 230);
    near(image.width - 1 - in, image.height - 1 - in, 128, 128, 128);
}

} // namespace

TEST(QxsrImageFiles, PngAndJpegRoundTrips)
{
    qxtest::ScratchDir dir;
    const qxtools::Image rgba = pattern(33, 17, 4);
    qxtools::Image back;
    std::string error;
    ASSERT_EQ(qxsr_tool::readImage(write(dir.path + "/a.png", rgba), &back, &error), qxsr_tool::ReadStatus::Ok);
    EXPECT_EQ(back.channels, 4);
    EXPECT_EQ(back.pixels, rgba.pixels);

    // JPEG: lossy, without alpha; the format is found by content, not by name.
    qxtools::Image rgb = pattern(48, 32, 3);
    for (int i = 0; i < 48 * 32 * 3; ++i) // smooth, as photos are
        rgb.pixels[i] = static_cast<unsigned char>((i / 3 % 48) * 3 + (i / 144) * 2 + (i % 3) * 20);
    write(dir.path + "/b.jpg", rgb);
    ASSERT_EQ(std::rename((dir.path + "/b.jpg").c_str(), (dir.path + "/b.png").c_str()), 0);
    ASSERT_EQ(qxsr_tool::readImage(dir.path + "/b.png", &back, &error), qxsr_tool::ReadStatus::Ok) << error;
    ASSERT_EQ(back.width, 48);
    ASSERT_EQ(back.channels, 3);
    double sum = 0;
    for (size_t i = 0; i < back.pixels.size(); ++i)
        sum += std::abs(int(back.pixels[i]) - int(rgb.pixels[i]));
    EXPECT_LT(sum / back.pixels.size(), 4.0);
    write(dir.path + "/c.jpeg", rgba); // alpha dropped
    ASSERT_EQ(qxsr_tool::readImage(dir.path + "/c.jpeg", &back, &error), qxsr_tool::ReadStatus::Ok);
    EXPECT_EQ(back.channels, 3);

    // A truncated JPEG is refused, not half-read (libjpeg would pad it with gray).
    std::ifstream in(dir.path + "/c.jpeg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t keep : {size_t(20), bytes.size() * 2 / 3}) {
        std::ofstream(dir.path + "/cut.jpg", std::ios::binary) << bytes.substr(0, keep);
        EXPECT_EQ(qxsr_tool::readImage(dir.path + "/cut.jpg", &back, &error), qxsr_tool::ReadStatus::NotAnImage)
            << keep;
    }
    EXPECT_EQ(qxsr_tool::readImage(dir.path + "/none.png", &back, &error), qxsr_tool::ReadStatus::Unreadable);
}

// The tool writes its exclusively created temporary file through the
// descriptor it holds: whatever its name comes to point at meanwhile (here:
// nothing, the file having been renamed) is never opened.
TEST(QxsrImageFiles, WritesThroughTheOpenDescriptor)
{
    qxtest::ScratchDir dir;
    const qxtools::Image rgba = pattern(9, 5, 4);
    std::string error;
    for (const char* name : {"/a.png", "/a.jpg"}) {
        const std::string created = dir.path + name, moved = dir.path + "/moved";
        const int fd = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(std::rename(created.c_str(), moved.c_str()), 0);
        EXPECT_TRUE(qxsr_tool::writeImage(fd, created, rgba, &error)) << error;
        close(fd);
        struct stat st;
        EXPECT_NE(stat(created.c_str(), &st), 0) << name << ": the name was opened again";
        qxtools::Image back;
        ASSERT_EQ(qxsr_tool::readImage(moved, &back, &error), qxsr_tool::ReadStatus::Ok) << name << error;
        EXPECT_EQ(back.width, 9);
        unlink(moved.c_str());
    }
    EXPECT_FALSE(qxsr_tool::writeImage(-1, dir.path + "/b.png", rgba, &error));
}

TEST(QxsrImageCommand, RoundTripKeepsAlphaAndEnlarges)
{
    qxtest::ScratchDir dir;
    const qxtools::Image input = pattern(48, 32, 4);
    const std::string in = write(dir.path + "/in.png", input), out = dir.path + "/out.png";
    const qxtest::QxsrResult r = runQxsr({"image", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("48x32 RGBA"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("96x64"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("x2_luma_deconv"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no tiles"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" ms"), std::string::npos) << r.out;
    qxtools::Image result;
    std::string error;
    ASSERT_EQ(qxsr_tool::readImage(out, &result, &error), qxsr_tool::ReadStatus::Ok);
    ASSERT_EQ(result.width, 96);
    ASSERT_EQ(result.height, 64);
    ASSERT_EQ(result.channels, 4);
    // Alpha of each region comes back, away from the boundary between them;
    // colour stays close to the input's at the same place.
    double colourError = 0;
    int n = 0;
    for (int y = 4; y < 60; ++y)
        for (int x : {8, 30, 70, 90}) {
            const unsigned char* p = &result.pixels[(size_t(y) * 96 + x) * 4];
            EXPECT_EQ(p[3], x < 48 ? 255 : 96) << x << "," << y;
            const unsigned char* q = &input.pixels[(size_t(y / 2) * 48 + x / 2) * 4];
            for (int c = 0; c < 3; ++c, ++n)
                colourError += std::abs(int(p[c]) - int(q[c]));
        }
    EXPECT_LT(colourError / n, 12.0);

    // The other views come out at the enlarged size too; the unprocessed one
    // is the input itself, enlarged bicubically.
    for (const char* mode : {"source", "split"}) {
        SCOPED_TRACE(mode);
        const qxtest::QxsrResult m = runQxsr({"image", in, out, "--mode", mode, "--split", "0.25"});
        ASSERT_EQ(m.status, 0) << m.err;
        ASSERT_EQ(qxsr_tool::readImage(out, &result, &error), qxsr_tool::ReadStatus::Ok);
        EXPECT_EQ(result.width, 96);
        EXPECT_EQ(result.channels, 4);
        if (std::string(mode) == "source") {
            EXPECT_EQ(result.pixels, qxtools::bicubicImage(input, 96, 64).pixels);
        }
    }

    // JPEG out, gray in.
    const std::string gray = write(dir.path + "/gray.png", pattern(40, 20, 1));
    const qxtest::QxsrResult j = runQxsr({"image", gray, dir.path + "/out.jpg", "--model", "x3_luma"});
    ASSERT_EQ(j.status, 0) << j.err;
    ASSERT_EQ(qxsr_tool::readImage(dir.path + "/out.jpg", &result, &error), qxsr_tool::ReadStatus::Ok);
    EXPECT_EQ(result.width, 120);
    EXPECT_EQ(result.channels, 1);
}

// Image files hold straight alpha: a flat translucent colour keeps its colour
// through a luma model, whose colour passes work on premultiplied values (white
// at alpha 128 came back grey when the file's values went in unconverted).
TEST(QxsrImageCommand, TranslucentColoursKeepTheirColour)
{
    qxtest::ScratchDir dir;
    const struct {
        unsigned char r, g, b, a;
    } cases[] = {{255, 255, 255, 128}, {255, 255, 255, 26}, {200, 40, 40, 128}, {0, 0, 0, 128}, {40, 200, 90, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b) << " alpha " << int(c.a));
        qxtools::Image flat;
        flat.width = 24;
        flat.height = 16;
        flat.channels = 4;
        for (int i = 0; i < flat.width * flat.height; ++i)
            flat.pixels.insert(flat.pixels.end(), {c.r, c.g, c.b, c.a});
        const std::string in = write(dir.path + "/flat.png", flat), out = dir.path + "/flat_x2.png";
        const qxtest::QxsrResult r = runQxsr({"image", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        qxtools::Image result;
        std::string error;
        ASSERT_EQ(qxsr_tool::readImage(out, &result, &error), qxsr_tool::ReadStatus::Ok);
        const unsigned char* p = &result.pixels[(size_t(16) * result.width + 24) * 4];
        EXPECT_EQ(p[3], c.a);
        // Premultiplied 8-bit chroma at low alpha keeps a few levels of colour.
        const int tolerance = c.a < 64 ? 12 : 4;
        EXPECT_NEAR(p[0], c.r, tolerance);
        EXPECT_NEAR(p[1], c.g, tolerance);
        EXPECT_NEAR(p[2], c.b, tolerance);
    }
}

TEST(QxsrImageCommand, FailuresGiveOneLineAndTheirStatus)
{
    qxtest::ScratchDir dir;
    const std::string in = write(dir.path + "/in.png", pattern(40, 24, 3));
    std::ofstream(dir.path + "/text.png") << "not an image at all\n";
    mkdir((dir.path + "/nomanifest").c_str(), 0755);
    // A catalogue whose only model wants a smaller side of at least 1000 pixels.
    mkdir((dir.path + "/ruled").c_str(), 0755);
    std::ofstream(dir.path + "/ruled/qxsr-info.json")
        << R"({"models": [{"modelName": "big", "modelPath": "x2_luma_deconv.bin", "dpiLimit": 3, "dpi1": 1000},
                          {"modelName": "broken", "modelPath": "broken.bin"},
                          {"modelName": "unchained", "modelPath": "unchained.bin"}]})";
    {
        std::ifstream model(kSource + "/models/x2_luma_deconv.bin", std::ios::binary);
        std::ofstream(dir.path + "/ruled/x2_luma_deconv.bin", std::ios::binary) << model.rdbuf();
    }
    std::ofstream(dir.path + "/ruled/broken.bin") << "nonsense";
    // A file that reads, but whose 33 channels feed a layer of 16.
    ASSERT_TRUE(qxtest::writeModel(dir.path + "/ruled/unchained.bin", 1001,
                                   {qxtest::randomConv(0, 1, 33, 3, 1, 1, 1), qxtest::randomConv(0, 16, 1, 3, 1, 0, 2)}));
    mkdir((dir.path + "/bad").c_str(), 0755);
    std::ofstream(dir.path + "/bad/qxsr-info.json") << "{\"models\": {}}";
    // Too large even in tiles: enlarged twice, wider than 65536 pixels.
    const std::string wide = write(dir.path + "/wide.png", pattern(40000, 2, 3));

    const std::string out = dir.path + "/out.png";
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string needle;
    } cases[] = {
        {"missing input", {"image", dir.path + "/none.png", out}, 3, "No such file"},
        {"directory as input", {"image", dir.path, out}, 3, dir.path},
        {"not an image", {"image", dir.path + "/text.png", out}, 4, "not a PNG or JPEG"},
        {"unknown model", {"image", in, out, "--model", "nope"}, 5, "unknown model \"nope\""},
        {"no manifest", {"image", in, out, "--models", dir.path + "/nomanifest"}, 5, "no model manifest"},
        {"manifest of the wrong shape", {"image", in, out, "--models", dir.path + "/bad"}, 5,
         "not a readable model manifest"},
        {"model file that does not load", {"image", in, out, "--models", dir.path + "/ruled", "--model", "broken"},
         5, "could not be loaded"},
        {"model whose layers do not chain",
         {"image", in, out, "--models", dir.path + "/ruled", "--model", "unchained"}, 5, "could not be loaded"},
        {"resolution rule", {"image", in, out, "--models", dir.path + "/ruled", "--model", "big"}, 9,
         "resolution rule (min side >= 1000 px)"},
        {"too large for tiles", {"image", wide, out}, 6, "40000x2 is too large for model \"x2_luma_deconv\": at most 32768x32768"},
        {"too large for one texture", {"image", wide, out, "--mode", "split"}, 6, "in this mode (one texture): at most 8192x8192"},
        {"unwritable output", {"image", in, dir.path + "/no/such/dir/out.png"}, 7, "No such file"},
        {"output is a directory", {"image", in, dir.path}, 7, "is a directory"},
        {"output of no image format", {"image", in, dir.path + "/out.bmp"}, 2, "must end in .png, .jpg or .jpeg"},
        {"compare: output of no image format", {"compare", in, dir.path + "/out"}, 2, "must end in"},
        {"compare: unknown model", {"compare", in, out, "--model", "nope"}, 5, "unknown model"},
        {"bad mode", {"image", in, out, "--mode", "sideways"}, 2, "--mode"},
        {"no command", {}, 2, ""},
        {"unknown command", {"shrink", in}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qxtest::QxsrResult r = runQxsr(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 2)
            expectOneErrorLine(r, c.needle);
        else
            EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
        EXPECT_FALSE(qxtest::fileExists(out));
    }
    // No temporary files left either.
    DIR* listing = opendir(dir.path.c_str());
    ASSERT_NE(listing, nullptr);
    for (errno = 0; const dirent* e = readdir(listing); errno = 0)
        EXPECT_EQ(std::string(e->d_name).find(".part"), std::string::npos) << e->d_name;
    EXPECT_EQ(errno, 0) << "readdir: " << std::strerror(errno);
    closedir(listing);
}

TEST(QxsrCommands, HelpVersionAndCatalogue)
{
    const qxtest::QxsrResult help = runQxsr({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"image", "video", "models", "compare", "bench", "Exit status", "9  frame size"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const qxtest::QxsrResult videoHelp = runQxsr({"video", "--help"});
    EXPECT_EQ(videoHelp.status, 0);
    EXPECT_NE(videoHelp.out.find("--frames"), std::string::npos);
    EXPECT_NE(videoHelp.out.find("Exit status"), std::string::npos);
    const qxtest::QxsrResult version = runQxsr({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("QXSRCore V2.2.0"), std::string::npos);

    // The catalogue, with the costs the model toolchain recorded and the
    // largest images in one go and in tiles (enlarged, 65536 a side).
    const qxtest::QxsrResult models = runQxsr({"models"});
    ASSERT_EQ(models.status, 0) << models.err;
    for (const char* row : {"x2_luma_video", "x2     5 luma, 2x depth-to-space     2992  min side <= 576 px",
                            "x2_luma_deconv", "5008", "x2_rgba", "12768", "x3_luma", "x4_luma", "4000",
                            "one go        tiled", "576 px  1024x1024  32768x32768", "4000  none                1024x1024  21845x21845",
                            "682x682  32768x32768", "16384x16384"})
        EXPECT_NE(models.out.find(row), std::string::npos) << row << "\n" << models.out;
}

TEST(QxsrCommands, CompareWritesBothHalvesWithLabels)
{
    qxtest::ScratchDir dir;
    const std::string out = dir.path + "/cmp.png";
    const qxtest::QxsrResult r = runQxsr({"compare", kSource + "/samples/astronaut_320x180.png", out});
    ASSERT_EQ(r.status, 0) << r.err;
    qxtools::Image picture;
    std::string error;
    ASSERT_TRUE(qxtools::readPng(out, &picture, &error));
    EXPECT_EQ(picture.width, 2 * 640 + 1);
    EXPECT_EQ(picture.height, 360);
    // The label boxes are dark with white letters at the top left of each half.
    auto at = [&](int x, int y) { return picture.pixels[(size_t(y) * picture.width + x) * 3]; };
    EXPECT_EQ(at(9, 9), 24);
    EXPECT_EQ(at(641 + 9, 9), 24);
}

// Every EXIF orientation, in either byte order, reads upright: the stored
// picture turned and mirrored as the orientation's definition says.
TEST(QxsrImageFiles, JpegOrientationsReadUpright)
{
    qxtest::ScratchDir dir;
    const qxtools::Image upright = cornerMarks(64, 40);
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << (bigEndian ? ", Motorola" : ", Intel"));
            const std::string path = dir.path + "/o.jpg";
            writeJpeg(path, storedFor(upright, orientation), exifOrientation(orientation, bigEndian), {});
            qxtools::Image image;
            qxsr_tool::ImageMetadata metadata;
            std::string error;
            ASSERT_EQ(qxsr_tool::readImage(path, &image, &error, &metadata), qxsr_tool::ReadStatus::Ok) << error;
            EXPECT_EQ(metadata.orientation, orientation);
            ASSERT_EQ(image.width, 64);
            ASSERT_EQ(image.height, 40);
            expectCornerMarksUpright(image);
        }
}

// A portrait photo from a phone: stored sideways with orientation 6, written
// upright (and with no orientation left to apply twice).
TEST(QxsrImageCommand, PhonePortraitComesOutUpright)
{
    qxtest::ScratchDir dir;
    const std::string in = dir.path + "/portrait.jpg";
    writeJpeg(in, storedFor(cornerMarks(48, 64), 6), exifOrientation(6, false), {});
    for (const char* name : {"/up.png", "/up.jpg"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.path + name;
        const qxtest::QxsrResult r = runQxsr({"image", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("48x64 RGB"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("turned upright (EXIF orientation 6)"), std::string::npos) << r.out;
        qxtools::Image result;
        std::string error;
        ASSERT_EQ(qxsr_tool::readImage(out, &result, &error), qxsr_tool::ReadStatus::Ok) << error;
        ASSERT_EQ(result.width, 96);
        ASSERT_EQ(result.height, 128);
        expectCornerMarksUpright(result);
        EXPECT_FALSE(readJpegMarkers(out).exif);
    }
}

// A display profile comes through every pairing of PNG and JPEG byte for
// byte, and a PNG that has it claims no sRGB; a file without one gives a PNG
// marked sRGB, as before.
TEST(QxsrImageCommand, ColourProfilesAreCarriedThrough)
{
    qxtest::ScratchDir dir;
    const Bytes profile = displayProfile();
    const qxtools::Image picture = pattern(40, 24, 3);
    const std::string jpegIn = dir.path + "/in.jpg";
    writeJpeg(jpegIn, picture, {}, profile);
    ASSERT_EQ(readJpegMarkers(jpegIn).profile, profile);
    qxsr_tool::ImageMetadata withProfile;
    withProfile.iccProfile = profile;
    std::string error;
    const std::string pngIn = dir.path + "/in.png";
    bool written = false;
    ASSERT_TRUE(qxsr_tool::writeImage(pngIn, picture, &error, &withProfile, &written)) << error;
    ASSERT_TRUE(written);
    ASSERT_EQ(readPngColourChunks(pngIn).profile, profile);

    for (const std::string& in : {jpegIn, pngIn})
        for (const char* name : {"/out.png", "/out.jpg"}) {
            SCOPED_TRACE(in + " -> " + name);
            const std::string out = dir.path + name;
            const qxtest::QxsrResult r = runQxsr({"image", in, out});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("colour profile kept"), std::string::npos) << r.out;
            if (std::string(name) == "/out.png") {
                const PngColourChunks chunks = readPngColourChunks(out);
                EXPECT_EQ(chunks.profile, profile);
                EXPECT_FALSE(chunks.sRGB);
            } else {
                EXPECT_EQ(readJpegMarkers(out).profile, profile);
            }
        }

    const std::string plain = write(dir.path + "/plain.png", picture);
    const qxtest::QxsrResult r = runQxsr({"image", plain, dir.path + "/plain_x2.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const PngColourChunks chunks = readPngColourChunks(dir.path + "/plain_x2.png");
    EXPECT_TRUE(chunks.profile.empty());
    EXPECT_TRUE(chunks.sRGB);
}

// A 12-megapixel photo goes through in tiles, and where four tiles meet it is
// what the tool makes of that neighbourhood alone, in one go.
TEST(QxsrLargePhotos, TwelveMegapixelPhotoEnlargesInTiles)
{
    qxtest::ScratchDir dir;
    qxtools::Image astronaut;
    std::string error;
    ASSERT_TRUE(qxtools::readPng(kSource + "/samples/astronaut_320x180.png", &astronaut, &error)) << error;
    const qxtools::Image photo = qxtools::bicubicImage(astronaut, 4000, 3000);
    const std::string in = write(dir.path + "/photo.png", photo), out = dir.path + "/photo_x2.jpg";
    const qxtest::QxsrResult r = runQxsr({"image", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("8000x6000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("12 tiles (4x3)"), std::string::npos) << r.out;
    qxtools::Image enlarged;
    ASSERT_EQ(qxsr_tool::readImage(out, &enlarged, &error), qxsr_tool::ReadStatus::Ok) << error;
    ASSERT_EQ(enlarged.width, 8000);
    ASSERT_EQ(enlarged.height, 6000);

    // (1000, 1000) is where the first four tiles of a 4 x 3 grid meet.
    qxtools::Image block;
    block.width = block.height = 96;
    block.channels = 3;
    block.pixels.resize(size_t(96) * 96 * 3);
    for (int y = 0; y < 96; ++y)
        std::memcpy(&block.pixels[size_t(y) * 96 * 3], &photo.pixels[(size_t(952 + y) * 4000 + 952) * 3], 96 * 3);
    const std::string blockIn = write(dir.path + "/block.png", block), blockOut = dir.path + "/block_x2.png";
    const qxtest::QxsrResult b = runQxsr({"image", blockIn, blockOut});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("no tiles"), std::string::npos) << b.out;
    qxtools::Image alone;
    ASSERT_EQ(qxsr_tool::readImage(blockOut, &alone, &error), qxsr_tool::ReadStatus::Ok) << error;
    // Inside the block's own margin, against the JPEG's few levels of loss.
    double sum = 0;
    int n = 0;
    for (int y = 32; y < 160; ++y)
        for (int x = 32; x < 160; ++x)
            for (int c = 0; c < 3; ++c, ++n)
                sum += std::abs(int(alone.pixels[(size_t(y) * 192 + x) * 3 + c]) -
                                int(enlarged.pixels[(size_t(1904 + y) * 8000 + 1904 + x) * 3 + c]));
    EXPECT_LT(sum / n, 2.0);
}
