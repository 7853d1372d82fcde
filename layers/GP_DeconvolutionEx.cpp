#include "layers/GP_DeconvolutionEx.h"

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"
#include "layers/GP_Convolution.h"
#include "layers/GP_ConvolutionEx.h"

#define QX_LOG_TAG "GP_DeconvolutionEx"
#define QX_LOG_SOURCE "layers/GP_DeconvolutionEx"

namespace qx_gpgpu {

const char* GP_DeconvolutionEx::vshaderSrcConv = GP_Convolution::vshaderSrcConv;

// Placeholders: DEFINE_RUNFUNCTION, DEFINE_RELUFUNCTION, STRIDEFUNCTIONS,
// MODULE_MULTI_OUTPUT_SLICE, MODULE_CONV_MAIN (with BEGIN_INPUT_SLICE_LOOP,
// INPUT_LAYOUT_OVERFLOW_DETECT, END_INPUT_SLICE_LOOP inside it).
const char* GP_DeconvolutionEx::fshaderSrcConv = R"(
precision highp float;
precision highp int;
varying highp vec2 textureCoordinate;
uniform mediump sampler2D inputImageTexture;
uniform mediump sampler2D weightBuffer;
uniform mediump sampler2D biasBuffer;
uniform highp int stride;
uniform highp float inputDeltaWidth;
uniform highp float inputDeltaHeight;
uniform highp ivec3 smartInputLayout;
uniform highp ivec3 smartOutputLayout;
uniform highp ivec4 weightInfo;
uniform highp ivec4 sliceInfo;
uniform highp vec2 deltaWeight;
uniform highp float deltaBias;
uniform highp vec2 deltaWeightSlice;

DEFINE_RUNFUNCTION
DEFINE_RELUFUNCTION
STRIDEFUNCTIONS

void main()
{
    highp vec4 result = vec4(0.0);
    highp vec2 fragCoord = gl_FragCoord.xy;
    // The position inside the (single) output slice. Taking it against the
    // highp slice size keeps the arithmetic highp: a plain copy of gl_FragCoord
    // is folded away, and its conversion to int would run at mediump.
    highp float sx = mod(fragCoord.x, float(sliceInfo.z));
    highp float sy = mod(fragCoord.y, float(sliceInfo.w));
    highp int slice = 0;
    highp int channel = 0;
    MODULE_MULTI_OUTPUT_SLICE
    if (slice < smartOutputLayout.z) {
        highp int r = 0;
        highp int c = 0;
        highp int inslice = 0;
        MODULE_CONV_MAIN
        result = relu(slice, result);
    }
    gl_FragColor = result;
}
)";

// The multi-output module and the slice loop are those of the forward pass.
const char* GP_DeconvolutionEx::mMultiOutput = GP_ConvolutionEx::mMultiOutput;

// Rows and columns off the stride grid are skipped; the input position is
// clamped to the slice in float, repeating the edge input.
const char* GP_DeconvolutionEx::mNxNConv = R"(
        highp ivec2 f = ivec2(int(sx), int(sy)) - weightInfo.xy / 2;
        highp vec2 lastTexel = vec2(sliceInfo.xy - 1);
        BEGIN_INPUT_SLICE_LOOP
        INPUT_LAYOUT_OVERFLOW_DETECT
        highp ivec2 offset = ivec2(c, r) * sliceInfo.xy;
        for (int py = 0; py < weightInfo.y; py++) {
            highp int iny = f.y + py;
            if (offGrid(iny))
                continue;
            highp int ty = int(clamp(float(strideDiv(iny)), 0.0, lastTexel.y));
            for (int px = 0; px < weightInfo.x; px++) {
                highp int inx = f.x + px;
                if (offGrid(inx))
                    continue;
                highp int tx = int(clamp(float(strideDiv(inx)), 0.0, lastTexel.x));
                result += run(channel, ivec2(tx, ty) + offset, ivec2(inslice, weightInfo.z - 1 - (py * weightInfo.x + px)));
            }
        }
        END_INPUT_SLICE_LOOP
)";

const char* GP_DeconvolutionEx::beginInputSliceLoop = GP_ConvolutionEx::beginInputSliceLoop;
const char* GP_DeconvolutionEx::endInputSliceLoop = GP_ConvolutionEx::endInputSliceLoop;

GP_DeconvolutionEx::GP_DeconvolutionEx(void* context, GP_NetLayer* record) : GP_ConvolutionN(context)
{
    if (!initLayer(record, false))
        return;
    loadShader();
    setup();
}

void GP_DeconvolutionEx::loadShader()
{
    if (shader != nullptr || layer == nullptr)
        return;
    std::string fs = fshaderSrcConv;
    CSreplace(fs, "DEFINE_RUNFUNCTION", runFunctionFor(inputChannels, outputChannels), -1);
    CSreplace(fs, "DEFINE_RELUFUNCTION", reluFunction, -1);
    CSreplace(fs, "STRIDEFUNCTIONS", strideFunctions, -1);
    CSreplace(fs, "MODULE_MULTI_OUTPUT_SLICE", outputChannels > 4 ? mMultiOutput : "", -1);
    CSreplace(fs, "MODULE_CONV_MAIN", mNxNConv, -1);
    CSreplace(fs, "BEGIN_INPUT_SLICE_LOOP", inputSlices > 1 ? beginInputSliceLoop : "", -1);
    CSreplace(fs, "INPUT_LAYOUT_OVERFLOW_DETECT", inputSlices > 1 ? GP_ConvolutionEx::inputLayoutOverflowDetect : "",
              -1);
    CSreplace(fs, "END_INPUT_SLICE_LOOP", inputSlices > 1 ? endInputSliceLoop : "", -1);
    CSreplace(fs, "INPUT_SLICE_COUNT", std::to_string(inputSlices), -1);
    if (layer->mode == 0)
        CSreplace(fs, GP_Convolution::kReluActivation, GP_Convolution::kLinearActivation, -1);
    if (buildConvProgram(fs, false))
        glUniform1i(strideLocation, layer->stride);
}

void GP_DeconvolutionEx::update(GP_Texture* target, GP_Texture* input, GP_Texture*)
{
    GP_ConvolutionN::update(target, input, nullptr);
}

} // namespace qx_gpgpu
