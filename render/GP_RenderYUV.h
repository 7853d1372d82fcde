// Draws one texture holding Y, U, V in red, green, blue (a packed video
// frame), converted to RGB with the colour matrix.
#pragma once
#include "render/GP_Render.h"

namespace qx_gpgpu {

class GP_RenderYUV : public GP_Render {
public:
    explicit GP_RenderYUV(void* context);
    ~GP_RenderYUV() override;
    void setup() override;
    void update(GP_Texture* picture) override;
    void render() override;

    GP_Texture* getYUVTexture() const { return yuvPicture; }

    static const char* vshaderSrcYUV;
    static const char* fshaderSrcYUV;

private:
    int yuvTextureLocation = -1;
    GP_Texture* yuvPicture = nullptr;
};

} // namespace qx_gpgpu
