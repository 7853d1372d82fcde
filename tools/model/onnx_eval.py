#!/usr/bin/python3
"""A small NumPy evaluator for the ONNX graphs that export.py writes.

Debian ships the `onnx` package (graph format and checker) but no runtime, so
the bundled .onnx files are checked here, independently of PyTorch, before a
CPU peer consumes them: every node is computed with NumPy from the ONNX
operator definitions, and the result is compared with the engine model file.

  /usr/bin/python3 tools/model/onnx_eval.py [--onnxruntime] models/*.onnx

With --onnxruntime each graph is also run by onnxruntime's CPU provider
(tools/model/ort, installed by scripts/setup.sh --model-tools).

Only the operators our exports use are implemented; any other one is an error.
"""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
from typing import Dict

import numpy as np
import onnx
from onnx import numpy_helper

_TYPES = {onnx.TensorProto.FLOAT: np.float32, onnx.TensorProto.INT64: np.int64,
          onnx.TensorProto.INT32: np.int32, onnx.TensorProto.DOUBLE: np.float64}


def _attrs(node) -> Dict[str, object]:
    return {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}


def _conv(x, w, b, a):
    if any(d != 1 for d in a.get("dilations", [1, 1])):
        raise ValueError("Conv: only dilation 1")
    g = a.get("group", 1)
    if g != 1:
        if g != x.shape[1] or w.shape[:2] != (g, 1):
            raise ValueError("Conv: only group 1 or one group per channel")
        # depthwise: each channel through its own kernel
        return np.concatenate([_conv(x[:, c:c + 1], w[c:c + 1], None if b is None else b[c:c + 1], {**a, "group": 1})
                               for c in range(g)], axis=1)
    pads = a.get("pads", [0, 0, 0, 0])
    x = np.pad(x, ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])))
    kh, kw = w.shape[2:]
    win = np.lib.stride_tricks.sliding_window_view(x, (kh, kw), axis=(2, 3))
    sy, sx = a.get("strides", [1, 1])
    win = win[:, :, ::sy, ::sx]
    y = np.einsum("nchwij,ocij->nohw", win, w, optimize=True)
    return y + (b[None, :, None, None] if b is not None else 0)


def _conv_transpose(x, w, b, a):
    if a.get("group", 1) != 1 or any(d != 1 for d in a.get("dilations", [1, 1])):
        raise ValueError("ConvTranspose: only group 1, dilation 1")
    if any(a.get("output_padding", [0, 0])) or "output_shape" in a:
        raise ValueError("ConvTranspose: output_padding / output_shape not supported")
    n, _, h, wd = x.shape
    _, cout, kh, kw = w.shape
    sy, sx = a.get("strides", [1, 1])
    y = np.zeros((n, cout, (h - 1) * sy + kh, (wd - 1) * sx + kw), np.float64)
    for i in range(kh):
        for j in range(kw):
            y[:, :, i:i + sy * h:sy, j:j + sx * wd:sx] += np.einsum("nchw,co->nohw", x, w[:, :, i, j])
    pads = a.get("pads", [0, 0, 0, 0])
    y = y[:, :, pads[0]:y.shape[2] - pads[2], pads[1]:y.shape[3] - pads[3]]
    return y + (b[None, :, None, None] if b is not None else 0)


def _pad(x, pads, mode):
    r = x.ndim
    pads = [int(p) for p in pads]
    if any(p < 0 for p in pads):
        raise ValueError("Pad: negative pads not supported")
    width = [(pads[i], pads[i + r]) for i in range(r)]
    if mode == "constant":
        return np.pad(x, width)
    return np.pad(x, width, mode={"edge": "edge", "reflect": "reflect"}[mode])


def _slice(x, starts, ends, axes=None, steps=None):
    axes = range(len(starts)) if axes is None else axes
    steps = [1] * len(starts) if steps is None else steps
    idx = [slice(None)] * x.ndim
    for s, e, ax, st in zip(starts, ends, axes, steps):
        # ONNX clamps out-of-range ends (INT64_MAX means "to the end"), like Python slices
        idx[int(ax)] = slice(int(s), int(max(min(e, 2 ** 62), -2 ** 62)), int(st))
    return x[tuple(idx)]


