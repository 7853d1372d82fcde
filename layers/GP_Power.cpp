#include "layers/GP_Power.h"

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"

#define QX_LOG_TAG "GP_Power"
#define QX_LOG_SOURCE "layers/GP_Power"

namespace qx_gpgpu {

// The shared pass-through vertex stage.
const char* GP_Power::vshaderSrcPower = GP_Filter::vshaderSrc;

// pow is skipped for power 1: it has no defined result for negative bases.
const char* GP_Power::fshaderSrcPower = R"(
precision mediump float;
varying highp vec2 textureCoordinate;
uniform highp sampler2D inputTexture;
uniform highp float power;
uniform highp float scale;
uniform highp float shift;
void main()
{
    mediump vec4 r = shift + scale * texture2D(inputTexture, textureCoordinate);
    if (power != 1.0)
        r = pow(r, vec4(power));
    gl_FragColor = r;
}
)";

GP_Power::GP_Power(void* context, GP_NetLayer* layer) : GP_Filter(context)
{
    this->layer = layer;
    if (layer != nullptr) {
        inputChannels = layer->inputChannels;
        outputChannels = layer->outputChannels;
    }
    loadShader();
    setup();
}

GP_Power::~GP_Power() = default;

void GP_Power::loadShader()
{
    if (layer == nullptr) {
        QX_LOGE("no layer record");
        return;
    }
    buildProgram(vshaderSrcPower, fshaderSrcPower, "inputTexture");
    powerLocation = uniform("power");
    scaleLocation = uniform("scale");
    shiftLocation = uniform("shift");
}

void GP_Power::setup()
{
    if (shader == nullptr)
        return;
    shader->use();
    glUniform1i(inputTextureLocation, 0);
    glUniform1f(powerLocation, layer->params[0]);
    glUniform1f(scaleLocation, layer->params[1]);
    glUniform1f(shiftLocation, layer->params[2]);
    enableAttributes();
}

void GP_Power::willResize(int width, int height, int* outWidth, int* outHeight)
{
    *outWidth = width;
    *outHeight = height;
}

void GP_Power::updateParameter(GP_Texture* input)
{
    const int width = input->getWidth();
    const int height = input->getHeight();
    const GP_SmartLayout grid = input->getLayout();
    outputLayout = GP_SmartLayout{grid.columns, grid.rows, grid.slices, outputChannels};
    if (width == inputWidth && height == inputHeight)
        return;
    inputWidth = width;
    inputHeight = height;
    outputWidth = width;
    outputHeight = height;
}

void GP_Power::updateTexture(GP_Texture* target, int width, int height, GP_SmartLayout layout)
{
    const GP_TensorFormat f = tensorFormat(layer->outputChannels, layer->isLast);
    target->update(width, height, nullptr, f.internalFormat, f.format, f.type, GL_NEAREST, GL_CLAMP_TO_EDGE,
                   layout);
}

void GP_Power::specifyOutput(GP_Texture* target)
{
    // Element-wise, so the output keeps the input's grid.
    updateTexture(target, outputWidth, outputHeight, outputLayout);
}

void GP_Power::update(GP_Texture* target, GP_Texture* input, GP_Texture*)
{
    if (input == nullptr)
        return;
    const PassTexture textures[] = {{0, input->getTexture(), false}};
    runPass(target, input, textures, 1);
}

} // namespace qx_gpgpu
