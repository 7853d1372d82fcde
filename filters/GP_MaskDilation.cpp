#include "filters/GP_MaskDilation.h"

#include <string>

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"

#define QX_LOG_TAG "GP_MaskDilation"
#define QX_LOG_SOURCE "filters/GP_MaskDilation"

namespace qx_gpgpu {

// REACH is compiled in; `step` is one texel along the direction of this draw.
// Taps beyond the border clamp to the edge texel, as the convolutions do.
const char* GP_MaskDilation::fshaderSrcDilation = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform highp sampler2D inputImageTexture;
uniform highp vec2 step;
void main()
{
    highp float m = 1.0;
    for (int i = -REACH; i <= REACH; i++)
        m = min(m, texture2D(inputImageTexture, textureCoordinate + float(i) * step).a);
    gl_FragColor = vec4(m);
}
)";

GP_MaskDilation::GP_MaskDilation(void* context, int reach) : GP_Filter(context), reach(reach < 0 ? 0 : reach)
{
    std::string fs = fshaderSrcDilation;
    CSreplace(fs, "REACH", std::to_string(this->reach), -1);
    if (!buildProgram(vshaderSrc, fs, "inputImageTexture")) {
        QX_LOGE("the mask dilation program did not build");
        return;
    }
    stepLocation = uniform("step");
    shader->use();
    glUniform1i(inputTextureLocation, 0);
    enableAttributes();
    rows = new GP_Texture(context, false);
}

GP_MaskDilation::~GP_MaskDilation()
{
    if (rows != nullptr)
        rows->release();
}

void GP_MaskDilation::updateParameter(GP_Texture* mask)
{
    outputWidth = mask->getWidth();
    outputHeight = mask->getHeight();
}

void GP_MaskDilation::specifyOutput(GP_Texture* target)
{
    target->update(outputWidth, outputHeight, nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST,
                   GL_CLAMP_TO_EDGE, GP_SmartLayout{1, 1, 1, 4});
}

void GP_MaskDilation::setRunUniforms()
{
    glUniform2f(stepLocation, step[0], step[1]);
}

void GP_MaskDilation::update(GP_Texture* target, GP_Texture* mask, GP_Texture*)
{
    if (shader == nullptr || target == nullptr || mask == nullptr || mask->getWidth() < 1 || mask->getHeight() < 1)
        return;
    PassTexture source = {0, mask->getTexture(), true};
    step[0] = 1.0f / static_cast<float>(mask->getWidth());
    step[1] = 0.0f;
    runPass(rows, mask, &source, 1);
    source.name = rows->getTexture();
    step[0] = 0.0f;
    step[1] = 1.0f / static_cast<float>(mask->getHeight());
    runPass(target, rows, &source, 1);
}

} // namespace qx_gpgpu
