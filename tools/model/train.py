#!/usr/bin/python3
"""Train one bundled model from its configuration, then export and evaluate it.

  /usr/bin/python3 tools/model/train.py --config models/<name>.config.json [--minutes M] [--out models]

Writes <out>/<name>.bin (engine model file), <name>.onnx, <name>.metrics.json
and the model's entry in <out>/qxsr-info.json.
"""
from __future__ import annotations

import argparse
import copy
import json
import math
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402
import engine_nn as en  # noqa: E402
import qxmodel as qm  # noqa: E402
import export  # noqa: E402
import evaluate  # noqa: E402
import netbuild  # noqa: E402

MAX_THREADS = 6  # the machine is shared
WARMUP_STEPS = 200
ERROR_REFRESH_S = 600


def net_scale(net) -> int:
    cin = net.layers[0].cin if hasattr(net.layers[0], "cin") else 1
    with torch.no_grad():
        return net(torch.zeros(1, cin, 8, 8)).shape[-1] // 8


def train_stage(net, sampler, val, tr, st, checkpoint=None) -> int:
    """One stage: Adam, cosine learning-rate decay over a wall-clock budget.
    Stage keys override the training defaults: minutes, lr, loss, batch, patch,
    lossBorder, ema, textureBias, photoWeight, photoBalance, modelWeight, codedShare.
    (The training-wide "extraScales" lists the further reductions of every
    photo that patches are also cut from; default [0.7].)"""
    get = lambda k, d=None: st.get(k, tr.get(k, d))  # noqa: E731
    lr0, budget, loss_name = get("lr"), get("minutes") * 60.0, get("loss", "l1")
    batch, patch = get("batch"), get("patch")
    # Leave the outer input pixels out of the loss: there the network sees the
    # replicated patch border, which whole images show only at their edges.
    border = get("lossBorder", 0) * net_scale(net)
    vl, vh = val
    # "photoWeight" p weights each patch by (1 / its photo's bicubic error) ** p
    weighted = get("photoWeight", 0.0) > 0.0
    sampler.set_balance(get("photoBalance", 0.0))
    # "codedShare": this stage's share of coded patches (default: the training's)
    if sampler.coded.any():
        sampler.set_coded_share(st.get("codedShare", tr.get("coded", {}).get("share", 0.75)))
    sampler.set_photo_weight(get("photoWeight", 0.0))
    # "modelWeight": the weights follow the network's own error on each photo
    # (what the score's logarithm divides by), refreshed every few minutes
    # (an earlier stage's network errors are not kept)
    model_weight = weighted and get("modelWeight", False)
    sampler.set_errors(photo_errors(net, sampler) if model_weight else sampler.bicubic_mse)
    sampler.texture_bias = get("textureBias", 0.75)
    opt = torch.optim.Adam(net.parameters(), lr=lr0)
    ema_decay = get("ema", 0.0)  # average of the weights over the last steps, kept at the end
    ema = [p.detach().clone() for p in net.parameters()] if ema_decay else None
    print("stage: %.1f min, lr %g, loss %s, batch %d, patch %d, loss border %d, texture bias %g%s%s%s" % (
        budget / 60, lr0, loss_name, batch, patch, border, sampler.texture_bias,
        ", coded share %g" % sampler.coded_share if sampler.coded.any() else "",
        ", photo balance %g" % get("photoBalance") if get("photoBalance", 0.0) else "",
        ", photo weight power %g%s" % (get("photoWeight"), " (network error)" if model_weight else "")
        if weighted else ""), flush=True)
    # The next batch is cut while the current one trains (numpy and torch
    # release the interpreter lock for most of their work); batches still come
    # from the sampler in order, so a run stays reproducible.
    pool = ThreadPoolExecutor(1)
    pending = pool.submit(sampler.batch, batch, patch, True)
    t0 = time.time()
    last_log = -1e9
    last_errors = 0.0
    step = 0
    while True:
        el = time.time() - t0
        frac = el / budget
        if frac >= 1.0:
            break
        lr = lr0 * (0.02 + 0.98 * 0.5 * (1.0 + math.cos(math.pi * frac)))
        # a short warm-up: Adam's first steps are full-size in every weight,
        # which throws a resumed, already trained network far off
        lr *= min(1.0, (step + 1) / WARMUP_STEPS)
        for g in opt.param_groups:
            g["lr"] = lr
        L, H, W = pending.result()
        if model_weight and el - last_errors > ERROR_REFRESH_S:
            last_errors = el
            sampler.set_errors(photo_errors(net, sampler))
        pending = pool.submit(sampler.batch, batch, patch, True)
        L, H = torch.from_numpy(L), torch.from_numpy(H)
        d = net(L, clamp=False) - H
        if border:
            d = d[..., border:-border, border:-border]
        e = d.abs() if loss_name == "l1" else d * d
        if weighted:
            loss = (e.mean(dim=(1, 2, 3)) * torch.from_numpy(W)).mean()
        else:
            loss = e.mean()
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if ema is not None:
            with torch.no_grad():
                for e, p in zip(ema, net.parameters()):
                    e.mul_(ema_decay).add_(p.detach(), alpha=1.0 - ema_decay)
        if el - last_log > 60 or step == 1:
            if checkpoint and step > 1:
                net.export(checkpoint)  # a stopped run resumes from here (--resume)
            last_log = el
            with torch.no_grad():
                mse = float(((net(vl) - vh) ** 2).mean())
            print("%6.1f min step %6d lr %.2e loss %.5f val %.2f dB" % (
                el / 60, step, lr, float(loss), 10 * math.log10(1.0 / mse)), flush=True)
    pending.result()
    pool.shutdown()
    if ema is not None:
        with torch.no_grad():
            for e, p in zip(ema, net.parameters()):
                p.copy_(e)
    print("trained %d steps in %.1f min" % (step, (time.time() - t0) / 60), flush=True)
    return step


