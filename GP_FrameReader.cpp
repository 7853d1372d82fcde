#include "GP_FrameReader.h"

#include <algorithm>
#include <cstring>

#include "Core/GP_Log.h"
#include "Core/GP_Texture.h"

#define QX_LOG_TAG "GP_FrameReader"
#define QX_LOG_SOURCE "GP_FrameReader"

namespace qx_gpgpu {

GP_FrameReader::GP_FrameReader(void* context, int depth)
    : context(context), convert(context), target(new GP_Texture(context, false)), readBack(context, depth),
      layouts(static_cast<size_t>(readBack.depth()))
{
}

GP_FrameReader::~GP_FrameReader()
{
    target->release();
}

bool GP_FrameReader::start(GP_Texture* source, GP_Texture* result, GP_ViewSourceMode mode, float split,
                           bool resultHasChroma, int width, int height)
{
    if (source == nullptr || result == nullptr) {
        QX_LOGE("needs the unprocessed frame and the result");
        return false;
    }
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || width > (1 << 15) || height > (1 << 15)) {
        QX_LOGE("4:2:0 planes need an even size within the GPU's, not %dx%d", width, height);
        return false;
    }
    if (pending() == depth()) {
        QX_LOGE("%d frames are pending already", pending());
        return false;
    }
    GP_YUV420Frame frame;
    frame.width = width;
    frame.height = height;
    frame.lumaFromSource = mode == GP_ViewSourceInput;
    if (mode == GP_ViewSourceSplit)
        frame.dividerColumn = static_cast<int>(std::min(2.0f, std::max(-1.0f, split)) * static_cast<float>(width));
    frame.chromaFromResult = resultHasChroma && mode == GP_ViewSourceResult;
    if (!convert.update(target, source, result, frame))
        return false;
    layouts[static_cast<size_t>((oldest + pending()) % depth())] = GP_YUV420Layout::of(width, height);
    return readBack.start(target);
}

bool GP_FrameReader::take(unsigned char** planes, const int* strides)
{
    if (pending() == 0) {
        QX_LOGE("no frame is pending");
        return false;
    }
    int w = 0, h = 0;
    const unsigned char* rows = readBack.take(&w, &h);
    const GP_YUV420Layout layout = layouts[static_cast<size_t>(oldest)];
    oldest = (oldest + 1) % depth();
    bool ok = rows != nullptr && planes != nullptr && strides != nullptr && w == layout.textureWidth &&
              h == layout.textureHeight;
    for (int p = 0; ok && p < 3; ++p)
        ok = planes[p] != nullptr && strides[p] >= (p == 0 ? layout.width : layout.width / 2);
    if (ok) {
        const size_t rowBytes = static_cast<size_t>(w) * 4;
        for (int y = 0; y < layout.height; ++y)
            std::memcpy(planes[0] + static_cast<size_t>(y) * strides[0], rows + y * rowBytes, layout.width);
        const size_t vOffset = static_cast<size_t>(layout.chromaTexels) * 4;
        for (int y = 0; y < layout.height / 2; ++y) {
            const unsigned char* row = rows + (layout.height + y) * rowBytes;
            std::memcpy(planes[1] + static_cast<size_t>(y) * strides[1], row, layout.width / 2);
            std::memcpy(planes[2] + static_cast<size_t>(y) * strides[2], row + vOffset, layout.width / 2);
        }
    } else if (rows != nullptr) {
        QX_LOGE("no planes to copy the frame into");
    }
    readBack.finish();
    return ok;
}

} // namespace qx_gpgpu
