"""Export a trained network: engine model file, ONNX file, manifest entry.

The model file is read back and run again to prove that what was written
computes what was trained.
"""
from __future__ import annotations

import fcntl
import json
import os
import sys
from typing import Optional

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_nn as en  # noqa: E402
import qxmodel as qm  # noqa: E402

MANIFEST = "qxsr-info.json"


def manifest_entry(cfg) -> dict:
    e = {"modelName": cfg["name"], "modelPath": cfg["name"] + ".bin"}
    rule = cfg.get("dpiRule")
    if rule:
        e["dpiLimit"] = int(rule["dpiLimit"])
        e["dpi1"] = int(rule.get("dpi1", 0))
        if e["dpiLimit"] == 2:  # the only rule with a second bound
            e["dpi2"] = int(rule.get("dpi2", 0))
    return e


def update_manifest(folder: str, entry: dict, order: Optional[list] = None) -> None:
    """Insert or replace one entry by name; concurrent trainers serialise on a lock."""
    path = os.path.join(folder, MANIFEST)
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        root = {"models": []}
        if os.path.exists(path):
            with open(path) as f:
                root = json.load(f)
        models = [m for m in root.get("models", []) if m.get("modelName") != entry["modelName"]]
        models.append(entry)
        if order:
            rank = {n: i for i, n in enumerate(order)}
            models.sort(key=lambda m: rank.get(m["modelName"], len(rank)))
        root["models"] = models
        with open(path + ".tmp", "w") as f:
            json.dump(root, f, indent=2)
            f.write("\n")
        os.replace(path + ".tmp", path)
    try:
        os.remove(path + ".lock")
    except OSError:
        pass


class _EdgePad(torch.autograd.Function):
    """Replicate padding that exports as one Pad (mode "edge") with constant
    pads. torch's own export computes the pads at run time through Reshape
    nodes, which OpenCV's ONNX importer (4.6) refuses."""

    @staticmethod
    def forward(ctx, x, p):
        return torch.nn.functional.pad(x, (p, p, p, p), mode="replicate")

    @staticmethod
    def symbolic(g, x, p):
        pads = g.op("Constant", value_t=torch.tensor([0, 0, p, p, 0, 0, p, p], dtype=torch.int64))
        return g.op("Pad", x, pads, mode_s="edge")


def _edge_pad(x, p):
    return _EdgePad.apply(x, p)


class _UnitClamp(torch.autograd.Function):
    """clamp(x, 0, 1) written as relu(x) - relu(x - 1): OpenCV 4.6 reads only
    the Clip of opsets before 11, whose bounds were attributes."""

    @staticmethod
    def forward(ctx, x):
        return torch.clamp(x, 0.0, 1.0)

    @staticmethod
    def symbolic(g, x):
        one = g.op("Constant", value_t=torch.tensor(1.0, dtype=torch.float32))
        return g.op("Sub", g.op("Relu", x), g.op("Relu", g.op("Sub", x, one)))


class _OnnxNet(torch.nn.Module):
    """The same computation with every pad and crop a constant, so that the
    traced graph keeps height and width free. Valid for same-size forward
    layers (odd kernel, padding k/2, stride 1) and transposed layers whose
    edge padding is one input on each side (kernel 4, stride 2, padding 1)."""

    def __init__(self, net: en.EngineNet):
        super().__init__()
        self.net = net
        self.k = en.FINAL_SUBPIXEL.get(net.model_type)
        for L in net.layers:
            if isinstance(L, en.EngineConv):
                if L.k % 2 == 0 or L.padding != L.k // 2 or L.stride != 1:
                    raise ValueError("ONNX export handles same-size forward layers only")
            elif isinstance(L, en.EngineDeconv):
                if (L.k, L.stride, L.padding) != (4, 2, 1):
                    raise ValueError("ONNX export handles transposed layers of kernel 4, stride 2, padding 1")
            elif isinstance(L, en.EngineDepthwise):
                if L.k % 2 == 0:
                    raise ValueError("ONNX export handles odd depthwise kernels only")
            elif isinstance(L, en.EngineSum):
                if L.source < 0:
                    raise ValueError("ONNX export handles sums of two layer outputs only")
            elif not isinstance(L, en.EngineSubPixel):
                raise ValueError("ONNX export does not handle %s" % type(L).__name__)
    def forward(self, x):
        F = torch.nn.functional
        n = len(self.net.layers)
        outs = []
        for i, L in enumerate(self.net.layers):
            if isinstance(L, en.EngineSum):
                x = outs[L.source] + x
            elif isinstance(L, (en.EngineConv, en.EngineDepthwise)):
                p = L.k // 2
                w, b = L.weight, L.bias
                groups = L.c if isinstance(L, en.EngineDepthwise) else 1
                x = F.conv2d(_edge_pad(x, p), w, b, groups=groups)
            elif isinstance(L, en.EngineDeconv):
                # pad one edge input per side; output X sits at X + 3 of the padded result
                y = F.conv_transpose2d(_edge_pad(x, 1), L.weight, L.bias, stride=2)
                x = y[:, :, 3:-3, 3:-3]
            else:
                x = _d2s(x, L.k)
            if isinstance(L, (en.EngineConv, en.EngineDeconv, en.EngineDepthwise)) and L.relu:
                x = F.relu(x)
            if i == n - 1:
                x = _UnitClamp.apply(x)
            outs.append(x)
        if self.k:
            x = _d2s(x, self.k)
        return x


