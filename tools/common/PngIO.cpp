#include "tools/common/PngIO.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace qxtools {

namespace {

// libpng's messages: errors are kept for the caller, warnings dropped (a
// profile libpng refuses is simply not there).
struct PngMessages {
    char error[256];
};

void onPngError(png_structp png, png_const_charp message)
{
    PngMessages* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    std::snprintf(messages->error, sizeof(messages->error), "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// The iCCP chunk of a PNG file: it comes before the pixels, so only the
// header chunks are read. Plain C state only between setjmp and the last
// libpng call.
void readProfile(FILE* file, std::vector<unsigned char>* profile)
{
    PngMessages messages{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, onPngError, onPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return;
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        if (png_get_iCCP(png, info, &name, &compression, &data, &length) == PNG_INFO_iCCP && data != nullptr)
            profile->assign(data, data + length);
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

int colourType(int channels)
{
    return channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
}

// Writes the rows; false with the message of libpng's error. Plain C state
// only between setjmp and the last libpng call.
bool writeRows(FILE* file, const Image& image, const std::vector<unsigned char>& profile, bool* profileWritten,
               char* message, size_t messageSize)
{
    PngMessages messages{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, onPngError, onPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(message, messageSize, "out of memory");
        return false;
    }
    const size_t row = static_cast<size_t>(image.width) * image.channels;
    if (setjmp(png_jmpbuf(png)) != 0) {
        std::snprintf(message, messageSize, "%s", messages.error);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // A profile unfit for the image is a warning, not the end of the write.
    png_set_benign_errors(png, 1);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 colourType(image.channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!profile.empty()) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                     static_cast<png_uint_32>(profile.size()));
        *profileWritten = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
    } else {
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    }
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + row * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool readPng(const std::string& path, Image* image, std::string* error, std::vector<unsigned char>* iccProfile)
{
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        *error = path + ": " + png.message;
        return false;
    }
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool color = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    png.format = alpha ? PNG_FORMAT_RGBA : color ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    image->width = static_cast<int>(png.width);
    image->height = static_cast<int>(png.height);
    image->channels = alpha ? 4 : color ? 3 : 1;
    image->pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
        *error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    if (iccProfile != nullptr) {
        iccProfile->clear();
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            readProfile(file, iccProfile);
            std::fclose(file);
        }
    }
    return true;
}

bool writePng(const std::string& path, const Image& image, std::string* error,
              const std::vector<unsigned char>& iccProfile, bool* profileWritten)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return writePng(file, path, image, error, iccProfile, profileWritten);
}

bool writePng(FILE* file, const std::string& name, const Image& image, std::string* error,
              const std::vector<unsigned char>& iccProfile, bool* profileWritten)
{
    bool written = false;
    char message[256] = {0};
    const bool ok = writeRows(file, image, iccProfile, &written, message, sizeof(message));
    const bool closed = std::fclose(file) == 0;
    if (profileWritten != nullptr)
        *profileWritten = written;
    if (!ok || !closed) {
        *error = name + ": " + (ok ? std::strerror(errno) : message);
        return false;
    }
    return true;
}

} // namespace qxtools
