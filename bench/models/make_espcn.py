"""Writes the benchmark's 1-16-16-4 network (3 x 3 kernels, ReLU between,
final 2x depth-to-space; random weights, seed 5) as an engine model file and
its ONNX graph, next to this script:
    /usr/bin/python3 bench/models/make_espcn.py
"""
import os
import sys

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "model"))
import engine_nn as en  # noqa: E402
import export  # noqa: E402


def main():
    torch.manual_seed(5)
    net = en.EngineNet(5, [en.EngineConv(1, 16, 3, True), en.EngineConv(16, 16, 3, True),
                           en.EngineConv(16, 4, 3, False)])
    with torch.no_grad():
        for p in net.parameters():
            p.uniform_(-0.3, 0.3)
    net.export(os.path.join(HERE, "espcn_1_16_16_4.bin"))
    err = export.export_onnx(net, 1, os.path.join(HERE, "espcn_1_16_16_4.onnx"))
    if err:
        sys.exit(err)


if __name__ == "__main__":
    main()
