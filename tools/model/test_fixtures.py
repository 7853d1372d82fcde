"""The committed fixtures of tests/fixtures/models agree with the tools that made them."""
import glob
import json
import os
import sys
import unittest

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import engine_nn as en  # noqa: E402
import make_fixtures as mf  # noqa: E402
import qxmodel as qm  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
FIX = os.path.join(REPO, "tests", "fixtures", "models")


def load_tensor(desc):
    dt = "<f4" if desc["dtype"] == "float32" else np.uint8
    a = np.fromfile(os.path.join(FIX, desc["file"]), dtype=dt)
    return a.reshape(desc["shape"])


def recompute(case):
    net = en.net_from_model(qm.read_model(os.path.join(REPO, case["modelFile"])))
    return mf.run_case(net, load_tensor(case["input"]))["out"]


@unittest.skipUnless(os.path.isdir(FIX), "no fixtures")
class FixtureTest(unittest.TestCase):
    def test_random_small_descriptions(self):
        for name in ("random_small", "random_small_float"):
            with self.subTest(name):
                with open(os.path.join(FIX, name + ".json")) as f:
                    desc = json.load(f)
                path = os.path.join(FIX, name + ".bin")
                self.assertEqual(os.path.getsize(path), desc["fileBytes"])
                fresh = mf.describe_file(path)
                for key in ("modelType", "layerCount", "layers"):
                    self.assertEqual(fresh[key], desc[key])

    def test_random_small_rebuilds_identically(self):
        rng = np.random.default_rng(20240605)
        self.assertEqual(qm.encode_model(1, mf.random_small_layers(rng)),
                         open(os.path.join(FIX, "random_small.bin"), "rb").read())

    def test_outputs_match_recomputation(self):
        cases = []
        for p in sorted(glob.glob(os.path.join(FIX, "*.json"))):
            with open(p) as f:
                j = json.load(f)
            cases.append(j.get("case", j))
        self.assertGreaterEqual(len(cases), 2)
        torch.set_num_threads(2)
        for c in cases:
            with self.subTest(c["name"]):
                out = load_tensor(c["output"])
                np.testing.assert_allclose(recompute(c), out, atol=1e-5)
                self.assertTrue(np.all((out >= 0) & (out <= 1)))


if __name__ == "__main__":
    unittest.main()
