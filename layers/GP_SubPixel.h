// Depth to space: k*k channels at W x H become one 8-bit channel at kW x kH.
// Within each k x k output block, channel c = by + k * bx (row offset fastest).
#pragma once
#include "Core/GP_Filter.h"
#include "layers/GP_NetModel.h"

namespace qx_gpgpu {

// What the three factors share; only the factor and the shader texts differ.
class GP_SubPixel : public GP_Filter {
public:
    ~GP_SubPixel() override;
    // The third texture is ignored.
    void update(GP_Texture* output, GP_Texture* input, GP_Texture* mask) override;
    void willResize(int width, int height, int* outWidth, int* outHeight) override;
    // The fixed k x k grid.
    GP_SmartLayout createSmartLayout(int sliceWidth, int sliceHeight, int channels) override;
    void loadShader() override;
    void updateParameter(GP_Texture* input) override;
    void setup() override;

    int getScale() const { return scale; }
    // Draws only these triangles on the next runs (`points` vertices, two
    // floats each, in normalised device coordinates of the output), which keeps
    // the rest of a previous output drawn into again; null draws everything.
    // The caller keeps them alive.
    void setRegion(const float* positions, int points)
    {
        regionPositions = positions;
        regionPoints = points;
    }

    // Slices tiled in a grid (3x, 4x); "SUBPIXEL_FACTOR" is replaced by the factor.
    static const char* fshaderSrcSubPixelGrid;

protected:
    // The record may be null (the pipeline's final step); it is not read.
    GP_SubPixel(void* context, GP_NetLayer* layer, int scale, const char* vertexSource,
                const char* fragmentSource);
    void specifyOutput(GP_Texture* target) override;
    void drawPass() override;

private:
    // What the size uniforms were computed from.
    struct InputShape {
        int sliceWidth = 0;
        int sliceHeight = 0;
        int width = 0;
        int height = 0;
        GP_SmartLayout layout{0, 0, 0, 0};
        bool operator==(const InputShape& o) const;
    };

    int scale;
    const char* vertexSource;
    const char* fragmentSource;
    InputShape cached;
    const float* regionPositions = nullptr;
    int regionPoints = 0;
    int inputDeltaWidthLocation = -1;
    int inputDeltaHeightLocation = -1;
    int inputSliceWidthLocation = -1;
    int inputSliceHeightLocation = -1;
    int smartInputLayoutLocation = -1;
};

// 4 channels (one slice) to 2x.
class GP_SubPixel2x : public GP_SubPixel {
public:
    GP_SubPixel2x(void* context, GP_NetLayer* layer);
    static const char* vshaderSrcSubPixel2x;
    static const char* fshaderSrcSubPixel2x;
};

// 9 channels (three slices, placed by the input's grid) to 3x.
class GP_SubPixel3x : public GP_SubPixel {
public:
    GP_SubPixel3x(void* context, GP_NetLayer* layer);
    static const char* vshaderSrcSubPixel3x;
    static const char* fshaderSrcSubPixel3x;
};

// 16 channels (four slices, placed by the input's grid) to 4x.
class GP_SubPixel4x : public GP_SubPixel {
public:
    GP_SubPixel4x(void* context, GP_NetLayer* layer);
    static const char* vshaderSrcSubPixel4x;
    static const char* fshaderSrcSubPixel4x;
};

} // namespace qx_gpgpu
