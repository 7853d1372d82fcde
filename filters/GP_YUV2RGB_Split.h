// Side-by-side RGBA view of two luma planes sharing one pair of chroma planes:
// the second Y left of the divider, the first Y right of it, a white divider.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_YUV2RGB_Split : public GP_Filter {
public:
    explicit GP_YUV2RGB_Split(void* context);
    ~GP_YUV2RGB_Split() override;
    void loadShader() override;
    void setup() override;
    // The output is the first Y size rounded up to a multiple of the second Y size.
    virtual void update(GP_Texture* output, GP_Texture* firstY, GP_Texture* secondY, GP_Texture* u, GP_Texture* v,
                        float split);
    virtual void updateParameter(GP_Texture* firstY, GP_Texture* secondY);

    static const char* vshaderSrcYUV2RGB_Split;
    static const char* fshaderSrcYUV2RGB_Split;

protected:
    void updateParameter(GP_Texture* firstY) override;
    void setRunUniforms() override;

private:
    int secondYLocation = -1;
    int uTextureLocation = -1;
    int vTextureLocation = -1;
    int splitLocation = -1;
    int deltaLocation = -1;
    GP_Texture* pendingSecond = nullptr; // only during update
    float pendingSplit = 0.0f;
};

} // namespace qx_gpgpu
