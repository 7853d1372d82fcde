// `qxsr image` and `qxsr compare`: still images through GP_ImageSR.
#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/Timer.h"
#include "GP_ImageSR.h"
#include "GP_Manager.h"
#include "interface/qxsr.h"
#include "tools/common/ColorConvert.h"
#include "tools/qxsr/Commands.h"
#include "tools/qxsr/Errors.h"
#include "tools/qxsr/Font.h"
#include "tools/qxsr/ImageFile.h"
#include "tools/qxsr/ModelChoice.h"
#include "tools/qxsr/OutputFile.h"

using namespace qx_gpgpu;

namespace qxsr_tool {

namespace {

const char kDefaultImageModel[] = "x2_luma_deconv";

struct Enlarged {
    qxtools::Image image;
    GP_TileGrid grid; // the tiles of the network's run
    double ms = 0;
};

int readInput(const std::string& in, qxtools::Image* image, ImageMetadata* metadata)
{
    std::string error;
    switch (readImage(in, image, &error, metadata)) {
    case ReadStatus::Ok:
        return ExitOk;
    case ReadStatus::Unreadable:
        return fail(ExitUnreadable, "%s", error.c_str());
    default:
        return fail(ExitNotMedia, "%s", error.c_str());
    }
}

// The failure line of an image the pipeline refuses. The result goes tile by
// tile into memory; the other views need the whole picture in one texture.
int refuse(GP_ImageSR* sr, const GP_Error& error, const std::string& modelName, const qxtools::Image& input,
           bool inMemory)
{
    const int code = error.code;
    const std::string message = error.message ? error.message : "";
    if (code == GP_ErrorTooLargeTiled) {
        int maxWidth = 0, maxHeight = 0;
        if (inMemory)
            sr->validateEnlarge(input.width, input.height, &maxWidth, &maxHeight);
        else
            sr->validateOverFlow(input.width, input.height, &maxWidth, &maxHeight);
        return fail(ExitTooLarge, "%dx%d is too large for model \"%s\"%s: at most %dx%d", input.width, input.height,
                    modelName.c_str(), inMemory ? "" : " in this mode (one texture)", maxWidth, maxHeight);
    }
    if (code >= GP_ErrorResolutionFirst && code <= GP_ErrorResolutionLast)
        return fail(ExitResolution, "%dx%d is outside model \"%s\"'s resolution rule (%s)", input.width,
                    input.height, modelName.c_str(), ruleOf(modelName).c_str());
    return fail(ExitFailure, "the image could not be enlarged (code %d: %s)", code, message.c_str());
}

// Luma models carry colour as premultiplied RGBA (luma over alpha and back),
// as the platform's bitmaps are; image files hold straight alpha.
bool premultipliedFor(const GP_ImageSR* sr, const qxtools::Image& image)
{
    return image.channels == 4 && sr->getModelType() != qx_gpgpu::ModelRGBA;
}

// The enlarged image, written tile by tile into memory: any size the pipeline
// takes, whatever the GPU's texture limit.
int enlargeInMemory(GP_ImageSR* sr, const std::string& modelName, const qxtools::Image& input, Enlarged* out)
{
    // Refused before the output's memory is taken.
    GP_Error error = {0, nullptr};
    sr->validateDPI(std::min(input.width, input.height), &error);
    if (error.code == 0 && !sr->validateEnlarge(input.width, input.height, nullptr, nullptr))
        error.code = GP_ErrorTooLargeTiled;
    if (error.code != 0)
        return refuse(sr, error, modelName, input, true);
    qxtools::Image& image = out->image;
    sr->willResize(input.width, input.height, &image.width, &image.height);
    image.channels = input.channels;
    image.pixels.resize(size_t(image.width) * image.height * image.channels);
    const bool premultiplied = premultipliedFor(sr, input);
    std::vector<unsigned char> premultipliedPixels;
    if (premultiplied) {
        premultipliedPixels = input.pixels;
        qxtools::premultiplyAlpha(premultipliedPixels.data(), size_t(input.width) * input.height);
    }
    const unsigned char* pixels = premultiplied ? premultipliedPixels.data() : input.pixels.data();
    if (!qxsr_enlargeImage(reinterpret_cast<qxsr_imagesr>(sr), pixels, input.width, input.height, input.channels,
                           image.pixels.data(), image.width * image.channels, &error))
        return refuse(sr, error, modelName, input, true);
    if (premultiplied)
        qxtools::unpremultiplyAlpha(image.pixels.data(), size_t(image.width) * image.height);
    return ExitOk;
}

// The unprocessed or the side-by-side view, through the texture form.
int enlargeView(GP_ImageSR* sr, const CommonOptions& options, const std::string& modelName,
                const qxtools::Image& input, Enlarged* out)
{
    GP_Error error = {0, nullptr};
    std::vector<unsigned char> pixels = input.pixels;
    const bool premultiplied = premultipliedFor(sr, input);
    if (premultiplied)
        qxtools::premultiplyAlpha(pixels.data(), size_t(input.width) * input.height);
    GP_Texture* result = sr->update(pixels.data(), input.width, input.height, input.channels, input.channels == 4,
                                    parseMode(options.mode), options.split, &error);
    if (result == nullptr)
        return refuse(sr, error, modelName, input, false);
    if (parseMode(options.mode) == GP_ViewSourceInput) {
        // The unprocessed image itself: shown at the enlarged size, bicubic.
        int w = 0, h = 0;
        sr->willResize(input.width, input.height, &w, &h);
        out->image = qxtools::bicubicImage(input, w, h);
        return ExitOk;
    }
    const int w = result->getWidth(), h = result->getHeight(), bpp = result->getBytesPerPixel();
    std::vector<unsigned char> bytes(size_t(w) * h * (bpp > 0 ? bpp : 4));
    const int read = result->readPixelBuffer(bytes.data());
    if (read <= 0 || bpp < 3)
        return fail(ExitFailure, "the enlarged image could not be read back from the GPU");
    qxtools::Image& image = out->image;
    image.width = w;
    image.height = h;
    image.channels = input.channels;
    image.pixels.resize(size_t(w) * h * input.channels);
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i)
        for (int c = 0; c < input.channels; ++c)
            image.pixels[i * input.channels + c] = bytes[i * bpp + c];
    if (premultiplied)
        qxtools::unpremultiplyAlpha(image.pixels.data(), size_t(w) * h);
    return ExitOk;
}

// The image through the named model, with its own channel count.
int enlarge(const CommonOptions& options, const std::string& modelName, const qxtools::Image& input, Enlarged* out)
{
    GP_Manager* manager = nullptr;
    int status = loadCatalogue(options.models.empty() ? defaultModelsDir() : options.models, &manager);
    if (status != ExitOk)
        return status;
    if (!setupGpu())
        return ExitFailure;
    bool ok = false;
    GP_ImageSR* sr = manager->createImageSR(qxsr_getGLContext(), modelName.c_str(), &ok);
    status = checkModel(manager, modelName, ok);
    if (status != ExitOk) {
        sr->release();
        return status;
    }
    Timer timer;
    timer.start();
    status = parseMode(options.mode) == GP_ViewSourceResult ? enlargeInMemory(sr, modelName, input, out)
                                                            : enlargeView(sr, options, modelName, input, out);
    timer.stop();
    out->ms = timer.getElapsedTimeInMilliSec();
    out->grid = sr->getTileGrid();
    sr->release();
    return status;
}

int save(const std::string& in, const std::string& path, const qxtools::Image& image, const ImageMetadata& metadata)
{
    OutputFile file(path);
    const int status = file.prepare(in);
    if (status != ExitOk)
        return status;
    std::string error;
    bool profileWritten = false;
    if (!writeImage(file.descriptor(), file.temporary(), image, &error, &metadata, &profileWritten) ||
        !file.commit(&error))
        return fail(ExitUnwritable, "%s", file.blame(error).c_str());
    if (!metadata.iccProfile.empty() && !profileWritten)
        warn("%s: the input's colour profile does not fit this image and was left out", path.c_str());
    return ExitOk;
}

std::string tilesText(const GP_TileGrid& grid)
{
    if (grid.count() <= 1)
        return "no tiles";
    return std::to_string(grid.count()) + " tiles (" + std::to_string(grid.columns) + "x" +
           std::to_string(grid.rows) + ")";
}

// What was done with the file's metadata, for the summary line.
std::string metadataText(const ImageMetadata& metadata)
{
    std::string text;
    if (metadata.orientation != 1)
        text += ", turned upright (EXIF orientation " + std::to_string(metadata.orientation) + ")";
    if (!metadata.iccProfile.empty())
        text += ", colour profile kept";
    return text;
}

const char* channelsName(int channels)
{
    return channels == 1 ? "gray" : channels == 3 ? "RGB" : channels == 4 ? "RGBA" : "?";
}

} // namespace

