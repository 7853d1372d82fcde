#include "filters/GP_ChangedBlocks.h"

#include <string>

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"

#define QX_LOG_TAG "GP_ChangedBlocks"
#define QX_LOG_SOURCE "filters/GP_ChangedBlocks"

namespace qx_gpgpu {

// BLOCK is compiled in; blocks at the right and top edges may reach past the
// frame, where positions clamp to its edge.
const char* GP_ChangedBlocks::fshaderSrcChangedBlocks = R"(
precision highp float;
uniform highp sampler2D inputImageTexture;
uniform highp vec2 maskSize;
void main()
{
    highp vec2 origin = floor(gl_FragCoord.xy) * BLOCK.0 + 0.5;
    highp float unchanged = 1.0;
    for (int dy = 0; dy < BLOCK; dy++) {
        for (int dx = 0; dx < BLOCK; dx++) {
            highp vec2 p = clamp(origin + vec2(float(dx), float(dy)), vec2(0.5), maskSize - 0.5);
            unchanged = min(unchanged, texture2D(inputImageTexture, p / maskSize).a > 0.5 ? 1.0 : 0.0);
        }
    }
    gl_FragColor = vec4(1.0 - unchanged);
}
)";

GP_ChangedBlocks::GP_ChangedBlocks(void* context) : GP_Filter(context)
{
    std::string fs = fshaderSrcChangedBlocks;
    CSreplace(fs, "BLOCK", std::to_string(kBlock), -1);
    if (!buildProgram(vshaderSrc, fs, "inputImageTexture")) {
        QX_LOGE("the changed-blocks program did not build");
        return;
    }
    maskSizeLocation = uniform("maskSize");
    shader->use();
    glUniform1i(inputTextureLocation, 0);
    enableAttributes();
}

void GP_ChangedBlocks::updateParameter(GP_Texture* mask)
{
    if (mask->getWidth() == maskWidth && mask->getHeight() == maskHeight)
        return;
    maskWidth = mask->getWidth();
    maskHeight = mask->getHeight();
    outputWidth = (maskWidth + kBlock - 1) / kBlock;
    outputHeight = (maskHeight + kBlock - 1) / kBlock;
    glUniform2f(maskSizeLocation, static_cast<float>(maskWidth), static_cast<float>(maskHeight));
}

void GP_ChangedBlocks::specifyOutput(GP_Texture* target)
{
    target->update(outputWidth, outputHeight, nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST,
                   GL_CLAMP_TO_EDGE, GP_SmartLayout{1, 1, 1, 4});
}

void GP_ChangedBlocks::update(GP_Texture* target, GP_Texture* mask, GP_Texture*)
{
    if (shader == nullptr || target == nullptr || mask == nullptr || mask->getWidth() < 1 || mask->getHeight() < 1)
        return;
    const PassTexture source = {0, mask->getTexture(), true};
    runPass(target, mask, &source, 1);
}

} // namespace qx_gpgpu
