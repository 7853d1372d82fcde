#include "support/reference/DeconvolutionRef.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qxtest {
namespace ref {

using qx_gpgpu::GP_NetLayer;

namespace {

int floorDiv(int a, int b)
{
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

int floorMod(int a, int b) { return a - floorDiv(a, b) * b; }

int clampInt(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

float weightAt(const GP_NetLayer& layer, int o, int tap, int i)
{
    const int taps = layer.kernelWidth * layer.kernelHeight;
    return layer.weights[(static_cast<size_t>(o) * taps + tap) * layer.inputChannels + i];
}

float biasAt(const GP_NetLayer& layer, int o) { return layer.bias != nullptr ? layer.bias[o] : 0.0f; }

float activate(const GP_NetLayer& layer, float v) { return layer.mode != 0 ? std::max(v, 0.0f) : v; }

// Sum over input channels of input (x, y) through tap `tap` into output channel o.
float term(const Tensor& in, const GP_NetLayer& layer, int o, int tap, int x, int y)
{
    float s = 0.0f;
    for (int i = 0; i < in.channels; ++i)
        s += in.at(i, y, x) * weightAt(layer, o, tap, i);
    return s;
}

// One reflection about the edge texel (-1 reads 1, W reads W - 2); clamped
// afterwards only for slices too small for a single reflection.
int reflect(int p, int size)
{
    if (p < 0)
        p = -p;
    else if (p >= size)
        p = 2 * size - p - 2;
    return clampInt(p, 0, size - 1);
}

} // namespace

int transposedSize(int size, int kernel, int stride, int padding)
{
    return static_cast<int>((size - 1) * stride + kernel - 2 * padding + 0.5);
}

int forwardSize(int size, int kernel, int stride, int padding)
{
    return static_cast<int>((size + 2 * padding - kernel) / stride + 1 + 0.5);
}

Tensor convolutionN(const Tensor& in, const GP_NetLayer& layer)
{
    const bool forward = layer.kind == qx_gpgpu::Convolution;
    const bool mirror = layer.kind == qx_gpgpu::ConvolutionMirror;
    const int kw = layer.kernelWidth;
    const int kh = layer.kernelHeight;
    const int s = layer.stride;
    const int ow = forward ? forwardSize(in.width, kw, s, layer.padding) : transposedSize(in.width, kw, s, layer.padding);
    const int oh = forward ? forwardSize(in.height, kh, s, layer.padding) : transposedSize(in.height, kh, s, layer.padding);
    Tensor out(layer.outputChannels, oh, ow);
    for (int o = 0; o < out.channels; ++o)
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                float sum = 0.0f;
                for (int py = 0; py < kh; ++py)
                    for (int px = 0; px < kw; ++px) {
                        const int posX = x - kw / 2 + px;
                        const int posY = y - kh / 2 + py;
                        if (s != 1 && (floorMod(posX, s) != 0 || floorMod(posY, s) != 0))
                            continue;
                        int ix = floorDiv(posX, s);
                        int iy = floorDiv(posY, s);
                        if (mirror) {
                            ix = reflect(ix, in.width);
                            iy = reflect(iy, in.height);
                        } else if (ix < 0 || ix >= in.width || iy < 0 || iy >= in.height) {
                            continue;
                        }
                        const int tap = forward ? py * kw + px : kw * kh - 1 - (py * kw + px);
                        sum += term(in, layer, o, tap, ix, iy);
                    }
                out.at(o, y, x) = activate(layer, sum + biasAt(layer, o));
            }
    return out;
}

Tensor deconvolutionEx(const Tensor& in, const GP_NetLayer& layer)
{
    const int kw = layer.kernelWidth;
    const int kh = layer.kernelHeight;
    const int s = layer.stride;
    Tensor out(layer.outputChannels, transposedSize(in.height, kh, s, layer.padding),
               transposedSize(in.width, kw, s, layer.padding));
    for (int o = 0; o < out.channels; ++o)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                float sum = 0.0f;
                for (int py = 0; py < kh; ++py) {
                    const int posY = y - kh / 2 + py;
                    if (floorMod(posY, s) != 0)
                        continue;
                    for (int px = 0; px < kw; ++px) {
                        const int posX = x - kw / 2 + px;
                        if (floorMod(posX, s) != 0)
                            continue;
                        const int ix = clampInt(floorDiv(posX, s), 0, in.width - 1);
                        const int iy = clampInt(floorDiv(posY, s), 0, in.height - 1);
                        sum += term(in, layer, o, kw * kh - 1 - (py * kw + px), ix, iy);
                    }
                }
                out.at(o, y, x) = activate(layer, sum + biasAt(layer, o));
            }
    return out;
}

Tensor deconvolution2x(const Tensor& in, const GP_NetLayer& layer)
{
    struct Pair {
        int dx, dy, tap;
    };
    struct Phase {
        int count;
        Pair pairs[4];
    };
    // Indexed by parity oy * 2 + ox.
    static const Phase kP1[4] = {
        {4, {{-1, -1, 8}, {0, -1, 6}, {-1, 0, 2}, {0, 0, 0}}},
        {2, {{0, -1, 7}, {0, 0, 1}}},
        {2, {{-1, 0, 5}, {0, 0, 3}}},
        {1, {{0, 0, 4}}},
    };
    static const Phase kM1[4] = {
        {1, {{0, 0, 4}}},
        {2, {{0, 0, 5}, {1, 0, 3}}},
        {2, {{0, 0, 7}, {0, 1, 1}}},
        {4, {{0, 0, 8}, {1, 0, 6}, {0, 1, 2}, {1, 1, 0}}},
    };
    const int n = 9 * layer.stride + layer.kernelWidth - 2 * layer.padding;
    const Phase* table = n == 21 ? kP1 : kM1;
    Tensor out(layer.outputChannels, transposedSize(in.height, layer.kernelHeight, layer.stride, layer.padding),
               transposedSize(in.width, layer.kernelWidth, layer.stride, layer.padding));
    for (int o = 0; o < out.channels; ++o)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const Phase& phase = table[(y % 2) * 2 + x % 2];
                float sum = 0.0f;
                for (int k = 0; k < phase.count; ++k) {
                    const Pair& p = phase.pairs[k];
                    const int ix = clampInt(x / 2 + p.dx, 0, in.width - 1);
                    const int iy = clampInt(y / 2 + p.dy, 0, in.height - 1);
                    sum += term(in, layer, o, p.tap, ix, iy);
                }
                out.at(o, y, x) = activate(layer, sum + biasAt(layer, o));
            }
    return out;
}

