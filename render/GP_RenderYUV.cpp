#include "render/GP_RenderYUV.h"

#include "Core/GP_GL.h"

namespace qx_gpgpu {

const char* GP_RenderYUV::vshaderSrcYUV = GP_Render::kViewVertexSrc;

const char* GP_RenderYUV::fshaderSrcYUV = R"(
precision mediump float;
varying highp vec2 textureCoordinate;
uniform sampler2D yuvTexture;
uniform mat3 colorConversion;
void main()
{
    vec3 yuv = texture2D(yuvTexture, textureCoordinate).rgb - YUV_OFFSET;
    gl_FragColor = vec4(colorConversion * yuv, 1.0);
}
)";

GP_RenderYUV::GP_RenderYUV(void* context) : GP_Render(context) {}

GP_RenderYUV::~GP_RenderYUV() { hold(yuvPicture, nullptr); }

void GP_RenderYUV::setup()
{
    if (shader == nullptr && buildProgram(vshaderSrcYUV, withYUVOffset(fshaderSrcYUV), "yuvTexture", true)) {
        yuvTextureLocation = firstSamplerLocation;
        setColorMatrix(nullptr);
    }
    updateVector();
}

void GP_RenderYUV::update(GP_Texture* picture)
{
    if (picture != nullptr)
        adoptPictureSize(picture);
    hold(yuvPicture, picture);
}

void GP_RenderYUV::render()
{
    if (!beginOpaqueDraw(&yuvPicture, 1))
        return;
    drawQuad();
    unbindTextures(1);
}

} // namespace qx_gpgpu
