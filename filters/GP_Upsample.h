// Resizes an image by a factor through the GPU's bilinear sampling.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_Upsample : public GP_Filter {
public:
    explicit GP_Upsample(void* context);
    ~GP_Upsample() override;
    void loadShader() override;
    void updateParameter(GP_Texture* input) override;
    void setup() override;
    // Output: input size times `factor`, each truncated toward zero, 8-bit RGBA.
    virtual void update(GP_Texture* output, GP_Texture* input, float factor);

    static const char* vshaderSrcUpsample;
    static const char* fshaderSrcUpsample;

private:
    float factor = 1.0f;
};

} // namespace qx_gpgpu
