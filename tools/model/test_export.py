"""Export: ONNX graph module equals the engine module; manifest entries replace by name."""
import json
import os
import sys
import tempfile
import unittest

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_nn as en  # noqa: E402
import export  # noqa: E402
import netbuild  # noqa: E402


class ExportTest(unittest.TestCase):
    def test_onnx_module_matches_engine_module(self):
        torch.manual_seed(0)
        nets = [
            en.EngineNet(4, [en.EngineConv(1, 8, 5, True), en.EngineConv(8, 9, 3, False)]),
            en.EngineNet(1, [en.EngineConv(1, 4, 3, True), en.EngineDeconv(4, 1, 4, 2, 1, False)]),
        ]
        for net in nets:
            with torch.no_grad():
                for p in net.parameters():
                    p.normal_(0, 0.3)
            x = torch.rand(1, 1, 11, 17)
            with torch.no_grad():
                torch.testing.assert_close(export._OnnxNet(net)(x), net(x))

    def test_interp_start_is_bilinear_inside(self):
        # Through the copy channel alone the starting network is a bilinear
        # enlargement (the other channels start with small random weights).
        cfg = {"modelType": 5, "input": "luma", "scale": 2, "init": "interp",
               "layers": [{"op": "conv", "out": 8, "k": 3}, {"op": "conv", "out": 4, "k": 3, "relu": False}]}
        net = netbuild.build(cfg)
        with torch.no_grad():
            net.layers[-1].weight[:, 1:] = 0.0
        x = (torch.arange(8, dtype=torch.float32) / 10).repeat(8, 1)[None, None]
        y = net(x)[0, 0]
        want = (torch.arange(16, dtype=torch.float32) + 0.5) / 2 - 0.5
        torch.testing.assert_close(y[4, 2:-2], want[2:-2] / 10)

    def test_sum_starts(self):
        # A sum in the middle doubles the image copies; the layer after it
        # halves them, so the start is still the bilinear enlargement. A sum of
        # the last layer with the first starts as the bicubic enlargement.
        x = (torch.arange(12, dtype=torch.float32) / 20).repeat(12, 1)[None, None]
        mid = {"modelType": 5, "input": "luma", "scale": 2, "init": "interp",
               "layers": [{"op": "conv", "out": 8, "k": 3}, {"op": "conv", "out": 8, "k": 3},
                          {"op": "sum", "from": 0}, {"op": "conv", "out": 4, "k": 3, "relu": False}]}
        net = netbuild.build(mid)
        with torch.no_grad():
            net.layers[-1].weight[:, 1:] = 0.0
            y = net(x)[0, 0]
        want = (torch.arange(24, dtype=torch.float32) + 0.5) / 2 - 0.5
        torch.testing.assert_close(y[6, 4:-4], want[4:-4] / 20)
        base = {"modelType": 6, "input": "luma", "scale": 4, "init": "interp",
                "layers": [{"op": "conv", "out": 16, "k": 5}, {"op": "conv", "out": 8, "k": 3},
                           {"op": "conv", "out": 16, "k": 3, "relu": False}, {"op": "sum", "from": 0}]}
        net = netbuild.build(base)
        with torch.no_grad():
            net.layers[-2].weight.zero_()
            y = net(x)[0, 0]
        want = (torch.arange(48, dtype=torch.float32) + 0.5) / 4 - 0.5  # cubic on a ramp is exact
        torch.testing.assert_close(y[20, 8:-8], want[8:-8] / 20)
        with self.assertRaises(ValueError):
            netbuild.build(dict(base, layers=base["layers"][:3] + [{"op": "sum", "from": 1}]))

    def test_manifest_update(self):
        with tempfile.TemporaryDirectory() as d:
            export.update_manifest(d, {"modelName": "b", "modelPath": "b.bin"}, ["a", "b"])
            export.update_manifest(d, {"modelName": "a", "modelPath": "a.bin"}, ["a", "b"])
            export.update_manifest(d, {"modelName": "b", "modelPath": "b2.bin"}, ["a", "b"])
            with open(os.path.join(d, export.MANIFEST)) as f:
                root = json.load(f)
        self.assertEqual(root, {"models": [{"modelName": "a", "modelPath": "a.bin"},
                                           {"modelName": "b", "modelPath": "b2.bin"}]})
        cfg = {"name": "v", "dpiRule": {"dpiLimit": 1, "dpi1": 576, "why": "x"}}
        self.assertEqual(export.manifest_entry(cfg),
                         {"modelName": "v", "modelPath": "v.bin", "dpiLimit": 1, "dpi1": 576})
        self.assertNotIn("dpiLimit", export.manifest_entry({"name": "w"}))


if __name__ == "__main__":
    unittest.main()
