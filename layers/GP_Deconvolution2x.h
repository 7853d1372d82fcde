// The stride-2 transposed convolution with a 3 x 3 kernel. Each output parity
// visits only the taps that reach it: output 2i + t - p takes input i through
// tap t (p = 0 with the record's padding 0, the P1 body; p = 1 otherwise, M1),
// taps as stored. Input positions one texel beyond the slice (P1 only) read the
// slice's edge texel, never a neighbouring grid cell.
#pragma once
#include "layers/GP_Convolution.h"

namespace qx_gpgpu {

class GP_Deconvolution2x : public GP_Convolution {
public:
    GP_Deconvolution2x(void* context, GP_NetLayer* layer);

    // (w - 1) * stride + kernel - 2 * padding.
    void willResize(int width, int height, int* outWidth, int* outHeight) override;
    void loadShader() override;
    void updateParameter(GP_Texture* input) override;

    static const char* vshaderSrcDeconv;
    static const char* fshaderSrcDeconv;
    static const char* runDeconvFunctionP1;
    static const char* runDeconvFunctionM1;
    // Holds an input position inside its slice; shared with GP_Deconvolution3x.
    static const char* sliceTexelFunction;
};

} // namespace qx_gpgpu
