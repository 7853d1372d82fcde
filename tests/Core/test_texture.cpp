#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "Core/GP_Texture.h"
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
