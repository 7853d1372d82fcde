// PNG (libpng) and JPEG (libjpeg) files for the qxsr tool, upright (EXIF
// orientation, libexif) and with their colour profile carried through.
#pragma once
#include <string>
#include <vector>

#include "tools/common/PngIO.h"

namespace qxsr_tool {

enum class ReadStatus { Ok, Unreadable, NotAnImage };

// What a file says about its pixels besides the pixels.
struct ImageMetadata {
    std::vector<unsigned char> iccProfile; // PNG iCCP or JPEG APP2; empty: none
    int orientation = 1; // the EXIF orientation of a JPEG (1 to 8), already applied
};

// Recognises the format by content, not by name; JPEG reads as RGB or gray,
// turned upright as its EXIF orientation says. metadata may be null.
ReadStatus readImage(const std::string& path, qxtools::Image* image, std::string* error,
                     ImageMetadata* metadata = nullptr);
// Writes JPEG for ".jpg"/".jpeg" (alpha dropped, quality 92), PNG otherwise,
// with the metadata's colour profile (a PNG without one is marked sRGB);
// never an orientation, the pixels being upright. *profileWritten (may be
// null) says whether a profile given was written.
bool writeImage(const std::string& path, const qxtools::Image& image, std::string* error,
                const ImageMetadata* metadata = nullptr, bool* profileWritten = nullptr);
// The same through the open descriptor `fd` (left open): a file created
// exclusively is written without opening its name again. `name` chooses the
// format and names the file in messages.
bool writeImage(int fd, const std::string& name, const qxtools::Image& image, std::string* error,
                const ImageMetadata* metadata = nullptr, bool* profileWritten = nullptr);
// The pixels of an image stored with EXIF orientation 1 to 8, as they are
// shown: mirrored, turned or both (2 to 8); 1 and other values leave them.
void applyOrientation(qxtools::Image* image, int orientation);
bool isJpegName(const std::string& path);
// Whether the name ends in .png, .jpg or .jpeg (any case): the formats written.
bool isImageName(const std::string& path);

} // namespace qxsr_tool