@torch.no_grad()
def photo_errors(net, sampler) -> np.ndarray:
    """Mean squared error of the network on each whole training photo."""
    s = net_scale(net)
    out = []
    for lr, hr in sampler.items:
        d = net(torch.from_numpy(lr[None]))[0].numpy() - hr
        out.append(float(np.mean(d[:, s:-s, s:-s] ** 2)))
    return np.array(out)


def _same_shape(a, b) -> bool:
    return type(a) is type(b) and a.weight.shape == b.weight.shape


def _wider(a, b) -> bool:
    """`a` is `b` with more input and/or output channels (same kernel and geometry)."""
    return isinstance(a, (en.EngineConv, en.EngineDeconv)) and _same_geometry(a, b) and \
        a.cin >= b.cin and a.cout >= b.cout


def _narrower(a, b) -> bool:
    """`a` is the hidden ReLU convolution `b` with fewer output channels."""
    return isinstance(a, en.EngineConv) and a.relu and _same_geometry(a, b) and a.cin == b.cin and a.cout < b.cout


def _same_geometry(a, b) -> bool:
    return type(a) is type(b) and (a.k, a.stride, a.padding, a.relu) == (b.k, b.stride, b.padding, b.relu)


def _input_axis(layer) -> int:
    """The weight axis of a layer's input channels (transposed layers store input first)."""
    return 1 if isinstance(layer, en.EngineConv) else 0


