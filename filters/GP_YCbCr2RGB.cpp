#include "filters/GP_YCbCr2RGB.h"

#include "Core/GP_ColorSpace.h"
#include "Core/GP_GL.h"
#include "Core/GP_Log.h"

#define QX_LOG_TAG "GP_YCbCr2RGB"
#define QX_LOG_SOURCE "filters/GP_YCbCr2RGB"

namespace qx_gpgpu {

const char* GP_YCbCr2RGB::vshaderSrcYCbCr2RGB = GP_Filter::kQuadVertexSrc;

// The stored luma is (Y - offset) / A + offset (see GP_RGB2YCbCr), so the
// premultiplied luma is (stored - offset) * A, offset already removed.
// A fully transparent texel is black: its 8-bit chroma (128/255) sits a hair
// above the 0.5 centre and would otherwise leave a colour step.
const char* GP_YCbCr2RGB::fshaderSrcYCbCr2RGB = R"(
varying highp vec2 textureCoordinate;
uniform mediump sampler2D yTexture;
uniform mediump sampler2D cbcrTexture;
uniform highp float deltaWidth;
uniform highp float deltaHeight;
void main()
{
    mediump mat3 toRGB = COLOR_MATRIX;
    mediump vec3 bias = COLOR_BIAS;
    highp float stored = texture2D(yTexture, textureCoordinate + vec2(deltaWidth, deltaHeight)).r;
    highp vec4 chroma = texture2D(cbcrTexture, textureCoordinate);
    highp float alpha = chroma.a;
    highp vec3 ycbcr = vec3((stored - bias.x) * alpha, chroma.g - bias.y, chroma.b - bias.z);
    highp vec3 rgb = alpha > 0.0 ? toRGB * ycbcr : vec3(0.0);
    gl_FragColor = vec4(min(max(rgb, 0.0), 1.0), alpha);
}
)";

GP_YCbCr2RGB::GP_YCbCr2RGB(void* context) : GP_Filter(context)
{
    loadShader();
    setup();
}

GP_YCbCr2RGB::~GP_YCbCr2RGB() = default;

void GP_YCbCr2RGB::loadShader()
{
    if (shader != nullptr)
        return;
    std::string fragment = fshaderSrcYCbCr2RGB;
    CSreplace(fragment, "COLOR_MATRIX", GP_ColorSpace::glslMat3(GP_ColorSpace::kBT601StudioInverse.m), 1);
    CSreplace(fragment, "COLOR_BIAS", GP_ColorSpace::glslVec3(GP_ColorSpace::kBT601StudioInverse.bias), 1);
    buildProgram(vshaderSrcYCbCr2RGB, fragment, "yTexture");
    chromaTextureLocation = uniform("cbcrTexture");
    deltaWidthLocation = uniform("deltaWidth");
    deltaHeightLocation = uniform("deltaHeight");
}

void GP_YCbCr2RGB::setup()
{
    setupSamplers({inputTextureLocation, chromaTextureLocation});
}

void GP_YCbCr2RGB::updateParameter(GP_Texture* luma, GP_Texture*)
{
    if (luma->getWidth() == inputWidth && luma->getHeight() == inputHeight)
        return;
    inputWidth = luma->getWidth();
    inputHeight = luma->getHeight();
    outputWidth = inputWidth;
    outputHeight = inputHeight;
    glUniform1f(deltaWidthLocation, 0.0f);
    glUniform1f(deltaHeightLocation, 0.0f);
}

void GP_YCbCr2RGB::updateParameter(GP_Texture* luma)
{
    updateParameter(luma, pendingChroma);
}

void GP_YCbCr2RGB::update(GP_Texture* target, GP_Texture* luma, GP_Texture* chroma)
{
    if (target == nullptr || luma == nullptr || chroma == nullptr) {
        QX_LOGE("needs an output, a luma and a chroma texture");
        return;
    }
    // Every engine texture is created clamp-to-edge, so only the chroma, which
    // is enlarged here, needs its sampling set.
    chroma->updateFilter(GL_LINEAR, GL_CLAMP_TO_EDGE);
    pendingChroma = chroma;
    const PassTexture textures[] = {{0, luma->getTexture(), false}, {1, chroma->getTexture(), false}};
    runPass(target, luma, textures, 2);
    pendingChroma = nullptr;
}

} // namespace qx_gpgpu
