#include "layers/GP_Convolution.h"

#include <cstring>
#include <vector>

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"

#define QX_LOG_TAG "GP_Convolution"
#define QX_LOG_SOURCE "layers/GP_Convolution"

namespace qx_gpgpu {

const char* GP_Convolution::vshaderSrcConv = R"(
attribute vec4 position;
attribute vec4 inputTextureCoordinate;
varying highp vec2 textureCoordinate;
void main()
{
    gl_Position = position;
    textureCoordinate = inputTextureCoordinate.xy;
}
)";

// Placeholders: RUNFUNCTION, RELUFUNCTION, RUNEDGEFUNCTION, INPUTFORBEGIN, INPUTFOREND.
const char* GP_Convolution::fshaderSrcConv = R"(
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

RUNFUNCTION
RELUFUNCTION
RUNEDGEFUNCTION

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
                    highp ivec2 p = f + ivec2(px, py);
                    if (edge(p))
                        result += run(ch, p + offset, ivec2(inslice, py * weightInfo.x + px));
                }
            }
            INPUTFOREND
            result = relu(slice, result);
        }
    }
    gl_FragColor = result;
}
)";

const char* GP_Convolution::vshaderSrcConvert = R"(
attribute vec4 position;
attribute vec4 inputTextureCoordinate;
varying highp vec2 textureCoordinate;
void main()
{
    gl_Position = position;
    textureCoordinate = inputTextureCoordinate.xy;
}
)";

const char* GP_Convolution::fshaderSrcConvert = R"(
varying highp vec2 textureCoordinate;
uniform highp sampler2D inputImageTexture;
void main()
{
    gl_FragColor = texture2D(inputImageTexture, textureCoordinate);
}
)";

const char* GP_Convolution::runFunction1 = R"(
mediump vec4 run(highp int ch, highp ivec2 texel, highp ivec2 weight)
{
    mediump vec4 color = texture2D(inputImageTexture, vec2(texel) * vec2(inputDeltaWidth, inputDeltaHeight));
    highp vec2 w = (vec2(float(weight.x), float(weightInfo.z * ch + weight.y)) + 0.5) * deltaWeight;
    mediump vec4 w0 = texture2D(weightBuffer, w);
    return vec4(dot(color.ABCD, w0.ABCD), 0.0, 0.0, 0.0);
}
)";

const char* GP_Convolution::runFunction2 = R"(
mediump vec4 run(highp int ch, highp ivec2 texel, highp ivec2 weight)
{
    mediump vec4 color = texture2D(inputImageTexture, vec2(texel) * vec2(inputDeltaWidth, inputDeltaHeight));
    highp vec2 w = (vec2(float(weight.x), float(weightInfo.z * ch + weight.y)) + 0.5) * deltaWeight;
    mediump vec4 w0 = texture2D(weightBuffer, w);
    mediump vec4 w1 = texture2D(weightBuffer, w + deltaWeightSlice);
    return vec4(dot(color.ABCD, w0.ABCD), dot(color.ABCD, w1.ABCD), 0.0, 0.0);
}
)";

const char* GP_Convolution::runFunction3 = R"(
mediump vec4 run(highp int ch, highp ivec2 texel, highp ivec2 weight)
{
    mediump vec4 color = texture2D(inputImageTexture, vec2(texel) * vec2(inputDeltaWidth, inputDeltaHeight));
    highp vec2 w = (vec2(float(weight.x), float(weightInfo.z * ch + weight.y)) + 0.5) * deltaWeight;
    mediump vec4 w0 = texture2D(weightBuffer, w);
    mediump vec4 w1 = texture2D(weightBuffer, w + deltaWeightSlice);
    mediump vec4 w2 = texture2D(weightBuffer, w + 2.0 * deltaWeightSlice);
    return vec4(dot(color.ABCD, w0.ABCD), dot(color.ABCD, w1.ABCD), dot(color.ABCD, w2.ABCD), 0.0);
}
)";

const char* GP_Convolution::runFunction4 = R"(
mediump vec4 run(highp int ch, highp ivec2 texel, highp ivec2 weight)
{
    mediump vec4 color = texture2D(inputImageTexture, vec2(texel) * vec2(inputDeltaWidth, inputDeltaHeight));
    highp vec2 w = (vec2(float(weight.x), float(weightInfo.z * ch + weight.y)) + 0.5) * deltaWeight;
    mediump vec4 w0 = texture2D(weightBuffer, w);
    mediump vec4 w1 = texture2D(weightBuffer, w + deltaWeightSlice);
    mediump vec4 w2 = texture2D(weightBuffer, w + 2.0 * deltaWeightSlice);
    mediump vec4 w3 = texture2D(weightBuffer, w + 3.0 * deltaWeightSlice);
    return vec4(dot(color.ABCD, w0.ABCD), dot(color.ABCD, w1.ABCD), dot(color.ABCD, w2.ABCD),
                dot(color.ABCD, w3.ABCD));
}
)";

