// Side-by-side view of two packed YUV frames that stays YUV: the unprocessed
// frame left of the divider, the enlarged luma right of it (with the
// unprocessed chroma where the enlarged frame carries none), a divider white
// in YUV. The output has the enlarged frame's size.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_YY_Split : public GP_Filter {
public:
    explicit GP_YY_Split(void* context);
    ~GP_YY_Split() override;
    void loadShader() override;
    void setup() override;
    // first: the unprocessed packed frame; second: the enlarged frame. A green
    // of exactly 0 in the second marks a pixel without chroma of its own; a
    // luminance texture (one-channel results on OpenGL ES 2) carries none.
    // A divider beyond 1 shows only the first, below 0 only the second.
    virtual void update(GP_Texture* output, GP_Texture* first, GP_Texture* second, float split);
    virtual void updateParameter(GP_Texture* first, GP_Texture* second);

    static const char* vshaderSrcYY_Split;
    static const char* fshaderSrcYY_Split;

protected:
    void updateParameter(GP_Texture* second) override;
    void setRunUniforms() override;
    void specifyOutput(GP_Texture* target) override;

private:
    int secondTextureLocation = -1;
    int splitLocation = -1;
    int deltaLocation = -1;
    int secondHasChromaLocation = -1;
    float pendingSplit = 0.0f;
    bool pendingSecondHasChroma = true;
};

} // namespace qx_gpgpu
