"""PyTorch modules that compute what the engine's GPU passes compute.

Semantics followed (per layer kind):
- kinds 0 and 5 (forward convolution): the border is replicated whatever the
  record's padding or kind; the stride does not enter the computation, output
  position (x, y) is centred on input position (x, y); the output size follows
  (w + 2p - k) / s + 1. Taps run from x - k/2 to x - k/2 + k - 1.
- kind 4 (depthwise): the same with one kernel per channel.
- kinds 1 and 6 with kernel != 3 (general transposed pass): output X receives
  input clamp(j / s) through stored tap k - 1 - p for every p in 0..k-1 with
  j = X - k/2 + p a multiple of s. That is a ConvTranspose2d with padding
  k - 1 - k/2 whose out-of-range inputs are replaced by the nearest edge input
  (clamp to edge) instead of zeros; the record's padding only sets the output
  size (w - 1) * s + k - 2p.
- kind 7 and the final step of types 4/5/6: depth to space with channel
  c = by + k * bx (row offset fastest), unlike nn.PixelShuffle (c = by * k + bx).
- kind 8 (Sum): params[0] names the pass whose output is added (negative: the
  network input). kind 10 (Power): (shift + scale * x) ** power.
- mode != 0: ReLU after the bias.
The last layer of an engine network writes an 8-bit texture, so outputs are
clamped to 0..1 (and optionally rounded to 1/255).

With half=True, forward() computes what the GPU holds: every tensor, the last
layer's result too (the final step's input, a transposed layer's phase
images), as float16, rounded as the GPU writes them ("nearest", or "zero" as
Mesa's llvmpipe does), and the weights rounded to the nearest float16 (the
weight textures) or exact (the compiled programs).
"""
from __future__ import annotations

import math
from typing import List, Optional, Sequence

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

import qxmodel as qm

FINAL_SUBPIXEL = {5: 2, 4: 3, 6: 4}


def engine_channel_order(k: int) -> List[int]:
    """perm[c_engine] = c_pixelshuffle: the engine reads channel by + k*bx where
    PixelShuffle reads by*k + bx for the same sub-position (bx, by)."""
    perm = []
    for c in range(k * k):
        by, bx = c % k, c // k
        perm.append(by * k + bx)
    return perm


def depth_to_space(x: torch.Tensor, k: int) -> torch.Tensor:
    """Engine order: out[n, 0, k*y + by, k*x + bx] = x[n, by + k*bx, y, x]."""
    n, c, h, w = x.shape
    assert c >= k * k
    x = x[:, : k * k]
    # channel index = bx*k + by  -> view as (bx, by)
    x = x.reshape(n, k, k, h, w)          # n, bx, by, h, w
    x = x.permute(0, 3, 2, 4, 1)          # n, h, by, w, bx
    return x.reshape(n, 1, h * k, w * k)


def _pad_replicate_for_centered(x: torch.Tensor, k: int, out_h: int, out_w: int):
    """Replicate-pad so that a valid k x k conv gives out_h x out_w outputs whose
    position (X, Y) reads inputs clamp(X - k/2 + px), clamp(Y - k/2 + py)."""
    h, w = x.shape[-2:]
    lo = k // 2
    hi_w = max(0, out_w - w + k - 1 - lo)
    hi_h = max(0, out_h - h + k - 1 - lo)
    # F.pad replicate needs pad < size; do it in steps when the input is tiny.
    pads = [lo, hi_w, lo, hi_h]
    while any(pads):
        step = [min(p, max(1, x.shape[-1] - 1)) if i < 2 else min(p, max(1, x.shape[-2] - 1))
                for i, p in enumerate(pads)]
        x = F.pad(x, tuple(step), mode="replicate")
        pads = [p - s for p, s in zip(pads, step)]
    return x


def _trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def forward_size(w, k, s, p):
    return int(_trunc_div(w + 2 * p - k, s) + 1 + 0.5)


def transposed_size(w, k, s, p):
    v = (w - 1) * s + k - 2 * p
    return int(v + 0.5)


