// Resizes by a factor (nearest texel) and then smooths with a separable
// 9-tap windowed sinc, vertically into an intermediate texture and then
// horizontally into the output; both are half float, so the negative lobes
// survive.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_LanczosResampling : public GP_Filter {
public:
    GP_LanczosResampling(void* context, float scale);
    ~GP_LanczosResampling() override;
    void loadShader() override;
    void updateParameter(GP_Texture* input) override;
    void setup() override;
    // The input must be at least 2 x 2: the tap offsets divide by size - 1.
    virtual void update(GP_Texture* output, GP_Texture* input);

    GP_Texture* getIntermediate() const { return intermediate; }

    static const char* vshaderSrcLanczosResampling;
    static const char* fshaderSrcLanczosResampling;

protected:
    void specifyOutput(GP_Texture* target) override;
    void setRunUniforms() override;

private:
    int texelWidthOffsetLocation = -1;
    int texelHeightOffsetLocation = -1;
    float scale;
    GP_Texture* intermediate = nullptr;
    float verticalWidthOffset = 0.0f;
    float verticalHeightOffset = 0.0f;
    float horizontalWidthOffset = 0.0f;
    float horizontalHeightOffset = 0.0f;
    bool horizontalPass = false;
};

} // namespace qx_gpgpu
