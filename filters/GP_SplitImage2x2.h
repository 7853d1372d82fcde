// Copies one of four overlapping quarter tiles out of an image, so that an
// image too large for one network run can be enlarged piece by piece.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

// Where one tile lies in an image of a given size.
struct GP_TileRect {
    int x;
    int y;
    int width;
    int height;
};

class GP_SplitImage2x2 : public GP_Filter {
public:
    // overlap: the texels each tile reaches past the centre lines (P >= 0).
    GP_SplitImage2x2(void* context, int overlap);
    ~GP_SplitImage2x2() override;
    void loadShader() override;
    void setup() override;
    // Writes tile `index` (0 top-left in upload order, 1 right, 2 lower, 3 both;
    // anything else counts as 0) of `input` into `output`, sized to the tile.
    virtual void update(GP_Texture* output, GP_Texture* input, int index);
    virtual void updateParameter(GP_Texture* input, int index);

    // The tile geometry for an image of width x height.
    static GP_TileRect tileRect(int width, int height, int overlap, int index);

    int getOverlap() const { return overlap; }
    int getTileIndex() const { return tileIndex; }
    int getTileWidth() const { return tileWidth; }
    int getTileHeight() const { return tileHeight; }

    static const char* vshaderSrcSplitImage;
    static const char* fshaderSrcSplitImage;

protected:
    void updateParameter(GP_Texture* input) override;
    void specifyOutput(GP_Texture* target) override;

private:
    int overlap;
    int tileIndex = 0;
    int pendingIndex = 0; // only during update
    int tileWidth = 0;
    int tileHeight = 0;
    int outputWidthLocation = -1;
    int outputHeightLocation = -1;
    int inputDeltaWidthLocation = -1;
    int inputDeltaHeightLocation = -1;
    int offsetXLocation = -1;
    int offsetYLocation = -1;
};

} // namespace qx_gpgpu
