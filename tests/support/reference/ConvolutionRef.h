// Plain CPU forms of the forward convolution passes, written from the layer
// semantics. Positions: output texel (x, y) is centred on input texel (x, y);
// padding and stride decide only how many output texels there are
// ((size + 2 * padding - kernel) / stride + 1, a stride below 1 keeping the size).
#pragma once
#include <memory>
#include <string>

#include "layers/GP_NetModel.h"
#include "support/TensorIO.h"

namespace qxtest {
namespace ref {

// Output slice size of a forward convolution layer for an input slice size.
void forwardSize(const qx_gpgpu::GP_NetLayer& layer, int width, int height, int* outWidth, int* outHeight);

// GP_Convolution: zero padding, or mirror padding (one reflection, edge not
// repeated) for kind 5. `magnitude`, when given, receives the sum of the
// absolute values of every term of each output (bias included), the scale of
// its rounding error.
Tensor convolution(const Tensor& input, const qx_gpgpu::GP_NetLayer& layer, Tensor* magnitude = nullptr);

// GP_ConvolutionEx: the border texel is repeated whatever the padding value or kind.
Tensor convolutionEx(const Tensor& input, const qx_gpgpu::GP_NetLayer& layer, Tensor* magnitude = nullptr);

// GP_DepthwiseConvolution: channel c convolved with its own kernel (weights
// t * C + c), border repeated; the output keeps the input size.
Tensor depthwise(const Tensor& input, const qx_gpgpu::GP_NetLayer& layer, Tensor* magnitude = nullptr);

// A layer record with random weights and bias in [-1, 1), allocated with new[]
// as the model reader does (the record frees them). Depthwise layers (kind 4)
// get kw * kh * out weights, the others kw * kh * in * out.
std::unique_ptr<qx_gpgpu::GP_NetLayer> makeLayer(int kind, int inputChannels, int outputChannels, int kernel,
                                                 int padding, int mode, unsigned seed, int stride = 1);

// Empty when every |got - want| <= relative * magnitude + absolute, else a
// description of the worst element. The default fits half-float passes: inputs,
// weights, products and partial dot sums each round to 2^-11 of their size.
std::string compareWithin(const Tensor& got, const Tensor& want, const Tensor& magnitude, float relative = 3e-3f,
                          float absolute = 1e-3f);

} // namespace ref
} // namespace qxtest
