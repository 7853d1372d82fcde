#include "layers/GP_ConvolutionN.h"

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"
#include "layers/GP_Convolution.h"

#define QX_LOG_TAG "GP_ConvolutionN"
#define QX_LOG_SOURCE "layers/GP_ConvolutionN"

namespace qx_gpgpu {

// The shared snippets are GP_Convolution's own texts (string literals, so they
// are set before these copies are made at start-up).
const char* GP_ConvolutionN::vshaderSrcConv = GP_Convolution::vshaderSrcConv;
const char* GP_ConvolutionN::vshaderSrcConvert = GP_Convolution::vshaderSrcConvert;
const char* GP_ConvolutionN::fshaderSrcConvert = GP_Convolution::fshaderSrcConvert;
const char* GP_ConvolutionN::runFunction1 = GP_Convolution::runFunction1;
const char* GP_ConvolutionN::runFunction2 = GP_Convolution::runFunction2;
const char* GP_ConvolutionN::runFunction3 = GP_Convolution::runFunction3;
const char* GP_ConvolutionN::runFunction4 = GP_Convolution::runFunction4;
const char* GP_ConvolutionN::reluFunction = GP_Convolution::reluFunction;
const char* GP_ConvolutionN::clampEdgeFunction = GP_Convolution::clampEdgeFunction;
const char* GP_ConvolutionN::repeatEdgeFunction = GP_Convolution::repeatEdgeFunction;
const char* GP_ConvolutionN::inputForBegin = GP_Convolution::inputForBegin;
const char* GP_ConvolutionN::inputForEnd = GP_Convolution::inputForEnd;

const char* GP_ConvolutionN::strideFunctions = R"(
// Floor division by the stride. The half offset keeps the float quotient clear
// of whole numbers, so a rounded division still floors right, also for the
// negative positions of the first rows and columns.
highp int strideDiv(highp int v)
{
    return int(floor((float(v) + 0.5) / float(stride)));
}
highp ivec2 strideQuotient(highp ivec2 pos)
{
    return ivec2(strideDiv(pos.x), strideDiv(pos.y));
}
// Off the stride grid: a non-zero floored remainder.
bool offGrid(highp int v)
{
    return v != strideDiv(v) * stride;
}
bool ignor(highp ivec2 pos)
{
    return stride != 1 && (offGrid(pos.x) || offGrid(pos.y));
}
)";

// Placeholders: RUNFUNCTION, RELUFUNCTION, RUNEDGEFUNCTION, STRIDEFUNCTIONS,
// INPUTFORBEGIN, INPUTFOREND; forward passes drop every "weightInfo.z - 1 - ".
const char* GP_ConvolutionN::fshaderSrcConv = R"(
precision highp float;
precision highp int;
varying highp vec2 textureCoordinate;
uniform highp int useMask;
uniform mediump sampler2D maskImageTexture;
uniform mediump sampler2D lastImageTexture;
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

RUNFUNCTION
RELUFUNCTION
RUNEDGEFUNCTION
STRIDEFUNCTIONS

void main()
{
    highp vec4 result = vec4(0.0);
    highp vec2 fragCoord = gl_FragCoord.xy;
    highp vec2 outSize = vec2(sliceInfo.zw);
    highp ivec2 cell = ivec2(fragCoord / outSize);
    highp int slice = cell.y * smartOutputLayout.x + cell.x;
    if (slice < smartOutputLayout.z) {
        highp int ch = 4 * slice;
        highp vec2 sxy = mod(fragCoord, outSize);
        bool reuse = false;
        if (useMask != 0) {
            reuse = texture2D(maskImageTexture, sxy / vec2(sliceInfo.xy)).a > 0.5;
            // The target still holds the previous output here.
            if (reuse && useMask == 2)
                discard;
            if (reuse)
                result = texture2D(lastImageTexture, textureCoordinate);
        }
        if (!reuse) {
            highp ivec2 f = ivec2(sxy) - weightInfo.xy / 2;
            highp int r = 0;
            highp int c = 0;
            highp int inslice = 0;
            INPUTFORBEGIN
            highp ivec2 offset = ivec2(c, r) * sliceInfo.xy;
            for (int py = 0; py < weightInfo.y; py++) {
                for (int px = 0; px < weightInfo.x; px++) {
                    highp ivec2 pos = f + ivec2(px, py);
                    if (!ignor(pos)) {
                        highp ivec2 p = strideQuotient(pos);
                        if (edge(p))
                            result += run(ch, p + offset, ivec2(inslice, weightInfo.z - 1 - (py * weightInfo.x + px)));
                    }
                }
            }
            INPUTFOREND
            result = relu(slice, result);
        }
    }
    gl_FragColor = result;
}
)";

