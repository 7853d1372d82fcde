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
    // The output is the first image's size rounded up to a multiple of the second's,
    // or the first image's own size after setKeepFirstSize(true).
    virtual void update(GP_Texture* output, GP_Texture* first, GP_Texture* second, float split);
    virtual void updateParameter(GP_Texture* first, GP_Texture* second);

    static const char* vshaderSrcGP_RGBA_Split;
    static const char* fshaderSrcGP_RGBA_Split;

    // For a first image whose size is not a multiple of the second's (a 2W + 1
    // wide enlargement), rounding up would stretch it; this keeps its size.
    void setKeepFirstSize(bool keep);
    bool getKeepFirstSize() const { return keepFirstSize; }

protected:
    void updateParameter(GP_Texture* first) override;
    void setRunUniforms() override;

private:
    int secondTextureLocation = -1;
    int splitLocation = -1;
    int deltaLocation = -1;
    GP_Texture* pendingSecond = nullptr; // only during update
    float pendingSplit = 0.0f;
    bool keepFirstSize = false;
};

} // namespace qx_gpgpu
