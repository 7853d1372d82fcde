// Plain CPU references of the pooling, power, sum, concat and sub-pixel passes,
// written from the layer semantics. Tensors are the slice-sized channel-major
// values of Tensor; every result is the layer's output tensor.
#pragma once
#include "layers/GP_NetModel.h"
#include "support/TensorIO.h"

namespace qxtest {
namespace ref {

// Per channel, over the whole tensor: output (X, Y) covers the window of
// params[0] x params[0] inputs starting at (X, Y) * stride, clipped to the
// tensor. Output size ceil(w / stride) x ceil(h / stride); a stride below 1
// counts as 1. Mode 1 is the maximum starting from -32768, mode 2 the minimum
// starting from 32767, mode 3 the mean of the inputs inside the window. Any
// other mode gives an empty tensor.
Tensor pooling(const Tensor& input, const qx_gpgpu::GP_NetLayer& layer);

// (shift + scale * x) ^ power with power, scale, shift = params[0..2]; power 1
// leaves the affine value as it is (no pow, so negative values survive).
Tensor power(const Tensor& input, const qx_gpgpu::GP_NetLayer& layer);

// Element-wise first + second; the two tensors have the same shape.
Tensor sum(const Tensor& first, const Tensor& second, const qx_gpgpu::GP_NetLayer& layer);

// layer.outputChannels channels: the first tensor's channels padded with zeros
// to whole slices of four, then the second's; channels past both are zero.
Tensor concat(const Tensor& first, const Tensor& second, const qx_gpgpu::GP_NetLayer& layer);

// Depth to space by k = 2, 3, 4: output (X, Y) = input channel
// (Y mod k) + k * (X mod k) at (X div k, Y div k), one channel at kW x kH,
// stored as an 8-bit target stores it (toUnorm8). The record form takes k from
// its input channel count (4, 9, 16; otherwise an empty tensor); the pipeline's
// final step has no record and uses the factor form.
Tensor subPixel(const Tensor& input, const qx_gpgpu::GP_NetLayer& layer);
Tensor subPixel(const Tensor& input, int scale);

// Values as an 8-bit normalised target stores them: clamped to [0, 1] and
// rounded to multiples of 1/255.
Tensor toUnorm8(const Tensor& t);

} // namespace ref
} // namespace qxtest
