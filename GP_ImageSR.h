// Enlarges one still image with a model: RGBA to luma/chroma (or RGBA for
// four-channel models), the network in one go or as four overlapping tiles,
// back to RGBA, alpha restored, optionally side by side with the original.
#pragma once
#include "GP_MediaSR.h"

namespace qx_gpgpu {

class GP_RGB2YCbCr;
class GP_YCbCr2RGB;
class GP_RGBA_Split;
class GP_FindAlpha;
class GP_SplitImage2x2;
class GP_MergeImage2x2;

class GP_ImageSR : public GP_MediaSR {
public:
    GP_ImageSR(void* glContext, void* manifestEntry);
    ~GP_ImageSR() override;

    double detectPerformance() override;
    // The tiled limit: true when each of the four tiles would fit in one go.
    bool validateOverFlow(int width, int height, int* maxWidth, int* maxHeight) override;
    using GP_MediaSR::loadModel;
    bool loadModel(void* model) override;
    void cleanup() override;

    // Tightly packed pixels (row length = width, `channels` bytes per pixel).
    // Null with error code GP_ErrorBadInput for null data, a size <= 0 or
    // channels outside 1..4; codes 1 to 4 as in the texture form.
    GP_Texture* update(unsigned char* data, int width, int height, int channels, bool hasAlpha,
                       GP_ViewSourceMode mode, float split, GP_Error* error);
    // The result belongs to the pipeline (or is the input in mode 0 and while
    // no model is loaded) and stays valid until the next update, loadModel or cleanup.
    GP_Texture* update(GP_Texture* input, GP_ViewSourceMode mode, float split, GP_Error* error);
    void smartRunNetwork(GP_Texture* output, GP_Texture* input);
    // Estimated milliseconds for an image of that size.
    int detectTime(int width, int height) const;

    // Input texels by which tiles reach past the centre lines: the loaded
    // network's reach, so that tiles merge without a seam.
    int getTileOverlap() const { return tileOverlap; }
    // The network's reach for a model, in input texels, rounded up.
    static int networkReach(const GP_NetModel& model);
    // Replaces the overlap chosen at load time (tests show what a smaller one does).
    void setTileOverlap(int overlap);
    // Largest side run in one go (default: the texture-side limit); lower it to
    // force tiling, as tests do.
    void setOneGoLimit(int side) { oneGoLimit = side; }

    GP_SplitImage2x2* getTileSplitter() const { return tileSplitter; }
    GP_MergeImage2x2* getTileMerger() const { return tileMerger; }
    GP_FindAlpha* getAlphaPass() const { return alphaPass; }
    GP_RGBA_Split* getSplitView() const { return splitView; }
    GP_YCbCr2RGB* getToRGB() const { return toRGB; }
    GP_Texture* getNetworkOutput() const { return networkOutput; }

    static constexpr int kPerformanceWidth = 320;
    static constexpr int kPerformanceHeight = 180;

private:
    // Fills the error with a bad-input code and message; returns null for the caller.
    GP_Texture* refuse(GP_Error* error, int code, const char* message);
    bool fitsOneGo(int width, int height);
    // The texture behind toRGB's output: the one place that picks a plain or a
    // hardware-backed texture.
    GP_Texture* createResultTexture();

    GP_Texture* uploadTexture = nullptr; // owned
    GP_Texture* source = nullptr;        // not owned
    GP_RGB2YCbCr* toYCbCr = nullptr;
    GP_YCbCr2RGB* toRGB = nullptr;
    GP_RGBA_Split* splitView = nullptr;
    GP_FindAlpha* alphaPass = nullptr;
    GP_SplitImage2x2* tileSplitter = nullptr;
    GP_MergeImage2x2* tileMerger = nullptr;
    GP_Texture* tileResults[4] = {nullptr, nullptr, nullptr, nullptr};
    int tileOverlap = 1;
    int oneGoLimit = kMaxTextureSide;
};

} // namespace qx_gpgpu
