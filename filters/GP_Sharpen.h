// Four-neighbour sharpening: centre * (1 + 4s) - s * (left + right + top + bottom).
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_Sharpen : public GP_Filter {
public:
    explicit GP_Sharpen(void* context);
    ~GP_Sharpen() override;
    void loadShader() override;
    void updateParameter(GP_Texture* input) override;
    void setup() override;
    // Output: the input's size, 8-bit RGBA; alpha comes from the texel below.
    virtual void update(GP_Texture* output, GP_Texture* input);

    static const char* vshaderSrcSharpen;
    static const char* fshaderSrcSharpen;

protected:
    void setRunUniforms() override;

private:
    int sharpnessLocation = -1;
    int imageWidthFactorLocation = -1;
    int imageHeightFactorLocation = -1;
    float sharpness = 0.0f;
};

} // namespace qx_gpgpu
