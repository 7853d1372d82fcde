#!/usr/bin/python3
"""Write models/README.md from the configurations, model files, metrics and manifest.

  /usr/bin/python3 tools/model/report.py [--models models]
"""
from __future__ import annotations

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qxmodel as qm  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
FINAL = {5: "SubPixel2x", 4: "SubPixel3x", 6: "SubPixel4x"}
TYPE_NOTE = {1: "luma, no final step", 2: "RGBA", 4: "luma, final 3x depth-to-space",
             5: "luma, final 2x depth-to-space", 6: "luma, final 4x depth-to-space"}


def layer_text(L: qm.Layer) -> str:
    act = " ReLU" if L.mode else ""
    if L.kind in (qm.CONVOLUTION, qm.CONVOLUTION_MIRROR):
        return "conv %dx%d %d→%d%s" % (L.kernel, L.kernel, L.in_channels, L.out_channels, act)
    if L.kind in (qm.DECONVOLUTION_2X, qm.DECONVOLUTION_3X):
        return "deconv (kind %d) %dx%d s%d p%d %d→%d%s" % (L.kind, L.kernel, L.kernel, L.stride, L.padding,
                                                          L.in_channels, L.out_channels, act)
    if L.kind == qm.DEPTHWISE_CONVOLUTION:
        return "depthwise %dx%d %d%s" % (L.kernel, L.kernel, L.out_channels, act)
    if L.kind == qm.SUM:
        return "sum %d with layer %d's output" % (L.out_channels, int(L.params[0]))
    return "%s %d→%d" % (qm.KIND_NAMES.get(L.kind, "kind %d" % L.kind), L.in_channels, L.out_channels)