def _d2s(x, k):
    """Depth to space as a transposed convolution (stride k, k x k one-hot
    kernels: engine channel by + k*bx lands on sub-position (bx, by)). Exact,
    and free of the Reshape nodes whose run-time shapes OpenCV 4.6 refuses."""
    w = np.zeros((k * k, 1, k, k), np.float32)  # built outside the trace: one constant
    for by in range(k):
        for bx in range(k):
            w[by + k * bx, 0, by, bx] = 1.0
    return torch.nn.functional.conv_transpose2d(x, torch.from_numpy(w), stride=k)


def export_onnx(net: en.EngineNet, cin: int, path: str, height: int = 180, width: int = 320) -> Optional[str]:
    """ONNX of the same computation (opset 11, edge padding), free height and width.
    Checked against the engine module before writing."""
    x = torch.rand(1, cin, height, width)
    try:
        m = _OnnxNet(net).eval()
        with torch.no_grad():
            d = float((m(x) - net(x)).abs().max())
        if d > 1e-5:
            return "ONNX graph differs from the engine module (max %g)" % d
        torch.onnx.export(m, (x,), path, opset_version=11, input_names=["input"], output_names=["output"],
                          dynamic_axes={"input": {2: "height", 3: "width"}, "output": {2: "oheight", 3: "owidth"}})
    except Exception as e:  # torch.onnx depends on optional pieces; report rather than fail the export
        return "ONNX export failed: %s" % str(e).splitlines()[0]
    return None


def main(argv=None):
    """Re-export ONNX (and the manifest entry) from committed model files."""
    import argparse
    ap = argparse.ArgumentParser(description="ONNX export of engine model files")
    ap.add_argument("models", nargs="+")
    args = ap.parse_args(argv)
    for p in args.models:
        net = en.net_from_model(qm.read_model(p)).eval()
        cin = 4 if net.model_type == 2 else 1
        out = os.path.splitext(p)[0] + ".onnx"
        err = export_onnx(net, cin, out)
        print(p, "->", err or out)


def export_model(net: en.EngineNet, cfg, folder: str) -> dict:
    name = cfg["name"]
    path = os.path.join(folder, name + ".bin")
    net.export(path)
    back = en.net_from_model(qm.read_model(path))
    cin = 4 if cfg["input"] == "rgba" else 1
    x = torch.rand(1, cin, 23, 31)
    with torch.no_grad():
        diff = float((back(x) - net(x)).abs().max())
    if diff > 1e-6:
        raise RuntimeError("model file does not reproduce the network (max diff %g)" % diff)
    onnx_path = os.path.join(folder, name + ".onnx")
    err = export_onnx(net, cin, onnx_path)
    update_manifest(folder, manifest_entry(cfg), cfg.get("manifestOrder"))
    return {"model": path, "onnx": None if err else onnx_path, "onnxError": err,
            "bytes": os.path.getsize(path), "macsPerInputPixel": net.macs_per_input_pixel()}


if __name__ == "__main__":
    main()