namespace {

// Widens the access of GP_Convolution's padded weight upload, so both families
// fill their textures the same way.
struct WeightUpload : GP_Convolution {
    using GP_Convolution::uploadFloatTexture;
};

float centreStep(int extent)
{
    return extent < 2 ? 1.0f : static_cast<float>(1.0 / static_cast<double>(extent));
}

float positionStep(int extent)
{
    const int divisor = extent - GP_Filter::glBias;
    return static_cast<float>(1.0 / static_cast<double>(divisor < 1 ? 1 : divisor));
}

// Integer sizes pass through adding 0.5 and truncating toward zero.
int roundedSize(int size)
{
    return static_cast<int>(size + 0.5);
}

} // namespace

std::string GP_ConvolutionN::runFunctionFor(int in, int out)
{
    std::string run = out == 1 ? runFunction1 : out == 2 ? runFunction2 : out == 3 ? runFunction3 : runFunction4;
    CSreplace(run, "ABCD", in == 1 ? "r" : in == 2 ? "rg" : in == 3 ? "rgb" : "rgba", -1);
    return run;
}

GP_ConvolutionN::GP_ConvolutionN(void* context) : GP_Filter(context) {}

GP_ConvolutionN::GP_ConvolutionN(void* context, GP_NetLayer* record) : GP_Filter(context)
{
    if (!initLayer(record, record != nullptr && record->kind == Convolution))
        return;
    loadShader();
    setup();
}

GP_ConvolutionN::~GP_ConvolutionN()
{
    if (weightTexture != 0)
        glDeleteTextures(1, &weightTexture);
    if (biasTexture != 0)
        glDeleteTextures(1, &biasTexture);
    if (lastOutput != nullptr)
        lastOutput->release();
    lastOutput = nullptr;
}

bool GP_ConvolutionN::initLayer(GP_NetLayer* record, bool forward)
{
    layer = record;
    ready = false;
    if (record == nullptr) {
        QX_LOGE("no layer record");
        return false;
    }
    const int in = record->inputChannels;
    const int out = record->outputChannels;
    const int kw = record->kernelWidth;
    const int kh = record->kernelHeight;
    // The program divides positions by the stride; sizes stay far inside int and GL limits.
    if (in < 1 || out < 1 || kw < 1 || kh < 1 || in > 4096 || out > 4096 || kw > 64 || kh > 64 ||
        record->stride < 1 || record->stride > 64) {
        QX_LOGE("layer %d has unsupported sizes (in %d, out %d, kernel %dx%d, stride %d)", record->index, in, out, kw,
                kh, record->stride);
        return false;
    }
    inputChannels = in;
    outputChannels = out;
    inputSlices = GP_sliceCount(in);
    outputSlices = GP_sliceCount(out);
    taps = kw * kh;
    weightTextureWidth = inputSlices;
    weightTextureHeight = taps * out;
    biasTextureWidth = outputSlices;
    isForward = forward;
    if (gMaxTextureSize > 0 && (weightTextureHeight > gMaxTextureSize || inputSlices > gMaxTextureSize)) {
        QX_LOGE("layer %d: weight texture %dx%d exceeds the texture limit %d", record->index, inputSlices,
                weightTextureHeight, gMaxTextureSize);
        return false;
    }
    ready = true;
    return true;
}

