#!/usr/bin/python3
"""Y-channel PSNR of engine model files against bicubic on the held-out photos.

  /usr/bin/python3 tools/model/evaluate.py models/*.bin [--out metrics.json]
  /usr/bin/python3 tools/model/evaluate.py models/*.bin --photos sr-train --crf 28

--photos picks the held-out photos: "held-out" (the 7 photos of the Debian
packages, the default) or "sr-train" (the research sets' held-out tenth).
--crf N measures coded inputs: the reduced photo, as a 4:2:0 frame, through
libx264 at CRF N (one frame) and back; luma models get its decoded luma, and
the baseline is the bicubic enlargement of that same decoded luma.

For every photo (long side <= 1280, sides a multiple of 12): the low-resolution
input is the PIL bicubic reduction of the 8-bit RGB photo; luma models get its
8-bit studio-range luma, RGBA models (type 2) the RGBA bytes. The network
output is clamped and rounded to 8 bits as the engine's 8-bit target does; the
baseline is bicubic enlargement of the same input. PSNR is measured on 8-bit
luma against the photo's luma, with a border of `scale` pixels cropped.
"psnrHalf" repeats the network run with weights and intermediate tensors rounded
to float16, which is what the engine's half-float textures hold.
"""
from __future__ import annotations

import argparse
import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402
import engine_nn as en  # noqa: E402
import qxmodel as qm  # noqa: E402

_photo_cache = {}


def _photo(src):
    if src not in _photo_cache:
        _photo_cache[src] = data.load_photo(src)
    return _photo_cache[src]


def model_scale(net: en.EngineNet, cin: int) -> int:
    with torch.no_grad():
        y = net(torch.zeros(1, cin, 8, 8))
    return y.shape[-1] // 8


_coded_cache = {}


def _coded(src, lr, scale, crf):
    key = (src, scale, crf)
    if key not in _coded_cache:
        _coded_cache[key] = data.coded_luma(lr, crf)
    return _coded_cache[key]


def photo_set(name: str):
    if name == "held-out":
        return list(data.HELD_OUT)
    if name == "sr-train":
        held = data.sr_held_out()
        if not held:
            raise FileNotFoundError("no research-set photos in " + data.sr_train_dir())
        return held
    raise ValueError("unknown photo set %r" % name)


def evaluate_net(net: en.EngineNet, photos=None, crf=None, rounding: str = "nearest",
                 exact_weights: bool = False) -> dict:
    """`rounding`, exact_weights: how the float16 emulation ("modelHalf")
    writes tensors and holds weights (see EngineNet.forward)."""
    rgba = net.model_type == 2
    cin = 4 if rgba else 1
    scale = model_scale(net, cin)
    if rgba and crf is not None:
        raise ValueError("coded inputs are measured on luma models only")
    rows = []
    for src in photos or data.HELD_OUT:
        hr = _photo(src)
        hy8 = data.luma8(hr)
        lr = data.downscale_rgb(hr, scale)
        if crf is not None:
            ly8 = _coded(src, lr, scale, crf)
            x = (ly8 / 255.0)[None]
            base_y8 = data.to8(data.bicubic_up(ly8 / 255.0, scale))
        elif rgba:
            x = np.concatenate([lr.transpose(2, 0, 1) / 255.0, np.ones((1,) + lr.shape[:2])])
            base_y8 = data.luma8(data.bicubic_up_rgb(lr, scale))
        else:
            ly8 = data.luma8(lr)
            x = (ly8 / 255.0)[None]
            base_y8 = data.to8(data.bicubic_up(ly8 / 255.0, scale))
        xt = torch.tensor(x[None], dtype=torch.float32)
        res = {}
        with torch.no_grad():
            for key, half in (("psnr", False), ("psnrHalf", True)):
                out = net(xt, half=half, quantize=True, rounding=rounding, exact_weights=exact_weights)[0].numpy()
                if rgba:
                    y8 = data.luma8(data.to8(out[:3].transpose(1, 2, 0)))
                else:
                    y8 = data.to8(out[0])
                res[key] = data.psnr8(y8, hy8, scale)
        rows.append({"photo": src, "size": [int(hr.shape[1]), int(hr.shape[0])],
                     "bicubic": round(data.psnr8(base_y8, hy8, scale), 3),
                     "model": round(res["psnr"], 3), "modelHalf": round(res["psnrHalf"], 3),
                     "gain": round(res["psnr"] - data.psnr8(base_y8, hy8, scale), 3)})
    mean = lambda k: round(float(np.mean([r[k] for r in rows])), 3)  # noqa: E731
    summary = {"scale": scale, "modelType": net.model_type, "photos": len(rows), "crf": crf,
               "bicubic": mean("bicubic"), "model": mean("model"), "modelHalf": mean("modelHalf"),
               "gain": mean("gain"), "macsPerInputPixel": net.macs_per_input_pixel()}
    return {"summary": summary, "photos": rows}


