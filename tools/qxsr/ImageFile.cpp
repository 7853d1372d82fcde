#include "tools/qxsr/ImageFile.h"

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <setjmp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

void ignoreJpegMessage(j_common_ptr, int) {}

void onJpegError(j_common_ptr info)
{
    JpegError* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    longjmp(error->jump, 1);
}

constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr unsigned kMaxMarkerBytes = 0xFFFF;

// The orientation (1 to 8) the main image's EXIF record (an APP1 segment)
// gives, else 1.
int exifOrientation(const JOCTET* data, unsigned length)
{
    static const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (length < sizeof(kExifHeader) || std::memcmp(data, kExifHeader, sizeof(kExifHeader)) != 0)
        return 1;
    ExifData* exif = exif_data_new_from_data(data, length);
    if (exif == nullptr)
        return 1;
    int orientation = 1;
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        orientation = value >= 1 && value <= 8 ? value : 1;
    }
    exif_data_unref(exif);
    return orientation;
}

// Plain C state only between setjmp and the last libjpeg call, so that the
// jump skips no destructor.
bool readJpeg(FILE* file, qxtools::Image* image, ImageMetadata* metadata, char* message)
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
    jpeg_save_markers(&info, kExifMarker, kMaxMarkerBytes);
    jpeg_save_markers(&info, kIccMarker, kMaxMarkerBytes);
    jpeg_read_header(&info, TRUE);
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next)
        if (marker->marker == kExifMarker && metadata->orientation == 1)
            metadata->orientation = exifOrientation(marker->data, marker->data_length);
    JOCTET* profile = nullptr;
    unsigned profileLength = 0;
    // A profile whose pieces do not fit together is left out, the picture kept.
    error.manager.emit_message = ignoreJpegMessage;
    const bool hasProfile = jpeg_read_icc_profile(&info, &profile, &profileLength);
    error.manager.emit_message = onJpegMessage;
    if (hasProfile) {
        metadata->iccProfile.assign(profile, profile + profileLength);
        std::free(profile);
    }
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

bool writeJpeg(FILE* file, const unsigned char* pixels, int width, int height, int channels,
               const std::vector<unsigned char>& profile, char* message)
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
    if (!profile.empty())
        jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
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

void applyOrientation(qxtools::Image* image, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return;
    const int w = image->width;
    const int h = image->height;
    const int n = image->channels;
    // 5 to 8 turn the picture a quarter: the shown image is h x w.
    const bool quarter = orientation >= 5;
    const int shownWidth = quarter ? h : w;
    const int shownHeight = quarter ? w : h;
    std::vector<unsigned char> shown(image->pixels.size());
    for (int y = 0; y < shownHeight; ++y)
        for (int x = 0; x < shownWidth; ++x) {
            // The stored texel shown at (x, y).
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;                     // mirrored left to right
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;     // turned half
            case 4: sy = h - 1 - y; break;                     // mirrored top to bottom
            case 5: sx = y; sy = x; break;                     // transposed
            case 6: sx = y; sy = h - 1 - x; break;             // turned a quarter clockwise to show
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;     // transversed
            case 8: sx = w - 1 - y; sy = x; break;             // turned a quarter anticlockwise to show
            }
            std::memcpy(&shown[(size_t(y) * shownWidth + x) * n], &image->pixels[(size_t(sy) * w + sx) * n],
                        size_t(n));
        }
    image->pixels.swap(shown);
    image->width = shownWidth;
    image->height = shownHeight;
}

ReadStatus readImage(const std::string& path, qxtools::Image* image, std::string* error, ImageMetadata* metadata)
{
    ImageMetadata unused;
    ImageMetadata* found = metadata != nullptr ? metadata : &unused;
    *found = ImageMetadata();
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
        if (!qxtools::readPng(path, image, error, &found->iccProfile))
            return ReadStatus::NotAnImage;
        return ReadStatus::Ok;
    }
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        std::rewind(file);
        char message[JMSG_LENGTH_MAX] = {0};
        const bool ok = readJpeg(file, image, found, message);
        std::fclose(file);
        if (!ok) {
            *error = path + ": " + message;
            return ReadStatus::NotAnImage;
        }
        applyOrientation(image, found->orientation);
        return ReadStatus::Ok;
    }
    std::fclose(file);
    *error = path + ": not a PNG or JPEG image";
    return ReadStatus::NotAnImage;
}

namespace {

// Writes to `file` and closes it; `name` chooses the format and names the file in messages.
bool writeImageTo(FILE* file, const std::string& name, const qxtools::Image& image, std::string* error,
                  const ImageMetadata* metadata, bool* profileWritten)
{
    static const std::vector<unsigned char> kNoProfile;
    const std::vector<unsigned char>& profile = metadata != nullptr ? metadata->iccProfile : kNoProfile;
    if (!isJpegName(name))
        return qxtools::writePng(file, name, image, error, profile, profileWritten);
    if (profileWritten != nullptr)
        *profileWritten = !profile.empty();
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
    char message[JMSG_LENGTH_MAX] = {0};
    const bool ok = writeJpeg(file, pixels, image.width, image.height, channels, profile, message);
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed) {
        *error = name + ": " + (ok ? std::strerror(errno) : message);
        return false;
    }
    return true;
}

} // namespace

bool writeImage(const std::string& path, const qxtools::Image& image, std::string* error,
                const ImageMetadata* metadata, bool* profileWritten)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return writeImageTo(file, path, image, error, metadata, profileWritten);
}

bool writeImage(int fd, const std::string& name, const qxtools::Image& image, std::string* error,
                const ImageMetadata* metadata, bool* profileWritten)
{
    const int own = fd >= 0 ? dup(fd) : -1;
    FILE* file = own >= 0 ? fdopen(own, "wb") : nullptr;
    if (file == nullptr) {
        *error = name + ": " + std::strerror(errno);
        if (own >= 0)
            close(own);
        return false;
    }
    return writeImageTo(file, name, image, error, metadata, profileWritten);
}

} // namespace qxsr_tool
