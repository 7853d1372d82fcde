/*
 * Checks the texture that keeps its pixels in a hardware buffer where it can and in ordinary GL
 * storage otherwise. Most cases specify a size directly or let a GP_Upsample pass do it, ask which
 * storage was chosen, and then compare pixels, strides and the counters of the fakes. Content is
 * checked by two routes, the mapped buffer with its padded rows and the tightly packed read-back,
 * which must agree with the bytes uploaded. Textures are given back with release, and a mapping is
 * ended before its texture goes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Android/plugin/QXTextureOES.h"
#include "Android/plugin/ZeroCopySupport.h"
#include "Core/GP_GL.h"
#include "GP_ImageSR.h"
#include "GP_Manager.h"
#include "filters/GP_Upsample.h"
#include "interface/qxsr.h"
#include "support/GLObjects.h"
#include "support/GLTestEnv.h"
#include "support/LogCapture.h"
#include "support/TensorIO.h"

using qx_gpgpu::GP_SmartLayout;
using qx_gpgpu::GP_Texture;
using qx_gpgpu::GP_Upsample;
using qxtest::LogCapture;
using qxtest::ZeroCopyTest;

namespace {

// The same seed gives the same bytes, so a failure can be repeated. Values from 0 to 1 are scaled
// and cut, not rounded: 0.5 becomes 127.
std::vector<unsigned char> randomBytes(int width, int height, unsigned seed)
{
    std::vector<unsigned char> bytes(size_t(width) * height * 4);
    const std::vector<float> values = qxtest::randomVector(bytes.size(), seed, 0.0f, 1.0f);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(values[i] * 255.0f);
    return bytes;
}

// Ordinary storage with rows as long as the width. The caller has to release the result.
GP_Texture* upload(const std::vector<unsigned char>& bytes, int width, int height)
{
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    texture->update(bytes.data(), width, height, width, 4, true);
    return texture;
}

// Tightly packed RGBA bytes of a plain 8-bit texture.
std::vector<unsigned char> readBytes(GP_Texture* texture)
{
    // The size comes from the getters, so the texture must report exactly what the read-back
    // writes, at four bytes per pixel.
    std::vector<unsigned char> bytes(size_t(texture->getWidth()) * texture->getHeight() * 4);
    texture->readPixelBuffer(bytes.data());
    return bytes;
}

// Specifies `texture` as a render target the way passes do.
bool specify(GP_Texture* texture, int width, int height, int internalFormat = GL_RGBA, unsigned type = GL_UNSIGNED_BYTE)
{
    // The null data pointer sets up storage without content; a pass or a mapping comes later.
    return texture->update(width, height, nullptr, internalFormat, GL_RGBA, type, GL_LINEAR, GL_CLAMP_TO_EDGE,
                           GP_SmartLayout{});
}

// The public functions take the texture's own address as their handle, so it is valid only as long
// as the texture.
qxsr_texture handle(GP_Texture* texture) { return reinterpret_cast<qxsr_texture>(texture); }

} // namespace

TEST(TextureOES, BufferRecordLayout)
{
    // Callers may pass the record as plain bytes through a void pointer, so its size and field
    // positions are part of the interface. A shifted field would be read wrongly without an error.
    EXPECT_EQ(sizeof(qxsr_buffer_description), 64u);
    EXPECT_EQ(offsetof(qxsr_buffer_description, rowStride), 16u);
    EXPECT_EQ(offsetof(qxsr_buffer_description, format), 24u);
    EXPECT_EQ(offsetof(qxsr_buffer_description, pixels), 40u);
}

// A pass renders into the hardware-backed texture; the CPU reads the same
// pixels through the mapped buffer with its row stride, through the read-back
// sized by the getters, and a later pass samples the texture at its own size.
TEST_F(ZeroCopyTest, RenderMapReadAndSampleEndToEnd)
{
    // A width of 37 is no multiple of 16, so rows are padded to 48 and a mix-up of width and
    // stride cannot go unnoticed.
    const int width = 37, height = 23;
    const std::vector<unsigned char> pixels = randomBytes(width, height, 5u);
    GP_Texture* input = upload(pixels, width, height);
    QXTextureOES* output = new QXTextureOES(qxtest::glContext(), false);
    GP_Upsample copy(qxtest::glContext());
    // At scale 1 the pass reproduces its input, which allows an exact comparison. It also
    // specifies the output, which has no storage until then.
    copy.update(output, input, 1.0f);
    ASSERT_TRUE(output->isUsingBuffer());
    EXPECT_EQ(qxsr_getTextureWidth(handle(output)), width);
    EXPECT_EQ(qxsr_getTextureHeight(handle(output)), height);
    EXPECT_EQ(qxsr_getTextureBytesPerPixel(handle(output)), 4);
    EXPECT_EQ(output->getWidthStride(), 48) << "rows padded by the platform";

    qxsr_buffer_description record;
    // A known pattern makes it visible which bytes the mapping writes and which it leaves alone.
    std::memset(&record, 0xAB, sizeof(record));
    ASSERT_TRUE(qxsr_mapTextureBuffer(handle(output), &record));
    EXPECT_EQ(record.x, 0);
    EXPECT_EQ(record.y, 0);
    EXPECT_EQ(record.width, width);
    EXPECT_EQ(record.height, height);
    EXPECT_EQ(record.rowStride, 48);
    EXPECT_EQ(record.heightStride, height);
    EXPECT_EQ(record.format, 1);
    EXPECT_EQ(record.reserved[0], static_cast<int32_t>(0xABABABAB)) << "bytes 28 to 39 are not written";
    EXPECT_EQ(record.zero[0], 0u);
    EXPECT_EQ(record.zero[1], 0u);
    // The record holds the address as an integer, so it goes through uintptr_t to become a pointer
    // of the platform's size.
    const unsigned char* mapped = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(record.pixels));
    ASSERT_NE(mapped, nullptr);
    int wrong = 0;
    // Compared row by row, as the rows start at different places: row 1 is at byte 4 * 48 = 192 in
    // the mapping and at 4 * 37 = 148 in the source. The padding is not compared.
    for (int y = 0; y < height; ++y)
        wrong += std::memcmp(mapped + 4 * size_t(y) * record.rowStride, pixels.data() + 4 * size_t(y) * width,
                             4 * size_t(width)) != 0;
    EXPECT_EQ(wrong, 0) << "rows of the mapped buffer differ from what was drawn";
    EXPECT_TRUE(qxsr_unmapTextureBuffer(handle(output)));

    // The 64 bytes beyond the expected 37 * 23 * 4 = 3404 are a guard that must keep its value.
    std::vector<unsigned char> back(pixels.size() + 64, 0xCD);
    EXPECT_EQ(qxsr_readTextureBuffer(handle(output), back.data()), int(pixels.size()));
    EXPECT_EQ(std::memcmp(back.data(), pixels.data(), pixels.size()), 0);
    EXPECT_EQ(back[pixels.size()], 0xCD) << "nothing written past the getters' size";

    GP_Texture* sampled = new GP_Texture(qxtest::glContext(), false);
    // Sampling a buffer of any other size, such as the large square one, would scale the image and
    // change the pixels.
    copy.update(sampled, output, 1.0f);
    EXPECT_EQ(readBytes(sampled), pixels) << "the bound texture has the image's own size";
    sampled->release();
    output->release();
    input->release();
}

// After a larger ordinary specification, the hardware path must not leave
// the base's size behind: read-backs follow the getters.
TEST_F(ZeroCopyTest, ReadBackAfterOrdinaryStorageUsesTheBufferSize)
{
    QXTextureOES* texture = new QXTextureOES(qxtest::glContext(), false);
    // Wider than the 4096 limit, so the base class allocates and remembers 5000 x 4.
    ASSERT_TRUE(specify(texture, 5000, 4));
    EXPECT_FALSE(texture->isUsingBuffer());
    const std::vector<unsigned char> pixels = randomBytes(16, 8, 9u);
    GP_Texture* input = upload(pixels, 16, 8);
    GP_Upsample copy(qxtest::glContext());
    copy.update(texture, input, 1.0f);
    ASSERT_TRUE(texture->isUsingBuffer());
    EXPECT_NE(texture->getFramebuffer(), 0u);
    std::vector<unsigned char> back(pixels.size() + 4096, 0xCD);
    // The result must be 16 * 8 * 4 = 512 bytes. With the old size still in place it would be 5000
    // * 4 * 4 = 80000.
    EXPECT_EQ(texture->readPixelBuffer(back.data()), int(pixels.size()));
    EXPECT_EQ(std::memcmp(back.data(), pixels.data(), pixels.size()), 0);
    EXPECT_EQ(back[pixels.size()], 0xCD);
    input->release();
    texture->release();
}

// No buffer (nor image) before the texture is sized; then one buffer of
// exactly the requested size, kept while the size stays.
TEST_F(ZeroCopyTest, TextureAllocatesOnlyWhenSizedAndAtItsSize)
{
    QXTextureOES* texture = new QXTextureOES(qxtest::glContext(), false);
    EXPECT_EQ(fake->stats().allocations, 0);
    EXPECT_EQ(qxtest::fakeEgl().created, 0);
    // The second round repeats the same size and must add neither a buffer nor an image to the
    // counts below.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(specify(texture, 300, 200));
        ASSERT_TRUE(texture->isUsingBuffer());
    }
    EXPECT_EQ(fake->stats().allocations, 1);
    EXPECT_EQ(fake->stats().liveBuffers, 1);
    EXPECT_EQ(qxtest::fakeEgl().created, 1);
    // Goes from the GL texture name to the buffer behind it, so the size is checked on what is
    // really bound and not on what the texture reports.
    AHardwareBuffer* buffer = qxtest::fakeBufferOfTexture(texture->getTexture());
    ASSERT_NE(buffer, nullptr);
    AHardwareBuffer_Desc desc{};
    fDescribe(buffer, &desc);
    EXPECT_EQ(desc.width, 300u);
    EXPECT_EQ(desc.height, 200u);
    texture->release();

    // A first allocation that fails leaves the texture on ordinary storage for good.
    fake->failAllocations(1);
    texture = new QXTextureOES(qxtest::glContext(), false);
    for (int round = 0; round < 2; ++round) {
        // The requested failure is used up in the first round. A second attempt would succeed, so
        // the count staying at 1, from the texture before, shows that none is made.
        ASSERT_TRUE(specify(texture, 64, 32));
        EXPECT_FALSE(texture->isUsingBuffer());
    }
    EXPECT_EQ(fake->stats().allocations, 1) << "not tried again";
    texture->release();
}

TEST_F(ZeroCopyTest, PathFollowsSizeAndFormat)
{
    struct Case {
        int width, height, internalFormat;
        unsigned type;
        bool hardware;
        int stride;
    };
    LogCapture log;
    // The limit of 4096 holds for width and height alike, and the half-float case stays ordinary
    // despite its small size. Buffer rows are padded, 3000 to 3008, while ordinary storage reports
    // the plain width, as with 5000.
    for (const Case c : {Case{4096, 16, GL_RGBA, GL_UNSIGNED_BYTE, true, 4096},
                         Case{3000, 20, GL_RGBA, GL_UNSIGNED_BYTE, true, 3008},
                         Case{5000, 100, GL_RGBA, GL_UNSIGNED_BYTE, false, 5000},
                         Case{16, 4097, GL_RGBA, GL_UNSIGNED_BYTE, false, 16},
                         Case{64, 32, GL_RGBA16F, GL_HALF_FLOAT, false, 64}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " type 0x" << std::hex << c.type);
        QXTextureOES* texture = new QXTextureOES(qxtest::glContext(), false);
        // A known binding to start from, so that a framebuffer left bound by the specification is
        // noticed.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ASSERT_TRUE(specify(texture, c.width, c.height, c.internalFormat, c.type));
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0) << "the specification leaves the caller's framebuffer bound";
        EXPECT_EQ(texture->isUsingBuffer(), c.hardware);
        EXPECT_EQ(texture->getWidth(), c.width);
        EXPECT_EQ(texture->getHeight(), c.height);
        EXPECT_EQ(texture->getWidthStride(), c.stride);
        qxsr_buffer_description record{};
        void* recordPointer = &record;
        // Only hardware storage can be mapped. The put afterwards succeeds in both cases, also
        // where nothing was obtained.
        EXPECT_EQ(texture->getBuffer(&recordPointer), c.hardware);
        EXPECT_TRUE(texture->putBuffer());
        texture->release();
    }
    EXPECT_FALSE(log.contains("can not happen"));
    EXPECT_FALSE(log.contains("could not create texture frame buffer"));
}

TEST_F(ZeroCopyTest, SwitchingPathsLeaksNothing)
{
    const std::vector<unsigned char> pixels = randomBytes(20, 10, 3u);
    GP_Texture* input = upload(pixels, 20, 10);
    GP_Upsample copy(qxtest::glContext());
    // Taken after the input exists and compared before it is released, so the input cancels out
    // and a difference points to the texture under test.
    const std::vector<unsigned> before = qxtest::liveGLObjects();
    QXTextureOES* texture = new QXTextureOES(qxtest::glContext(), false);
    // Goes from buffer to ordinary storage, back to a buffer, then to a buffer of another size.
    // The scale is width / 20, so 4100 gives 205 and 40 gives 2.
    for (const int width : {20, 4100, 20, 40}) {
        SCOPED_TRACE(width);
        // Ordinary storage above 4096, the buffer below.
        copy.update(texture, input, width / 20.0f);
        EXPECT_EQ(texture->isUsingBuffer(), width <= 4096);
        EXPECT_EQ(texture->getWidth(), width);
        // A switch must drop the old buffer and image before it is finished; one of each is the
        // most that may be alive.
        EXPECT_LE(qxtest::fakeEgl().live, 1);
        EXPECT_LE(fake->stats().liveBuffers, 1);
        const std::vector<unsigned char> back = readBytes(texture);
        // Only at scale 1 does the pass return the input bytes; the other sizes resample them.
        if (width == 20) {
            EXPECT_EQ(back, pixels);
        }
    }
    texture->release();
    EXPECT_EQ(qxtest::liveGLObjects(), before);
    input->release();
}

TEST_F(ZeroCopyTest, GetBufferRefusesNullRecordsAndFailedLocks)
{
    QXTextureOES* texture = new QXTextureOES(qxtest::glContext(), false);
    ASSERT_TRUE(specify(texture, 32, 16));
    ASSERT_TRUE(texture->isUsingBuffer());
    EXPECT_FALSE(texture->getBuffer(nullptr));
    // Both levels are tested: no pointer to a record at all, and a pointer that leads to null.
    void* nullRecord = nullptr;
    EXPECT_FALSE(texture->getBuffer(&nullRecord));
    // The check comes before the lock; a lock taken first would have nobody to undo it.
    EXPECT_EQ(fake->stats().locks, 0) << "nothing locked";

    fake->failLocks(1);
    unsigned char record[64];
    // The pattern shows that a failed lock leaves no half-written record.
    std::memset(record, 0x5A, sizeof(record));
    void* recordPointer = record;
    EXPECT_FALSE(texture->getBuffer(&recordPointer));
    for (const unsigned char byte : record)
        ASSERT_EQ(byte, 0x5A) << "the record is untouched";
    fake->failLocks(0);
    // A failed lock does not end the hardware path: the next attempt works, unlike after a failed
    // first allocation.
    EXPECT_TRUE(texture->getBuffer(&recordPointer));
    EXPECT_TRUE(texture->putBuffer());
    texture->release();
}

TEST_F(ZeroCopyTest, CloneIsRefusedAndCleanupEndsTheHardwarePath)
{
    LogCapture log;
    QXTextureOES* texture = new QXTextureOES(qxtest::glContext(), false);
    ASSERT_TRUE(specify(texture, 32, 16));
    EXPECT_EQ(texture->clone(), nullptr);
    EXPECT_TRUE(log.contains("Unsupport clone now for QXTextureOES    {At Android/plugin/QXTextureOES, clone, ", "QXLog"));

    // Ends the hardware path for this texture. The object can still be specified, but from here on
    // it gets ordinary storage.
    texture->cleanup();
    EXPECT_EQ(fake->stats().liveBuffers, 0) << "the buffer goes with the framebuffer";
    EXPECT_EQ(qxtest::fakeEgl().live, 0);
    ASSERT_TRUE(specify(texture, 32, 16));
    EXPECT_FALSE(texture->isUsingBuffer());
    // Asking for the buffer directly is refused as well, with the code used elsewhere for
    // operations without a buffer.
    EXPECT_EQ(texture->prepare(32, 16), -22);
    EXPECT_NE(texture->getTexture(), 0u);
    texture->release();
}

// The still-image pipeline's result is hardware-backed when the path is on:
// the mapped rows hold what the read-back gives.
TEST_F(ZeroCopyTest, StillImageResultIsMappedWithoutReadBack)
{
    qx_gpgpu::GP_Manager manager;
    ASSERT_TRUE(manager.init(QX_SOURCE_DIR "/models"));
    bool ok = false;
    qx_gpgpu::GP_ImageSR* sr = manager.createImageSR(qxtest::glContext(), "x2_luma_video", &ok);
    ASSERT_NE(sr, nullptr);
    ASSERT_TRUE(ok);
    const int width = 40, height = 24;
    std::vector<unsigned char> pixels = randomBytes(width, height, 17u);
    qx_gpgpu::GP_Error error = {0, nullptr};
    // The pipeline chooses the type of its result itself, so the cast below is what shows that it
    // is the hardware-backed one.
    GP_Texture* out = sr->update(pixels.data(), width, height, 4, false, qx_gpgpu::GP_ViewSourceResult, 0.0f, &error);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(error.code, 0);
    QXTextureOES* hardware = dynamic_cast<QXTextureOES*>(out);
    ASSERT_NE(hardware, nullptr);
    EXPECT_TRUE(hardware->isUsingBuffer());
    EXPECT_EQ(out->getWidth(), 2 * width);

    // Read back before the mapping begins, so the two accesses do not overlap.
    const std::vector<unsigned char> back = readBytes(out);
    qxsr_buffer_description record{};
    ASSERT_TRUE(qxsr_mapTextureBuffer(handle(out), &record));
    // Fatal on a mismatch, because the loop below takes its bounds from the record while the
    // read-back was sized by the getters: 40 x 24 doubled is 80 x 48.
    ASSERT_EQ(record.width, 2 * width);
    ASSERT_EQ(record.height, 2 * height);
    const unsigned char* mapped = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(record.pixels));
    int wrong = 0;
    // A width of 80 needs no padding in the fake, yet the mapped rows are still stepped by
    // rowStride, the only value that holds for other widths.
    for (int y = 0; y < record.height; ++y)
        wrong += std::memcmp(mapped + 4 * size_t(y) * record.rowStride, back.data() + 4 * size_t(y) * record.width,
                             4 * size_t(record.width)) != 0;
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(qxsr_unmapTextureBuffer(handle(out)));
    sr->release();
}