CODED_CRF = 28


def evaluate_file(path: str, photos=None, crf=None) -> dict:
    net = en.net_from_model(qm.read_model(path))
    net.eval()
    r = evaluate_net(net, photos, crf)
    r["model"] = os.path.basename(path)
    return r


def full_metrics(path: str) -> dict:
    """What a model's metrics file holds: the held-out photos clean ("summary",
    "photos"), and "more": the research sets' held-out photos clean, and both
    sets coded at CRF 28 (luma models)."""
    net = en.net_from_model(qm.read_model(path))
    net.eval()
    r = evaluate_net(net)
    r["model"] = os.path.basename(path)
    more = {}
    for set_name in ("held-out", "sr-train"):
        for crf in ((None,) if net.model_type == 2 else (None, CODED_CRF)):
            if set_name == "held-out" and crf is None:
                continue
            key = set_name + ("" if crf is None else "-crf%d" % crf)
            more[key] = evaluate_net(net, photo_set(set_name), crf)
    r["more"] = more
    return r


def write_metrics(path: str) -> None:
    out = os.path.splitext(path)[0] + ".metrics.json"
    r = full_metrics(path)
    if os.path.exists(out):
        with open(out) as f:
            old = json.load(f)
        if "training" in old:
            r["training"] = old["training"]
    with open(out, "w") as f:
        json.dump(r, f, indent=2)
        f.write("\n")
    line = ["%-20s held-out %.2f (bicubic %.2f)" % (r["model"], r["summary"]["model"], r["summary"]["bicubic"])]
    line += ["%s %.2f (bicubic %.2f)" % (k, v["summary"]["model"], v["summary"]["bicubic"]) for k, v in r["more"].items()]
    print("  ".join(line), flush=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("models", nargs="+")
    ap.add_argument("--out", help="metrics JSON (default: print)")
    ap.add_argument("--photos", choices=("held-out", "sr-train"), default="held-out")
    ap.add_argument("--crf", type=int, help="coded inputs: libx264 at this CRF (luma models)")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--write", action="store_true",
                    help="measure everything and store it in <model>.metrics.json, keeping its training record")
    args = ap.parse_args(argv)
    torch.set_num_threads(min(6, args.threads))
    if args.write:
        for p in args.models:
            write_metrics(p)
        return
    allm = {}
    for p in args.models:
        if args.crf is not None and qm.read_model(p).model_type == 2:
            print("%-28s skipped: coded inputs are luma" % os.path.basename(p), flush=True)
            continue
        r = evaluate_file(p, photo_set(args.photos), args.crf)
        allm[os.path.basename(p)] = r
        s = r["summary"]
        print("%-28s x%d  bicubic %.2f dB  model %.2f dB (half %.2f)  gain %+.2f dB" % (
            os.path.basename(p), s["scale"], s["bicubic"], s["model"], s["modelHalf"], s["gain"]), flush=True)
    text = json.dumps(allm, indent=2) + "\n"
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    else:
        print(text)


if __name__ == "__main__":
    main()
