// Side-by-side view of two RGBA images: the second (unprocessed) left of the
// divider, the first (enlarged) right of it, a white divider about two texels wide.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_RGBA_Split : public GP_Filter {
public:
    explicit GP_RGBA_Split(void* context);
    ~GP_RGBA_Split() override;
    void loadShader() override;
    void setup() override;
    // The output is the first image's size rounded up to a multiple of the second's.
    virtual void update(GP_Texture* output, GP_Texture* first, GP_Texture* second, float split);
    virtual void updateParameter(GP_Texture* first, GP_Texture* second);

    static const char* vshaderSrcGP_RGBA_Split;
    static const char* fshaderSrcGP_RGBA_Split;

    // A rounded up to a multiple of B (B > 0).
    static int roundUpToMultiple(int a, int b) { return a % b == 0 ? a : a + b - a % b; }

protected:
    void updateParameter(GP_Texture* first) override;
    void setRunUniforms() override;

private:
    int secondTextureLocation = -1;
    int splitLocation = -1;
    int deltaLocation = -1;
    GP_Texture* pendingSecond = nullptr; // only during update
    float pendingSplit = 0.0f;
};

} // namespace qx_gpgpu