class EngineConv(nn.Module):
    """Kinds 0 and 5: forward convolution with replicated border."""

    def __init__(self, cin, cout, k, relu, stride=1, padding=None, kind=0, bias_stored=True):
        super().__init__()
        self.cin, self.cout, self.k, self.relu = cin, cout, k, relu
        self.stride = stride
        self.padding = k // 2 if padding is None else padding
        self.kind = kind
        self.bias_stored = bias_stored
        self.weight = nn.Parameter(torch.empty(cout, cin, k, k))
        self.bias = nn.Parameter(torch.zeros(cout), requires_grad=bias_stored)
        nn.init.kaiming_normal_(self.weight, nonlinearity="relu")
        if not relu:
            with torch.no_grad():
                self.weight.mul_(0.5)

    def out_size(self, h, w):
        return forward_size(h, self.k, self.stride, self.padding), forward_size(w, self.k, self.stride, self.padding)

    def forward(self, x):
        oh, ow = self.out_size(*x.shape[-2:])
        xp = _pad_replicate_for_centered(x, self.k, oh, ow)
        y = F.conv2d(xp, self.weight, self.bias if self.bias_stored else None)
        if tuple(y.shape[-2:]) != (oh, ow):  # no slice op when sizes match (keeps ONNX shapes free)
            y = y[..., :oh, :ow]
        return F.relu(y) if self.relu else y

    def to_layer(self) -> qm.Layer:
        params = [0.0] * 8
        if not self.bias_stored:
            params[0] = 1.0
        return qm.Layer(self.kind, self.cin, self.cout, self.k, self.stride, self.padding,
                        1 if self.relu else 0, params,
                        qm.conv_weight_to_file(self.weight.detach().cpu().numpy()),
                        self.bias.detach().cpu().numpy().astype(np.float32) if self.bias_stored else None)


class EngineDepthwise(nn.Module):
    """Kind 4: per-channel convolution with replicated border, same size."""

    def __init__(self, c, k, relu):
        super().__init__()
        self.c, self.k, self.relu = c, k, relu
        self.weight = nn.Parameter(torch.randn(c, 1, k, k) / k)
        self.bias = nn.Parameter(torch.zeros(c))

    def forward(self, x):
        h, w = x.shape[-2:]
        xp = _pad_replicate_for_centered(x, self.k, h, w)
        y = F.conv2d(xp, self.weight, self.bias, groups=self.c)[..., :h, :w]
        return F.relu(y) if self.relu else y

    def to_layer(self) -> qm.Layer:
        return qm.Layer(qm.DEPTHWISE_CONVOLUTION, self.c, self.c, self.k, 1, self.k // 2,
                        1 if self.relu else 0, [0.0] * 8,
                        qm.depthwise_weight_to_file(self.weight.detach().cpu().numpy()),
                        self.bias.detach().cpu().numpy().astype(np.float32))


