// Which blocks of a frame changed under a change mask: one texel per
// kBlock x kBlock block, 1 (in every component) when any of its pixels changed
// (mask alpha <= 0.5), else 0. The pipeline widens the changed blocks by the
// network's reach (whole blocks, so never less than the reach) before the
// passes keep their previous output in the others.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_ChangedBlocks : public GP_Filter {
public:
    explicit GP_ChangedBlocks(void* context);

    // output: RGBA8, ceil(width / kBlock) x ceil(height / kBlock) of the mask.
    void update(GP_Texture* output, GP_Texture* mask, GP_Texture* unused) override;

    static constexpr int kBlock = 4;
    static const char* fshaderSrcChangedBlocks;

protected:
    void updateParameter(GP_Texture* mask) override;
    void specifyOutput(GP_Texture* target) override;

private:
    int maskSizeLocation = -1;
    int maskWidth = 0;
    int maskHeight = 0;
};

} // namespace qx_gpgpu
