#include "filters/GP_YY_Split.h"

#include <algorithm>

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"

#define QX_LOG_TAG "GP_YY_Split"
#define QX_LOG_SOURCE "filters/GP_YY_Split"

namespace qx_gpgpu {

const char* GP_YY_Split::vshaderSrcYY_Split = GP_Filter::kQuadVertexSrc;

// The same zones as the renderer of unprocessed and enlarged frames.
// secondHasChroma is 0 when the enlarged frame is a luminance texture, which
// samples its luma into green and blue as well.
const char* GP_YY_Split::fshaderSrcYY_Split = R"(
varying highp vec2 textureCoordinate;
uniform mediump sampler2D yTexture1;
uniform mediump sampler2D yTexture2;
uniform highp float split;
uniform highp float delta;
uniform mediump int secondHasChroma;
void main()
{
    highp float x = textureCoordinate.x;
    mediump vec4 unprocessed = texture2D(yTexture1, textureCoordinate);
    mediump vec4 enlarged = texture2D(yTexture2, textureCoordinate);
    if (x < split - delta) {
        gl_FragColor = vec4(unprocessed.rgb, 1.0);
    } else if (x > split + delta) {
        mediump vec2 chroma = (secondHasChroma == 1 && enlarged.g > 0.0) ? enlarged.gb : unprocessed.gb;
        gl_FragColor = vec4(enlarged.r, chroma, 1.0);
    } else {
        gl_FragColor = vec4(1.0, 0.5, 0.5, 1.0);
    }
}
)";

GP_YY_Split::GP_YY_Split(void* context) : GP_Filter(context)
{
    loadShader();
    setup();
}

GP_YY_Split::~GP_YY_Split() = default;

void GP_YY_Split::loadShader()
{
    if (shader != nullptr)
        return;
    buildProgram(vshaderSrcYY_Split, fshaderSrcYY_Split, "yTexture1");
    secondTextureLocation = uniform("yTexture2");
    splitLocation = uniform("split");
    deltaLocation = uniform("delta");
    secondHasChromaLocation = uniform("secondHasChroma");
}

void GP_YY_Split::setup()
{
    if (shader == nullptr)
        return;
    shader->use();
    glUniform1i(inputTextureLocation, 0);
    glUniform1i(secondTextureLocation, 1);
    enableAttributes();
}

void GP_YY_Split::updateParameter(GP_Texture*, GP_Texture* second)
{
    if (second->getWidth() == inputWidth && second->getHeight() == inputHeight)
        return;
    inputWidth = second->getWidth();
    inputHeight = second->getHeight();
    outputWidth = inputWidth;
    outputHeight = inputHeight;
    glUniform1f(deltaLocation, static_cast<float>(1.0 / std::max(1, outputWidth - glBias)));
}

void GP_YY_Split::updateParameter(GP_Texture* second)
{
    updateParameter(nullptr, second);
}

void GP_YY_Split::setRunUniforms()
{
    glUniform1f(splitLocation, pendingSplit);
    glUniform1i(secondHasChromaLocation, pendingSecondHasChroma ? 1 : 0);
}

void GP_YY_Split::specifyOutput(GP_Texture* target)
{
    const int internalFormat = gGLES2 ? GL_RGB : GL_RGB8;
    target->update(outputWidth, outputHeight, nullptr, internalFormat, GL_RGB, GL_UNSIGNED_BYTE, GL_LINEAR,
                   GL_CLAMP_TO_EDGE, GP_singleCellLayout(4));
}

void GP_YY_Split::update(GP_Texture* target, GP_Texture* first, GP_Texture* second, float split)
{
    if (target == nullptr || first == nullptr || second == nullptr) {
        QX_LOGE("needs an output and two packed frames");
        return;
    }
    if (second->getWidth() <= 0 || second->getHeight() <= 0) {
        QX_LOGE("the enlarged frame is empty");
        return;
    }
    pendingSplit = split;
    // One-channel results of OpenGL ES 2 contexts are luminance textures.
    const unsigned format = second->getFormat();
    pendingSecondHasChroma = format != GL_LUMINANCE && format != GL_LUMINANCE_ALPHA && format != GL_ALPHA;
    const PassTexture textures[] = {{0, first->getTexture(), true}, {1, second->getTexture(), true}};
    // Keyed on the enlarged frame, which defines the output.
    runPass(target, second, textures, 2);
}

} // namespace qx_gpgpu