void GP_ConvolutionN::loadShader()
{
    if (shader != nullptr || layer == nullptr)
        return;
    std::string fs = fshaderSrcConv;
    CSreplace(fs, "RUNFUNCTION", runFunctionFor(inputChannels, outputChannels), -1);
    CSreplace(fs, "RELUFUNCTION", reluFunction, -1);
    if (isForward)
        CSreplace(fs, "weightInfo.z - 1 - ", "", -1);
    CSreplace(fs, "RUNEDGEFUNCTION", layer->kind == ConvolutionMirror ? repeatEdgeFunction : clampEdgeFunction, -1);
    CSreplace(fs, "STRIDEFUNCTIONS", strideFunctions, -1);
    CSreplace(fs, "INPUTFORBEGIN", inputSlices > 1 ? inputForBegin : "", -1);
    CSreplace(fs, "INPUTFOREND", inputSlices > 1 ? inputForEnd : "", -1);
    if (layer->mode == 0)
        CSreplace(fs, GP_Convolution::kReluActivation, GP_Convolution::kLinearActivation, -1);
    buildConvProgram(fs, true);
}

bool GP_ConvolutionN::buildConvProgram(const std::string& fragmentSource, bool withMask)
{
    const bool built = buildProgram(vshaderSrcConv, fragmentSource, "inputImageTexture");
    if (!built) {
        QX_LOGE("layer %d: the convolution program did not build", layer != nullptr ? layer->index : -1);
        ready = false;
    }
    if (withMask) {
        maskImageTextureLocation = uniform("maskImageTexture");
        lastImageTextureLocation = uniform("lastImageTexture");
        useMaskLocation = uniform("useMask");
    }
    strideLocation = uniform("stride");
    inputDeltaWidthLocation = uniform("inputDeltaWidth");
    inputDeltaHeightLocation = uniform("inputDeltaHeight");
    weightInfoLocation = uniform("weightInfo");
    sliceInfoLocation = uniform("sliceInfo");
    weightBufferLocation = uniform("weightBuffer");
    biasBufferLocation = uniform("biasBuffer");
    smartInputLayoutLocation = uniform("smartInputLayout");
    smartOutputLayoutLocation = uniform("smartOutputLayout");
    deltaWeightLocation = uniform("deltaWeight");
    deltaBiasLocation = uniform("deltaBias");
    deltaWeightSliceLocation = uniform("deltaWeightSlice");
    return built;
}

void GP_ConvolutionN::setup()
{
    if (!ready || shader == nullptr)
        return;
    const long long weightFloats = static_cast<long long>(weightTextureHeight) * inputChannels;
    if (layer->weights == nullptr || layer->bias == nullptr || layer->weightBytes / 4 < weightFloats ||
        layer->biasBytes / 4 < outputChannels) {
        QX_LOGE("layer %d: weight or bias blob too small (%d and %d bytes for %lld and %d floats)", layer->index,
                layer->weightBytes, layer->biasBytes, weightFloats, outputChannels);
        ready = false;
        return;
    }
    weightTexture = WeightUpload::uploadFloatTexture(weightTexture, inputChannels, weightTextureWidth,
                                                     weightTextureHeight, layer->weights, inputChannels);
    biasTexture = WeightUpload::uploadFloatTexture(biasTexture, outputChannels, biasTextureWidth, 1, layer->bias,
                                                   outputChannels);
    if (gGLES2)
        convertKernel32To16();

    shader->use();
    enableAttributes();
    glUniform1i(inputTextureLocation, 1);
    glUniform1i(weightBufferLocation, 2);
    glUniform1i(biasBufferLocation, 3);
    if (isForward) {
        glUniform1i(lastImageTextureLocation, 4);
        glUniform1i(maskImageTextureLocation, 5);
    }
    glUniform1i(strideLocation, layer->stride);
    glUniform4i(weightInfoLocation, layer->kernelWidth, layer->kernelHeight, taps, inputSlices * taps);
    const float dy = centreStep(weightTextureHeight);
    glUniform2f(deltaWeightLocation, centreStep(inputSlices), dy);
    glUniform1f(deltaBiasLocation, centreStep(biasTextureWidth));
    glUniform2f(deltaWeightSliceLocation, 0.0f, static_cast<float>(taps) * dy);
    if (useMaskLocation >= 0)
        glUniform1i(useMaskLocation, 0);
}

