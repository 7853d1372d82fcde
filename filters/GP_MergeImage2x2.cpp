#include "filters/GP_MergeImage2x2.h"

#include <string>

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"
#include "filters/GP_SplitImage2x2.h"

#define QX_LOG_TAG "GP_MergeImage2x2"
#define QX_LOG_SOURCE "filters/GP_MergeImage2x2"

namespace qx_gpgpu {

// The splitter's pass-through stage.
const char* GP_MergeImage2x2::vshaderSrcMergeImage = GP_SplitImage2x2::vshaderSrcSplitImage;

// Each quadrant reads the tile on its side of the centre lines; the right and
// lower tiles are laid flush with the right and last edges. Positions are
// snapped to texel centres: the interpolated coordinate of the middle column of
// an odd width lands a rounding error below the centre line otherwise.
const char* GP_MergeImage2x2::fshaderSrcMergeImage = R"(
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture0;
uniform sampler2D inputImageTexture1;
uniform sampler2D inputImageTexture2;
uniform sampler2D inputImageTexture3;
uniform highp float outputWidth;
uniform highp float outputHeight;
uniform highp float inputWidth0;
uniform highp float inputHeight0;
uniform highp float inputWidth1;
uniform highp float inputHeight1;
uniform highp float inputWidth2;
uniform highp float inputHeight2;
uniform highp float inputWidth3;
uniform highp float inputHeight3;
void main()
{
    highp float x = floor(textureCoordinate.x * outputWidth) + 0.5;
    highp float y = floor(textureCoordinate.y * outputHeight) + 0.5;
    highp float midx = outputWidth / 2.0;
    highp float midy = outputHeight / 2.0;
    if (x < midx && y < midy)
        gl_FragColor = texture2D(inputImageTexture0, vec2(x / inputWidth0, y / inputHeight0));
    else if (y < midy)
        gl_FragColor = texture2D(inputImageTexture1,
                                 vec2((x + inputWidth1 - outputWidth) / inputWidth1, y / inputHeight1));
    else if (x < midx)
        gl_FragColor = texture2D(inputImageTexture2,
                                 vec2(x / inputWidth2, (y + inputHeight2 - outputHeight) / inputHeight2));
    else
        gl_FragColor = texture2D(inputImageTexture3, vec2((x + inputWidth3 - outputWidth) / inputWidth3,
                                                          (y + inputHeight3 - outputHeight) / inputHeight3));
}
)";

GP_MergeImage2x2::GP_MergeImage2x2(void* context) : GP_Filter(context)
{
    loadShader();
    setup();
}

GP_MergeImage2x2::~GP_MergeImage2x2() = default;

void GP_MergeImage2x2::loadShader()
{
    buildProgram(vshaderSrcMergeImage, fshaderSrcMergeImage, "inputImageTexture0");
    tileTextureLocations[0] = inputTextureLocation;
    for (int k = 1; k < 4; ++k)
        tileTextureLocations[k] = uniform(("inputImageTexture" + std::to_string(k)).c_str());
    outputWidthLocation = uniform("outputWidth");
    outputHeightLocation = uniform("outputHeight");
    for (int k = 0; k < 4; ++k) {
        inputWidthLocations[k] = uniform(("inputWidth" + std::to_string(k)).c_str());
        inputHeightLocations[k] = uniform(("inputHeight" + std::to_string(k)).c_str());
    }
}

void GP_MergeImage2x2::setup()
{
    setupSamplers(tileTextureLocations, 4);
}

void GP_MergeImage2x2::updateParameter(GP_Texture* tile0, GP_Texture* tile1, GP_Texture* tile2, GP_Texture* tile3,
                                       int width, int height)
{
    // Keyed on the output size and tile 0's size, as the tiles of one split change together.
    if (width == outputWidth && height == outputHeight && tile0->getWidth() == inputWidth &&
        tile0->getHeight() == inputHeight)
        return;
    inputWidth = tile0->getWidth();
    inputHeight = tile0->getHeight();
    outputWidth = width;
    outputHeight = height;
    glUniform1f(outputWidthLocation, static_cast<float>(width));
    glUniform1f(outputHeightLocation, static_cast<float>(height));
    GP_Texture* tiles[4] = {tile0, tile1, tile2, tile3};
    for (int k = 0; k < 4; ++k) {
        glUniform1f(inputWidthLocations[k], static_cast<float>(tiles[k]->getWidth()));
        glUniform1f(inputHeightLocations[k], static_cast<float>(tiles[k]->getHeight()));
    }
}

void GP_MergeImage2x2::updateParameter(GP_Texture*)
{
    updateParameter(pendingTiles[0], pendingTiles[1], pendingTiles[2], pendingTiles[3], pendingWidth, pendingHeight);
}

void GP_MergeImage2x2::specifyOutput(GP_Texture* target)
{
    target->update(outputWidth, outputHeight, nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST,
                   GL_CLAMP_TO_EDGE, GP_singleCellLayout(4));
}

void GP_MergeImage2x2::update(GP_Texture* target, GP_Texture* tile0, GP_Texture* tile1, GP_Texture* tile2,
                              GP_Texture* tile3, int width, int height)
{
    GP_Texture* tiles[4] = {tile0, tile1, tile2, tile3};
    for (GP_Texture* tile : tiles) {
        if (tile == nullptr || tile->getWidth() <= 0 || tile->getHeight() <= 0) {
            QX_LOGE("merge needs four tiles");
            return;
        }
    }
    if (width <= 0 || height <= 0) {
        QX_LOGE("merge size %dx%d", width, height);
        return;
    }
    for (int k = 0; k < 4; ++k) {
        tiles[k]->updateFilter(GL_NEAREST, GL_CLAMP_TO_EDGE);
        pendingTiles[k] = tiles[k];
    }
    pendingWidth = width;
    pendingHeight = height;
    const PassTexture textures[] = {{0, tile0->getTexture(), false},
                                    {1, tile1->getTexture(), false},
                                    {2, tile2->getTexture(), false},
                                    {3, tile3->getTexture(), false}};
    runPass(target, tile0, textures, 4);
    for (GP_Texture*& tile : pendingTiles)
        tile = nullptr;
}

} // namespace qx_gpgpu
