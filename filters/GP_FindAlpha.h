// Puts the alpha channel of one image onto the colour of another; a smaller
// alpha image is enlarged bilinearly.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_FindAlpha : public GP_Filter {
public:
    explicit GP_FindAlpha(void* context);
    ~GP_FindAlpha() override;
    // The output has the colour image's size.
    void update(GP_Texture* output, GP_Texture* colour, GP_Texture* alpha) override;
    void loadShader() override;
    void setup() override;
    virtual void updateParameter(GP_Texture* colour, GP_Texture* alpha);

    static const char* vshaderSrcFindAlpha;
    static const char* fshaderSrcFindAlpha;

protected:
    void updateParameter(GP_Texture* colour) override;

private:
    GP_Texture* pendingAlpha = nullptr; // only during update
    int alphaTextureLocation = -1;
};

} // namespace qx_gpgpu
