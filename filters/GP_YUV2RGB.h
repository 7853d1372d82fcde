// RGBA from three 4:2:0 planes (BT.601 studio range); chroma enlarged bilinearly.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_YUV2RGB : public GP_Filter {
public:
    explicit GP_YUV2RGB(void* context);
    ~GP_YUV2RGB() override;
    void loadShader() override;
    void setup() override;
    // The output is the Y size rounded up to a multiple of the U size.
    virtual void update(GP_Texture* output, GP_Texture* y, GP_Texture* u, GP_Texture* v);
    virtual void updateParameter(GP_Texture* y, GP_Texture* u);

    static const char* vshaderSrcYUV2RGB;
    static const char* fshaderSrcYUV2RGB;

protected:
    void updateParameter(GP_Texture* y) override;

private:
    int uTextureLocation = -1;
    int vTextureLocation = -1;
    GP_Texture* pendingU = nullptr; // only during update
};

} // namespace qx_gpgpu
