"""Networks from a model configuration (JSON), with an interpolating start.

Configuration keys used here: "modelType", "input" ("luma" or "rgba"),
"scale", "layers" (list of {"op": "conv"|"deconv"|"depthwise"|"sum", "out", "k", "relu",
"stride", "padding", "kind", "from"}), "init" ("interp" or "random"). A "sum" adds the
output of layer "from" (its index in the list) to the previous layer's output.

With "interp" the network starts as an interpolator: the first channels of
every hidden layer copy the image channels (ReLU keeps them, pixel values are
never negative) and the last layer turns those copies into a bilinear
enlargement. Training then only has to learn the correction on top of it;
nothing of this start survives as a special structure, every weight trains.
A sum adds the copies of both operands, so the layer after it scales them back.

A network whose last layer is a sum with the first layer ("a base skip")
starts otherwise: the first layer computes the bicubic enlargement's
sub-pixel channels, which the sum passes to the output, and the layers in
between start random with a small last layer, learning only the correction.
"""
from __future__ import annotations

import numpy as np
import torch

import engine_nn as en


def image_channels(cfg) -> int:
    return 4 if cfg["input"] == "rgba" else 1


def build(cfg) -> en.EngineNet:
    cin = image_channels(cfg)
    mods = []
    c = cin
    chans = []
    for spec in cfg["layers"]:
        op = spec["op"]
        if op == "sum":
            src = spec["from"]
            if not 0 <= src < len(mods) - 1 or chans[src] != c:
                raise ValueError("a sum needs an earlier layer with as many channels")
            mods.append(en.EngineSum(src, c))
            chans.append(c)
            continue
        if op == "conv":
            m = en.EngineConv(c, spec["out"], spec["k"], spec.get("relu", True),
                              kind=spec.get("kind", 0))
        elif op == "depthwise":
            if spec.get("out", c) != c:
                raise ValueError("a depthwise layer keeps its channel count")
            m = en.EngineDepthwise(c, spec["k"], spec.get("relu", True))
        elif op == "deconv":
            m = en.EngineDeconv(c, spec["out"], spec["k"], spec["stride"], spec["padding"],
                                spec.get("relu", False), kind=spec.get("kind", 1))
        else:
            raise ValueError("unknown op %r" % op)
        mods.append(m)
        c = spec["out"]
        chans.append(c)
    net = en.EngineNet(cfg["modelType"], mods)
    if cfg.get("init", "interp") == "interp":
        if is_base_skip(net):
            base_skip_init(net, cin, cfg["scale"])
        else:
            interp_init(net, cin, cfg["scale"])
    return net


def is_base_skip(net: en.EngineNet) -> bool:
    last = net.layers[-1]
    return isinstance(last, en.EngineSum) and last.source == 0


def _bicubic_taps(d: float) -> np.ndarray:
    """5 taps at -2..+2 that interpolate at offset d (|d| < 1), Keys a = -0.5."""
    def k(t):
        t = abs(t)
        if t < 1:
            return 1.5 * t ** 3 - 2.5 * t ** 2 + 1
        if t < 2:
            return -0.5 * t ** 3 + 2.5 * t ** 2 - 4 * t + 2
        return 0.0
    return np.array([k(d - p) for p in range(-2, 3)])


@torch.no_grad()
def base_skip_init(net: en.EngineNet, cin: int, scale: int) -> None:
    first, last = net.layers[0], net.layers[-2]
    k = scale
    if not (isinstance(first, en.EngineConv) and first.k == 5 and cin == 1 and first.cout == k * k
            and isinstance(last, en.EngineConv)):
        raise ValueError("a base skip needs a 5x5 first layer with one channel per sub-position")
    first.weight.zero_()
    first.bias.zero_()
    for c in range(k * k):
        by, bx = c % k, c // k
        wy = _bicubic_taps((by + 0.5) / k - 0.5)
        wx = _bicubic_taps((bx + 0.5) / k - 0.5)
        first.weight[c, 0] = torch.tensor(np.outer(wy, wx), dtype=torch.float32)
    last.weight.mul_(0.1)
    last.bias.zero_()


def _bilinear_taps(d: float) -> np.ndarray:
    """3 taps at -1, 0, +1 that interpolate at offset d (|d| < 1)."""
    w = np.zeros(3)
    w[1] = 1.0 - abs(d)
    w[0 if d < 0 else 2] = abs(d)
    return w


@torch.no_grad()
def interp_init(net: en.EngineNet, cin: int, scale: int) -> None:
    layers = list(net.layers)
    gain = []  # how many copies of the image the first channels of each output hold
    g = 1.0
    for L in layers[:-1]:
        if isinstance(L, en.EngineSum):
            g = gain[L.source] + g
            gain.append(g)
            continue
        if isinstance(L, en.EngineDepthwise):
            assert L.relu and L.c >= cin
            L.weight[:cin] = 0.0
            L.bias[:cin] = 0.0
            L.weight[:cin, 0, L.k // 2, L.k // 2] = 1.0 / g
        else:
            assert isinstance(L, en.EngineConv) and L.relu and L.cout >= cin
            L.weight[:cin] = 0.0
            L.bias[:cin] = 0.0
            for j in range(cin):
                L.weight[j, j, L.k // 2, L.k // 2] = 1.0 / g
        g = 1.0
        gain.append(g)
    last = layers[-1]
    if not isinstance(last, (en.EngineConv, en.EngineDeconv)):
        raise ValueError("an interpolating start needs a convolution last")
    last.weight.mul_(0.1)
    last.bias.zero_()
    if isinstance(last, en.EngineDeconv):
        assert last.k == 4 and last.stride == 2 and last.cout == cin
        t = np.array([0.25, 0.75, 0.75, 0.25])
        k2 = torch.tensor(np.outer(t, t), dtype=torch.float32)
        for j in range(cin):
            last.weight[j, j] = k2 / g
        return
    # depth-to-space output: channel c is sub-position (bx, by) = (c // k, c % k)
    k = scale
    assert last.k == 3 and last.cout == k * k * cin or last.cout == k * k
    for c in range(k * k):
        by, bx = c % k, c // k
        wy = _bilinear_taps((by + 0.5) / k - 0.5)
        wx = _bilinear_taps((bx + 0.5) / k - 0.5)
        last.weight[c, :cin] = 0.0
        last.weight[c, 0] = torch.tensor(np.outer(wy, wx) / g, dtype=torch.float32)
