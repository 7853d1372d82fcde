#!/usr/bin/python3
"""The engine's own PSNR: every model through the still-image pipeline on the GPU.

  /usr/bin/python3 tools/model/engine_eval.py [--engine build/tools/qxsr_eval] [--write]
  /usr/bin/python3 tools/model/engine_eval.py --quick      (the sample photo, as CI runs it)

The inputs are those of tools/model/evaluate.py (the PIL bicubic reduction of
each held-out photo, as 8-bit RGB); `qxsr_eval` runs them through GP_ImageSR
and writes what the network produced: the enlarged 8-bit luma of luma models,
the RGBA of four-channel ones. PSNR is measured as the tool measures it (8-bit
studio-range luma against the photo's, border of `scale` pixels cropped) and
compared with the tool's float16 emulation of what the engine's half-float
textures hold, with the tensors rounded as this GPU writes them (`qxsr_eval
--half-rounding`: to the nearest, or toward zero as llvmpipe does) and the
weights exact, as the engine's compiled programs hold them ("toolGpu", beside
the metrics files' "toolHalf": weights and tensors rounded to the nearest).
Exits 1 when a mean differs by more than --tolerance dB. --write stores
models/<name>.engine.json for report.py; --one-go-limit N makes the pipeline
tile every image wider or taller than N.
"""
from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import data  # noqa: E402
import engine_nn as en  # noqa: E402
import evaluate  # noqa: E402
import qxmodel as qm  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
# Needs no photo package: the sample photo, cut to sides every scale divides.
QUICK_PHOTO = os.path.join(REPO, "samples", "astronaut_320x180.png")


def run_engine(engine, model_path, pairs, one_go_limit):
    cmd = [engine]
    if one_go_limit:
        cmd += ["--one-go-limit", str(one_go_limit)]
    cmd.append(model_path)
    for lr_path, out_path in pairs:
        cmd += [lr_path, out_path]
    env = dict(os.environ)
    if "DISPLAY" not in env and "WAYLAND_DISPLAY" not in env:
        env["EGL_PLATFORM"] = "surfaceless"
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    if done.returncode != 0:
        sys.stderr.write(done.stderr[-2000:])
        raise SystemExit("engine_eval: %s failed with status %d" % (engine, done.returncode))


