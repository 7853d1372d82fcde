#include <GLES3/gl31.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "Core/GP_Texture.h"
#include "Core/Timer.h"
#include "support/GLTestEnv.h"
#include "support/LogCapture.h"

using qx_gpgpu::GP_SmartLayout;
using qx_gpgpu::GP_TempTexture;
using qx_gpgpu::GP_Texture;

namespace {

std::vector<unsigned char> pattern(size_t size, int seed)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 37 + seed * 11 + 5) & 0xff);
    return bytes;
}

} // namespace

struct RoundTripCase {
    int width, height, channels;
};

class TextureRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(TextureRoundTrip, ReadsBackWhatWasUploaded)
{
    const RoundTripCase c = GetParam();
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    const std::vector<unsigned char> pixels = pattern(size_t(c.width) * c.height * c.channels, c.channels);
    ASSERT_TRUE(texture->update(pixels.data(), c.width, c.height, c.width, c.channels, false));
    EXPECT_EQ(texture->getBytesPerPixel(), c.channels);

    // One guard byte past the end catches rows padded to four bytes.
    std::vector<unsigned char> read(pixels.size() + 1, 0xAB);
    EXPECT_EQ(texture->readPixelBuffer(read.data()), static_cast<int>(pixels.size()));
    EXPECT_EQ(read.back(), 0xAB);
    read.pop_back();
    EXPECT_EQ(read, pixels);

    void* copy = nullptr;
    int bytesPerPixel = 0;
    EXPECT_EQ(texture->copyPixelBuffer(&copy, &bytesPerPixel), static_cast<int>(pixels.size()));
    EXPECT_EQ(bytesPerPixel, c.channels);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char*>(copy),
                                         static_cast<unsigned char*>(copy) + pixels.size()),
              pixels);
    std::free(copy);
    texture->release();
}

INSTANTIATE_TEST_SUITE_P(Channels, TextureRoundTrip,
                         ::testing::Values(RoundTripCase{4, 3, 1}, RoundTripCase{7, 3, 2}, RoundTripCase{5, 2, 3},
                                           RoundTripCase{9, 7, 4}, RoundTripCase{1, 1, 1}, RoundTripCase{33, 5, 3}));

namespace {

GLint glInternalFormatOf(unsigned name)
{
    GLint format = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    return format;
}

std::vector<unsigned char> readAll(GP_Texture* texture)
{
    std::vector<unsigned char> out(size_t(texture->getWidth()) * texture->getHeight() * texture->getBytesPerPixel());
    texture->readPixelBuffer(out.data());
    return out;
}

} // namespace

TEST(Texture, NewTextureIsEmptyAndCannotBeRead)
{
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    EXPECT_EQ(texture->getWidth(), 0);
    EXPECT_EQ(texture->getHeight(), 0);
    EXPECT_EQ(texture->getLayout(), (GP_SmartLayout{1, 1, 1, 4}));
    EXPECT_EQ(texture->getBytesPerPixel(), 0);
    qxtest::LogCapture log;
    unsigned char byte = 0;
    EXPECT_EQ(texture->readPixelBuffer(&byte), 0);
    EXPECT_TRUE(log.contains("no framebuffer {At Core/GP_Texture, readPixelBuffer,", "GP_Texture"));
    EXPECT_FALSE(texture->readBuffer(&byte));
    EXPECT_TRUE(log.contains("no framebuffer {At Core/GP_Texture, readBuffer,", "GP_Texture"));
    texture->release();
}

TEST(Texture, BadChannelCountUploadsNothing)
{
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    const std::vector<unsigned char> pixels = pattern(4 * 4 * 4, 1);
    ASSERT_TRUE(texture->update(pixels.data(), 4, 4, 4, 4, false));
    for (int channels : {0, 5, -1}) {
        EXPECT_FALSE(texture->update(pixels.data(), 2, 2, 2, channels, false));
        EXPECT_EQ(texture->getWidth(), 4);
        EXPECT_EQ(texture->getHeight(), 4);
    }
    EXPECT_EQ(texture->getFormat(), unsigned(GL_RGBA));
    texture->release();
}

TEST(Texture, UploadOnlyNeverGetsAFramebuffer)
{
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), true);
    const std::vector<unsigned char> pixels = pattern(6 * 2 * 4, 2);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(texture->update(pixels.data(), 6 - i, 2, 6 - i, 4, false));
    EXPECT_EQ(texture->getFramebuffer(), 0u);
    EXPECT_NE(texture->getTexture(), 0u);
    unsigned char buffer[64];
    EXPECT_EQ(texture->readPixelBuffer(buffer), 0);
    texture->release();
}

TEST(Texture, RowLengthLargerThanWidthSkipsTheRowTails)
{
    const int width = 3, height = 4, rowLength = 7;
    const std::vector<unsigned char> source = pattern(size_t(rowLength) * height * 4, 3);
    std::vector<unsigned char> expected;
    for (int y = 0; y < height; ++y)
        expected.insert(expected.end(), source.begin() + y * rowLength * 4, source.begin() + (y * rowLength + width) * 4);
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    ASSERT_TRUE(texture->update(source.data(), width, height, rowLength, 4, false));
    EXPECT_EQ(texture->getRowLength(), rowLength);
    EXPECT_EQ(readAll(texture), expected);
    texture->release();
}

