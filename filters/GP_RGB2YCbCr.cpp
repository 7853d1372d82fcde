#include "filters/GP_RGB2YCbCr.h"

#include "Core/GP_ColorSpace.h"
#include "Core/GP_GL.h"
#include "Core/GP_Log.h"

#define QX_LOG_TAG "GP_RGB2YCbCr"
#define QX_LOG_SOURCE "filters/GP_RGB2YCbCr"

namespace qx_gpgpu {

// COLOR_MATRIX and COLOR_BIAS come from GP_ColorSpace (BT.601 studio range).
const char* GP_RGB2YCbCr::fshaderSrcRGB2YCbCr = R"(
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main()
{
    mediump mat3 toYCbCr = COLOR_MATRIX;
    mediump vec3 bias = COLOR_BIAS;
    highp vec4 rgba = texture2D(inputImageTexture, textureCoordinate);
    highp float alpha = rgba.a;
    highp vec3 ycbcr = toYCbCr * rgba.rgb;
    highp float luma = alpha > 0.0 ? ycbcr.x / alpha : 0.0;
    gl_FragColor = vec4(luma + bias.x, ycbcr.y + bias.y, ycbcr.z + bias.z, alpha);
}
)";

GP_RGB2YCbCr::GP_RGB2YCbCr(void* context) : GP_Filter(context)
{
    loadShader();
    setup();
}

GP_RGB2YCbCr::~GP_RGB2YCbCr() = default;

void GP_RGB2YCbCr::loadShader()
{
    if (shader != nullptr)
        return;
    std::string fragment = fshaderSrcRGB2YCbCr;
    CSreplace(fragment, "COLOR_MATRIX", GP_ColorSpace::glslMat3(GP_ColorSpace::kBT601StudioForward.m), 1);
    CSreplace(fragment, "COLOR_BIAS", GP_ColorSpace::glslVec3(GP_ColorSpace::kBT601StudioForward.bias), 1);
    buildProgram(vshaderSrc, fragment, "inputImageTexture");
}

void GP_RGB2YCbCr::setup()
{
    setupSamplers({inputTextureLocation});
}

void GP_RGB2YCbCr::updateParameter(GP_Texture* input)
{
    inputWidth = input->getWidth();
    inputHeight = input->getHeight();
    outputWidth = inputWidth;
    outputHeight = inputHeight;
}

void GP_RGB2YCbCr::specifyOutput(GP_Texture* target)
{
    target->update(outputWidth, outputHeight, nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST,
                   GL_CLAMP_TO_EDGE, GP_singleCellLayout(4));
}

void GP_RGB2YCbCr::update(GP_Texture* target, GP_Texture* input)
{
    if (target == nullptr || input == nullptr) {
        QX_LOGE("needs an output and an input texture");
        return;
    }
    const PassTexture textures[] = {{0, input->getTexture(), false}};
    runPass(target, input, textures, 1);
}

} // namespace qx_gpgpu