void GP_ConvolutionN::convertKernel32To16()
{
    GP_Shader converter(context);
    if (!converter.buildFromSrc(vshaderSrcConvert, fshaderSrcConvert)) {
        QX_LOGE("the half-float conversion program did not build");
        return;
    }
    converter.use();
    const int position = converter.getParam(Attribute, "position");
    const int coordinate = converter.getParam(Attribute, "inputTextureCoordinate");
    const int source = converter.getParam(Uniform, "inputImageTexture");
    if (position >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, quadPositions);
    }
    if (coordinate >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(coordinate));
        glVertexAttribPointer(static_cast<GLuint>(coordinate), 2, GL_FLOAT, GL_FALSE, 0, quadTextureCoordinates);
    }
    struct Target {
        unsigned* texture;
        int width;
        int height;
        int unit;
    };
    Target targets[] = {{&weightTexture, weightTextureWidth, weightTextureHeight, 3},
                        {&biasTexture, biasTextureWidth, 1, 4}};
    GLuint framebuffers[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const Target& t = targets[i];
        GLuint half = 0;
        glGenTextures(1, &half);
        glBindTexture(GL_TEXTURE_2D, half);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t.width, t.height, 0, GL_RGBA, GL_HALF_FLOAT_OES, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffers[i]);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, half, 0);
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            QX_LOGE("could not create texture frame buffer, code 0x%x", status);
            glDeleteTextures(1, &half);
            continue;
        }
        glViewport(0, 0, t.width, t.height);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glActiveTexture(GL_TEXTURE0 + t.unit);
        glBindTexture(GL_TEXTURE_2D, *t.texture);
        glUniform1i(source, t.unit);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, t.texture);
        *t.texture = half;
    }
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    if (position >= 0)
        glDisableVertexAttribArray(static_cast<GLuint>(position));
    if (coordinate >= 0)
        glDisableVertexAttribArray(static_cast<GLuint>(coordinate));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, framebuffers);
}

void GP_ConvolutionN::outputSliceSize(int width, int height, int* outWidth, int* outHeight) const
{
    const int kw = layer->kernelWidth;
    const int kh = layer->kernelHeight;
    const int pad = layer->padding;
    const int stride = layer->stride;
    if (isForward) {
        *outWidth = (width + 2 * pad - kw) / stride + 1;
        *outHeight = (height + 2 * pad - kh) / stride + 1;
    } else {
        *outWidth = (width - 1) * stride + kw - 2 * pad;
        *outHeight = (height - 1) * stride + kh - 2 * pad;
    }
}

void GP_ConvolutionN::willResize(int width, int height, int* outWidth, int* outHeight)
{
    if (layer == nullptr || !ready) {
        *outWidth = width;
        *outHeight = height;
        return;
    }
    outputSliceSize(width, height, outWidth, outHeight);
    *outWidth = roundedSize(*outWidth);
    *outHeight = roundedSize(*outHeight);
}

GP_SmartLayout GP_ConvolutionN::createSmartLayout(int sliceWidth, int sliceHeight, int channels)
{
    return GP_nearSquareLayout(sliceWidth, sliceHeight, channels);
}

void GP_ConvolutionN::sendSizeUniforms(GP_Texture* input, int w, int h)
{
    const GP_SmartLayout in = input->getLayout();
    shader->use();
    outputLayout = createSmartLayout(w, h, outputChannels);
    outputWidth = w * outputLayout.columns;
    outputHeight = h * outputLayout.rows;
    glUniform1f(inputDeltaWidthLocation, positionStep(input->getWidth()));
    glUniform1f(inputDeltaHeightLocation, positionStep(input->getHeight()));
    glUniform4i(sliceInfoLocation, input->getSliceWidth(), input->getSliceHeight(), w, h);
    glUniform3i(smartOutputLayoutLocation, outputLayout.columns, outputLayout.rows, outputLayout.slices);
    glUniform3i(smartInputLayoutLocation, in.columns, in.rows, in.slices);
    inputWidth = input->getSliceWidth();
    inputHeight = input->getSliceHeight();
    lastInputTextureWidth = input->getWidth();
    lastInputTextureHeight = input->getHeight();
    lastInputLayout = in;
}

