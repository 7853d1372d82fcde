// Labels on the compare picture: a few capital letters from a 5 x 7 bitmap.
#pragma once
#include <string>

#include "tools/common/PngIO.h"

namespace qxsr_tool {

// Draws `text` (capitals, digits, space; others are skipped) at (x, y) in
// white on a dark box, each font pixel `scale` image pixels wide.
void drawLabel(qxtools::Image* image, int x, int y, const std::string& text, int scale);

} // namespace qxsr_tool
