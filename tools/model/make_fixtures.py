#!/usr/bin/python3
"""Fixtures for the engine's C++ tests (format: tests/fixtures/models/README.md).

  /usr/bin/python3 tools/model/make_fixtures.py [--out tests/fixtures/models] [--models models]

- random_small.bin (type 1) and random_small_float.bin (type 1001): small random
  models written by qxmodel, with a JSON that lists every record, its blob
  offsets and blob checksums, plus an input and the PyTorch output.
- <model>.json for every bundled model: a crop of a held-out photo as the
  network input and the PyTorch output for it.
Deterministic: the same code and models give byte-identical files.
"""
from __future__ import annotations

import argparse
import glob
import json
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import data  # noqa: E402
import engine_nn as en  # noqa: E402
import qxmodel as qm  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
CROP_SOURCE = "skimage:astronaut"
# Engine results are 8-bit (half a step of rounding) computed through half-float
# weights and tensors; float16 emulation of these networks stays near 0.0015.
TOL_MAX_ABS = 4.0 / 255.0
CROP_LR = (40, 28)  # width, height, placed around the upper middle of the reduced photo


def random_small_layers(rng):
    f = lambda *s: (rng.standard_normal(s) * 0.3).astype(np.float32)  # noqa: E731
    return [
        qm.Layer(qm.CONVOLUTION, 1, 8, 3, 1, 1, 1, [0] * 8, f(9 * 8), f(8)),
        qm.Layer(qm.CONVOLUTION_MIRROR, 8, 8, 3, 1, 1, 1, [1, 0, 0, 0, 0, 0, 0, 0], f(9 * 64) * 0.5, None),
        qm.Layer(qm.DEPTHWISE_CONVOLUTION, 8, 8, 3, 1, 1, 0, [0] * 8, f(9 * 8), f(8)),
        qm.Layer(qm.SUM, 8, 8, 1, 1, 0, 0, [0] * 8),  # adds the output of pass 0
        qm.Layer(qm.DECONVOLUTION_2X, 8, 4, 4, 2, 1, 0, [0] * 8, f(16 * 32) * 0.5, f(4) * 0.1 + 0.5),
        qm.Layer(qm.SUBPIXEL, 4, 1, 1, 1, 0, 0, [0] * 8),
    ]


def random_small_float_layers(rng):
    f = lambda *s: (rng.standard_normal(s) * 0.3).astype(np.float32)  # noqa: E731
    return [
        # parameter 0 = NaN: no bias stored, zeros used
        qm.Layer(qm.CONVOLUTION, 1, 4, 3, 1, 1, 1, [float("nan"), 0, 0, 0, 0, 0, 0, 0], f(9 * 4), None),
        qm.Layer(qm.POWER, 4, 4, 1, 1, 0, 0, [2.0, 0.5, 0.25, 0, 0, 0, 0, 0]),
        qm.Layer(qm.CONVOLUTION, 4, 1, 1, 1, 0, 0, [0, 1.5, 0, 0, 0, 0, 0, 0], f(4), np.array([0.2], np.float32)),
    ]


def describe_file(path: str) -> dict:
    """Records, blob offsets and checksums, computed from the bytes as written."""
    raw = open(path, "rb").read()
    model = qm.decode_model(raw)
    cursor = qm.HEADER_BYTES + qm.RECORD_BYTES * len(model.layers)
    recs = []
    for i, L in enumerate(model.layers):
        d = L.to_dict()
        d["params"] = [None if p != p else p for p in d["params"]]  # JSON has no NaN
        d["paramWords"] = list(np.frombuffer(raw, "<u4", 8, qm.HEADER_BYTES + qm.RECORD_BYTES * i + 28).tolist())
        d["index"] = i
        d["isLast"] = i == len(model.layers) - 1
        if L.has_blobs():
            nw = L.weight_count()
            d["weightOffset"], d["weightCount"] = cursor, nw
            cursor += 4 * nw
            d["biasCount"] = L.bias_count()
            if L.stores_bias():
                d["biasOffset"] = cursor
                cursor += 4 * L.bias_count()
            else:
                d["biasOffset"] = None  # zero-filled by the reader
            d["weightSum"] = float(np.sum(L.weights, dtype=np.float64))
            d["biasSum"] = float(np.sum(L.bias, dtype=np.float64))
            d["firstWeight"] = float(L.weights[0]) if nw else None
            d["lastWeight"] = float(L.weights[-1]) if nw else None
        else:
            d["weightCount"] = d["biasCount"] = None  # no blobs: null pointers in the engine
        recs.append(d)
    return {"modelType": model.model_type, "layerCount": len(model.layers), "fileBytes": len(raw), "layers": recs}


