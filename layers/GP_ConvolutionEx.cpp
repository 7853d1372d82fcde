#include "layers/GP_ConvolutionEx.h"

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"
#include "layers/GP_CompiledWeights.h"

#define QX_LOG_TAG "GP_ConvolutionEx"
#define QX_LOG_SOURCE "layers/GP_ConvolutionEx"

namespace qx_gpgpu {

const char* GP_ConvolutionEx::vshaderSrcConv = GP_Convolution::vshaderSrcConv;

const char* GP_ConvolutionEx::fshaderSrcConv = R"(
precision highp float;
precision highp int;
varying highp vec2 textureCoordinate;
uniform highp int useMask;
uniform mediump sampler2D maskImageTexture;
uniform mediump sampler2D lastImageTexture;
uniform mediump sampler2D inputImageTexture;
uniform mediump sampler2D weightBuffer;
uniform mediump sampler2D biasBuffer;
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

// Border replication: a tap outside the input slice reads the nearest edge texel.
highp ivec2 replicate(highp ivec2 p)
{
    return ivec2(clamp(vec2(p), vec2(0.0), vec2(sliceInfo.xy - 1)));
}

void main()
{
    highp vec4 result = vec4(0.0);
    highp vec2 fragCoord = gl_FragCoord.xy;
    // The whole output is one slice unless the multi-output module follows; the
    // modulo ties the position to a highp uniform (see GP_Convolution.h).
    highp float sx = mod(fragCoord.x, float(sliceInfo.z));
    highp float sy = mod(fragCoord.y, float(sliceInfo.w));
    highp int slice = 0;
    highp int channel = 0;
    highp int r = 0;
    highp int c = 0;
    highp int inslice = 0;
    highp int index = 0;
MODULE_MULTI_OUTPUT_SLICE
BEGIN_INPUT_SLICE_LOOP
INPUT_LAYOUT_OVERFLOW_DETECT
MODULE_CONV_MAIN
END_INPUT_SLICE_LOOP
    result = relu(slice, result);
    gl_FragColor = result;
}
)";

// Unused output cells are computed too; their weight and bias lookups clamp.
const char* GP_ConvolutionEx::mMultiOutput = R"(
    highp vec2 outSize = vec2(sliceInfo.zw);
    highp ivec2 cell = ivec2(fragCoord / outSize);
    slice = cell.y * smartOutputLayout.x + cell.x;
    channel = 4 * slice;
    sx = mod(fragCoord.x, outSize.x);
    sy = mod(fragCoord.y, outSize.y);
)";

const char* GP_ConvolutionEx::m1x1Conv = R"(
    {
        highp ivec2 offset = ivec2(c, r) * sliceInfo.xy;
        result += run(channel, ivec2(int(sx), int(sy)) + offset, ivec2(inslice, 0));
    }
)";

const char* GP_ConvolutionEx::m3x3Conv = R"(
    {
        highp ivec2 f = ivec2(int(sx), int(sy)) - 1;
        highp ivec2 offset = ivec2(c, r) * sliceInfo.xy;
        result += run(channel, replicate(f + ivec2(0, 0)) + offset, ivec2(inslice, 0));
        result += run(channel, replicate(f + ivec2(1, 0)) + offset, ivec2(inslice, 1));
        result += run(channel, replicate(f + ivec2(2, 0)) + offset, ivec2(inslice, 2));
        result += run(channel, replicate(f + ivec2(0, 1)) + offset, ivec2(inslice, 3));
        result += run(channel, replicate(f + ivec2(1, 1)) + offset, ivec2(inslice, 4));
        result += run(channel, replicate(f + ivec2(2, 1)) + offset, ivec2(inslice, 5));
        result += run(channel, replicate(f + ivec2(0, 2)) + offset, ivec2(inslice, 6));
        result += run(channel, replicate(f + ivec2(1, 2)) + offset, ivec2(inslice, 7));
        result += run(channel, replicate(f + ivec2(2, 2)) + offset, ivec2(inslice, 8));
    }
)";

const char* GP_ConvolutionEx::mNxNConv = R"(
    {
        highp ivec2 f = ivec2(int(sx), int(sy)) - weightInfo.xy / 2;
        highp ivec2 offset = ivec2(c, r) * sliceInfo.xy;
        for (int py = 0; py < weightInfo.y; py++) {
            for (int px = 0; px < weightInfo.x; px++) {
                index = py * weightInfo.x + px;
                result += run(channel, replicate(f + ivec2(px, py)) + offset, ivec2(inslice, index));
            }
        }
    }
)";

