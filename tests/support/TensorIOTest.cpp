#include <gtest/gtest.h>

#include "support/GLTestEnv.h"
#include "support/TensorIO.h"

// The fixtures of every layer test depend on this round trip being exact.
TEST(TensorIO, TiledRoundTripIsExactForHalfFloatValues)
{
    qxtest::Tensor t(13, 5, 3);
    for (size_t i = 0; i < t.data.size(); ++i)
        t.data[i] = float(int(i % 64) - 32) / 8.0f;
    qx_gpgpu::GP_Texture* texture = qxtest::uploadTensorGrid(qxtest::glContext(), t, true);
    EXPECT_EQ(texture->getLayout().columns * texture->getLayout().rows >= 4, true);
    EXPECT_EQ(qxtest::maxAbsDiff(qxtest::readTensor(texture, 13), t), 0.0f);
    texture->release();
}