const char* GP_Convolution::reluFunction = R"(
highp vec4 relu(highp int slice, highp vec4 result)
{
    mediump vec4 bias = texture2D(biasBuffer, vec2((float(slice) + 0.5) * deltaBias, 0.0));
    return max(result + bias, vec4(0.0));
}
)";

const char* GP_Convolution::kReluActivation = "return max(result + bias, vec4(0.0));";
const char* GP_Convolution::kLinearActivation = "return result + bias;";

const char* GP_Convolution::clampEdgeFunction = R"(
bool edge(inout highp ivec2 p)
{
    return p.x >= 0 && p.y >= 0 && p.x < sliceInfo.x && p.y < sliceInfo.y;
}
)";

// One reflection without repeating the edge texel; the final clamp keeps
// kernels wider than the slice inside it.
const char* GP_Convolution::repeatEdgeFunction = R"(
bool edge(inout highp ivec2 p)
{
    if (p.x < 0)
        p.x = -p.x;
    else if (p.x >= sliceInfo.x)
        p.x = 2 * sliceInfo.x - p.x - 2;
    if (p.y < 0)
        p.y = -p.y;
    else if (p.y >= sliceInfo.y)
        p.y = 2 * sliceInfo.y - p.y - 2;
    p = ivec2(clamp(vec2(p), vec2(0.0), vec2(sliceInfo.xy - 1)));
    return true;
}
)";

