#include "layers/GP_Pooling.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"

#define QX_LOG_TAG "GP_Pooling"
#define QX_LOG_SOURCE "layers/GP_Pooling"

namespace qx_gpgpu {

const char* GP_Pooling::vshaderSrcPooling = GP_Filter::kQuadVertexSrc3;

// Each slice of a tiled tensor is pooled on its own. The window is clipped to
// the slice: texels past it belong to another slice or do not exist, so edge
// windows use only the texels of their own slice.
const char* GP_Pooling::fshaderSrcPooling = R"(#version 300 es
precision highp float;
precision highp int;
uniform highp sampler2D inputTexture;
uniform highp int stride;
uniform highp int size;
uniform highp ivec4 sliceInfo;
out vec4 FragColor;
void main()
{
    highp vec2 fragCoord = gl_FragCoord.xy;
    highp vec2 outputSlice = vec2(sliceInfo.zw);
    highp vec2 inSlice = mod(fragCoord, outputSlice);
    highp ivec2 cell = ivec2((fragCoord - inSlice) / outputSlice + 0.5);
    highp ivec2 origin = cell * sliceInfo.xy;
    highp ivec2 windowStart = ivec2(inSlice) * stride;
    highp ivec2 windowEnd = min(windowStart + ivec2(size), sliceInfo.xy);
RUNPOOLINGFUNCTION
}
)";

const char* GP_Pooling::poolingMax = R"(
    mediump vec4 result = vec4(-32768.0);
    for (highp int y = windowStart.y; y < windowEnd.y; ++y) {
        for (highp int x = windowStart.x; x < windowEnd.x; ++x)
            result = max(result, texelFetch(inputTexture, origin + ivec2(x, y), 0));
    }
    FragColor = result;
)";

const char* GP_Pooling::poolingMin = R"(
    mediump vec4 result = vec4(32767.0);
    for (highp int y = windowStart.y; y < windowEnd.y; ++y) {
        for (highp int x = windowStart.x; x < windowEnd.x; ++x)
            result = min(result, texelFetch(inputTexture, origin + ivec2(x, y), 0));
    }
    FragColor = result;
)";

const char* GP_Pooling::poolingAverage = R"(
    highp vec4 total = vec4(0.0);
    highp float count = 0.0;
    for (highp int y = windowStart.y; y < windowEnd.y; ++y) {
        for (highp int x = windowStart.x; x < windowEnd.x; ++x) {
            total += texelFetch(inputTexture, origin + ivec2(x, y), 0);
            count += 1.0;
        }
    }
    FragColor = total / max(count, 1.0);
)";

namespace {

// A window wider than any texture gains nothing, and keeps the shader's sums in range.
const int kLargestWindow = 1 << 16;

int windowSize(float value)
{
    if (!(value >= 0.0f))
        return 0;
    if (value >= static_cast<float>(kLargestWindow))
        return kLargestWindow;
    return static_cast<int>(value);
}

} // namespace

GP_Pooling::GP_Pooling(void* context, GP_NetLayer* layer) : GP_Filter(context)
{
    this->layer = layer;
    if (layer != nullptr) {
        inputChannels = layer->inputChannels;
        outputChannels = layer->outputChannels;
        stride = layer->stride;
        size = windowSize(layer->params[0]);
        if (stride < 1 || size < 1)
            QX_LOGE("pooling stride %d and size %d must be positive", layer->stride, size);
        // A zero stride would divide the output size by zero.
        if (stride < 1)
            stride = 1;
    }
    loadShader();
    setup();
}

GP_Pooling::~GP_Pooling() = default;

void GP_Pooling::loadShader()
{
    if (layer == nullptr) {
        QX_LOGE("no layer record");
        return;
    }
    const char* snippet = nullptr;
    switch (layer->mode) {
    case 1: snippet = poolingMax; break;
    case 2: snippet = poolingMin; break;
    case 3: snippet = poolingAverage; break;
    default:
        // Without a window loop the pass would write undefined values.
        QX_LOGE("unsupported pooling mode %d", layer->mode);
        return;
    }
    std::string fragment = fshaderSrcPooling;
    CSreplace(fragment, "RUNPOOLINGFUNCTION", snippet, -1);
    buildProgram(vshaderSrcPooling, fragment, "inputTexture");
    strideLocation = uniform("stride");
    sizeLocation = uniform("size");
    sliceInfoLocation = uniform("sliceInfo");
}

void GP_Pooling::setup()
{
    if (shader == nullptr)
        return;
    shader->use();
    glUniform1i(inputTextureLocation, 0);
    glUniform1i(strideLocation, stride);
    glUniform1i(sizeLocation, size);
    enableAttributes();
}

void GP_Pooling::willResize(int width, int height, int* outWidth, int* outHeight)
{
    *outWidth = static_cast<int>(std::ceil(static_cast<double>(width) / stride));
    *outHeight = static_cast<int>(std::ceil(static_cast<double>(height) / stride));
}

void GP_Pooling::updateParameter(GP_Texture* input)
{
    const GP_SmartLayout grid = input->getLayout();
    const int width = input->getSliceWidth();
    const int height = input->getSliceHeight();
    if (width == inputWidth && height == inputHeight && grid.columns == outputLayout.columns &&
        grid.rows == outputLayout.rows && grid.slices == outputLayout.slices)
        return;
    inputWidth = width;
    inputHeight = height;
    outputLayout = GP_SmartLayout{grid.columns, grid.rows, grid.slices, outputChannels};
    int sliceWidth = 0;
    int sliceHeight = 0;
    willResize(width, height, &sliceWidth, &sliceHeight);
    outputWidth = sliceWidth * grid.columns;
    outputHeight = sliceHeight * grid.rows;
    glUniform4i(sliceInfoLocation, width, height, std::max(sliceWidth, 1), std::max(sliceHeight, 1));
}

void GP_Pooling::updateTexture(GP_Texture* target, int width, int height, GP_SmartLayout layout)
{
    const GP_TensorFormat f = tensorFormat(layer->outputChannels, layer->isLast);
    target->update(width, height, nullptr, f.internalFormat, f.format, f.type, GL_NEAREST, GL_CLAMP_TO_EDGE,
                   layout);
}

void GP_Pooling::specifyOutput(GP_Texture* target)
{
    // Slices are pooled in place, so the output keeps the input's grid.
    updateTexture(target, outputWidth, outputHeight, outputLayout);
}

void GP_Pooling::update(GP_Texture* target, GP_Texture* input, GP_Texture*)
{
    if (input == nullptr)
        return;
    const PassTexture textures[] = {{0, input->getTexture(), false}};
    runPass(target, input, textures, 1);
}

} // namespace qx_gpgpu
