// Draws a picture with the renderers into a real X11 window and saves what the
// window shows as PNGs, one per content mode and one of the side-by-side view,
// so that a person can look at them. Starts its own Xvfb when no display is set.
//
//   qxsr_render_shots [--image file.png] [--model file.bin] [--out dir]
//
// Exit codes: 0 written, 1 a step failed (the message says which), 2 bad arguments.
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/GP_ColorSpace.h"
#include "Core/GP_GL.h"
#include "Core/Platform/x11/QXWindowSurface.h"
#include "GP_MediaSR.h"
#include "render/GP_Render.h"
#include "render/GP_RenderY_YUV.h"
#include "tools/common/PictureOptions.h"
#include "tools/common/PngIO.h"

using namespace qx_gpgpu;

namespace {

using Options = qxtools::PictureOptions;

// Passes the index by address, so taking an option can also move it past that option's value. The
// first argument that is not taken prints the usage line and returns false, which main turns into
// exit code 2.
bool parseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        if (!qxtools::takePictureOption(argc, argv, &i, options)) {
            std::fprintf(stderr, "usage: qxsr_render_shots [--image file.png] [--model file.bin] [--out dir]\n");
            return false;
        }
    }
    return true;
}

// The caller owns the returned texture and must release() it. Rows are passed without padding, so
// the bytes must hold width * height * channels values.
GP_Texture* upload(const std::vector<unsigned char>& bytes, int width, int height, int channels)
{
    GP_Texture* texture = new GP_Texture(nullptr, false);
    texture->update(bytes.data(), width, height, width, channels, channels == 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);  // the renderers draw into what is bound: the window
    return texture;
}

// Packed Y, Cb, Cr in BT.709 studio range, the renderers' default matrix.
std::vector<unsigned char> packedFrame(const qxtools::Image& image)
{
    std::vector<unsigned char> packed;
    packed.reserve(size_t(image.width) * image.height * 3);
    for (int i = 0; i < image.width * image.height; ++i) {
        // Steps by the picture's own channel count but reads just the first three, so a fourth
        // channel is ignored.
        const unsigned char* p = &image.pixels[size_t(i) * image.channels];
        const float rgb[3] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
        float yuv[3];
        GP_ColorSpace::toYCbCr(GP_ColorSpace::kBT709StudioForward, rgb, yuv);
        // Adding 0.5 makes the truncating cast round to nearest, and the clamp keeps the value
        // within a byte. White gives Y = 235/255, which is stored as 235, with both chroma bytes
        // at 128.
        for (float v : yuv)
            packed.push_back(static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, v * 255.0f + 0.5f))));
    }
    return packed;
}

// The window's content after the swap, written beside the target and renamed.
bool saveWindow(QXWindowSurface& window, const std::string& path)
{
    std::vector<unsigned char> rgba;
    // The swap has to come first, because the read takes what the window shows. If the swap fails,
    // nothing is read.
    if (!window.swapBuffers() || !window.readWindow(rgba)) {
        std::fprintf(stderr, "error: %s: the window could not be read\n", path.c_str());
        return false;
    }
    qxtools::Image shot;
    shot.width = window.width();
    shot.height = window.height();
    shot.channels = 3;
    // Each pixel read back has four bytes; the first three are kept, to match the three channels
    // declared for the shot.
    for (size_t i = 0; i < rgba.size(); i += 4)
        shot.pixels.insert(shot.pixels.end(), rgba.begin() + i, rgba.begin() + i + 3);
    std::string error;
    // The temporary file is in the same directory as the target, so the rename stays within one
    // file system and a failed write leaves an earlier PNG intact.
    const std::string temporary = path + ".tmp";
    if (!qxtools::writePng(temporary, shot, &error) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        // An empty error here means the PNG was written and the rename failed, hence the
        // substitute text.
        std::fprintf(stderr, "error: %s: %s\n", path.c_str(), error.empty() ? "cannot rename" : error.c_str());
        return false;
    }
    std::printf("wrote               %s\n", path.c_str());
    return true;
}

// Kind 1 in each content mode in a 4:3 window, so that bars and cropping show.
bool shootModes(const char* display, const Options& options, const qxtools::Image& image)
{
    // Declared before the renderer, so it is destroyed after it and the context outlives the
    // object that was built on it.
    QXWindowSurface window;
    if (!window.create(display, 480, 360) || !window.makeCurrent()) {
        std::fprintf(stderr, "error: no window surface on %s\n", display != nullptr ? display : "$DISPLAY");
        return false;
    }
    std::vector<unsigned char> rgba;
    for (int i = 0; i < image.width * image.height; ++i) {
        for (int c = 0; c < 3; ++c)
            rgba.push_back(image.pixels[size_t(i) * image.channels + c]);
        // The picture's own alpha, if it has one, is replaced by opaque.
        rgba.push_back(255);
    }
    GP_Texture* picture = upload(rgba, image.width, image.height, 4);
    GP_Render render(window.context());
    render.setup();
    render.updateView(window.width(), window.height());
    render.update(picture);
    // Gives up this function's reference; the draws below rely on the one the renderer holds.
    picture->release();
    struct Shot {
        int mode;
        const char* name;
    };
    // The number is cast to the content mode and also goes into the file name, as in
    // render_mode1_aspect_fit.png.
    const Shot shots[] = {{0, "stretch"}, {1, "aspect_fit"}, {2, "aspect_fill"}, {4, "actual_size"}, {10, "custom"}};
    bool ok = true;
    for (const Shot& shot : shots) {
        render.setContentMode(static_cast<GP_ViewContentMode>(shot.mode));
        // Scale and offset are set for the last entry alone, so they cannot affect the shots
        // before it.
        if (shot.mode == GP_ContentCustom) {
            render.setScale(1.25f);
            render.setOffset(40, -30);
        }
        render.render();
        // saveWindow stands left of the && so that it still runs after an earlier shot has failed;
        // one failure makes the final result false.
        ok = saveWindow(window, options.outDir + "/render_mode" + std::to_string(shot.mode) + "_" + shot.name +
                                    ".png") && ok;
    }
    return ok;
}

