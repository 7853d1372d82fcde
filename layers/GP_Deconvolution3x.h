// The stride-3 transposed convolution with a 3 x 3 kernel and padding 0: no two
// taps overlap, so output (3i + bx, 3j + by) is input (i, j) through tap
// 3 * by + bx (taps as stored), plus the bias. One output channel from exactly
// four input channels uses a single-slice program with one input and one weight
// fetch per texel; every other layer the general program.
#pragma once
#include "layers/GP_Convolution.h"

namespace qx_gpgpu {

class GP_Deconvolution3x : public GP_Convolution {
public:
    GP_Deconvolution3x(void* context, GP_NetLayer* layer);

    // (w - 1) * stride + kernel - 2 * padding.
    void willResize(int width, int height, int* outWidth, int* outHeight) override;
    void loadShader() override;
    void updateParameter(GP_Texture* input) override;

    // Whether the single-slice program serves these channel counts. Its dot
    // product takes all four components of the input and weight texels, which
    // is the convolution only for four input channels: with fewer, the spare
    // components a texture fills in (alpha 1) would enter the sum.
    static bool usesSingleSliceProgram(int inputChannels, int outputChannels);

    static const char* vshaderSrcDeconv;
    static const char* fshaderSrcDeconv;
    static const char* fshadderSrcDecconv_4_1_SIMD;
};

} // namespace qx_gpgpu
