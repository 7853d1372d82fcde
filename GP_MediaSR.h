// Turns a network model into a chain of GPU passes and runs it on a texture.
// Base of the still-image and video pipelines.
#pragma once
#include <memory>
#include <vector>

#include "Core/GP_Filter.h"
#include "Core/GP_Ref.h"
#include "Core/GP_Texture.h"
#include "GP_ReuseRegion.h"
#include "GP_Types.h"
#include "layers/GP_LayerFactory.h"
#include "layers/GP_NetModel.h"

namespace qx_gpgpu {

class GP_SubPixel;

class GP_MediaSR : public GP_Ref {
public:
    // manifestEntry is the model's JSON entry (a Json::Value*), or null; only
    // its resolution rule and "weightTextures" are read and it is not kept.
    GP_MediaSR(void* glContext, void* manifestEntry);

    // Slot order matters: subclasses override these in place.
    ~GP_MediaSR() override;
    virtual double detectPerformance();
    virtual bool validateOverFlow(int width, int height, int* maxWidth, int* maxHeight);
    virtual void runNetwork(GP_Texture* output, GP_Texture* input, GP_Texture* mask);
    virtual void insertNetwork(GP_MediaSR* other);
    // Builds the chain from an already read GP_NetModel, which stays the caller's
    // and must outlive the chain. Subclasses that override it add
    // `using GP_MediaSR::loadModel;`, or a path argument would silently bind here.
    virtual bool loadModel(void* model);
    virtual void cleanup();

    // Reads the model file and builds the chain; the pipeline owns the model after success.
    bool loadModel(const char* modelPath);

    void addPipeline(void* pass);
    GP_Filter* findPipeline(int index) const;
    void updateFilter(GP_Filter* pass, GP_Texture* output, GP_Texture* input, GP_Texture* mask,
                      GP_Texture* networkInput);
    void willResize(int width, int height, int* outWidth, int* outHeight);
    bool allowOnetime(int width, int height) const;
    void validateDPI(int resolution, GP_Error* error) const;
    static void waitUntilComplete(bool finish);
    bool enable() const { return loaded; }

    double getPerformance() const { return performance; }
    int getMaxInputWidth() const { return maxInputWidth; }
    int getMaxInputHeight() const { return maxInputHeight; }
    int getModelType() const { return modelType; }
    int getSizeFactor() const { return sizeFactor; }
    int getPassCount() const { return static_cast<int>(passes.size()); }
    GP_Filter* getFinalSubPixel() const;
    GP_MediaSR* getInsertedNetwork() const { return insertedNetwork; }
    bool getForceFullFrame() const { return forceFullFrame; }
    GP_Texture* getCurrentOutput() const { return currentOutput; }

    // Convolutions run programs with their weights compiled in unless this is
    // set (by "weightTextures": 1 in the manifest entry, or here), in which case
    // they read weight textures. Takes effect at the next loadModel.
    void setWeightTextures(bool use) { weightTextures = use; }
    bool getWeightTextures() const { return weightTextures; }
    // Exact reuse of unchanged pixels (off by default; "reuseUnchanged": 1 in
    // the manifest entry, or here, before loadModel): with a change mask, the
    // same-size forward convolutions compute only the change blocks within the
    // reach of the layers up to each of a changed pixel and keep their previous output in the
    // others. Other passes and every frame without a mask compute everything.
    void setReuseUnchanged(bool reuse) { reuseUnchanged = reuse; }
    bool getReuseUnchanged() const { return reuseUnchanged; }
    GP_Filter* getChangedBlocks() const { return reuse.getChangedBlocks(); }
    // Blocks (of GP_ChangedBlocks::kBlock texels a side) computed by the last
    // run under a mask, the mean over the reusing passes (all without reuse).
    int getComputedBlocks() const { return reuse.getComputedBlocks(); }
    // Whether the last run kept previous output anywhere (a mask was given and
    // some pass reuses).
    bool getLastRunReused() const { return lastRunReused; }

    // Largest texture side any tensor of the chain may reach.
    static constexpr int kMaxTextureSide = 2048;
    static constexpr int kMessageBytes = 256;

protected:
    void* glContext;
    int modelType = 0;
    bool loaded = false;
    int sizeFactor = 0;
    double performance = 0.0;
    int maxInputWidth = 0;
    int maxInputHeight = 0;
    bool forceFullFrame = false;
    bool lastRunReused = false;
    GP_Texture* currentOutput = nullptr;      // not owned
    GP_Texture* networkOutput = nullptr;      // owned
    GP_Texture* intermediateOutput = nullptr; // owned
    GP_MediaSR* insertedNetwork = nullptr;    // not owned
    GP_SubPixel* finalSubPixel = nullptr;     // owned
    std::vector<GP_Filter*> passes;           // owned, in layer order
    GP_NetModel* model = nullptr;             // owned
    int dpiLimit = 0;
    int dpi1 = 0;
    int dpi2 = 0;
    bool weightTextures = false;
    bool reuseUnchanged = false;
    GP_ReuseRegion reuse;

private:
    // What the chain's records and passes bound: the largest output channel
    // count, the largest enlargement and the largest grid of a tensor.
    struct ChainLimits {
        int largestChannels = 0;
        int scale = 1;
        int columns = 1;
        int rows = 1;
    };

    // Discards the previous chain, keeping the model when it is `netModel`.
    void discardChainKeeping(GP_NetModel* netModel);
    // The model types a chain is built for; others are refused with a message.
    static bool acceptsModelType(int type);
    // One pass per usable record in file order (the network check has
    // accepted the records); false when a pass did not build.
    bool buildChain(const GP_NetModel& netModel, ChainLimits* limits);
    // `operands`: the passes that a Sum or Concat takes as its operand.
    GP_PassOptions passOptions(bool reusing, const std::vector<bool>& operands) const;
    // Appends a pass whose program built, raising the limits; otherwise
    // destroys it and returns false.
    bool appendPass(GP_Filter* pass, const GP_NetLayer& layer, ChainLimits* limits);
    void applyLimits(const ChainLimits& limits);
    // The model type's depth-to-space step, if it has one.
    bool buildFinalStep();
    void destroyChain();
};

} // namespace qx_gpgpu