const char* GP_ConvolutionEx::beginInputSliceLoop = R"(
    for (int ir = 0; ir < smartInputLayout.y; ir++) {
    for (int ic = 0; ic < smartInputLayout.x; ic++) {
    r = ir;
    c = ic;
    inslice = r * smartInputLayout.x + c;
)";

const char* GP_ConvolutionEx::endInputSliceLoop = "} }";

// Unused input cells (all after the last slice in raster order) never feed a
// result, whatever the slice count: their content is whatever their producer wrote.
const char* GP_ConvolutionEx::inputLayoutOverflowDetect = "    if (inslice >= smartInputLayout.z) break;";

bool GP_ConvolutionEx::gWeightTextures = false;

GP_ConvolutionEx::GP_ConvolutionEx(void* context, GP_NetLayer* layer, bool weightTextures) : GP_Convolution(context)
{
    if (!initLayer(layer))
        return;
    if (weightTextures || !loadCompiledShader())
        loadShader();
    setup();
}

bool GP_ConvolutionEx::loadCompiledShader()
{
    const std::string fs = GP_compiledConvolutionSource(*layer);
    if (fs.empty())
        return false;
    if (!buildProgram(vshaderSrcConv, fs, "inputImageTexture")) {
        QX_LOGW("layer %d: the compiled-weights program did not build; using weight textures", layer->index);
        delete shader;
        shader = nullptr;
        return false;
    }
    compiledWeights = true;
    inputTexelStepLocation = uniform("inputTexelStep");
    inputSliceSizeLocation = uniform("inputSliceSize");
    outputSliceSizeLocation = uniform("outputSliceSize");
    if (inputSlices > 1)
        inputColumnsLocation = uniform("inputColumns");
    if (outputSlices > 1)
        outputColumnsLocation = uniform("outputColumns");
    return true;
}

void GP_ConvolutionEx::updateParameter(GP_Texture* input)
{
    const bool changed = needsSizeUniforms(input);
    GP_Convolution::updateParameter(input);
    if (!compiledWeights || !changed)
        return;
    glUniform2f(inputTexelStepLocation, 1.0f / static_cast<float>(input->getWidth()),
                1.0f / static_cast<float>(input->getHeight()));
    glUniform2f(inputSliceSizeLocation, static_cast<float>(input->getSliceWidth()),
                static_cast<float>(input->getSliceHeight()));
    glUniform2f(outputSliceSizeLocation, static_cast<float>(outputWidth / outputLayout.columns),
                static_cast<float>(outputHeight / outputLayout.rows));
    glUniform1f(inputColumnsLocation, static_cast<float>(input->getLayout().columns));
    glUniform1f(outputColumnsLocation, static_cast<float>(outputLayout.columns));
}

void GP_ConvolutionEx::loadShader()
{
    if (shader != nullptr || layer == nullptr)
        return;
    std::string fs = fshaderSrcConv;
    CSreplace(fs, "DEFINE_RUNFUNCTION", runFunctionFor(inputChannels, outputChannels), -1);
    CSreplace(fs, "DEFINE_RELUFUNCTION", reluFunction, -1);
    CSreplace(fs, "MODULE_MULTI_OUTPUT_SLICE", outputChannels > 4 ? mMultiOutput : "", -1);
    const int kernel = layer->kernelWidth;
    // The specialised bodies assume a square kernel; others take the general one.
    const bool square = layer->kernelHeight == kernel;
    CSreplace(fs, "MODULE_CONV_MAIN", square && kernel == 1 ? m1x1Conv : square && kernel == 3 ? m3x3Conv : mNxNConv,
              -1);
    CSreplace(fs, "BEGIN_INPUT_SLICE_LOOP", inputSlices > 1 ? beginInputSliceLoop : "", -1);
    CSreplace(fs, "INPUT_LAYOUT_OVERFLOW_DETECT", inputSlices > 1 ? inputLayoutOverflowDetect : "", -1);
    CSreplace(fs, "END_INPUT_SLICE_LOOP", inputSlices > 1 ? endInputSliceLoop : "", -1);
    if (layer->mode == 0)
        CSreplace(fs, kReluActivation, kLinearActivation, -1);
    buildConvProgram(fs);
}

} // namespace qx_gpgpu
