// Element-wise (shift + scale * x) ^ power.
#pragma once
#include "Core/GP_Filter.h"
#include "layers/GP_NetModel.h"

namespace qx_gpgpu {

class GP_Power : public GP_Filter {
public:
    // The record (not owned) gives power, scale and shift in params[0..2].
    GP_Power(void* context, GP_NetLayer* layer);
    ~GP_Power() override;
    void update(GP_Texture* output, GP_Texture* input, GP_Texture* mask) override;
    void willResize(int width, int height, int* outWidth, int* outHeight) override;
    void loadShader() override;
    void updateParameter(GP_Texture* input) override;
    void setup() override;

    // Specifies the output tensor texture (formats from the record's channels and last flag).
    void updateTexture(GP_Texture* target, int width, int height, GP_SmartLayout layout);

    static const char* vshaderSrcPower;
    static const char* fshaderSrcPower;

protected:
    void specifyOutput(GP_Texture* target) override;

private:
    int powerLocation = -1;
    int scaleLocation = -1;
    int shiftLocation = -1;
    GP_SmartLayout outputLayout;
};

} // namespace qx_gpgpu