def gpu_half_rounding(engine):
    """How the GPU writes half floats, as qxsr_eval measures it."""
    env = dict(os.environ)
    if "DISPLAY" not in env and "WAYLAND_DISPLAY" not in env:
        env["EGL_PLATFORM"] = "surfaceless"
    done = subprocess.run([engine, "--half-rounding"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=env)
    answer = done.stdout.strip()
    if done.returncode != 0 or answer not in en.HALF_ROUNDINGS:
        sys.stderr.write(done.stderr[-2000:])
        raise SystemExit("engine_eval: %s --half-rounding gave %r (status %d)" % (engine, answer, done.returncode))
    return answer


def engine_luma8(path, rgba):
    out = np.asarray(Image.open(path))
    return data.luma8(out[..., :3]) if rgba else out


def evaluate_model(name, model_path, engine, photos, tool_rows, one_go_limit, workdir, rounding="nearest"):
    """tool_rows: photo -> the tool's row, or None to compute it here;
    rounding: how the GPU writes half floats."""
    net = en.net_from_model(qm.read_model(model_path))
    net.eval()
    rgba = net.model_type == 2
    scale = evaluate.model_scale(net, 4 if rgba else 1)
    pairs, truths = [], []
    for i, (src, hr) in enumerate(photos):
        lr = data.downscale_rgb(hr, scale)
        lr_path = os.path.join(workdir, "%s_%d_in.png" % (name, i))
        Image.fromarray(lr).save(lr_path)
        pairs.append((lr_path, os.path.join(workdir, "%s_%d_out.png" % (name, i))))
        truths.append(data.luma8(hr))
    run_engine(engine, model_path, pairs, one_go_limit)
    for src, hr in photos:
        evaluate._photo_cache[src] = hr  # the tool's own code on the same crops
    if tool_rows is None:
        tool_rows = {r["photo"]: r for r in evaluate.evaluate_net(net, [s for s, _ in photos])["photos"]}
    # What the engine holds: its compiled programs keep the weights exact.
    gpu_rows = {r["photo"]: r for r in evaluate.evaluate_net(net, [s for s, _ in photos], rounding=rounding,
                                                               exact_weights=True)["photos"]}
    rows = []
    for (src, hr), (_, out_path), truth in zip(photos, pairs, truths):
        y8 = engine_luma8(out_path, rgba)
        if y8.shape != truth.shape:
            raise SystemExit("engine_eval: %s on %s gave %s, expected %s" % (name, src, y8.shape, truth.shape))
        tool = tool_rows[src]
        rows.append({"photo": src, "engine": round(data.psnr8(y8, truth, scale), 3),
                     "tool": tool["model"], "toolHalf": tool["modelHalf"],
                     "toolGpu": gpu_rows[src]["modelHalf"], "bicubic": tool["bicubic"]})
    mean = lambda k: round(float(np.mean([r[k] for r in rows])), 3)  # noqa: E731
    summary = {"scale": scale, "photos": len(rows), "engine": mean("engine"), "tool": mean("tool"),
               "toolHalf": mean("toolHalf"), "toolGpu": mean("toolGpu"), "halfRounding": rounding,
               "bicubic": mean("bicubic"), "engineGain": round(mean("engine") - mean("bicubic"), 3),
               "difference": round(mean("engine") - mean("toolGpu"), 3)}
    if one_go_limit:
        summary["oneGoLimit"] = one_go_limit
    return {"model": os.path.basename(model_path), "summary": summary, "photos": rows}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default=os.path.join(REPO, "build", "tools", "qxsr_eval"))
    ap.add_argument("--models", default=os.path.join(REPO, "models"))
    ap.add_argument("--names", nargs="*", help="model names (default: every manifest entry)")
    ap.add_argument("--quick", action="store_true", help="the sample photo only; the tool's figures computed here")
    ap.add_argument("--tolerance", type=float, default=0.03)
    ap.add_argument("--one-go-limit", type=int, default=0)
    ap.add_argument("--write", action="store_true", help="store models/<name>.engine.json")
    args = ap.parse_args(argv)
    import torch
    torch.set_num_threads(4)
    if not os.path.exists(args.engine):
        raise SystemExit("engine_eval: no %s; build the project first" % args.engine)
    with open(os.path.join(args.models, "qxsr-info.json")) as f:
        entries = {e["modelName"]: e for e in json.load(f)["models"]}
    names = args.names or list(entries)
    if args.quick:
        photos = [("sample", data.load_photo(QUICK_PHOTO))]
    else:
        photos = [(src, data.load_photo(src)) for src in data.HELD_OUT]
    rounding = gpu_half_rounding(args.engine)
    print("half-float writes on this GPU round %s" % ("to the nearest" if rounding == "nearest" else "toward zero"))
    failed = []
    with tempfile.TemporaryDirectory(prefix="qx_engine_eval_") as workdir:
        for name in names:
            model_path = os.path.join(args.models, entries[name]["modelPath"])
            tool_rows = None
            if not args.quick:
                with open(os.path.join(args.models, name + ".metrics.json")) as f:
                    tool_rows = {r["photo"]: r for r in json.load(f)["photos"]}
            r = evaluate_model(name, model_path, args.engine, photos, tool_rows, args.one_go_limit, workdir,
                               rounding)
            s = r["summary"]
            ok = abs(s["difference"]) <= args.tolerance
            print("%-16s x%d  engine %.3f dB  tool %.3f dB (float16 emulation %.3f, rounded as the GPU %.3f)  "
                  "difference %+.3f%s" % (name, s["scale"], s["engine"], s["tool"], s["toolHalf"], s["toolGpu"],
                                          s["difference"], "" if ok else "  OVER"), flush=True)
            if not ok:
                failed.append(name)
            if args.write:
                with open(os.path.join(args.models, name + ".engine.json"), "w") as f:
                    f.write(json.dumps(r, indent=2) + "\n")
    if failed:
        print("engine_eval: over %.2f dB: %s" % (args.tolerance, ", ".join(failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
