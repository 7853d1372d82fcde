#include "filters/GP_YUV2RGB_Split.h"

#include "Core/GP_ColorSpace.h"
#include <algorithm>

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"
#include "filters/GP_FilterSizes.h"

#define QX_LOG_TAG "GP_YUV2RGB_Split"
#define QX_LOG_SOURCE "filters/GP_YUV2RGB_Split"

namespace qx_gpgpu {

const char* GP_YUV2RGB_Split::vshaderSrcYUV2RGB_Split = GP_Filter::kQuadVertexSrc;

// COLOR_MATRIX and COLOR_BIAS come from GP_ColorSpace, as in GP_YUV2RGB.
const char* GP_YUV2RGB_Split::fshaderSrcYUV2RGB_Split = R"(
varying highp vec2 textureCoordinate;
uniform mediump sampler2D yTexture1;
uniform mediump sampler2D yTexture2;
uniform mediump sampler2D uTexture;
uniform mediump sampler2D vTexture;
uniform highp float split;
uniform highp float delta;
void main()
{
    highp float x = textureCoordinate.x;
    if (x >= split - delta && x <= split + delta) {
        gl_FragColor = vec4(1.0, 1.0, 1.0, 1.0);
        return;
    }
    highp mat3 toRGB = COLOR_MATRIX;
    highp vec3 bias = COLOR_BIAS;
    highp float y = x < split - delta ? texture2D(yTexture2, textureCoordinate).r
                                      : texture2D(yTexture1, textureCoordinate).r;
    highp vec3 yuv = vec3(y, texture2D(uTexture, textureCoordinate).r, texture2D(vTexture, textureCoordinate).r);
    highp vec3 rgb = toRGB * (yuv - bias);
    gl_FragColor = vec4(min(max(rgb, 0.0), 1.0), 1.0);
}
)";

GP_YUV2RGB_Split::GP_YUV2RGB_Split(void* context) : GP_Filter(context)
{
    loadShader();
    setup();
}

GP_YUV2RGB_Split::~GP_YUV2RGB_Split() = default;

void GP_YUV2RGB_Split::loadShader()
{
    if (shader != nullptr)
        return;
    std::string fragment = fshaderSrcYUV2RGB_Split;
    CSreplace(fragment, "COLOR_MATRIX", GP_ColorSpace::glslMat3(GP_ColorSpace::kBT601StudioInversePlanes.m), 1);
    CSreplace(fragment, "COLOR_BIAS", GP_ColorSpace::glslVec3(GP_ColorSpace::kBT601StudioInversePlanes.bias), 1);
    buildProgram(vshaderSrcYUV2RGB_Split, fragment, "yTexture1");
    secondYLocation = uniform("yTexture2");
    uTextureLocation = uniform("uTexture");
    vTextureLocation = uniform("vTexture");
    splitLocation = uniform("split");
    deltaLocation = uniform("delta");
}

void GP_YUV2RGB_Split::setup()
{
    if (shader == nullptr)
        return;
    shader->use();
    glUniform1i(inputTextureLocation, 0);
    glUniform1i(secondYLocation, 1);
    glUniform1i(uTextureLocation, 2);
    glUniform1i(vTextureLocation, 3);
    enableAttributes();
}

void GP_YUV2RGB_Split::updateParameter(GP_Texture* firstY, GP_Texture* secondY)
{
    if (firstY->getWidth() == inputWidth && firstY->getHeight() == inputHeight)
        return;
    inputWidth = firstY->getWidth();
    inputHeight = firstY->getHeight();
    outputWidth = GP_roundUpToMultiple(inputWidth, secondY->getWidth());
    outputHeight = GP_roundUpToMultiple(inputHeight, secondY->getHeight());
    glUniform1f(deltaLocation, static_cast<float>(1.0 / std::max(1, outputWidth - glBias)));
}

void GP_YUV2RGB_Split::updateParameter(GP_Texture* firstY)
{
    updateParameter(firstY, pendingSecond);
}

void GP_YUV2RGB_Split::setRunUniforms()
{
    glUniform1f(splitLocation, pendingSplit);
}

void GP_YUV2RGB_Split::update(GP_Texture* target, GP_Texture* firstY, GP_Texture* secondY, GP_Texture* u,
                              GP_Texture* v, float split)
{
    if (target == nullptr || firstY == nullptr || secondY == nullptr || u == nullptr || v == nullptr) {
        QX_LOGE("needs an output, two Y planes and two chroma planes");
        return;
    }
    if (secondY->getWidth() <= 0 || secondY->getHeight() <= 0) {
        QX_LOGE("the second Y plane is empty");
        return;
    }
    GP_Texture* inputs[] = {firstY, secondY, u, v};
    for (GP_Texture* input : inputs)
        input->updateFilter(GL_LINEAR, GL_CLAMP_TO_EDGE);
    pendingSecond = secondY;
    pendingSplit = split;
    const PassTexture textures[] = {{0, firstY->getTexture(), false},
                                    {1, secondY->getTexture(), false},
                                    {2, u->getTexture(), false},
                                    {3, v->getTexture(), false}};
    runPass(target, firstY, textures, 4);
    pendingSecond = nullptr;
}

} // namespace qx_gpgpu
