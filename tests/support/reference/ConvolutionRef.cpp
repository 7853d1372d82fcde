#include "support/reference/ConvolutionRef.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qxtest {
namespace ref {

using qx_gpgpu::GP_NetLayer;

namespace {

enum class Edge { Zero, Mirror, Replicate };

// Where tap position p of an extent n reads, or -1 when it adds nothing.
int edgePosition(int p, int n, Edge edge)
{
    if (p >= 0 && p < n)
        return p;
    switch (edge) {
    case Edge::Zero: return -1;
    case Edge::Replicate: return p < 0 ? 0 : n - 1;
    case Edge::Mirror:
        p = p < 0 ? -p : 2 * n - p - 2;
        return std::min(std::max(p, 0), n - 1);
    }
    return -1;
}

float activate(const GP_NetLayer& layer, float v)
{
    return layer.mode != 0 ? std::max(v, 0.0f) : v;
}

Tensor dense(const Tensor& input, const GP_NetLayer& layer, Edge edge, Tensor* magnitude)
{
    int ow = 0;
    int oh = 0;
    forwardSize(layer, input.width, input.height, &ow, &oh);
    const int in = layer.inputChannels;
    const int out = layer.outputChannels;
    const int kw = layer.kernelWidth;
    const int kh = layer.kernelHeight;
    Tensor result(out, oh, ow);
    if (magnitude != nullptr)
        *magnitude = Tensor(out, oh, ow);
    for (int o = 0; o < out; ++o)
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                double sum = layer.bias[o];
                double size = std::fabs(layer.bias[o]);
                for (int ky = 0; ky < kh; ++ky) {
                    const int sy = edgePosition(y - kh / 2 + ky, input.height, edge);
                    for (int kx = 0; kx < kw; ++kx) {
                        const int sx = edgePosition(x - kw / 2 + kx, input.width, edge);
                        if (sx < 0 || sy < 0)
                            continue;
                        const float* w = layer.weights + (static_cast<size_t>(o) * kh * kw + ky * kw + kx) * in;
                        for (int i = 0; i < in; ++i) {
                            const double term = double(w[i]) * input.at(i, sy, sx);
                            sum += term;
                            size += std::fabs(term);
                        }
                    }
                }
                result.at(o, y, x) = activate(layer, static_cast<float>(sum));
                if (magnitude != nullptr)
                    magnitude->at(o, y, x) = static_cast<float>(size);
            }
    return result;
}

} // namespace

void forwardSize(const GP_NetLayer& layer, int width, int height, int* outWidth, int* outHeight)
{
    if (layer.stride < 1) {
        *outWidth = width;
        *outHeight = height;
        return;
    }
    *outWidth = (width + 2 * layer.padding - layer.kernelWidth) / layer.stride + 1;
    *outHeight = (height + 2 * layer.padding - layer.kernelHeight) / layer.stride + 1;
}

Tensor convolution(const Tensor& input, const GP_NetLayer& layer, Tensor* magnitude)
{
    return dense(input, layer, layer.kind == qx_gpgpu::ConvolutionMirror ? Edge::Mirror : Edge::Zero, magnitude);
}

Tensor convolutionEx(const Tensor& input, const GP_NetLayer& layer, Tensor* magnitude)
{
    return dense(input, layer, Edge::Replicate, magnitude);
}

Tensor depthwise(const Tensor& input, const GP_NetLayer& layer, Tensor* magnitude)
{
    const int channels = layer.outputChannels;
    const int kw = layer.kernelWidth;
    const int kh = layer.kernelHeight;
    Tensor result(channels, input.height, input.width);
    if (magnitude != nullptr)
        *magnitude = Tensor(channels, input.height, input.width);
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < input.height; ++y)
            for (int x = 0; x < input.width; ++x) {
                double sum = layer.bias[c];
                double size = std::fabs(layer.bias[c]);
                for (int ky = 0; ky < kh; ++ky)
                    for (int kx = 0; kx < kw; ++kx) {
                        const int sy = edgePosition(y - kw / 2 + ky, input.height, Edge::Replicate);
                        const int sx = edgePosition(x - kw / 2 + kx, input.width, Edge::Replicate);
                        const double term = double(layer.weights[(ky * kw + kx) * channels + c]) * input.at(c, sy, sx);
                        sum += term;
                        size += std::fabs(term);
                    }
                result.at(c, y, x) = activate(layer, static_cast<float>(sum));
                if (magnitude != nullptr)
                    magnitude->at(c, y, x) = static_cast<float>(size);
            }
    return result;
}

std::unique_ptr<GP_NetLayer> makeLayer(int kind, int inputChannels, int outputChannels, int kernel, int padding,
                                       int mode, unsigned seed, int stride)
{
    std::unique_ptr<GP_NetLayer> layer(new GP_NetLayer());
    layer->kind = kind;
    layer->inputChannels = inputChannels;
    layer->outputChannels = outputChannels;
    layer->kernelWidth = kernel;
    layer->kernelHeight = kernel;
    layer->stride = stride;
    layer->padding = padding;
    layer->mode = mode;
    const size_t weightCount = static_cast<size_t>(kernel) * kernel * outputChannels *
                               (kind == qx_gpgpu::DepthwiseConvolution ? 1 : inputChannels);
    const std::vector<float> w = randomVector(weightCount, seed);
    const std::vector<float> b = randomVector(static_cast<size_t>(outputChannels), seed + 7919u);
    layer->weights = new float[weightCount];
    layer->bias = new float[outputChannels];
    std::copy(w.begin(), w.end(), layer->weights);
    std::copy(b.begin(), b.end(), layer->bias);
    layer->weightBytes = static_cast<int>(weightCount * 4);
    layer->biasBytes = outputChannels * 4;
    return layer;
}

std::string compareWithin(const Tensor& got, const Tensor& want, const Tensor& magnitude, float relative,
                          float absolute)
{
    std::ostringstream out;
    if (got.channels != want.channels || got.width != want.width || got.height != want.height) {
        out << "size " << got.channels << "x" << got.height << "x" << got.width << " instead of " << want.channels
            << "x" << want.height << "x" << want.width;
        return out.str();
    }
    float worst = 0.0f;
    size_t worstIndex = 0;
    int failures = 0;
    for (size_t i = 0; i < got.data.size(); ++i) {
        const float excess = std::fabs(got.data[i] - want.data[i]) - (relative * magnitude.data[i] + absolute);
        // NaN never passes.
        if (!(excess <= 0.0f)) {
            ++failures;
            if (!(excess <= worst)) {
                worst = std::isnan(excess) ? INFINITY : excess;
                worstIndex = i;
            }
        }
    }
    if (failures == 0)
        return std::string();
    const size_t plane = static_cast<size_t>(got.width) * got.height;
    const size_t c = worstIndex / plane;
    const size_t y = (worstIndex % plane) / got.width;
    const size_t x = worstIndex % got.width;
    out << failures << " of " << got.data.size() << " values off; worst at channel " << c << " (" << x << ", " << y
        << "): got " << got.data[worstIndex] << ", want " << want.data[worstIndex] << ", magnitude "
        << magnitude.data[worstIndex];
    return out.str();
}

} // namespace ref
} // namespace qxtest