void GP_ConvolutionN::updateParameter(GP_Texture* input)
{
    if (input == nullptr || layer == nullptr || shader == nullptr)
        return;
    // A differently tiled input of the same slice size must not reuse stale uniforms.
    if (input->getSliceWidth() == inputWidth && input->getSliceHeight() == inputHeight &&
        input->getWidth() == lastInputTextureWidth && input->getHeight() == lastInputTextureHeight &&
        input->getLayout() == lastInputLayout)
        return;
    int w = 0;
    int h = 0;
    outputSliceSize(input->getSliceWidth(), input->getSliceHeight(), &w, &h);
    sendSizeUniforms(input, w, h);
}

void GP_ConvolutionN::updateTexture(GP_Texture* target, int width, int height, GP_SmartLayout layout)
{
    if (target == nullptr)
        return;
    const GP_TensorFormat f = tensorFormat(layout.channels, isLast);
    target->update(width, height, nullptr, f.internalFormat, f.format, f.type, GL_NEAREST, GL_CLAMP_TO_EDGE, layout);
}

void GP_ConvolutionN::specifyOutput(GP_Texture* target)
{
    updateTexture(target, outputWidth, outputHeight, outputLayout);
}

void GP_ConvolutionN::setRunUniforms()
{
    if (useMaskLocation >= 0)
        glUniform1i(useMaskLocation, maskReuse);
}

void GP_ConvolutionN::runConvolution(GP_Texture* target, GP_Texture* input, GP_Texture* mask)
{
    if (!ready || shader == nullptr) {
        QX_LOGE("layer %d: the pass is not usable", layer != nullptr ? layer->index : -1);
        return;
    }
    if (target == nullptr || input == nullptr) {
        QX_LOGE("no output or input texture");
        return;
    }
    if (input->getSliceWidth() < 1 || input->getSliceHeight() < 1) {
        QX_LOGE("input slice %dx%d is empty", input->getSliceWidth(), input->getSliceHeight());
        return;
    }
    // Sizes first, so an empty output is refused before anything is defined.
    shader->use();
    updateParameter(input);
    if (outputWidth < 1 || outputHeight < 1) {
        QX_LOGE("layer %d: output %dx%d for input slice %dx%d is empty", layer->index, outputWidth, outputHeight,
                input->getSliceWidth(), input->getSliceHeight());
        return;
    }
    // Transposed passes never see the mask.
    if (!isForward)
        mask = nullptr;
    maskReuse = MaskOff;
    if (mask != nullptr && lastOutput != nullptr && lastOutput->getWidth() == outputWidth &&
        lastOutput->getHeight() == outputHeight && lastOutput->getLayout() == outputLayout)
        maskReuse = lastOutput == target ? MaskKeep : MaskCopy;

    // The render target is never bound for sampling (unit 4 is emptied when
    // the previous output is the target itself).
    PassTexture textures[5] = {{1, input->getTexture(), true},
                               {2, weightTexture, false},
                               {3, biasTexture, false},
                               {4, maskReuse == MaskCopy ? lastOutput->getTexture() : 0u, false}};
    int count = 4;
    if (maskReuse != MaskOff)
        textures[count++] = {5, mask->getTexture(), true};
    runPass(target, input, textures, count);

    if (mask != nullptr) {
        target->retain();
        if (lastOutput != nullptr)
            lastOutput->release();
        lastOutput = target;
    }
}

void GP_ConvolutionN::update(GP_Texture* target, GP_Texture* input, GP_Texture* mask)
{
    runConvolution(target, input, mask);
}

void GP_ConvolutionN::cleanup()
{
    setOutput(nullptr);
    if (lastOutput != nullptr)
        lastOutput->release();
    lastOutput = nullptr;
}

} // namespace qx_gpgpu