@torch.no_grad()
def resume_into(net, src) -> None:
    """Copy the weights of `src` layer by layer; a layer of `net` with more
    channels than its counterpart keeps those weights in its first channels. A square ReLU convolution of
    `net` that `src` lacks, or a ReLU depthwise one, starts as the identity (its inputs are ReLU outputs,
    so it passes them unchanged): the deeper network starts as `src`. A hidden ReLU convolution with
    fewer output channels keeps those whose incoming and outgoing weights have the largest product of
    norms (the next layer loses its reads of the others): it starts near `src`, not as it."""
    src = copy.deepcopy(src)  # narrowing trims the next layer's inputs
    j = 0
    for a in net.layers:
        if isinstance(a, en.EngineSum):
            # a sum has no weights; one that `src` lacks changes what the network computes
            if j < len(src.layers) and isinstance(src.layers[j], en.EngineSum):
                j += 1
            else:
                print("sum with layer %d inserted" % a.source, flush=True)
            continue
        if j < len(src.layers) and _same_shape(a, src.layers[j]):
            a.weight.copy_(src.layers[j].weight)
            a.bias.copy_(src.layers[j].bias)
            j += 1
        elif j < len(src.layers) and _wider(a, src.layers[j]):
            # the old channels keep their weights; inputs from new channels
            # start at zero, so the wider network starts as `src` while its
            # new channels (random incoming weights) begin to learn
            b = src.layers[j]
            if isinstance(a, en.EngineConv):
                a.weight[:, b.cin:] = 0.0
                a.weight[:b.cout, :b.cin] = b.weight
            else:
                a.weight[b.cin:] = 0.0
                a.weight[:b.cin, :b.cout] = b.weight
            a.bias[:b.cout] = b.bias
            print("layer %d widened from %d->%d to %d->%d channels" % (j, b.cin, b.cout, a.cin, a.cout), flush=True)
            j += 1
        elif j + 1 < len(src.layers) and _narrower(a, src.layers[j]) and \
                isinstance(src.layers[j + 1], (en.EngineConv, en.EngineDeconv)):
            b, nxt = src.layers[j], src.layers[j + 1]
            axis = _input_axis(nxt)
            reads = nxt.weight.transpose(0, axis).flatten(1).norm(dim=1)
            importance = b.weight.flatten(1).norm(dim=1) * reads
            keep = sorted(torch.argsort(importance, descending=True)[:a.cout].tolist())
            a.weight.copy_(b.weight[keep])
            a.bias.copy_(b.bias[keep])
            nxt.weight = torch.nn.Parameter(nxt.weight.index_select(axis, torch.tensor(keep)))
            nxt.cin = a.cout
            print("layer %d narrowed from %d to %d channels, keeping %s" % (j, b.cout, a.cout, keep), flush=True)
            j += 1
        elif isinstance(a, en.EngineConv) and a.cin == a.cout and a.relu and j > 0:
            a.weight.zero_()
            a.bias.zero_()
            for c in range(a.cin):
                a.weight[c, c, a.k // 2, a.k // 2] = 1.0
            print("layer %s starts as the identity" % a.to_layer().to_dict()["kindName"], flush=True)
        elif isinstance(a, en.EngineDepthwise) and a.relu and j > 0:
            a.weight.zero_()
            a.bias.zero_()
            a.weight[:, 0, a.k // 2, a.k // 2] = 1.0
            print("depthwise layer starts as the identity", flush=True)
        else:
            raise ValueError("resumed model does not fit the configuration")
    if j != len(src.layers):
        raise ValueError("resumed model has layers the configuration lacks")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--config", required=True)
    ap.add_argument("--minutes", type=float, help="time budget of each stage (default: the configuration's)")
    ap.add_argument("--stage", type=int, help="run only this training stage (with --resume to continue a model)")
    ap.add_argument("--out", default=None, help="output folder (default: the configuration's folder)")
    ap.add_argument("--threads", type=int, help="torch threads (at most %d)" % MAX_THREADS)
    ap.add_argument("--no-eval", action="store_true")
    ap.add_argument("--checkpoint", metavar="MODEL_BIN", help="write the network here every minute while training")
    ap.add_argument("--resume", metavar="MODEL_BIN",
                    help="start from the weights of this model file (same architecture) instead of the interpolating start")
    ap.add_argument("--lr", type=float, help="peak learning rate (default: the configuration's)")
    ap.add_argument("--loss", choices=("l1", "l2"), help="loss (default: the configuration's)")
    ap.add_argument("--texture-bias", type=float, help="share of each batch taken from the most textured patches")
    ap.add_argument("--photo-weight", type=float, metavar="P",
                    help="weight patches by (1 / their photo's bicubic error) ** P (default: the configuration's, 0)")
    ap.add_argument("--seed", type=int, help="random seed (default: the configuration's)")
    ap.add_argument("--photo-balance", type=float, metavar="B",
                    help="draw photos in proportion to area ** (1 - B) (default: the configuration's, 0)")
    ap.add_argument("--model-weight", action="store_true",
                    help="photo weights follow the network's error instead of bicubic's")
    args = ap.parse_args(argv)

    with open(args.config) as f:
        cfg = json.load(f)
    out = args.out or os.path.dirname(os.path.abspath(args.config))
    os.makedirs(out, exist_ok=True)
    tr = cfg["training"]
    threads = min(MAX_THREADS, args.threads or tr.get("threads", 2))
    torch.set_num_threads(threads)
    seed = args.seed if args.seed is not None else tr.get("seed", 1)
    torch.manual_seed(seed)
    np.random.seed(seed)

    scale = cfg["scale"]
    net = netbuild.build(cfg)
    if args.resume:
        resume_into(net, en.net_from_model(qm.read_model(args.resume)))
    print("%s: %d parameters, %.0f MACs per input pixel" % (
        cfg["name"], sum(p.numel() for p in net.parameters() if p.requires_grad), net.macs_per_input_pixel()),
        flush=True)

    # a resumed stage draws other patches than the run it continues
    # "sets": the training photo sets (data.training_sources); "coded": the
    # share and settings of H.264-coded inputs (data.PatchSampler)
    sources = data.training_sources(tr.get("sets", ("wallpapers",)))
    sampler = data.PatchSampler(sources, scale, cfg["input"], seed + 7919 * (args.stage or 0),
                                extra_scales=tuple(tr.get("extraScales", (0.7,))),
                                texture_bias=tr.get("textureBias", 0.75), coded=tr.get("coded"))
    print("%d training photos, %d patch sources" % (len(sources), len(sampler.items)), flush=True)
    val = data.PatchSampler(sources[::5], scale, cfg["input"], seed + 1000, extra_scales=())
    vl, vh = val.batch(32, tr["patch"])
    vl, vh = torch.from_numpy(vl), torch.from_numpy(vh)

    stages = tr.get("stages") or [{}]
    if args.stage is not None:
        stages = [stages[args.stage]]
    total_steps = 0
    for si, st in enumerate(stages):
        st = dict(st)
        if args.minutes is not None:
            st["minutes"] = args.minutes
        if args.lr is not None:
            st["lr"] = args.lr
        if args.loss is not None:
            st["loss"] = args.loss
        if args.texture_bias is not None:
            st["textureBias"] = args.texture_bias
        if args.photo_weight is not None:
            st["photoWeight"] = args.photo_weight
        if args.photo_balance is not None:
            st["photoBalance"] = args.photo_balance
        if args.model_weight:
            st["modelWeight"] = True
        total_steps += train_stage(net, sampler, (vl, vh), tr, st, args.checkpoint)
    net.eval()
    info = export.export_model(net, cfg, out)
    print("exported", info, flush=True)
    if not args.no_eval:
        metrics = evaluate.full_metrics(os.path.join(out, cfg["name"] + ".bin"))
        metrics["training"] = {"steps": total_steps, "threads": threads, "seed": seed,
                               "stagesRun": [args.stage] if args.stage is not None else list(range(len(stages))),
                               "resumedFrom": os.path.basename(args.resume) if args.resume else None}
        with open(os.path.join(out, cfg["name"] + ".metrics.json"), "w") as f:
            json.dump(metrics, f, indent=2)
            f.write("\n")
        print(json.dumps(metrics["summary"], indent=2), flush=True)


if __name__ == "__main__":
    main()
