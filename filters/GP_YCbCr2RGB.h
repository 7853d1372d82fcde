// Enlarged luma plus the Cb/Cr/alpha texture of GP_RGB2YCbCr back to
// premultiplied RGBA (BT.601 studio range); the chroma is enlarged bilinearly.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_YCbCr2RGB : public GP_Filter {
public:
    explicit GP_YCbCr2RGB(void* context);
    ~GP_YCbCr2RGB() override;
    // output, luma (value in red), chroma (the output of GP_RGB2YCbCr).
    void update(GP_Texture* output, GP_Texture* luma, GP_Texture* chroma) override;
    void loadShader() override;
    void setup() override;
    virtual void updateParameter(GP_Texture* luma, GP_Texture* chroma);

    static const char* vshaderSrcYCbCr2RGB;
    static const char* fshaderSrcYCbCr2RGB;

protected:
    void updateParameter(GP_Texture* luma) override;

private:
    int chromaTextureLocation = -1;
    int deltaWidthLocation = -1;
    int deltaHeightLocation = -1;
    GP_Texture* pendingChroma = nullptr; // only during update
};

} // namespace qx_gpgpu
