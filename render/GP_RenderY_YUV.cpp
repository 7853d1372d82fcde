#include "render/GP_RenderY_YUV.h"

#include "Core/GP_GL.h"

namespace qx_gpgpu {

const char* GP_RenderY_YUV::vshaderSrcY_YUV = GP_Render::kViewVertexSrc;

// A green of exactly 0 in the enlarged frame marks a pixel without chroma of
// its own: the unprocessed frame's chroma is shown there. The split is highp
// so that a divider two pixels wide survives wide views.
const char* GP_RenderY_YUV::fshaderSrcY_YUV = R"(
precision mediump float;
varying highp vec2 textureCoordinate;
uniform sampler2D yuvTexture;
uniform sampler2D newYTexture;
uniform highp vec2 split;
uniform mat3 colorConversion;
void main()
{
    vec3 o = texture2D(yuvTexture, textureCoordinate).rgb;
    vec3 n = texture2D(newYTexture, textureCoordinate).rgb;
    vec2 chroma = n.g > 0.0 ? n.gb : o.gb;
    vec3 yuv;
    if (textureCoordinate.x > split.y)
        yuv = vec3(n.r, chroma);
    else if (textureCoordinate.x < split.x)
        yuv = o;
    else
        yuv = vec3(1.0, 0.5, 0.5);
    gl_FragColor = vec4(colorConversion * (yuv - YUV_OFFSET), 1.0);
}
)";

GP_RenderY_YUV::GP_RenderY_YUV(void* context) : GP_Render(context) {}

GP_RenderY_YUV::~GP_RenderY_YUV()
{
    hold(unprocessedFrame, nullptr);
    hold(enlargedFrame, nullptr);
}

void GP_RenderY_YUV::setup()
{
    if (shader == nullptr && buildProgram(vshaderSrcY_YUV, withYUVOffset(fshaderSrcY_YUV), "yuvTexture", true)) {
        yuvTextureLocation = firstSamplerLocation;
        newYTextureLocation = uniform("newYTexture");
        splitLocation = uniform("split");
        glUniform1i(newYTextureLocation, 1);
        setColorMatrix(nullptr);
    }
    updateVector();
}

void GP_RenderY_YUV::update(GP_Texture* unprocessed, GP_Texture* enlarged, float splitPosition)
{
    if (unprocessed != nullptr && enlarged != nullptr)
        adoptPictureSize(enlarged);
    hold(unprocessedFrame, unprocessed);
    hold(enlargedFrame, enlarged);
    split = splitPosition;
}

void GP_RenderY_YUV::render()
{
    GP_Texture* const frames[] = {unprocessedFrame, enlargedFrame};
    if (!beginOpaqueDraw(frames, 2))
        return;
    const float halfDivider = 1.0f / static_cast<float>(viewWidth);
    glUniform2f(splitLocation, split - halfDivider, split + halfDivider);
    drawQuad();
    unbindTextures(2);
}

} // namespace qx_gpgpu
