#include "layers/GP_Sum.h"

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"

#define QX_LOG_TAG "GP_Sum"
#define QX_LOG_SOURCE "layers/GP_Sum"

namespace qx_gpgpu {

// The shared pass-through vertex stage.
const char* GP_Sum::vshaderSrcSum = GP_Filter::vshaderSrc;

const char* GP_Sum::fshaderSrcSum = R"(
precision mediump float;
varying highp vec2 textureCoordinate;
uniform highp sampler2D inputTexture1;
uniform highp sampler2D inputTexture2;
void main()
{
    gl_FragColor = texture2D(inputTexture1, textureCoordinate) + texture2D(inputTexture2, textureCoordinate);
}
)";

GP_Sum::GP_Sum(void* context, GP_NetLayer* layer) : GP_Filter(context)
{
    this->layer = layer;
    if (layer != nullptr) {
        inputChannels = layer->inputChannels;
        outputChannels = layer->outputChannels;
    }
    loadShader();
    setup();
}

GP_Sum::~GP_Sum() = default;

void GP_Sum::loadShader()
{
    buildProgram(vshaderSrcSum, fshaderSrcSum, "inputTexture1");
    secondTextureLocation = uniform("inputTexture2");
}

void GP_Sum::setup()
{
    if (shader == nullptr)
        return;
    shader->use();
    glUniform1i(inputTextureLocation, 0);
    glUniform1i(secondTextureLocation, 1);
    enableAttributes();
}

void GP_Sum::updateParameter(GP_Texture* first, GP_Texture*)
{
    // The layout can change without the size changing, so it is taken every run.
    firstLayout = first->getLayout();
    const int width = first->getWidth();
    const int height = first->getHeight();
    if (width == inputWidth && height == inputHeight)
        return;
    inputWidth = width;
    inputHeight = height;
    outputWidth = width;
    outputHeight = height;
}

void GP_Sum::updateParameter(GP_Texture* first)
{
    updateParameter(first, pendingSecond);
}

void GP_Sum::specifyOutput(GP_Texture* target)
{
    // Formats follow the sum's own channel count: the first operand may be an
    // 8-bit image or a tensor stored with fewer components than the sum needs.
    const int channels = layer != nullptr ? layer->outputChannels : firstLayout.channels;
    const GP_TensorFormat f = tensorFormat(channels, isLast);
    target->update(outputWidth, outputHeight, nullptr, f.internalFormat, f.format, f.type, GL_NEAREST,
                   GL_CLAMP_TO_EDGE, firstLayout);
}

void GP_Sum::update(GP_Texture* target, GP_Texture* first, GP_Texture* second)
{
    if (first == nullptr || second == nullptr) {
        QX_LOGE("sum needs two operands");
        return;
    }
    pendingSecond = second;
    const PassTexture textures[] = {{0, first->getTexture(), false}, {1, second->getTexture(), false}};
    runPass(target, first, textures, 2);
    pendingSecond = nullptr;
}

} // namespace qx_gpgpu