TEST(Texture, SameSizeUploadReplacesContentsAndKeepsInternalFormat)
{
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    const std::vector<unsigned char> first = pattern(4 * 2 * 4, 4);
    const std::vector<unsigned char> second = pattern(4 * 2 * 4, 5);
    texture->update(4, 2, first.data(), GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE,
                    GP_SmartLayout{});
    // A different internal format with the same size goes through the sub-image path.
    texture->update(4, 2, second.data(), GL_RGBA16F, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE,
                    GP_SmartLayout{});
    EXPECT_EQ(glInternalFormatOf(texture->getTexture()), GL_RGBA8);
    EXPECT_EQ(readAll(texture), second);
    texture->release();
}

TEST(Texture, NullDataWithUnchangedSizeOnlyRecordsTheLayout)
{
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    const std::vector<unsigned char> pixels = pattern(8 * 6 * 4, 6);
    texture->update(8, 6, pixels.data(), GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE,
                    GP_SmartLayout{});
    const GP_SmartLayout grid{2, 3, 6, 24};
    texture->update(8, 6, nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE, grid);
    EXPECT_EQ(texture->getLayout(), grid);
    EXPECT_EQ(texture->getSliceWidth(), 4);
    EXPECT_EQ(texture->getSliceHeight(), 2);
    EXPECT_EQ(readAll(texture), pixels);
    texture->release();
}

TEST(Texture, ReleaseDeletesTheNameUnlessUsedOutside)
{
    const std::vector<unsigned char> pixels = pattern(2 * 2 * 4, 7);
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    texture->update(pixels.data(), 2, 2, 2, 4, false);
    const unsigned name = texture->getTexture();
    const unsigned framebuffer = texture->getFramebuffer();
    texture->retain();
    texture->release();
    EXPECT_EQ(texture->refCount(), 1);
    EXPECT_TRUE(glIsTexture(name));
    texture->release();
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_FALSE(glIsFramebuffer(framebuffer));

    GP_Texture* outside = new GP_Texture(qxtest::glContext(), false);
    outside->update(pixels.data(), 2, 2, 2, 4, false);
    const unsigned kept = outside->getTexture();
    outside->textureIsUsedOutside(true);
    outside->release();
    EXPECT_TRUE(glIsTexture(kept));
    glDeleteTextures(1, &kept);
}

TEST(Texture, CloneSharesTheNameWhichIsDeletedOnce)
{
    const std::vector<unsigned char> pixels = pattern(4 * 4 * 4, 8);
    GP_Texture* original = new GP_Texture(qxtest::glContext(), false);
    original->update(4, 4, pixels.data(), GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE,
                     GP_SmartLayout{2, 2, 4, 16});
    GP_Texture* copy = original->clone();
    const unsigned name = original->getTexture();
    EXPECT_EQ(copy->getTexture(), name);
    EXPECT_EQ(copy->getFramebuffer(), 0u);
    EXPECT_EQ(copy->getSliceWidth(), 2);
    EXPECT_EQ(copy->getLayout(), original->getLayout());
    copy->release();
    EXPECT_TRUE(glIsTexture(name));
    original->release();
    EXPECT_FALSE(glIsTexture(name));
}

TEST(Texture, TempTextureCleanupKeepsTheFramebufferName)
{
    const std::vector<unsigned char> pixels = pattern(2 * 2 * 4, 9);
    GP_TempTexture* texture = new GP_TempTexture(qxtest::glContext());
    texture->update(pixels.data(), 2, 2, 2, 4, false);
    const unsigned name = texture->getTexture();
    const unsigned framebuffer = texture->getFramebuffer();
    texture->cleanup();
    EXPECT_EQ(texture->getTexture(), 0u);
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(texture->getFramebuffer(), framebuffer);
    texture->release();
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
}

TEST(Texture, FloatTexturesAreNotReadAsBytes)
{
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    texture->update(2, 2, nullptr, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_NEAREST, GL_CLAMP_TO_EDGE,
                    GP_SmartLayout{});
    qxtest::LogCapture log;
    unsigned char buffer[64];
    EXPECT_EQ(texture->readPixelBuffer(buffer), 0);
    void* copy = nullptr;
    int bytesPerPixel = -1;
    EXPECT_EQ(texture->copyPixelBuffer(&copy, &bytesPerPixel), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(log.count("not support format or type"), 2);
    texture->release();
}

TEST(Timer, ReadsUpToNowUntilStopped)
{
    Timer timer;
    timer.start();
    const double early = timer.getElapsedTimeInMicroSec();
    usleep(2000);
    const double later = timer.getElapsedTimeInMicroSec();
    EXPECT_GT(later, early);
    timer.stop();
    const double stopped = timer.getElapsedTimeInMicroSec();
    usleep(1000);
    EXPECT_EQ(timer.getElapsedTimeInMicroSec(), stopped);
    EXPECT_DOUBLE_EQ(timer.getElapsedTimeInMilliSec(), stopped * 0.001);
    EXPECT_DOUBLE_EQ(timer.getElapsedTimeInSec(), stopped * 0.000001);
}
