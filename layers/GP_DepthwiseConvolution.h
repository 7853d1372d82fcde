// The pass of a depthwise convolution layer (kind 4): channel c is convolved
// with its own kernel. The weight texture has one row per tap (texel (s, t)
// holds the tap-t weights of channels 4s .. 4s+3, rows padded to
// ceil(C/4)*4 floats); border texels are repeated; the output keeps the input's
// slice size. Its program has no mask uniforms, so masks change nothing.
#pragma once
#include "layers/GP_Convolution.h"

namespace qx_gpgpu {

class GP_DepthwiseConvolution : public GP_Convolution {
public:
    GP_DepthwiseConvolution(void* context, GP_NetLayer* layer);

    void cleanup() override;
    void willResize(int width, int height, int* outWidth, int* outHeight) override;
    void loadShader() override;
    void updateParameter(GP_Texture* input) override;

    static const char* vshaderSrcConv;
    // Placeholders: MODULE_RUN_MAIN, WEIGHT_Y, WEIGHT_X, RELUFUNCTION.
    static const char* fshaderSrcConv;
    static const char* runFunctionDepthwise1;
    static const char* runFunctionDepthwise2;
    static const char* runFunctionDepthwise3;
    static const char* runFunctionDepthwise4;
};

} // namespace qx_gpgpu
