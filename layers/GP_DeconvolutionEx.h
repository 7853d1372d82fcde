// The general transposed convolution pass (kinds 1 and 6 with a kernel other
// than 3): output X of a slice gathers, for tap px, the up-sampled position
// X - kw/2 + px when it lies on the stride grid, reading input position / stride
// clamped to the slice (the edge input is repeated) through the flipped tap
// kw - 1 - px. The record's padding sets only the output size,
// (w - 1) * stride + kernel - 2 * padding. Unused output grid cells are written
// with zero; the change mask is ignored.
#pragma once
#include "layers/GP_ConvolutionN.h"

namespace qx_gpgpu {

class GP_DeconvolutionEx : public GP_ConvolutionN {
public:
    GP_DeconvolutionEx(void* context, GP_NetLayer* layer);

    // Runs the pass; `mask` is neither used nor kept.
    void update(GP_Texture* output, GP_Texture* input, GP_Texture* mask) override;
    void loadShader() override;

    static const char* vshaderSrcConv;
    static const char* fshaderSrcConv;
    static const char* mMultiOutput;
    static const char* mNxNConv;
    static const char* beginInputSliceLoop;
    static const char* endInputSliceLoop;
};

} // namespace qx_gpgpu
