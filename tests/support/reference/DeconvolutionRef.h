// Plain CPU references of the transposed and strided convolution passes
// (GP_ConvolutionN, GP_DeconvolutionEx, GP_Deconvolution2x, GP_Deconvolution3x),
// written from the layer semantics. Weights follow the model file order:
// index ((o * kh * kw) + ky * kw + kx) * in + i; a null bias counts as zeros.
// Every result is the slice-sized output tensor; mode != 0 applies ReLU after the bias.
#pragma once
#include "layers/GP_NetModel.h"
#include "support/TensorIO.h"

namespace qxtest {
namespace ref {

// Output extent of the transposed passes: (w - 1) * stride + kernel - 2 * padding.
int transposedSize(int size, int kernel, int stride, int padding);
// Output extent of a forward convolution: (w + 2 * padding - kernel) / stride + 1.
int forwardSize(int size, int kernel, int stride, int padding);

// The up-sampled-grid rule: output X takes, for tap px, the grid position
// pos = X - kw / 2 + px; positions off the stride grid are skipped, the
// others read input pos / stride (floor division). Kind 0 reads tap px
// (forward, forward output size); every other kind reads the flipped tap
// kw - 1 - px (transposed output size). Inputs outside the slice add nothing
// (zero padding), except for kind 5, which reflects them once (-1 reads 1).
Tensor convolutionN(const Tensor& input, const qx_gpgpu::GP_NetLayer& layer);

// The general transposed pass: the rule above with flipped taps, and inputs
// outside the slice replaced by the nearest edge input. The record's padding
// sets only the output size.
Tensor deconvolutionEx(const Tensor& input, const qx_gpgpu::GP_NetLayer& layer);

// The stride-2, 3 x 3 pass by its phase tables: output 2g + parity takes the
// listed (input g + offset, tap ky * 3 + kx) pairs, P1 table when the record
// gives 21 outputs for 10 inputs (padding 0), M1 table otherwise. Input
// positions just outside the slice read the slice's edge.
Tensor deconvolution2x(const Tensor& input, const qx_gpgpu::GP_NetLayer& layer);

// The stride-3, 3 x 3 pass: output (3i + bx, 3j + by) is input (i, j) through
// tap 3 * by + bx, with no overlap.
Tensor deconvolution3x(const Tensor& input, const qx_gpgpu::GP_NetLayer& layer);

// The same layer with every weight and bias replaced by its magnitude and no
// activation, for bounding the rounding error of a result: running a reference
// on |input| with it gives the sum of |terms| of every output.
struct MagnitudeLayer {
    explicit MagnitudeLayer(const qx_gpgpu::GP_NetLayer& layer);
    ~MagnitudeLayer();
    MagnitudeLayer(const MagnitudeLayer&) = delete;
    MagnitudeLayer& operator=(const MagnitudeLayer&) = delete;
    qx_gpgpu::GP_NetLayer layer;
};
Tensor magnitude(const Tensor& t);

} // namespace ref
} // namespace qxtest
