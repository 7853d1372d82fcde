// Draws an unprocessed packed YUV frame and its enlarged version side by
// side: unprocessed left of the split, enlarged right, a white divider.
#pragma once
#include "render/GP_Render.h"

namespace qx_gpgpu {

class GP_RenderY_YUV : public GP_Render {
public:
    explicit GP_RenderY_YUV(void* context);
    ~GP_RenderY_YUV() override;
    void setup() override;
    void render() override;
    using GP_Render::update;
    // The enlarged frame defines the picture's size; split is a fraction of
    // the width, stored as given.
    virtual void update(GP_Texture* unprocessed, GP_Texture* enlarged, float split);

    GP_Texture* getUnprocessedTexture() const { return unprocessedFrame; }
    GP_Texture* getEnlargedTexture() const { return enlargedFrame; }
    float getSplit() const { return split; }

    static const char* vshaderSrcY_YUV;
    static const char* fshaderSrcY_YUV;

private:
    int newYTextureLocation = -1;
    int yuvTextureLocation = -1;
    int splitLocation = -1;
    GP_Texture* unprocessedFrame = nullptr;
    GP_Texture* enlargedFrame = nullptr;
    float split = 0.0f;
};

} // namespace qx_gpgpu
