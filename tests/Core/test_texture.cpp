#include <GLES3/gl31.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "Core/GP_Log.h"
#include "Core/GP_Texture.h"
#include "Core/Platform/android/egl.h"
#include "Core/Timer.h"
#include "support/GLObjects.h"
#include "Core/GP_Filter.h"
#include "Core/GP_GL.h"
#include "support/GLTestEnv.h"
#include "interface/qxsr.h"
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
    {
        // Luminance textures cannot be rendered into: a valid upload says nothing about it.
        qxtest::LogCapture uploadLog;
        ASSERT_TRUE(texture->update(pixels.data(), c.width, c.height, c.width, c.channels, true));
        for (const qxtest::LogLine& line : uploadLog.lines())
            EXPECT_NE(line.priority, ANDROID_LOG_ERROR) << line.text;
    }
    EXPECT_TRUE(texture->getHasAlpha());
    EXPECT_EQ(texture->getChannels(), c.channels);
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

    std::vector<unsigned char> viaReadBuffer(pixels.size() + 1, 0xAB);
    qxtest::LogCapture log;
    EXPECT_TRUE(texture->readBuffer(viaReadBuffer.data()));
    EXPECT_TRUE(log.contains("elapsedTime ", "GP_Texture"));
    EXPECT_EQ(viaReadBuffer.back(), 0xAB);
    viaReadBuffer.pop_back();
    EXPECT_EQ(viaReadBuffer, pixels);

    // The same pixels said to carry no alpha: recorded as well.
    ASSERT_TRUE(texture->update(pixels.data(), c.width, c.height, c.width, c.channels, false));
    EXPECT_FALSE(texture->getHasAlpha());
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

// One texture re-specified (filled, or only allocated) between formats that
// can and cannot be rendered into: each filled stage reads back exactly, and
// the framebuffer is complete exactly while the storage is RGB(A), so passes
// can draw into it then.
TEST(Texture, FormatChangesFollowTheAttachment)
{
    struct Stage {
        int width, height, channels;
        bool withData;
    };
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    qxtest::LogCapture log;
    int seed = 0;
    for (const Stage stage : {Stage{6, 4, 1, true}, Stage{6, 4, 4, true}, Stage{6, 4, 2, true}, Stage{3, 5, 3, true},
                              Stage{3, 5, 1, true}, Stage{3, 5, 4, false}, Stage{3, 5, 1, false}}) {
        SCOPED_TRACE(::testing::Message() << stage.width << "x" << stage.height << " with " << stage.channels
                                          << (stage.withData ? "" : ", allocated only"));
        const std::vector<unsigned char> pixels = pattern(size_t(stage.width) * stage.height * stage.channels, ++seed);
        ASSERT_TRUE(texture->update(stage.withData ? pixels.data() : nullptr, stage.width, stage.height, stage.width,
                                    stage.channels, false));
        if (stage.withData) {
            EXPECT_EQ(readAll(texture), pixels);
        }
        ASSERT_NE(texture->getFramebuffer(), 0u) << "readable, so it has a framebuffer";
        glBindFramebuffer(GL_FRAMEBUFFER, texture->getFramebuffer());
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(complete, stage.channels >= 3);
    }
    for (const qxtest::LogLine& line : log.lines())
        EXPECT_NE(line.priority, ANDROID_LOG_ERROR) << line.text;
    texture->release();
}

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

// Sizes that allow no image are refused before anything is recorded, so no
// later read turns them into an allocation or a read length.
TEST(Texture, BadSizesAreRefusedAndLeaveTheTextureAsItWas)
{
    struct Case {
        int width, height, rowLength;
    } cases[] = {{-5, 2, 5}, {5, -2, 5}, {0, 2, 5}, {5, 0, 5}, {5, 2, 4}, {5, 2, 0}, {5, 2, -5}};
    const std::vector<unsigned char> pixels = pattern(4 * 4 * 4, 1);
    const std::vector<unsigned char> big(5 * 5 * 4, 7);
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    ASSERT_TRUE(texture->update(pixels.data(), 4, 4, 4, 4, false));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " row " << c.rowLength);
        qxtest::LogCapture log;
        EXPECT_FALSE(texture->update(big.data(), c.width, c.height, c.rowLength, 3, true));
        EXPECT_FALSE(texture->update(c.width, c.height, c.rowLength, big.data(), GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE,
                                     GL_NEAREST, GL_CLAMP_TO_EDGE, GP_SmartLayout{}));
        EXPECT_EQ(log.count("bad size", "GP_Texture"), 2);
        EXPECT_EQ(texture->getWidth(), 4);
        EXPECT_EQ(texture->getHeight(), 4);
        EXPECT_EQ(texture->getRowLength(), 4);
        EXPECT_EQ(texture->getChannels(), 4);
        EXPECT_FALSE(texture->getHasAlpha());
        EXPECT_EQ(readAll(texture), pixels);
    }
    texture->release();

    // A texture never uploaded stays empty and unreadable, without aborting.
    GP_Texture* empty = new GP_Texture(qxtest::glContext(), false);
    EXPECT_FALSE(empty->update(big.data(), -5, 2, 5, 3, false));
    EXPECT_EQ(empty->getTexture(), 0u);
    unsigned char buffer[64];
    EXPECT_EQ(empty->readPixelBuffer(buffer), 0);
    void* copy = nullptr;
    int bytesPerPixel = 0;
    EXPECT_EQ(empty->copyPixelBuffer(&copy, &bytesPerPixel), 0);
    EXPECT_EQ(copy, nullptr);
    empty->release();
}

