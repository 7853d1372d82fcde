// Reassembles four enlarged overlapping tiles into one image, cutting each at
// the output's centre lines so that the overlap margins are dropped.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

class GP_MergeImage2x2 : public GP_Filter {
public:
    explicit GP_MergeImage2x2(void* context);
    ~GP_MergeImage2x2() override;
    void loadShader() override;
    void setup() override;
    // Tiles in the splitter's order; the output is sized width x height.
    virtual void update(GP_Texture* output, GP_Texture* tile0, GP_Texture* tile1, GP_Texture* tile2,
                        GP_Texture* tile3, int width, int height);
    virtual void updateParameter(GP_Texture* tile0, GP_Texture* tile1, GP_Texture* tile2, GP_Texture* tile3,
                                 int width, int height);

    static const char* vshaderSrcMergeImage;
    static const char* fshaderSrcMergeImage;

protected:
    void updateParameter(GP_Texture* input) override;
    void specifyOutput(GP_Texture* target) override;

private:
    GP_Texture* pendingTiles[4] = {nullptr, nullptr, nullptr, nullptr}; // only during update
    int pendingWidth = 0;
    int pendingHeight = 0;
    int tileTextureLocations[4] = {-1, -1, -1, -1};
    int outputWidthLocation = -1;
    int outputHeightLocation = -1;
    int inputWidthLocations[4] = {-1, -1, -1, -1};
    int inputHeightLocations[4] = {-1, -1, -1, -1};
};

} // namespace qx_gpgpu