Tensor deconvolution3x(const Tensor& in, const GP_NetLayer& layer)
{
    Tensor out(layer.outputChannels, transposedSize(in.height, layer.kernelHeight, layer.stride, layer.padding),
               transposedSize(in.width, layer.kernelWidth, layer.stride, layer.padding));
    for (int o = 0; o < out.channels; ++o)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const int ix = clampInt(x / 3, 0, in.width - 1);
                const int iy = clampInt(y / 3, 0, in.height - 1);
                const float sum = term(in, layer, o, 3 * (y % 3) + x % 3, ix, iy);
                out.at(o, y, x) = activate(layer, sum + biasAt(layer, o));
            }
    return out;
}

MagnitudeLayer::MagnitudeLayer(const GP_NetLayer& source)
{
    layer.kind = source.kind;
    layer.kernelWidth = source.kernelWidth;
    layer.kernelHeight = source.kernelHeight;
    layer.inputChannels = source.inputChannels;
    layer.outputChannels = source.outputChannels;
    layer.stride = source.stride;
    layer.padding = source.padding;
    layer.mode = 0;
    std::memcpy(layer.params, source.params, sizeof(layer.params));
    const size_t weightCount = static_cast<size_t>(source.kernelWidth) * source.kernelHeight *
                               source.inputChannels * source.outputChannels;
    layer.weights = new float[weightCount];
    for (size_t i = 0; i < weightCount; ++i)
        layer.weights[i] = std::fabs(source.weights[i]);
    layer.bias = new float[source.outputChannels];
    for (int o = 0; o < source.outputChannels; ++o)
        layer.bias[o] = source.bias != nullptr ? std::fabs(source.bias[o]) : 0.0f;
    layer.weightBytes = static_cast<int>(weightCount * sizeof(float));
    layer.biasBytes = source.outputChannels * static_cast<int>(sizeof(float));
}

MagnitudeLayer::~MagnitudeLayer() = default;

Tensor magnitude(const Tensor& t)
{
    Tensor m = t;
    for (float& v : m.data)
        v = std::fabs(v);
    return m;
}

} // namespace ref
} // namespace qxtest