// Unused grid cells all come after the last slice in raster order, so the
// column loop stops at the slice count and later rows stop at once.
const char* GP_Convolution::inputForBegin = R"(
            for (int ir = 0; ir < smartInputLayout.y; ir++) {
            for (int ic = 0; ic < smartInputLayout.x; ic++) {
            r = ir;
            c = ic;
            inslice = r * smartInputLayout.x + c;
            if (inslice >= smartInputLayout.z)
                break;
)";

const char* GP_Convolution::inputForEnd = "} }";

namespace {

// Reciprocal used for texel-centre addressing; 1 for extents below 2.
float centreStep(int extent)
{
    return extent < 2 ? 1.0f : static_cast<float>(1.0 / static_cast<double>(extent));
}

// Step between integer texel positions; the divisor never drops below 1.
float positionStep(int extent)
{
    const int divisor = extent - GP_Filter::glBias;
    return static_cast<float>(1.0 / static_cast<double>(divisor < 1 ? 1 : divisor));
}

struct FloatFormat {
    int internalFormat;
    unsigned format;
    int components;
};

// Formats of a weight or bias texture indexed by `channels`. OpenGL ES 2 always
// uses RGBA: its half-float conversion expands luminance-alpha as (L, L, L, A),
// which would move the second channel out of .g.
FloatFormat floatFormatFor(int channels)
{
    if (GP_Filter::gGLES2)
        return FloatFormat{GL_RGBA, GL_RGBA, 4};
    switch (channels) {
    case 1: return FloatFormat{GL_R16F, GL_RED, 1};
    case 2: return FloatFormat{GL_RG16F, GL_RG, 2};
    case 3: return FloatFormat{GL_RGB16F, GL_RGB, 3};
    default: return FloatFormat{GL_RGBA16F, GL_RGBA, 4};
    }
}

} // namespace

std::string GP_Convolution::runFunctionFor(int inputChannels, int outputChannels)
{
    std::string run = outputChannels == 1 ? runFunction1
                      : outputChannels == 2 ? runFunction2
                      : outputChannels == 3 ? runFunction3
                                            : runFunction4;
    const char* components = inputChannels == 1 ? "r" : inputChannels == 2 ? "rg" : inputChannels == 3 ? "rgb" : "rgba";
    CSreplace(run, "ABCD", components, -1);
    return run;
}

GP_Convolution::GP_Convolution(void* context) : GP_Filter(context) {}

GP_Convolution::GP_Convolution(void* context, GP_NetLayer* layer) : GP_Filter(context)
{
    if (!initLayer(layer))
        return;
    loadShader();
    setup();
}

GP_Convolution::~GP_Convolution()
{
    if (weightTexture != 0)
        glDeleteTextures(1, &weightTexture);
    if (biasTexture != 0)
        glDeleteTextures(1, &biasTexture);
    weightTexture = 0;
    biasTexture = 0;
    if (lastOutput != nullptr)
        lastOutput->release();
    lastOutput = nullptr;
    // The base deletes the program and releases the output.
}

bool GP_Convolution::initLayer(GP_NetLayer* record)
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
    // Weight rows and texture sizes must stay far inside int and GL limits.
    if (in < 1 || out < 1 || kw < 1 || kh < 1 || in > 4096 || out > 4096 || kw > 64 || kh > 64) {
        QX_LOGE("layer %d has unsupported sizes (in %d, out %d, kernel %dx%d)", record->index, in, out, kw, kh);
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
    isForward = true;
    lastOutput = nullptr;
    weightTexture = 0;
    biasTexture = 0;
    if (gMaxTextureSize > 0 && (weightTextureHeight > gMaxTextureSize || inputSlices > gMaxTextureSize)) {
        QX_LOGE("layer %d: weight texture %dx%d exceeds the texture limit %d", record->index, inputSlices,
                weightTextureHeight, gMaxTextureSize);
        return false;
    }
    ready = true;
    return true;
}

void GP_Convolution::loadShader()
{
    if (shader != nullptr || layer == nullptr)
        return;
    std::string fs = fshaderSrcConv;
    CSreplace(fs, "RUNFUNCTION", runFunctionFor(inputChannels, outputChannels), -1);
    CSreplace(fs, "RELUFUNCTION", reluFunction, -1);
    CSreplace(fs, "RUNEDGEFUNCTION", layer->kind == ConvolutionMirror ? repeatEdgeFunction : clampEdgeFunction, -1);
    CSreplace(fs, "INPUTFORBEGIN", inputSlices > 1 ? inputForBegin : "", -1);
    CSreplace(fs, "INPUTFOREND", inputSlices > 1 ? inputForEnd : "", -1);
    if (layer->mode == 0)
        CSreplace(fs, kReluActivation, kLinearActivation, -1);
    buildConvProgram(fs);
}

bool GP_Convolution::buildConvProgram(const std::string& fragmentSource)
{
    const bool built = buildProgram(vshaderSrcConv, fragmentSource, "inputImageTexture");
    if (!built) {
        QX_LOGE("layer %d: the convolution program did not build", layer != nullptr ? layer->index : -1);
        ready = false;
    }
    maskImageTextureLocation = uniform("maskImageTexture");
    lastImageTextureLocation = uniform("lastImageTexture");
    useMaskLocation = uniform("useMask");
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

unsigned GP_Convolution::uploadFloatTexture(unsigned name, int channels, int width, int height, const float* data,
                                            int sourceRowFloats)
{
    const FloatFormat f = floatFormatFor(channels);
    const size_t rowFloats = static_cast<size_t>(width) * static_cast<size_t>(f.components);
    std::vector<float> texels(rowFloats * static_cast<size_t>(height), 0.0f);
    const size_t copied = static_cast<size_t>(sourceRowFloats) < rowFloats ? static_cast<size_t>(sourceRowFloats)
                                                                           : rowFloats;
    for (int y = 0; y < height; ++y)
        std::memcpy(&texels[static_cast<size_t>(y) * rowFloats], data + static_cast<size_t>(y) * sourceRowFloats,
                    copied * sizeof(float));
    GLuint texture = name;
    if (texture == 0)
        glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, width, height, 0, f.format, GL_FLOAT, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void GP_Convolution::setup()
{
    if (!ready || shader == nullptr)
        return;
    // Weight rows hold the input channels of one (output channel, tap) pair; the
    // depthwise texture has one row per tap holding all channels.
    const int rowChannels = inputChannels;
    const long long weightFloats = static_cast<long long>(weightTextureHeight) * rowChannels;
    if (layer->weights == nullptr || layer->bias == nullptr || layer->weightBytes / 4 < weightFloats ||
        layer->biasBytes / 4 < outputChannels) {
        QX_LOGE("layer %d: weight or bias blob too small (%d and %d bytes for %lld and %d floats)", layer->index,
                layer->weightBytes, layer->biasBytes, weightFloats, outputChannels);
        ready = false;
        return;
    }
    weightTexture = uploadFloatTexture(weightTexture, inputChannels, weightTextureWidth, weightTextureHeight,
                                       layer->weights, rowChannels);
    biasTexture = uploadFloatTexture(biasTexture, outputChannels, biasTextureWidth, 1, layer->bias, outputChannels);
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
    glUniform4i(weightInfoLocation, layer->kernelWidth, layer->kernelHeight, taps, inputSlices * taps);
    const float dy = centreStep(weightTextureHeight);
    glUniform2f(deltaWeightLocation, centreStep(inputSlices), dy);
    glUniform1f(deltaBiasLocation, centreStep(biasTextureWidth));
    glUniform2f(deltaWeightSliceLocation, 0.0f, static_cast<float>(taps) * dy);
    glUniform1i(useMaskLocation, 0);
}

void GP_Convolution::convertKernel32To16()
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
    // The weight target always has taps * output channels rows; a depthwise
    // texture (one row per tap) is stretched over them and read normalized.
    Target targets[] = {{&weightTexture, inputSlices, taps * outputChannels, 3},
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
    // The converter program goes with `converter`; the pass's own is made current again by setup.
}

void GP_Convolution::forwardSize(int width, int height, int* outWidth, int* outHeight) const
{
    const int kw = layer != nullptr ? layer->kernelWidth : 1;
    const int kh = layer != nullptr ? layer->kernelHeight : 1;
    const int pad = layer != nullptr ? layer->padding : 0;
    const int stride = layer != nullptr ? layer->stride : 1;
    // A stride below 1 cannot divide the size; such a layer keeps it, as the model reader assumes.
    if (stride < 1) {
        *outWidth = width;
        *outHeight = height;
        return;
    }
    *outWidth = (width + 2 * pad - kw) / stride + 1;
    *outHeight = (height + 2 * pad - kh) / stride + 1;
}

void GP_Convolution::willResize(int width, int height, int* outWidth, int* outHeight)
{
    forwardSize(width, height, outWidth, outHeight);
}

GP_SmartLayout GP_Convolution::createSmartLayout(int sliceWidth, int sliceHeight, int channels)
{
    return GP_nearSquareLayout(sliceWidth, sliceHeight, channels);
}

void GP_Convolution::sendSizeUniforms(GP_Texture* input, int w, int h)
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

void GP_Convolution::updateParameter(GP_Texture* input)
{
    if (input == nullptr || shader == nullptr)
        return;
    // The slice size decides the uniforms; the texture size and grid are
    // compared too so that a differently tiled input never reuses stale ones.
    if (input->getSliceWidth() == inputWidth && input->getSliceHeight() == inputHeight &&
        input->getWidth() == lastInputTextureWidth && input->getHeight() == lastInputTextureHeight &&
        input->getLayout() == lastInputLayout)
        return;
    int w = 0;
    int h = 0;
    forwardSize(input->getSliceWidth(), input->getSliceHeight(), &w, &h);
    sendSizeUniforms(input, w, h);
}

void GP_Convolution::updateTexture(GP_Texture* target, int width, int height, GP_SmartLayout layout)
{
    if (target == nullptr)
        return;
    const GP_TensorFormat f = tensorFormat(layout.channels, isLast);
    target->update(width, height, nullptr, f.internalFormat, f.format, f.type, GL_NEAREST, GL_CLAMP_TO_EDGE, layout);
}

void GP_Convolution::specifyOutput(GP_Texture* target)
{
    updateTexture(target, outputWidth, outputHeight, outputLayout);
}

void GP_Convolution::setRunUniforms()
{
    glUniform1i(useMaskLocation, maskReuse);
}

void GP_Convolution::update(GP_Texture* target, GP_Texture* input, GP_Texture* mask)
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
    // Sizes first, so an empty output is refused before anything is defined;
    // runPass repeats the call, which then returns at once.
    shader->use();
    updateParameter(input);
    if (outputWidth < 1 || outputHeight < 1) {
        QX_LOGE("layer %d: output %dx%d for input slice %dx%d is empty", layer->index, outputWidth, outputHeight,
                input->getSliceWidth(), input->getSliceHeight());
        return;
    }

    // The previous output is reusable only where it has this run's shape.
    maskReuse = MaskOff;
    if (isForward && mask != nullptr && lastOutput != nullptr && lastOutput->getWidth() == outputWidth &&
        lastOutput->getHeight() == outputHeight && lastOutput->getLayout() == outputLayout)
        maskReuse = lastOutput == target ? MaskKeep : MaskCopy;

    // Unit 4 holds the previous output only when it is not the render target
    // (sampling the target would be a feedback loop); otherwise it is emptied,
    // so no stale binding of the target stays reachable by the program.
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

void GP_Convolution::cleanup()
{
    setOutput(nullptr);
    if (lastOutput != nullptr)
        lastOutput->release();
    lastOutput = nullptr;
}

} // namespace qx_gpgpu
