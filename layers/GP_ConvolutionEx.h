// The forward convolution pass the layer factory builds for kinds 0 and 5: the
// members, textures, sizes and run of GP_Convolution with a faster program.
// Specialised 1x1, 3x3 and NxN bodies; border texels are repeated whatever the
// layer's padding value or kind; the stride does not enter the positions. The
// program declares the mask uniforms but never reads them, so a mask given to
// the run changes nothing.
#pragma once
#include "layers/GP_Convolution.h"

namespace qx_gpgpu {

class GP_ConvolutionEx : public GP_Convolution {
public:
    GP_ConvolutionEx(void* context, GP_NetLayer* layer);

    void loadShader() override;

    static const char* vshaderSrcConv;
    // Placeholders: DEFINE_RUNFUNCTION, DEFINE_RELUFUNCTION, MODULE_MULTI_OUTPUT_SLICE,
    // BEGIN_INPUT_SLICE_LOOP, INPUT_LAYOUT_OVERFLOW_DETECT, MODULE_CONV_MAIN, END_INPUT_SLICE_LOOP.
    static const char* fshaderSrcConv;
    static const char* mMultiOutput;
    static const char* m1x1Conv;
    static const char* m3x3Conv;
    static const char* mNxNConv;
    static const char* beginInputSliceLoop;
    static const char* endInputSliceLoop;
    // What INPUT_LAYOUT_OVERFLOW_DETECT becomes when there is a slice loop.
    static const char* inputLayoutOverflowDetect;
};

} // namespace qx_gpgpu
