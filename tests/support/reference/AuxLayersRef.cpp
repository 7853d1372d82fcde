#include "support/reference/AuxLayersRef.h"

#include <algorithm>
#include <cmath>

using qx_gpgpu::GP_NetLayer;

namespace qxtest {
namespace ref {

namespace {

int ceilDiv(int value, int divisor) { return (value + divisor - 1) / divisor; }

} // namespace

Tensor pooling(const Tensor& input, const GP_NetLayer& layer)
{
    if (layer.mode < 1 || layer.mode > 3)
        return Tensor();
    const int stride = std::max(layer.stride, 1);
    const int size = layer.params[0] > 0.0f ? static_cast<int>(layer.params[0]) : 0;
    Tensor out(input.channels, ceilDiv(input.height, stride), ceilDiv(input.width, stride));
    for (int c = 0; c < out.channels; ++c)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                float best = layer.mode == 1 ? -32768.0f : 32767.0f;
                double total = 0.0;
                int count = 0;
                for (int wy = y * stride; wy < std::min(y * stride + size, input.height); ++wy)
                    for (int wx = x * stride; wx < std::min(x * stride + size, input.width); ++wx) {
                        const float v = input.at(c, wy, wx);
                        best = layer.mode == 1 ? std::max(best, v) : std::min(best, v);
                        total += v;
                        ++count;
                    }
                out.at(c, y, x) = layer.mode == 3 ? static_cast<float>(count > 0 ? total / count : 0.0) : best;
            }
    return out;
}

Tensor power(const Tensor& input, const GP_NetLayer& layer)
{
    const float exponent = layer.params[0];
    const float scale = layer.params[1];
    const float shift = layer.params[2];
    Tensor out = input;
    for (float& v : out.data) {
        v = shift + scale * v;
        if (exponent != 1.0f)
            v = std::pow(v, exponent);
    }
    return out;
}

Tensor sum(const Tensor& first, const Tensor& second, const GP_NetLayer&)
{
    Tensor out = first;
    for (size_t i = 0; i < out.data.size() && i < second.data.size(); ++i)
        out.data[i] += second.data[i];
    return out;
}

Tensor concat(const Tensor& first, const Tensor& second, const GP_NetLayer& layer)
{
    Tensor out(layer.outputChannels, first.height, first.width);
    const int secondStart = ceilDiv(first.channels, 4) * 4;
    for (int c = 0; c < out.channels; ++c) {
        const Tensor* source = nullptr;
        int sourceChannel = c;
        if (c < first.channels) {
            source = &first;
        } else if (c >= secondStart && c - secondStart < second.channels) {
            source = &second;
            sourceChannel = c - secondStart;
        }
        if (source == nullptr)
            continue;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                out.at(c, y, x) = source->at(sourceChannel, y, x);
    }
    return out;
}

Tensor subPixel(const Tensor& input, int scale)
{
    Tensor out(1, input.height * scale, input.width * scale);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.at(0, y, x) = input.at(y % scale + scale * (x % scale), y / scale, x / scale);
    return toUnorm8(out);
}

Tensor subPixel(const Tensor& input, const GP_NetLayer& layer)
{
    switch (layer.inputChannels) {
    case 4: return subPixel(input, 2);
    case 9: return subPixel(input, 3);
    case 16: return subPixel(input, 4);
    default: return Tensor();
    }
}

Tensor toUnorm8(const Tensor& t)
{
    Tensor out = t;
    for (float& v : out.data)
        v = std::round(std::min(std::max(v, 0.0f), 1.0f) * 255.0f) / 255.0f;
    return out;
}

} // namespace ref
} // namespace qxtest
