#include "tools/qxsr/ImageFile.h"

#include <jpeglib.h>
#include <setjmp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qxsr_tool {

namespace {

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Corrupt or truncated data only draws a warning from libjpeg, which then
// pads the picture with gray; a half image is no image here.
void onJpegMessage(j_common_ptr info, int level)
{
    if (level < 0)
        (*info->err->error_exit)(info);
}

void onJpegError(j_common_ptr info)
{
    JpegError* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    longjmp(error->jump, 1);
}

// Plain C state only between setjmp and the last libjpeg call, so that the
// jump skips no destructor.
bool readJpeg(FILE* file, qxtools::Image* image, char* message)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    error.manager.emit_message = onJpegMessage;
    error.message[0] = '\0';
    if (setjmp(error.jump)) {
        std::strcpy(message, error.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    image->width = static_cast<int>(info.output_width);
    image->height = static_cast<int>(info.output_height);
    image->channels = info.output_components;
    image->pixels.resize(size_t(image->width) * image->height * image->channels);
    const size_t row = size_t(image->width) * image->channels;
    while (info.output_scanline < info.output_height) {
        JSAMPROW line = image->pixels.data() + row * info.output_scanline;
        jpeg_read_scanlines(&info, &line, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool writeJpeg(FILE* file, const unsigned char* pixels, int width, int height, int channels, char* message)
{
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    if (setjmp(error.jump)) {
        std::strcpy(message, error.message);
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = channels;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t row = size_t(width) * channels;
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = const_cast<unsigned char*>(pixels) + row * info.next_scanline;
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

namespace {
bool endsWithNoCase(const std::string& path, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    if (path.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != suffix[i])
            return false;
    return true;
}
} // namespace

bool isJpegName(const std::string& path)
{
    return endsWithNoCase(path, ".jpg") || endsWithNoCase(path, ".jpeg");
}

bool isImageName(const std::string& path)
{
    return endsWithNoCase(path, ".png") || isJpegName(path);
}

ReadStatus readImage(const std::string& path, qxtools::Image* image, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return ReadStatus::Unreadable;
    }
    unsigned char magic[8] = {0};
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    if (got == 0 && std::ferror(file)) {
        *error = path + ": " + std::strerror(errno);
        std::fclose(file);
        return ReadStatus::Unreadable;
    }
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == 8 && std::memcmp(magic, kPng, 8) == 0) {
        std::fclose(file);
        if (!qxtools::readPng(path, image, error))
            return ReadStatus::NotAnImage;
        return ReadStatus::Ok;
    }
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        std::rewind(file);
        char message[JMSG_LENGTH_MAX] = {0};
        const bool ok = readJpeg(file, image, message);
        std::fclose(file);
        if (!ok) {
            *error = path + ": " + message;
            return ReadStatus::NotAnImage;
        }
        return ReadStatus::Ok;
    }
    std::fclose(file);
    *error = path + ": not a PNG or JPEG image";
    return ReadStatus::NotAnImage;
}

bool writeImage(const std::string& path, const qxtools::Image& image, std::string* error)
{
    if (!isJpegName(path))
        return qxtools::writePng(path, image, error);
    const unsigned char* pixels = image.pixels.data();
    std::vector<unsigned char> rgb;
    int channels = image.channels;
    if (channels == 4 || channels == 2) { // JPEG has no alpha
        const int colour = channels - 1;
        rgb.resize(size_t(image.width) * image.height * colour);
        for (size_t i = 0, n = size_t(image.width) * image.height; i < n; ++i)
            std::memcpy(&rgb[i * colour], &image.pixels[i * channels], colour);
        pixels = rgb.data();
        channels = colour;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    char message[JMSG_LENGTH_MAX] = {0};
    const bool ok = writeJpeg(file, pixels, image.width, image.height, channels, message);
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed) {
        *error = path + ": " + (ok ? std::strerror(errno) : message);
        return false;
    }
    return true;
}

} // namespace qxsr_tool