// Kind 4: the unprocessed frame left of the divider, the network's luma (with
// the unprocessed chroma, as green 0 asks) right of it.
bool shootSideBySide(const char* display, const Options& options, const qxtools::Image& image)
{
    QXWindowSurface window;
    if (!window.create(display, image.width * 2, image.height * 2) || !window.makeCurrent()) {
        std::fprintf(stderr, "error: no window surface on %s\n", display != nullptr ? display : "$DISPLAY");
        return false;
    }
    const std::vector<unsigned char> packed = packedFrame(image);
    // Takes the first byte of each packed triple, the Y, as the network's one-channel input.
    std::vector<unsigned char> luma;
    for (size_t i = 0; i < packed.size(); i += 3)
        luma.push_back(packed[i]);

    // The pipeline is given this object's address, so it is declared first and stays alive until
    // after the pipeline's release() on both paths.
    Json::Value entry(Json::objectValue);
    GP_MediaSR* pipeline = new GP_MediaSR(window.context(), &entry);
    if (!pipeline->loadModel(options.model.c_str())) {
        std::fprintf(stderr, "error: %s: not a usable model file\n", options.model.c_str());
        pipeline->release();
        return false;
    }
    GP_Texture* input = new GP_Texture(nullptr, true);
    input->update(luma.data(), image.width, image.height, image.width, 1, false);
    GP_Texture* output = new GP_Texture(nullptr, false);
    pipeline->runNetwork(output, input, nullptr);
    // Sized for four bytes per pixel, the most this buffer can take; the loop below steps by the
    // texture's actual pixel size.
    std::vector<unsigned char> result(size_t(output->getWidth()) * output->getHeight() * 4);
    const int bytesPerPixel = output->getBytesPerPixel();
    const bool ran = output->readPixelBuffer(result.data()) > 0;
    const int width = output->getWidth(), height = output->getHeight();
    input->release();
    output->release();
    pipeline->release();
    // Tested only after the three releases, so the failure path has nothing left to free.
    if (!ran) {
        std::fprintf(stderr, "error: %s: the network produced no readable result\n", options.model.c_str());
        return false;
    }
    // Luma goes into the first channel and the other two stay 0. With four bytes per pixel, pixel
    // 2 is copied from result[8] to enlarged[6].
    std::vector<unsigned char> enlarged(size_t(width) * height * 3, 0);
    for (int i = 0; i < width * height; ++i)
        enlarged[size_t(i) * 3] = result[size_t(i) * bytesPerPixel];

    // Both uploads come after the network run, and each binds framebuffer 0 again, so the draw
    // below goes to the window whatever the run left bound.
    GP_Texture* unprocessedFrame = upload(packed, image.width, image.height, 3);
    GP_Texture* enlargedFrame = upload(enlarged, width, height, 3);
    GP_RenderY_YUV render(window.context());
    render.setup();
    render.updateView(window.width(), window.height());
    render.setContentMode(GP_ContentAspectFit);
    render.update(unprocessedFrame, enlargedFrame, 0.5f);
    unprocessedFrame->release();
    enlargedFrame->release();
    render.render();
    return saveWindow(window, options.outDir + "/render_kind4.png");
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options))
        return 2;
    // The picture is read before any server is started, so a bad path fails early.
    qxtools::Image image;
    std::string error;
    if (!qxtools::readPng(options.image, &image, &error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    // Lives outside the if block, because the display name obtained from it is used until the last
    // shot.
    QXXvfbServer server;
    const char* display = nullptr;
    if (std::getenv("DISPLAY") == nullptr) {
        const char* why = "";
        if (!server.start(1280, 720, &why)) {
            std::fprintf(stderr, "error: no display and %s\n", why);
            return 1;
        }
        display = server.displayName();
        std::printf("display             %s (an Xvfb of our own)\n", display);
    }
    // The side-by-side shot is skipped when a mode shot fails; PNGs already written stay in place.
    const bool ok = shootModes(display, options, image) && shootSideBySide(display, options, image);
    return ok ? 0 : 1;
}
