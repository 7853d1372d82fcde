// Widens the "changed" region of a change mask by a fixed reach: a pixel stays
// marked unchanged (alpha 1) only when every pixel within `reach` of it, in
// both directions (a square window), is unchanged. A pass may then reuse its
// previous output wherever the dilated mask says unchanged, as long as its
// receptive field, counted from the network input, lies within the reach.
// Two separable draws (rows, then columns) through an intermediate texture.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_MaskDilation : public GP_Filter {
public:
    GP_MaskDilation(void* context, int reach);
    ~GP_MaskDilation() override;

    // output: RGBA8 of the mask's size, the dilated mask in every component.
    void update(GP_Texture* output, GP_Texture* mask, GP_Texture* unused) override;
    int getReach() const { return reach; }

    static const char* fshaderSrcDilation;

protected:
    void updateParameter(GP_Texture* mask) override;
    void specifyOutput(GP_Texture* target) override;
    void setRunUniforms() override;

private:
    int reach;
    int stepLocation = -1;
    float step[2] = {0.0f, 0.0f};
    GP_Texture* rows = nullptr; // the mask dilated along rows only
};

} // namespace qx_gpgpu
