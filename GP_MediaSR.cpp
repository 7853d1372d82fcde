#include "GP_MediaSR.h"

#include <json/json.h>
#include <memory>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Core/GP_Log.h"

#include "layers/GP_ConvolutionEx.h"
#include "layers/GP_LayerFactory.h"
#include "layers/GP_NetworkCheck.h"
#include "layers/GP_SubPixel.h"

#define QX_LOG_TAG "GP_MediaSR"
#define QX_LOG_SOURCE "GP_MediaSR"

namespace qx_gpgpu {

namespace {

// One process-wide buffer for resolution messages; callers never free it.
char gResolutionMessage[GP_MediaSR::kMessageBytes];

// Nominal slice size at which the load-time grid limits are asked.
constexpr int kNominalSlice = 100;

int readInt(const Json::Value& entry, const char* key)
{
    const Json::Value& value = entry[key];
    return value.isConvertibleTo(Json::intValue) ? value.asInt() : 0;
}

bool isOperandKind(int kind)
{
    return kind == Sum || kind == Concat;
}

// Passes (by position) that a later Sum or Concat takes as its operand.
std::vector<bool> operandSources(const GP_NetModel& netModel)
{
    std::vector<bool> sources(netModel.layers.size(), false);
    for (const GP_NetLayer* layer : netModel.layers) {
        int index = -1;
        if (layer != nullptr && isOperandKind(layer->kind) && GP_operandIndex(*layer, &index) && index >= 0 &&
            index < static_cast<int>(sources.size()))
            sources[static_cast<size_t>(index)] = true;
    }
    return sources;
}

// How much a layer enlarges, for the coarse bound of allowOnetime: the
// up-sampling layers, but not as the last layer.
int layerScale(const GP_NetLayer& layer)
{
    if (layer.isLast)
        return 1;
    switch (layer.kind) {
    case Deconvolution2x: return 2;
    case Deconvolution3x: return 3;
    case SubPixel: return layer.inputChannels == 4 ? 2 : layer.inputChannels == 9 ? 3 : layer.inputChannels == 16 ? 4 : 1;
    default: return 1;
    }
}

} // namespace

GP_MediaSR::GP_MediaSR(void* glContext, void* manifestEntry)
    : glContext(glContext), weightTextures(GP_ConvolutionEx::gWeightTextures), reuse(glContext)
{
    const Json::Value* entry = static_cast<const Json::Value*>(manifestEntry);
    // Anything but an object (including a null entry) carries no rule.
    if (entry == nullptr || !entry->isObject())
        return;
    if (readInt(*entry, "weightTextures") == 1)
        weightTextures = true;
    if (readInt(*entry, "reuseUnchanged") == 1)
        reuseUnchanged = true;
    dpiLimit = readInt(*entry, "dpiLimit");
    if (dpiLimit > 0) {
        dpi1 = readInt(*entry, "dpi1");
        dpi2 = readInt(*entry, "dpi2");
    }
}

GP_MediaSR::~GP_MediaSR()
{
    GP_MediaSR::cleanup();
}

double GP_MediaSR::detectPerformance()
{
    performance = 0.0;
    return 0.0;
}

bool GP_MediaSR::loadModel(const char* modelPath)
{
    cleanup();
    if (!GP_Filter::isSupportFloatFBO()) {
        QX_LOGE("half-float render targets are unavailable; no network can run");
        return false;
    }
    GP_NetModel* netModel = new GP_NetModel();
    if (!netModel->init(modelPath)) {
        delete netModel;
        return false;
    }
    if (!loadModel(static_cast<void*>(netModel))) {
        delete netModel;
        return false;
    }
    model = netModel;
    return true;
}

bool GP_MediaSR::loadModel(void* netModelPointer)
{
    GP_NetModel* netModel = static_cast<GP_NetModel*>(netModelPointer);
    discardChainKeeping(netModel);
    if (netModel == nullptr) {
        QX_LOGE("no model");
        return false;
    }
    if (!GP_Filter::isSupportFloatFBO()) {
        QX_LOGE("half-float render targets are unavailable; no network can run");
        return false;
    }
    modelType = netModel->modelType;
    if (!acceptsModelType(modelType) || !GP_checkNetwork(*netModel))
        return false;
    ChainLimits limits;
    if (!buildChain(*netModel, &limits)) {
        cleanup();
        return false;
    }
    applyLimits(limits);
    if (!buildFinalStep()) {
        cleanup();
        return false;
    }
    return true;
}

void GP_MediaSR::discardChainKeeping(GP_NetModel* netModel)
{
    // Reloading the model this pipeline owns must not destroy it on the way.
    GP_NetModel* own = (netModel != nullptr && netModel == model) ? model : nullptr;
    if (own != nullptr)
        model = nullptr;
    // Discard the previous chain first, so that every failure leaves the
    // pipeline disabled instead of running the old model.
    cleanup();
    model = own;
}

bool GP_MediaSR::acceptsModelType(int type)
{
    switch (type) {
    case ModelLuma: case ModelRGBA: case ModelLumaSubPixel3x: case ModelLumaSubPixel2x: case ModelLumaSubPixel4x:
    case ModelLuma7: case ModelFloatParams: case ModelFloatParams2:
        return true;
    default:
        std::printf("not support net model: %d", type);
        std::fflush(stdout);
        QX_LOGE("not support net model: %d", type);
        return false;
    }
}

bool GP_MediaSR::buildChain(const GP_NetModel& netModel, ChainLimits* limits)
{
    const std::vector<bool> operands = operandSources(netModel);
    for (GP_NetLayer* layer : netModel.layers) {
        if (layer == nullptr)
            continue;
        // Every record counts, also those that build no pass.
        limits->largestChannels = std::max(limits->largestChannels, layer->outputChannels);
        const bool reusing = reuse.admits(*layer, reuseUnchanged);
        GP_Filter* pass = GP_createPass(glContext, layer, passOptions(reusing, operands));
        if (pass == nullptr)
            continue;
        if (reusing)
            reuse.addPass(pass);
        if (!appendPass(pass, *layer, limits))
            return false;
    }
    reuse.finishPlan();
    return true;
}

GP_PassOptions GP_MediaSR::passOptions(bool reusing, const std::vector<bool>& operands) const
{
    GP_PassOptions options;
    options.weightTextures = weightTextures;
    options.reuseUnchanged = reusing;
    // The next pass may read the previous one's slice targets in place of its
    // output grid, unless a later layer takes that output as its operand.
    if (!passes.empty() && !operands[passes.size() - 1] && !passes.back()->getIsLast())
        options.producer = passes.back();
    return options;
}

bool GP_MediaSR::appendPass(GP_Filter* pass, const GP_NetLayer& layer, ChainLimits* limits)
{
    if (!pass->isBuilt()) {
        // The pass would draw nothing; a chain with a hole must not pass for loaded.
        QX_LOGE("layer %d (kind %d) could not build its pass", layer.index, layer.kind);
        delete pass;
        return false;
    }
    pass->setIsLast(layer.isLast);
    limits->scale = std::max(limits->scale, layerScale(layer));
    if (layer.outputChannels > 1 && !layer.isLast) {
        const GP_SmartLayout grid = pass->createSmartLayout(kNominalSlice, kNominalSlice, layer.outputChannels);
        limits->columns = std::max(limits->columns, grid.columns);
        limits->rows = std::max(limits->rows, grid.rows);
    }
    passes.push_back(pass);
    return true;
}

void GP_MediaSR::applyLimits(const ChainLimits& limits)
{
    loaded = true;
    sizeFactor = std::max(limits.scale, std::max(1, limits.largestChannels / 8));
    maxInputWidth = kMaxTextureSide / limits.columns;
    maxInputHeight = kMaxTextureSide / limits.rows;
}

bool GP_MediaSR::buildFinalStep()
{
    switch (GP_finalSubPixelFactor(modelType)) {
    case 2: finalSubPixel = new GP_SubPixel2x(glContext, nullptr); break;
    case 3: finalSubPixel = new GP_SubPixel3x(glContext, nullptr); break;
    case 4: finalSubPixel = new GP_SubPixel4x(glContext, nullptr); break;
    default: return true;
    }
    if (!finalSubPixel->isBuilt()) {
        QX_LOGE("the final depth-to-space step of model type %d could not be built", modelType);
        return false;
    }
    finalSubPixel->setOutput(new GP_Texture(glContext, false));
    return true;
}

GP_Filter* GP_MediaSR::getFinalSubPixel() const
{
    return finalSubPixel;
}

void GP_MediaSR::addPipeline(void* pass)
{
    if (pass != nullptr)
        passes.push_back(static_cast<GP_Filter*>(pass));
}

GP_Filter* GP_MediaSR::findPipeline(int index) const
{
    if (index < 0 || index >= static_cast<int>(passes.size()))
        return nullptr;
    return passes[static_cast<size_t>(index)];
}

void GP_MediaSR::runNetwork(GP_Texture* output, GP_Texture* input, GP_Texture* mask)
{
    lastRunReused = false;
    if (output == nullptr || input == nullptr) {
        QX_LOGE("no output or input texture");
        return;
    }
    if (passes.empty()) {
        QX_LOGE("no network loaded");
        return;
    }
    const bool reusing = reuse.prepare(mask, input);
    lastRunReused = reusing;
    GP_Filter* last = passes.back();
    GP_Texture* current = input->retain();
    for (size_t i = 0; i + 1 < passes.size(); ++i) {
        GP_Filter* pass = passes[i];
        if (pass->getOutput() == nullptr)
            pass->setOutput(new GP_Texture(glContext, false));
        updateFilter(pass, pass->getOutput(), current, mask, input);
        // Read the output after the run: a pass may alternate between its own
        // textures from one run to the next.
        GP_Texture* produced = pass->getOutput();
        produced->retain();
        current->release();
        current = produced;
    }
    if (finalSubPixel != nullptr) {
        if (finalSubPixel->getOutput() == nullptr)
            finalSubPixel->setOutput(new GP_Texture(glContext, false));
        // The operand rule applies here too, so a Sum or Concat at the end of
        // the chain still gets its named operand.
        updateFilter(last, finalSubPixel->getOutput(), current, mask, input);
        reuse.runFinalStep(finalSubPixel, last, output, reusing);
    } else {
        updateFilter(last, output, current, mask, input);
    }
    current->release();
    if (reusing)
        reuse.finishRun();
}

void GP_MediaSR::updateFilter(GP_Filter* pass, GP_Texture* output, GP_Texture* input, GP_Texture* mask,
                              GP_Texture* networkInput)
{
    if (pass == nullptr)
        return;
    const GP_NetLayer* layer = pass->getLayer();
    if (layer == nullptr || !isOperandKind(layer->kind)) {
        pass->update(output, input, mask);
        return;
    }
    int index = -1;
    GP_Texture* operand = nullptr;
    if (GP_operandIndex(*layer, &index)) {
        if (index < 0) {
            operand = networkInput;
        } else if (GP_Filter* source = findPipeline(index)) {
            operand = source->getOutput();
        }
    }
    if (operand == nullptr) {
        QX_LOGE("layer %d has no operand from pass %g", layer->index, static_cast<double>(layer->params[0]));
        return;
    }
    pass->update(output, operand, input);
}

void GP_MediaSR::willResize(int width, int height, int* outWidth, int* outHeight)
{
    // A size that does not fit an int on the way, or that a layer shrinks to
    // nothing, is answered as 0 x 0. The fixed final step decides the size
    // without asking the passes.
    int w = width;
    int h = height;
    const int factor = GP_finalSubPixelFactor(modelType);
    if (factor != 0) {
        w = GP_fittingSize(static_cast<int64_t>(factor) * width);
        h = GP_fittingSize(static_cast<int64_t>(factor) * height);
    } else {
        for (size_t i = 0; i < passes.size() && w > 0 && h > 0; ++i) {
            int nextWidth = w;
            int nextHeight = h;
            passes[i]->willResize(w, h, &nextWidth, &nextHeight);
            w = nextWidth;
            h = nextHeight;
        }
    }
    if (width <= 0 || height <= 0 || w <= 0 || h <= 0)
        w = h = 0;
    if (outWidth != nullptr)
        *outWidth = w;
    if (outHeight != nullptr)
        *outHeight = h;
}

bool GP_MediaSR::validateOverFlow(int width, int height, int* maxWidth, int* maxHeight)
{
    int columns = 1;
    int rows = 1;
    for (GP_Filter* pass : passes) {
        if (pass->getOutputChannels() <= 1 || pass->getIsLast())
            continue;
        const GP_SmartLayout grid = pass->createSmartLayout(width, height, pass->getOutputChannels());
        columns = std::max(columns, grid.columns);
        rows = std::max(rows, grid.rows);
    }
    if (maxWidth != nullptr)
        *maxWidth = kMaxTextureSide / columns;
    if (maxHeight != nullptr)
        *maxHeight = kMaxTextureSide / rows;
    const int64_t side = std::max(static_cast<int64_t>(width) * columns, static_cast<int64_t>(height) * rows);
    return side <= kMaxTextureSide;
}

bool GP_MediaSR::allowOnetime(int width, int height) const
{
    const int64_t side = std::max(static_cast<int64_t>(width) * sizeFactor, static_cast<int64_t>(height) * sizeFactor);
    return side <= kMaxTextureSide;
}

void GP_MediaSR::validateDPI(int resolution, GP_Error* error) const
{
    if (error == nullptr)
        return;
    error->code = 0;
    error->message = gResolutionMessage;
    std::memset(gResolutionMessage, 0, sizeof(gResolutionMessage));
    switch (dpiLimit) {
    case 1:
        if (resolution > dpi1) {
            error->code = 1;
            std::snprintf(gResolutionMessage, sizeof(gResolutionMessage), "DPI should be <= %dpx", dpi1);
        }
        break;
    case 2:
        if (resolution < dpi1 || resolution > dpi2) {
            error->code = 2;
            if (dpi1 == dpi2)
                std::snprintf(gResolutionMessage, sizeof(gResolutionMessage), "DPI should be equal to %dpx", dpi1);
            else
                std::snprintf(gResolutionMessage, sizeof(gResolutionMessage), "DPI should be between %dpx and %dpx",
                              dpi1, dpi2);
        }
        break;
    case 3:
        if (resolution < dpi1) {
            error->code = 3;
            std::snprintf(gResolutionMessage, sizeof(gResolutionMessage), "DPI should be >= %dpx", dpi1);
        }
        break;
    default:
        break;
    }
}

void GP_MediaSR::waitUntilComplete(bool finish)
{
    GP_Filter::waitUntilComplete(finish);
}

void GP_MediaSR::insertNetwork(GP_MediaSR* other)
{
    insertedNetwork = other;
    forceFullFrame = true;
}

void GP_MediaSR::destroyChain()
{
    for (GP_Filter* pass : passes)
        delete pass;
    passes.clear();
    delete finalSubPixel;
    finalSubPixel = nullptr;
    reuse.clear();
}

void GP_MediaSR::cleanup()
{
    destroyChain();
    if (networkOutput != nullptr) {
        networkOutput->release();
        networkOutput = nullptr;
    }
    if (intermediateOutput != nullptr) {
        intermediateOutput->release();
        intermediateOutput = nullptr;
    }
    currentOutput = nullptr;
    delete model;
    model = nullptr;
    loaded = false;
}

} // namespace qx_gpgpu
