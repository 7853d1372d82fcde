// PNG (libpng) and JPEG (libjpeg) files for the qxsr tool.
#pragma once
#include <string>

#include "tools/common/PngIO.h"

namespace qxsr_tool {

enum class ReadStatus { Ok, Unreadable, NotAnImage };

// Recognises the format by content, not by name; JPEG reads as RGB or gray.
ReadStatus readImage(const std::string& path, qxtools::Image* image, std::string* error);
// Writes JPEG for ".jpg"/".jpeg" (alpha dropped, quality 92), PNG otherwise.
bool writeImage(const std::string& path, const qxtools::Image& image, std::string* error);
bool isJpegName(const std::string& path);
// Whether the name ends in .png, .jpg or .jpeg (any case): the formats written.
bool isImageName(const std::string& path);

} // namespace qxsr_tool
