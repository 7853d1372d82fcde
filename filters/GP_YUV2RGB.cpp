#include "filters/GP_YUV2RGB.h"

#include "Core/GP_ColorSpace.h"
#include "Core/GP_GL.h"
#include "Core/GP_Log.h"
#include "filters/GP_FilterSizes.h"

#define QX_LOG_TAG "GP_YUV2RGB"
#define QX_LOG_SOURCE "filters/GP_YUV2RGB"

namespace qx_gpgpu {

const char* GP_YUV2RGB::vshaderSrcYUV2RGB = GP_Filter::kQuadVertexSrc;

// COLOR_MATRIX and COLOR_BIAS come from GP_ColorSpace.
const char* GP_YUV2RGB::fshaderSrcYUV2RGB = R"(
varying highp vec2 textureCoordinate;
uniform mediump sampler2D yTexture;
uniform mediump sampler2D uTexture;
uniform mediump sampler2D vTexture;
void main()
{
    highp mat3 toRGB = COLOR_MATRIX;
    highp vec3 bias = COLOR_BIAS;
    highp vec3 yuv = vec3(texture2D(yTexture, textureCoordinate).r, texture2D(uTexture, textureCoordinate).r,
                          texture2D(vTexture, textureCoordinate).r);
    highp vec3 rgb = toRGB * (yuv - bias);
    gl_FragColor = vec4(min(max(rgb, 0.0), 1.0), 1.0);
}
)";

GP_YUV2RGB::GP_YUV2RGB(void* context) : GP_Filter(context)
{
    loadShader();
    setup();
}

GP_YUV2RGB::~GP_YUV2RGB() = default;

void GP_YUV2RGB::loadShader()
{
    if (shader != nullptr)
        return;
    std::string fragment = fshaderSrcYUV2RGB;
    CSreplace(fragment, "COLOR_MATRIX", GP_ColorSpace::glslMat3(GP_ColorSpace::kBT601StudioInversePlanes.m), 1);
    CSreplace(fragment, "COLOR_BIAS", GP_ColorSpace::glslVec3(GP_ColorSpace::kBT601StudioInversePlanes.bias), 1);
    buildProgram(vshaderSrcYUV2RGB, fragment, "yTexture");
    uTextureLocation = uniform("uTexture");
    vTextureLocation = uniform("vTexture");
}

void GP_YUV2RGB::setup()
{
    if (shader == nullptr)
        return;
    shader->use();
    glUniform1i(inputTextureLocation, 0);
    glUniform1i(uTextureLocation, 1);
    glUniform1i(vTextureLocation, 2);
    enableAttributes();
}

void GP_YUV2RGB::updateParameter(GP_Texture* y, GP_Texture* u)
{
    if (y->getWidth() == inputWidth && y->getHeight() == inputHeight)
        return;
    inputWidth = y->getWidth();
    inputHeight = y->getHeight();
    outputWidth = GP_roundUpToMultiple(inputWidth, u->getWidth());
    outputHeight = GP_roundUpToMultiple(inputHeight, u->getHeight());
}

void GP_YUV2RGB::updateParameter(GP_Texture* y)
{
    updateParameter(y, pendingU);
}

void GP_YUV2RGB::update(GP_Texture* target, GP_Texture* y, GP_Texture* u, GP_Texture* v)
{
    if (target == nullptr || y == nullptr || u == nullptr || v == nullptr) {
        QX_LOGE("needs an output and three planes");
        return;
    }
    if (u->getWidth() <= 0 || u->getHeight() <= 0) {
        QX_LOGE("the U plane is empty");
        return;
    }
    y->updateFilter(GL_LINEAR, GL_CLAMP_TO_EDGE);
    u->updateFilter(GL_LINEAR, GL_CLAMP_TO_EDGE);
    v->updateFilter(GL_LINEAR, GL_CLAMP_TO_EDGE);
    pendingU = u;
    const PassTexture textures[] = {
        {0, y->getTexture(), false}, {1, u->getTexture(), false}, {2, v->getTexture(), false}};
    runPass(target, y, textures, 3);
    pendingU = nullptr;
}

} // namespace qx_gpgpu
