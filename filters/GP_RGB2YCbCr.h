// RGBA to studio-range BT.601 YCbCr for the still-image network: one texture
// holding the alpha-normalised luma, Cb, Cr and alpha.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

// The input is premultiplied RGBA (as Android bitmaps are). The stored luma is
// (Y - 0.0625) / A + 0.0625, the luma of the un-premultiplied colour, so the
// network sees edges of translucent areas without a dark fringe; it stays in
// 0..0.9215 for every premultiplied pixel and so survives the 8-bit target.
// Fully transparent pixels store the offset alone. GP_YCbCr2RGB inverts it.
class GP_RGB2YCbCr : public GP_Filter {
public:
    explicit GP_RGB2YCbCr(void* context);
    ~GP_RGB2YCbCr() override;
    void loadShader() override;
    void setup() override;
    void updateParameter(GP_Texture* input) override;
    virtual void update(GP_Texture* output, GP_Texture* input);

    static const char* fshaderSrcRGB2YCbCr;

protected:
    void specifyOutput(GP_Texture* target) override;
};

} // namespace qx_gpgpu