def engine_figures(folder, name):
    """What tools/model/engine_eval.py measured through the engine on the GPU, if stored."""
    path = os.path.join(folder, name + ".engine.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def stages_of(cfg):
    tr = cfg["training"]
    return tr.get("stages") or [{"minutes": tr["minutes"]}]


def stages_text(cfg) -> str:
    tr = cfg["training"]
    parts = []
    for st in stages_of(cfg):
        g = lambda k: st.get(k, tr.get(k))  # noqa: E731
        text = "%g min %s loss, peak lr %g, batch %d of %d x %d input patches" % (
            g("minutes"), g("loss").upper(), g("lr"), g("batch"), g("patch"), g("patch"))
        if g("photoWeight"):
            w = g("photoWeight")
            what = "its photo's or coded frame's" if tr.get("coded") else "its photo's"
            text += ", each patch weighted by 1 / (%s bicubic error)" % what + ("" if w == 1 else " ** %g" % w)
        if "codedShare" in st:
            text += ", %d%% coded" % round(100 * st["codedShare"])
        if "textureBias" in st:
            text += ", texture bias %g" % st["textureBias"]
        parts.append(text)
    text = "; then ".join(parts)
    sets = {"wallpapers": "the packages' photos", "sr-train": "the research sets"}
    text += "; photos: " + " and ".join(sets[n] for n in tr.get("sets", ["wallpapers"]))
    if tr.get("photoBalance"):
        text += ", each drawn in proportion to its area ** %g" % (1.0 - tr["photoBalance"])
    if tr.get("coded"):
        c = tr["coded"]
        text += ("; %d%% of the patches from coded inputs (%d x %d crops moving up to 2 pixels a frame, "
                 "%d frames, libx264 CRF %d to %d, I- and P-frames)" % (
                     round(100 * c.get("share", 0.75)), c.get("window", 64), c.get("window", 64),
                     c.get("frames", 5), c["crf"][0], c["crf"][1]))
        if c.get("crfChoices"):
            ch = c["crfChoices"]
            text = text[:-1] + ", the CRF of each group of %d clips drawn from %s, so %d%% at CRF 24 or more)" % (
                c.get("group", 40), ", ".join(str(v) for v in ch), round(100 * sum(v >= 24 for v in ch) / len(ch)))
    if tr.get("history"):
        text += " (%s)" % tr["history"]
    return text


CRF = 28


def research_row(name, scale, more) -> str:
    """Bicubic and model dB on the research sets' held-out photos, clean and coded."""
    cells = []
    for key in ("sr-train", "sr-train-crf%d" % CRF):
        sm = more.get(key, {}).get("summary")
        cells += ["%.2f" % sm["bicubic"], "%.2f" % sm["model"], "%+.2f" % sm["gain"]] if sm else ["-"] * 3
    return "| `%s` | x%d | %s |" % (name, scale, " | ".join(cells))


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", default=os.path.join(REPO, "models"))
    args = ap.parse_args(argv)
    folder = args.models
    with open(os.path.join(folder, "qxsr-info.json")) as f:
        manifest = json.load(f)
    rows, details, sr_rows = [], [], []
    for entry in manifest["models"]:
        name = entry["modelName"]
        with open(os.path.join(folder, name + ".config.json")) as f:
            cfg = json.load(f)
        with open(os.path.join(folder, name + ".metrics.json")) as f:
            met = json.load(f)
        model = qm.read_model(os.path.join(folder, entry["modelPath"]))
        s = met["summary"]
        layers = ", ".join(layer_text(L) for L in model.layers)
        if model.model_type in FINAL:
            layers += ", then the pipeline's %s" % FINAL[model.model_type]
        eng = engine_figures(folder, name)
        es = eng["summary"] if eng else None
        more = met.get("more", {})
        coded = more.get("held-out-crf%d" % CRF, {}).get("summary")
        rows.append("| `%s` | %d (%s) | x%d | %s | %d | %.2f | %.2f | %s | %+.2f | %s | %s |" % (
            name, model.model_type, TYPE_NOTE.get(model.model_type, ""), cfg["scale"], layers,
            round(s["macsPerInputPixel"]), s["bicubic"], s["model"], "%.2f" % es["engine"] if es else "-", s["gain"],
            "%.2f" % coded["bicubic"] if coded else "-", "%.2f" % coded["model"] if coded else "-"))
        sr_rows.append(research_row(name, cfg["scale"], more))
        engine_rows = {r["photo"]: r["engine"] for r in eng["photos"]} if eng else {}
        per = "\n".join("| %s | %.2f | %.2f | %.2f | %s | %+.2f |" % (
            r["photo"].replace("/usr/share/", ""), r["bicubic"], r["model"], r["modelHalf"],
            "%.2f" % engine_rows[r["photo"]] if r["photo"] in engine_rows else "-", r["gain"])
            for r in met["photos"])
        # The engine computes through half-float textures, so its figure is the emulated one.
        per += "\n| mean | %.2f | %.2f | %.2f | %s | %+.3f (float16 emulation %+.3f%s) |" % (
            s["bicubic"], s["model"], s["modelHalf"], "%.2f" % es["engine"] if es else "-", s["gain"],
            s["modelHalf"] - s["bicubic"], ", engine %+.3f" % (es["engine"] - es["bicubic"]) if es else "")
        tr = met.get("training", {})
        details.append(
            "### `%s`\n\n%s.\n\nTraining: %s. Retrain (about %g minutes; torch threads: %d; seed %d):\n\n"
            "```\n/usr/bin/python3 tools/model/train.py --config models/%s.config.json\n```\n\n"
            "| held-out photo | bicubic dB | model dB | model dB (float16 emulation) | engine dB (GPU) | gain |\n"
            "|---|---|---|---|---|---|\n%s\n"
            % (name, cfg.get("description", ""), stages_text(cfg), sum(st["minutes"] for st in stages_of(cfg)),
               cfg["training"].get("threads", 2), cfg["training"].get("seed", 1), name, per))
    rules = []
    for e in manifest["models"]:
        if e.get("dpiLimit"):
            with open(os.path.join(folder, e["modelName"] + ".config.json")) as f:
                why = json.load(f).get("dpiRule", {}).get("why", "")
            rules.append("- `%s`: \"dpiLimit\" %d, \"dpi1\" %d: %s." % (e["modelName"], e["dpiLimit"], e["dpi1"], why))
    short = []
    for entry in manifest["models"]:
        with open(os.path.join(folder, entry["modelName"] + ".metrics.json")) as f:
            sm = json.load(f)["summary"]
        goal = 2.0 if sm["scale"] == 2 else 1.5
        if sm["gain"] < goal:
            short.append("`%s` (%+.3f dB against a goal of %+.1f dB)" % (entry["modelName"], sm["gain"], goal))
    status = ("Quality goals (x2 at least +2.0 dB, x3 and x4 at least +1.5 dB): not yet reached by "
              + ", ".join(short) + "." if short else "Every model reaches its quality goal (x2 +2.0 dB, x3 and x4 +1.5 dB).")
    text = TEMPLATE.format(table="\n".join(rows) + "\n\n" + status, research="\n".join(sr_rows),
                           details="\n".join(details),
                           manifest=json.dumps(manifest, indent=2), rules="\n".join(rules) or "- none")
    with open(os.path.join(folder, "README.md"), "w") as f:
        f.write(text)
    print("wrote", os.path.join(folder, "README.md"))


TEMPLATE = """# Bundled models

Small trained networks for the engine, with the manifest `qxsr-info.json`.
Generated by `/usr/bin/python3 tools/model/report.py` from the files beside it:
for each model `<name>.bin` (engine model file), `<name>.onnx` (the same
weights for CPU comparisons), `<name>.config.json` (architecture and training
settings) and `<name>.metrics.json` (evaluation).

## Models

PSNR is the mean over the 7 held-out photos (never trained on) of the 8-bit
studio-range luma PSNR against the original photo, border of `scale` pixels
cropped; the input is the PIL bicubic reduction of the photo and the baseline
its bicubic enlargement (see `tools/model/evaluate.py`). "engine dB (GPU)" is
the same measurement of what the engine itself computes: the photo through the
still-image pipeline `GP_ImageSR` on the GPU (`<name>.engine.json`, written by
`tools/model/engine_eval.py --write`; it agrees within 0.03 dB with the float16
emulation whose tensors are rounded as this GPU writes half floats and whose
weights are exact, as the compiled programs hold them, which CI checks on the
sample photo). "model dB (float16 emulation)" rounds weights and tensors to
the nearest float16. Multiply-adds are per input pixel; a sum layer's
additions count as multiply-adds too. Layers are
numbered from 0 where a sum names the layer whose output it adds. "coded dB"
is the same measurement on coded inputs, what a player hands the engine: the
reduced photo as a 4:2:0 frame through libx264 at CRF 28 and decoded, its
luma into the network; "coded bicubic dB" enlarges that decoded luma.

| name | type | scale | layers | MACs/px | bicubic dB | model dB | engine dB (GPU) | gain dB | coded bicubic dB | coded dB |
|---|---|---|---|---|---|---|---|---|---|---|
{table}

The same figures on the held-out tenth of the research training sets in
`../shared/data/sr-train/` (10 of the 91 T91 photos, every 9th; 40 of the 400
BSD crops, every 10th; none trained on). The usual benchmark photos (Set5,
Set14) are not on the build machine, so these stand in for them:

| name | scale | bicubic dB | model dB | gain dB | coded bicubic dB | coded dB | coded gain dB |
|---|---|---|---|---|---|---|---|
{research}

All forward convolutions are 'same' size (padding k/2, stride 1; the engine
replicates the border). Every network starts training as a bilinear
interpolator: the first channels of each hidden layer copy the image (ReLU keeps
non-negative pixels), and the last layer interpolates from those copies; all
weights then train freely, so nothing beyond plain layers is exported. A sum
adds the copies of its two operands, so the layer after it starts by halving
them. A network whose last layer adds layer 0's output back (a base skip)
starts otherwise: layer 0 computes the bicubic sub-pixel values, and the
layers between learn only the correction, from a random start. Its picture
then crosses two half-float tensors instead of one per layer, which matters
where the GPU rounds half floats toward zero (Mesa's llvmpipe does): each
layer's copy of the image can lose up to an ulp, so a deep chain of copies
comes out darker than the round-to-nearest emulation, most on smooth photos.
`tools/model/engine_eval.py` asks the GPU how it rounds (`qxsr_eval
--half-rounding`) and emulates that (`engine_nn.round_half`), so the engine's
figure is checked against the same arithmetic.

Training needs the photo packages (`scripts/setup.sh --training` installs
them with PyTorch, and ffmpeg codes the video model's inputs); a configuration's
"sets" may add the research sets beside the project (`QX_SR_TRAIN` names
another folder). A configuration lists its training stages; the retrain
command runs them all from the interpolating (or base-skip) start. Training budgets are
wall-clock minutes, so the number of steps, and the
result to a small degree, depend on the machine.

What the engine computes for these files (and `tools/model/engine_nn.py`
computes in PyTorch): forward convolutions replicate the border; the
depth-to-space steps read channel c = by + k·bx for sub-position (bx, by);
the kernel-4 transposed layers are the general transposed pass
(ConvTranspose2d geometry with padding 1, inputs beyond the edge replaced by
the edge input, not zero); the last layer writes an 8-bit texture, so its
output is clamped to 0..1. The x3 model's last layer has 9 output channels
(three slices), so its 9-float bias blob fills only part of a 3-texel bias
texture: the loader pads it.

Evaluate the committed models (one command each: the held-out photos clean,
the research sets' held-out photos, and coded inputs at CRF 28):

```
/usr/bin/python3 tools/model/evaluate.py models/*.bin --out /tmp/metrics.json
/usr/bin/python3 tools/model/evaluate.py models/*.bin --photos sr-train
/usr/bin/python3 tools/model/evaluate.py models/*.bin --crf 28 [--photos sr-train]
```

`--write` measures all of these and stores them in each `<name>.metrics.json`
(keeping its training record); the tables above come from those files.

and through the engine on the GPU (after building; `--one-go-limit 300` makes
the pipeline tile every photo, which gives the same figures):

```
/usr/bin/python3 tools/model/engine_eval.py --write
```

After retraining, refresh the ONNX files (and check them: `onnx_eval.py`
computes each graph with NumPy from the ONNX operator definitions and, with
`--onnxruntime`, in onnxruntime's CPU provider, and compares it with the model
file), fixtures and this file:

```
/usr/bin/python3 tools/model/export.py models/*.bin
/usr/bin/python3 tools/model/onnx_eval.py --onnxruntime models/*.onnx
/usr/bin/python3 tools/model/make_fixtures.py
/usr/bin/python3 tools/model/engine_eval.py --write
/usr/bin/python3 tools/model/report.py
```

## Details

{details}
## Manifest

```
{manifest}
```

Resolution rules:
{rules}
"""

if __name__ == "__main__":
    main()