def _depth_to_space(x, a):
    k = a["blocksize"]
    n, c, h, w = x.shape
    if a.get("mode", b"DCR").decode() == "DCR":
        y = x.reshape(n, k, k, c // (k * k), h, w).transpose(0, 3, 4, 1, 5, 2)
    else:
        y = x.reshape(n, c // (k * k), k, k, h, w).transpose(0, 1, 4, 2, 5, 3)
    return y.reshape(n, c // (k * k), h * k, w * k)


def run(model: onnx.ModelProto, inputs: Dict[str, np.ndarray]) -> Dict[str, np.ndarray]:
    env: Dict[str, np.ndarray] = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}
    env.update({k: np.asarray(v) for k, v in inputs.items()})
    for node in model.graph.node:
        a = _attrs(node)
        x = [env[i] if i else None for i in node.input]
        op = node.op_type
        if op == "Constant":
            y = numpy_helper.to_array(a["value"])
        elif op == "ConstantOfShape":
            v = numpy_helper.to_array(a["value"]) if "value" in a else np.zeros(1, np.float32)
            y = np.full([int(d) for d in x[0]], v.reshape(-1)[0], v.dtype)
        elif op == "Concat":
            y = np.concatenate(x, axis=a["axis"])
        elif op == "Reshape":
            shape = [int(d) for d in x[1]]
            shape = [x[0].shape[i] if d == 0 else d for i, d in enumerate(shape)]
            y = x[0].reshape(shape)
        elif op == "Slice":
            y = _slice(x[0], *[v for v in x[1:]])
        elif op == "Transpose":
            y = np.transpose(x[0], a.get("perm"))
        elif op == "Cast":
            y = x[0].astype(_TYPES[a["to"]])
        elif op == "Shape":
            y = np.array(x[0].shape, np.int64)
        elif op == "Gather":
            y = np.take(x[0], x[1], axis=a.get("axis", 0))
        elif op == "Unsqueeze":
            y = np.expand_dims(x[0], tuple(a["axes"]))
        elif op == "Pad":
            y = _pad(x[0], x[1], a.get("mode", b"constant").decode())
        elif op == "Conv":
            y = _conv(x[0].astype(np.float64), x[1], x[2] if len(x) > 2 else None, a)
        elif op == "ConvTranspose":
            y = _conv_transpose(x[0].astype(np.float64), x[1], x[2] if len(x) > 2 else None, a)
        elif op == "Relu":
            y = np.maximum(x[0], 0)
        elif op == "Add":
            y = x[0] + x[1]
        elif op == "Sub":
            y = x[0] - x[1]
        elif op == "Clip":
            lo = x[1] if len(x) > 1 and x[1] is not None else -np.inf
            hi = x[2] if len(x) > 2 and x[2] is not None else np.inf
            y = np.clip(x[0], lo, hi)
        elif op == "DepthToSpace":
            y = _depth_to_space(x[0], a)
        else:
            raise ValueError("operator %s is not supported by this evaluator" % op)
        env[node.output[0]] = y
    return {o.name: env[o.name] for o in model.graph.output}


ORT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ort")


def onnxruntime_available() -> bool:
    return shutil.which("node") is not None and os.path.isdir(os.path.join(ORT_DIR, "node_modules", "onnxruntime-node"))


def run_onnxruntime(onnx_path: str, x: np.ndarray) -> np.ndarray:
    """The graph's first output for input x, computed by onnxruntime's CPU
    provider (npm's onnxruntime-node, installed by scripts/setup.sh --model-tools)."""
    x = np.ascontiguousarray(x, np.float32)
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.f32"), os.path.join(d, "out.f32")
        x.tofile(src)
        r = subprocess.run(["node", os.path.join(ORT_DIR, "run.js"), onnx_path, src] +
                           [str(n) for n in x.shape] + [dst], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("onnxruntime: %s" % r.stderr.strip())
        dims = json.loads(r.stdout)
        return np.fromfile(dst, np.float32).reshape(dims)


def check_against_model(onnx_path: str, bin_path: str, height: int = 13, width: int = 17,
                        runtime: str = "numpy") -> float:
    """Largest difference between the ONNX graph (evaluated here, or by
    onnxruntime) and the engine model file on a random input (channels from
    the graph's input)."""
    import torch
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import engine_nn as en
    import qxmodel as qm
    m = onnx.load(onnx_path)
    onnx.checker.check_model(m)
    cin = m.graph.input[0].type.tensor_type.shape.dim[1].dim_value
    x = np.random.default_rng(0).random((1, cin, height, width), dtype=np.float32)
    if runtime == "onnxruntime":
        got = run_onnxruntime(onnx_path, x)
    else:
        got = run(m, {m.graph.input[0].name: x})[m.graph.output[0].name]
    with torch.no_grad():
        want = en.net_from_model(qm.read_model(bin_path)).eval()(torch.from_numpy(x)).numpy()
    if got.shape != want.shape:
        raise ValueError("%s: output %s, model file gives %s" % (onnx_path, got.shape, want.shape))
    return float(np.abs(got - want).max())


def main(argv=None) -> int:
    paths = list(argv if argv is not None else sys.argv[1:])
    runtimes = ["numpy"]
    if "--onnxruntime" in paths:
        paths.remove("--onnxruntime")
        runtimes.append("onnxruntime")
    bad = 0
    for p in paths:
        for rt in runtimes:
            d = check_against_model(p, os.path.splitext(p)[0] + ".bin", runtime=rt)
            ok = d < 1e-4
            bad += not ok
            print("%s (%s): max difference to the model file %.2g%s" % (p, rt, d, "" if ok else "  MISMATCH"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