def write_tensor(path: str, arr: np.ndarray, dtype: str) -> dict:
    """HWC array, row 0 first, little-endian raw bytes."""
    a = np.ascontiguousarray(arr.astype("<f4" if dtype == "float32" else np.uint8))
    with open(path, "wb") as f:
        f.write(a.tobytes())
    return {"file": os.path.basename(path), "dtype": dtype, "shape": list(a.shape), "layout": "HWC"}


def run_case(net: en.EngineNet, x_u8: np.ndarray) -> dict:
    """x_u8 HWC -> float output (8-bit target clamp, no rounding) and half-float estimate."""
    x = torch.tensor(x_u8.transpose(2, 0, 1)[None].astype(np.float32) / 255.0)
    with torch.no_grad():
        y = net(x)[0].numpy().transpose(1, 2, 0)
        yh = net(x, half=True)[0].numpy().transpose(1, 2, 0)
    d = np.abs(yh - y)
    mse = float(np.mean((np.round(yh * 255) - np.round(y * 255)) ** 2))
    return {"out": y, "halfMaxAbsDiff": float(d.max()),
            "halfPsnr8": None if mse == 0 else float(10 * np.log10(255.0 ** 2 / mse))}


def case_json(name, model_rel, net, x_u8, out_dir, note) -> dict:
    r = run_case(net, x_u8)
    j = {
        "name": name, "modelFile": model_rel, "modelType": net.model_type, "note": note,
        "input": write_tensor(os.path.join(out_dir, name + ".input.u8"), x_u8, "uint8"),
        "output": write_tensor(os.path.join(out_dir, name + ".output.f32"), r["out"], "float32"),
        "halfFloatEmulation": {"maxAbsDiff": round(r["halfMaxAbsDiff"], 6),
                               "psnr8": None if r["halfPsnr8"] is None else round(r["halfPsnr8"], 2)},
        "tolerance": {"maxAbsDiff": TOL_MAX_ABS, "minPsnr8": 50.0},
    }
    return j


def dump(path, obj):
    with open(path, "w") as f:
        json.dump(obj, f, indent=2)
        f.write("\n")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(REPO, "tests", "fixtures", "models"))
    ap.add_argument("--models", default=os.path.join(REPO, "models"))
    args = ap.parse_args(argv)
    torch.set_num_threads(2)
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.default_rng(20240605)

    for name, mtype, layers in (("random_small", 1, random_small_layers(rng)),
                                ("random_small_float", 1001, random_small_float_layers(rng))):
        path = os.path.join(args.out, name + ".bin")
        qm.write_model(path, mtype, layers)
        desc = describe_file(path)
        net = en.net_from_model(qm.read_model(path))
        x = rng.integers(0, 256, size=(9, 13, 1)).astype(np.uint8)
        desc["case"] = case_json(name, os.path.relpath(path, REPO), net, x, args.out,
                                 "random weights; input random bytes")
        dump(os.path.join(args.out, name + ".json"), desc)

    photo = data.load_photo(CROP_SOURCE)
    for path in sorted(glob.glob(os.path.join(args.models, "*.bin"))):
        name = os.path.splitext(os.path.basename(path))[0]
        net = en.net_from_model(qm.read_model(path)).eval()
        rgba = net.model_type == 2
        scale = 2 if net.model_type in (1, 2, 5) else {4: 3, 6: 4}[net.model_type]
        lr = data.downscale_rgb(photo, scale)
        w, h = CROP_LR
        x0, y0 = lr.shape[1] // 2 - w // 2, lr.shape[0] // 3 - h // 2
        crop = lr[y0:y0 + h, x0:x0 + w]
        if rgba:
            x = np.concatenate([crop, np.full(crop.shape[:2] + (1,), 255, np.uint8)], axis=2)
        else:
            x = data.luma8(crop)[..., None]
        j = case_json(name, os.path.relpath(path, REPO), net, x, args.out,
                      "crop (%d, %d, %d x %d) of the bicubic x%d reduction of %s%s" % (
                          x0, y0, w, h, scale, CROP_SOURCE, ", RGBA with alpha 255" if rgba else ", 8-bit studio luma"))
        j["scale"] = scale
        dump(os.path.join(args.out, name + ".json"), j)
        print(name, j["output"]["shape"], j["halfFloatEmulation"])


if __name__ == "__main__":
    main()