TEST(Texture, SizesBeyondTheTextureLimitAreRefused)
{
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    ASSERT_GT(limit, 0);
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    qxtest::LogCapture log;
    EXPECT_FALSE(texture->update(nullptr, limit + 1, 1, limit + 1, 4, false));
    EXPECT_FALSE(texture->update(1, limit + 1, nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST,
                                 GL_CLAMP_TO_EDGE, GP_SmartLayout{}));
    EXPECT_EQ(log.count("exceeds the texture limit", "GP_Texture"), 2);
    EXPECT_EQ(texture->getWidth(), 0);
    EXPECT_EQ(texture->getHeight(), 0);
    EXPECT_EQ(texture->getTexture(), 0u);
    texture->release();
}

// cleanup keeps the recorded size, but the next name has no storage: the
// upload after it must define the image (and attach it) anew.
TEST(Texture, SameSizeUploadAfterCleanupDefinesTheTextureAnew)
{
    const std::vector<unsigned char> first = pattern(4 * 3 * 4, 2);
    const std::vector<unsigned char> second = pattern(4 * 3 * 4, 3);
    GP_Texture* plain = new GP_Texture(qxtest::glContext(), false);
    GP_TempTexture* temp = new GP_TempTexture(qxtest::glContext());
    for (GP_Texture* texture : {plain, static_cast<GP_Texture*>(temp)}) {
        ASSERT_TRUE(texture->update(first.data(), 4, 3, 4, 4, false));
        texture->cleanup();
        EXPECT_EQ(texture->getWidth(), 4);
        qxtest::LogCapture log;
        ASSERT_TRUE(texture->update(second.data(), 4, 3, 4, 4, false));
        EXPECT_NE(texture->getTexture(), 0u);
        EXPECT_FALSE(log.contains("could not create texture frame buffer"));
        EXPECT_EQ(readAll(texture), second);
    }
    plain->release();
    temp->release();
}