class EngineDeconv(nn.Module):
    """Kinds 1/6 with kernel != 3: transposed convolution on the up-sampled grid,
    flipped taps, inputs clamped to the edge. Weight kept in ConvTranspose2d
    layout (in, out, kh, kw); taps are exported unflipped."""

    def __init__(self, cin, cout, k, stride, padding, relu, kind=1):
        super().__init__()
        if k == 3:
            raise ValueError("kernel 3 selects the dedicated stride-2/3 passes, not this one")
        self.cin, self.cout, self.k, self.stride, self.padding, self.relu = cin, cout, k, stride, padding, relu
        self.kind = kind
        self.weight = nn.Parameter(torch.randn(cin, cout, k, k) * math.sqrt(2.0 / (cin * (k / stride) ** 2)))
        self.bias = nn.Parameter(torch.zeros(cout))

    def out_size(self, h, w):
        return (transposed_size(h, self.k, self.stride, self.padding),
                transposed_size(w, self.k, self.stride, self.padding))

    def forward(self, x):
        k, s = self.k, self.stride
        h, w = x.shape[-2:]
        oh, ow = self.out_size(h, w)
        pe = k - 1 - k // 2  # effective ConvTranspose2d padding of the pass
        # Output X reads input i with s*i = X + pe - t for taps t in 0..k-1.
        # Pad P inputs on each side (edge replicated) so every i needed exists.
        p_lo = max(0, -((pe - (k - 1)) // s))          # i >= (pe-k+1)/s at X = 0
        p_hi_w = max(0, (ow - 1 + pe) // s - (w - 1))
        p_hi_h = max(0, (oh - 1 + pe) // s - (h - 1))
        xp = x
        pads = [p_lo, p_hi_w, p_lo, p_hi_h]
        while any(pads):
            step = [min(p, max(1, xp.shape[-1 if i < 2 else -2] - 1)) for i, p in enumerate(pads)]
            xp = F.pad(xp, tuple(step), mode="replicate")
            pads = [a - b for a, b in zip(pads, step)]
        y = F.conv_transpose2d(xp, self.weight, self.bias, stride=s)
        # padded input i' = i + p_lo sits at X' = s*i' + t, i.e. X' = X + pe + s*p_lo
        off = pe + s * p_lo
        tail_h = y.shape[-2] - off - oh
        tail_w = y.shape[-1] - off - ow
        y = y[..., off:y.shape[-2] - tail_h, off:y.shape[-1] - tail_w]
        assert y.shape[-2:] == (oh, ow), (y.shape, oh, ow)
        return F.relu(y) if self.relu else y

    def to_layer(self) -> qm.Layer:
        return qm.Layer(self.kind, self.cin, self.cout, self.k, self.stride, self.padding,
                        1 if self.relu else 0, [0.0] * 8,
                        qm.deconv_weight_to_file(self.weight.detach().cpu().numpy()),
                        self.bias.detach().cpu().numpy().astype(np.float32))


class EngineSubPixel(nn.Module):
    def __init__(self, k):
        super().__init__()
        self.k = k

    def forward(self, x):
        return depth_to_space(x, self.k)

    def to_layer(self) -> qm.Layer:
        return qm.Layer(qm.SUBPIXEL, self.k * self.k, 1, 1, 1, 0, 0, [0.0] * 8, None, None)


class EngineSum(nn.Module):
    def __init__(self, source: int, channels: int):
        super().__init__()
        self.source = source
        self.channels = channels

    def to_layer(self) -> qm.Layer:
        # Parameters are unsigned integer words for the integer-parameter types, so
        # a negative source (network input) needs a float-parameter model type.
        return qm.Layer(qm.SUM, self.channels, self.channels, 1, 1, 0, 0,
                        [float(self.source)] + [0.0] * 7, None, None)


class EnginePower(nn.Module):
    def __init__(self, channels, power, scale, shift):
        super().__init__()
        self.channels, self.power, self.scale, self.shift = channels, power, scale, shift

    def forward(self, x):
        r = self.shift + self.scale * x
        return r if self.power == 1.0 else torch.pow(r, self.power)

    def to_layer(self) -> qm.Layer:
        return qm.Layer(qm.POWER, self.channels, self.channels, 1, 1, 0, 0,
                        [self.power, self.scale, self.shift] + [0.0] * 5, None, None)


HALF_ROUNDINGS = ("nearest", "zero")


def round_half(t: torch.Tensor, rounding: str = "nearest") -> torch.Tensor:
    """t as float16 values: rounded to the nearest, or toward zero, which is how
    some GPUs (Mesa's llvmpipe) write floats into half-float render targets."""
    h = t.to(torch.float16)
    if rounding == "nearest":
        return h.to(torch.float32)
    if rounding != "zero":
        raise ValueError("unknown half-float rounding %r" % rounding)
    # Where rounding went away from zero, one step back: a float16's magnitude
    # is its bit pattern without the sign, so the step is minus one on the bits
    # for either sign (and the largest finite value for an overflow).
    away = h.to(torch.float32).abs() > t.abs()
    bits = h.view(torch.int16)
    h = torch.where(away, bits - 1, bits).view(torch.float16)
    return h.to(torch.float32)


class EngineNet(nn.Module):
    """A chain of engine layers plus the final depth-to-space step of the model type."""

    def __init__(self, model_type: int, layers: Sequence[nn.Module]):
        super().__init__()
        self.model_type = model_type
        self.layers = nn.ModuleList(layers)

    def forward(self, x, half: bool = False, quantize: bool = False, clamp: bool = True, rounding: str = "nearest",
                exact_weights: bool = False):
        """half: round every tensor to float16, as the engine's half-float
        textures do, and the weights to the nearest float16, as its weight
        textures hold them; `rounding` is how the GPU writes the tensors, and
        exact_weights keeps the weights as they are, as the engine's compiled
        programs (its default) hold them. quantize: round the 8-bit outputs.
        clamp=False (training only) leaves out the 8-bit target's 0..1 clamp."""
        outs = []
        cur = x
        n = len(self.layers)
        for i, L in enumerate(self.layers):
            if isinstance(L, EngineSum):
                other = x if L.source < 0 else outs[L.source]
                cur = other + cur
            elif half and not exact_weights and isinstance(L, (EngineConv, EngineDeconv, EngineDepthwise)):
                saved = (L.weight.data.clone(), L.bias.data.clone())
                L.weight.data = round_half(L.weight.data)
                L.bias.data = round_half(L.bias.data)
                cur = L(cur)
                L.weight.data, L.bias.data = saved
            else:
                cur = L(cur)
            last = i == n - 1
            if last and clamp:
                if half:
                    # The last layer's result is a half-float tensor too (the
                    # input of the final step, the phase images of a transposed
                    # layer) before the 8-bit target.
                    cur = round_half(cur, rounding)
                cur = cur.clamp(0.0, 1.0)
                if quantize:
                    cur = torch.round(cur * 255.0) / 255.0
            elif half:
                cur = round_half(cur, rounding)
            outs.append(cur)
        k = FINAL_SUBPIXEL.get(self.model_type)
        if k is not None:
            cur = depth_to_space(cur, k)
        return cur

    def to_layers(self) -> List[qm.Layer]:
        return [L.to_layer() for L in self.layers]

    def export(self, path: str) -> None:
        qm.write_model(path, self.model_type, self.to_layers())

    def macs_per_input_pixel(self) -> float:
        """Multiply-adds per input pixel of the network (depth-to-space costs none;
        a sum's additions are counted as if each were a multiply-add)."""
        total = 0.0
        area = 1.0  # spatial area of the running tensor relative to the input
        for L in self.layers:
            if isinstance(L, EngineConv):
                total += area * L.cin * L.cout * L.k * L.k / (L.stride * L.stride)
                area /= L.stride * L.stride
            elif isinstance(L, EngineDepthwise):
                total += area * L.c * L.k * L.k
            elif isinstance(L, EngineDeconv):
                area_out = area * L.stride * L.stride
                # each output texel meets ceil(k/s)^2 taps per input channel on average (k/s)^2
                total += area_out * L.cin * L.cout * (L.k / L.stride) ** 2
                area = area_out
            elif isinstance(L, EngineSubPixel):
                area *= L.k * L.k
            elif isinstance(L, EngineSum):
                total += area * L.channels
        return total


def net_from_model(model: qm.Model) -> EngineNet:
    """Build the module computing a model read from a file."""
    mods = []
    for L in model.layers:
        relu = L.mode != 0
        if L.kind in (qm.CONVOLUTION, qm.CONVOLUTION_MIRROR):
            m = EngineConv(L.in_channels, L.out_channels, L.kernel, relu, L.stride, L.padding, L.kind,
                           bias_stored=L.stores_bias())
            m.weight.data = torch.from_numpy(qm.conv_weight_from_file(L.weights, L.in_channels, L.out_channels, L.kernel))
            m.bias.data = torch.from_numpy(np.asarray(L.bias, np.float32).copy())
        elif L.kind in (qm.DECONVOLUTION_2X, qm.DECONVOLUTION_3X) and L.kernel != 3:
            m = EngineDeconv(L.in_channels, L.out_channels, L.kernel, L.stride, L.padding, relu, L.kind)
            m.weight.data = torch.from_numpy(qm.deconv_weight_from_file(L.weights, L.in_channels, L.out_channels, L.kernel))
            m.bias.data = torch.from_numpy(np.asarray(L.bias, np.float32).copy())
        elif L.kind == qm.DEPTHWISE_CONVOLUTION:
            m = EngineDepthwise(L.out_channels, L.kernel, relu)
            m.weight.data = torch.from_numpy(qm.depthwise_weight_from_file(L.weights, L.out_channels, L.kernel))
            m.bias.data = torch.from_numpy(np.asarray(L.bias, np.float32).copy())
        elif L.kind == qm.SUBPIXEL and L.in_channels in (4, 9, 16):
            m = EngineSubPixel(int(round(math.sqrt(L.in_channels))))
        elif L.kind == qm.SUM:
            m = EngineSum(int(L.params[0]), L.out_channels)
        elif L.kind == qm.POWER:
            m = EnginePower(L.out_channels, L.params[0], L.params[1], L.params[2])
        else:
            raise NotImplementedError("no module for layer kind %d (kernel %d)" % (L.kind, L.kernel))
        mods.append(m)
    return EngineNet(model.model_type, mods)