int runImage(const CommonOptions& options, const std::string& in, const std::string& out)
{
    qxtools::Image input;
    ImageMetadata metadata;
    int status = readInput(in, &input, &metadata);
    if (status != ExitOk)
        return status;
    // Refuse an unwritable output before the GPU work.
    {
        OutputFile probe(out);
        status = probe.prepare(in);
        if (status != ExitOk)
            return status;
    }
    // The format written follows the name: refuse one that names neither.
    if (!isImageName(out))
        return fail(ExitUsage, "%s: the output name must end in .png, .jpg or .jpeg", out.c_str());
    const std::string model = options.model.empty() ? kDefaultImageModel : options.model;
    Enlarged result;
    status = enlarge(options, model, input, &result);
    if (status != ExitOk)
        return status;
    status = save(in, out, result.image, metadata);
    if (status != ExitOk)
        return status;
    std::printf("%s: %dx%d %s -> %s: %dx%d, model %s, %s, %.1f ms%s\n", in.c_str(), input.width, input.height,
                channelsName(input.channels), out.c_str(), result.image.width, result.image.height, model.c_str(),
                tilesText(result.grid).c_str(), result.ms, metadataText(metadata).c_str());
    return ExitOk;
}

int runCompare(const CommonOptions& options, const std::string& in, const std::string& out)
{
    qxtools::Image input;
    ImageMetadata metadata;
    int status = readInput(in, &input, &metadata);
    if (status != ExitOk)
        return status;
    {
        OutputFile probe(out);
        status = probe.prepare(in);
        if (status != ExitOk)
            return status;
    }
    // The format written follows the name: refuse one that names neither.
    if (!isImageName(out))
        return fail(ExitUsage, "%s: the output name must end in .png, .jpg or .jpeg", out.c_str());
    // Compare colour pictures: gray and alpha would only distract here.
    qxtools::Image rgb = input;
    if (input.channels != 3) {
        rgb.channels = 3;
        rgb.pixels.resize(size_t(input.width) * input.height * 3);
        for (size_t i = 0, n = size_t(input.width) * input.height; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                rgb.pixels[i * 3 + c] = input.pixels[i * input.channels + (input.channels >= 3 ? c : 0)];
    }
    const std::string model = options.model.empty() ? kDefaultImageModel : options.model;
    CommonOptions resultOnly = options;
    resultOnly.mode = "result";
    Enlarged network;
    status = enlarge(resultOnly, model, rgb, &network);
    if (status != ExitOk)
        return status;
    const qxtools::Image bicubic = qxtools::bicubicImage(rgb, network.image.width, network.image.height);
    qxtools::Image picture = qxtools::sideBySide(bicubic, network.image);
    const int scale = network.image.height >= 480 ? 3 : network.image.height >= 240 ? 2 : 1;
    drawLabel(&picture, 4 * scale, 4 * scale, "BICUBIC", scale);
    drawLabel(&picture, bicubic.width + 1 + 4 * scale, 4 * scale, "NETWORK", scale);
    status = save(in, out, picture, metadata);
    if (status != ExitOk)
        return status;
    std::printf("%s: bicubic | network (%s), each %dx%d, written to %s\n", in.c_str(), model.c_str(),
                network.image.width, network.image.height, out.c_str());
    return ExitOk;
}

} // namespace qxsr_tool