// A failed read logs the code GL reported, not whatever glGetError says after it.
TEST(Texture, FailedReadsLogTheGLErrorCode)
{
    GLuint pack = 0;
    glGenBuffers(1, &pack);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
    glBufferData(GL_PIXEL_PACK_BUFFER, 4, nullptr, GL_STREAM_READ);
    // With a pack buffer bound the destination is an offset into it, far too small here.
    for (int channels : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels");
        const std::vector<unsigned char> pixels = pattern(size_t(4) * 4 * channels, 4);
        GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
        ASSERT_TRUE(texture->update(pixels.data(), 4, 4, 4, channels, false));
        qxtest::LogCapture log;
        std::vector<unsigned char> out(pixels.size());
        EXPECT_EQ(texture->readPixelBuffer(out.data()), 0);
        void* copy = nullptr;
        int bytesPerPixel = 0;
        EXPECT_EQ(texture->copyPixelBuffer(&copy, &bytesPerPixel), 0);
        EXPECT_EQ(copy, nullptr);
        EXPECT_FALSE(texture->readBuffer(out.data()));
        EXPECT_EQ(log.count("fail to read pixels, code 0x502 {At Core/GP_Texture,", "GP_Texture"), 3);
        texture->release();
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &pack);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

namespace {

// Records the layouted uploads that reach the overload with row length.
class RecordingTexture : public GP_Texture {
public:
    using GP_Texture::update;
    explicit RecordingTexture(void* context) : GP_Texture(context, false) {}
    bool update(int width, int height, int rowLength, const unsigned char* data, int internalFormat,
                unsigned format, unsigned type, unsigned filter, unsigned wrap, GP_SmartLayout layout) override
    {
        ++calls;
        lastRowLength = rowLength;
        lastFormat = format;
        lastFilter = filter;
        lastData = data;
        return GP_Texture::update(width, height, rowLength, data, internalFormat, format, type, filter, wrap, layout);
    }
    int calls = 0;
    int lastRowLength = 0;
    unsigned lastFormat = 0;
    unsigned lastFilter = 0;
    const unsigned char* lastData = nullptr;
};

} // namespace

// The other two uploads go through the virtual one with row length, so a
// subclass that overrides it takes every upload over.
TEST(Texture, UploadsReachTheOverriddenLayoutedUpload)
{
    const std::vector<unsigned char> pixels = pattern(6 * 2 * 3, 5);
    RecordingTexture* recording = new RecordingTexture(qxtest::glContext());
    GP_Texture* texture = recording;
    ASSERT_TRUE(texture->update(pixels.data(), 5, 2, 6, 3, false));
    EXPECT_EQ(recording->calls, 1);
    EXPECT_EQ(recording->lastRowLength, 6);
    EXPECT_EQ(recording->lastFormat, unsigned(GL_RGB));
    EXPECT_EQ(recording->lastFilter, unsigned(GL_LINEAR));
    EXPECT_EQ(recording->lastData, pixels.data());
    ASSERT_TRUE(texture->update(3, 2, pixels.data(), GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST,
                                GL_CLAMP_TO_EDGE, GP_SmartLayout{}));
    EXPECT_EQ(recording->calls, 2);
    EXPECT_EQ(recording->lastRowLength, 3);
    EXPECT_EQ(recording->lastFormat, unsigned(GL_RGBA));
    EXPECT_EQ(recording->lastFilter, unsigned(GL_NEAREST));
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
    qx_gpgpu::GP_Filter::setupEnv();
    QX_SKIP_UNLESS(!qx_gpgpu::GP_Filter::gGLES2, "sized formats and their query need OpenGL ES 3");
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

// Another channel count at the same size is a new image, not the old one
// reported as uploaded.
TEST(Texture, SameSizeUploadWithAnotherChannelCountHoldsTheNewImage)
{
    GP_Texture* texture = new GP_Texture(qxtest::glContext(), false);
    for (int channels : {4, 1, 3, 2, 4}) {
        const std::vector<unsigned char> pixels = pattern(size_t(5) * 3 * channels, channels);
        ASSERT_TRUE(texture->update(pixels.data(), 5, 3, 5, channels, false));
        EXPECT_EQ(texture->getBytesPerPixel(), channels);
        EXPECT_EQ(readAll(texture), pixels) << channels << " channels";
    }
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

namespace {

// Round trip of a pattern through a new texture of the current context.
bool roundTrips(int channels)
{
    const std::vector<unsigned char> pixels = pattern(size_t(3) * 3 * channels, channels);
    GP_Texture* texture = new GP_Texture(qxsr_getGLContext(), false);
    std::vector<unsigned char> read(pixels.size());
    const bool ok = texture->update(pixels.data(), 3, 3, 3, channels, false) &&
                    texture->readPixelBuffer(read.data()) == static_cast<int>(read.size()) && read == pixels;
    texture->release();
    return ok;
}

} // namespace

// The read-back helper's objects belong to the context that made them: after
// a shutdown and a new setup its old names may be a caller's textures.
// Runs in a child process, as it tears the shared context down.
TEST(TextureDeathTest, ReadBacksWorkInANewContextAndTouchNoCallerTexture)
{
    EXPECT_EXIT(
        {
            // One-channel reads go through the helper, which makes its objects here.
            bool ok = roundTrips(1);
            qx_gpgpu::EGL::shutdown();
            ok = ok && qxsr_setupGL();
            // The caller's textures take the first names of the new context.
            const int kCallerTextures = 8;
            GLuint names[kCallerTextures] = {};
            glGenTextures(kCallerTextures, names);
            const std::vector<unsigned char> callerPixels = pattern(8 * 8 * 4, 9);
            for (GLuint name : names) {
                glBindTexture(GL_TEXTURE_2D, name);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, callerPixels.data());
            }
            glBindTexture(GL_TEXTURE_2D, 0);
            ok = ok && roundTrips(1) && roundTrips(4) && roundTrips(2);

            GLuint framebuffer = 0;
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            for (GLuint name : names) {
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
                std::vector<unsigned char> read(callerPixels.size());
                glPixelStorei(GL_PACK_ALIGNMENT, 4);
                glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
                ok = ok && glGetError() == GL_NO_ERROR && read == callerPixels;
            }
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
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

// A caller that reads one-channel textures in two contexts by turns (a
// window's and the engine's) must not pile up read-back objects in either:
// each context keeps its own set, made once.
TEST(Texture, ReadBacksInContextsByTurnsMakeTheirObjectsOnce)
{
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext other =
        eglCreateContext(qx_gpgpu::EGL::disp, qx_gpgpu::EGL::conf, EGL_NO_CONTEXT, attributes);
    ASSERT_NE(other, EGL_NO_CONTEXT);
    auto useOther = [&] {
        return eglMakeCurrent(qx_gpgpu::EGL::disp, qx_gpgpu::EGL::surface, qx_gpgpu::EGL::surface, other) == EGL_TRUE;
    };
    std::vector<unsigned> otherAfterFirst, engineAfterFirst;
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(useOther());
        EXPECT_TRUE(roundTrips(1));
        if (round == 0)
            otherAfterFirst = qxtest::liveGLObjects();
        else
            EXPECT_EQ(qxtest::liveGLObjects(), otherAfterFirst) << "round " << round << ", the other context";
        ASSERT_TRUE(qx_gpgpu::EGL::activate());
        EXPECT_TRUE(roundTrips(1));
        glUseProgram(0);
        if (round == 0)
            engineAfterFirst = qxtest::liveGLObjects();
        else
            EXPECT_EQ(qxtest::liveGLObjects(), engineAfterFirst) << "round " << round << ", the engine's context";
    }
    eglDestroyContext(qx_gpgpu::EGL::disp, other);
}
