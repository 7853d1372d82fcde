"""Resuming a trained model into a wider or deeper configuration keeps what it
computes; patch weights follow the photos' errors."""
import os
import sys
import tempfile
import unittest

import numpy as np
import torch
from PIL import Image, ImageFilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402
import engine_nn as en  # noqa: E402
import train  # noqa: E402


def randomized(net):
    with torch.no_grad():
        for p in net.parameters():
            p.normal_(0, 0.3)
    return net


class ResumeTest(unittest.TestCase):
    def test_wider_and_deeper_start_as_the_source(self):
        torch.manual_seed(0)
        src = randomized(en.EngineNet(2, [en.EngineConv(4, 8, 3, True), en.EngineConv(8, 8, 3, True),
                                          en.EngineDeconv(8, 4, 4, 2, 1, False)]))
        cases = {
            "widened": [en.EngineConv(4, 12, 3, True), en.EngineConv(12, 12, 3, True),
                        en.EngineDeconv(12, 4, 4, 2, 1, False)],
            "deepened": [en.EngineConv(4, 8, 3, True), en.EngineConv(8, 8, 3, True),
                         en.EngineDepthwise(8, 3, True), en.EngineConv(8, 8, 1, True),
                         en.EngineDeconv(8, 4, 4, 2, 1, False)],
        }
        x = torch.rand(2, 4, 9, 11)
        for name, layers in cases.items():
            with self.subTest(name):
                net = randomized(en.EngineNet(2, layers))
                train.resume_into(net, src)
                with torch.no_grad():
                    torch.testing.assert_close(net(x), src(x))

    def test_narrowed_layer_drops_the_channels_that_matter_least(self):
        torch.manual_seed(0)
        for nxt in (en.EngineConv(8, 8, 3, True), en.EngineDeconv(8, 4, 4, 2, 1, False)):
            with self.subTest(type(nxt).__name__):
                src = randomized(en.EngineNet(2, [en.EngineConv(4, 8, 3, True), nxt]))
                with torch.no_grad():  # channels 2 and 5 are read by nothing, 6 only faintly
                    w = nxt.weight if isinstance(nxt, en.EngineDeconv) else nxt.weight.transpose(0, 1)
                    w[2] = 0.0
                    w[5] = 0.0
                    w[6] *= 1e-3
                cout = nxt.cout
                narrow = [en.EngineConv(4, 6, 3, True),
                          type(nxt)(6, cout, 3, True) if isinstance(nxt, en.EngineConv)
                          else en.EngineDeconv(6, cout, 4, 2, 1, False)]
                net = randomized(en.EngineNet(2, narrow))
                train.resume_into(net, src)
                x = torch.rand(2, 4, 9, 11)
                with torch.no_grad():
                    torch.testing.assert_close(net(x), src(x))
                    torch.testing.assert_close(net.layers[0].weight, src.layers[0].weight[[0, 1, 3, 4, 6, 7]])
                self.assertEqual(src.layers[1].cin, 8)  # the source itself is left whole

    def test_model_that_does_not_fit_is_refused(self):
        src = en.EngineNet(5, [en.EngineConv(1, 8, 3, True), en.EngineConv(8, 4, 3, False)])
        for layers in ([en.EngineConv(1, 8, 5, True), en.EngineConv(8, 4, 3, False)],  # other kernel
                       [en.EngineConv(1, 8, 3, True)]):  # a layer fewer
            with self.assertRaises(ValueError):
                train.resume_into(en.EngineNet(5, layers), src)


class PhotoWeightTest(unittest.TestCase):
    def test_weights_follow_the_bicubic_error_up_to_the_cap(self):
        rng = np.random.default_rng(0)
        noise = Image.fromarray(rng.integers(0, 256, (96, 96, 3), dtype=np.uint8))
        photos = {"noisy": noise, "soft": noise.filter(ImageFilter.GaussianBlur(4)),
                  "flat": Image.new("RGB", (96, 48), (90, 120, 150))}  # half the area
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for name, im in photos.items():
                paths.append(os.path.join(d, name + ".png"))
                im.save(paths[-1])
            s = data.PatchSampler(paths, 2, "luma", 0, extra_scales=())
        noisy, soft, flat = s.bicubic_mse
        np.testing.assert_allclose(s.p, [0.4, 0.4, 0.2])  # by default every pixel is as likely
        self.assertGreater(noisy, soft)
        self.assertEqual(flat, 10 ** -4.4)  # a flat picture has no error at all: capped
        for power in (0.5, 1.0):
            with self.subTest(power=power):
                s.set_photo_weight(power)
                self.assertAlmostEqual(float(np.sum(s.p * s.weight)), 1.0)  # the loss keeps its scale
                self.assertAlmostEqual(s.weight[1] / s.weight[0], (noisy / soft) ** power)
        # drawn by photo rather than by pixel, or weighted by another error: the loss keeps its scale
        for balance, errors in ((1.0, None), (0.5, [1e-3, 4e-3, 2e-3])):
            with self.subTest(balance=balance, errors=errors):
                if errors:
                    s.set_errors(errors)
                s.set_balance(balance)
                self.assertAlmostEqual(float(np.sum(s.p * s.weight)), 1.0)
                if balance == 1.0:
                    np.testing.assert_allclose(s.p, 1.0 / 3)
                else:
                    self.assertAlmostEqual(s.weight[0] / s.weight[1], 4.0)
        _, _, w = s.batch(4, 8, with_weights=True)
        self.assertTrue(set(np.round(w, 5)) <= set(np.round(s.weight.astype(np.float32), 5)))


if __name__ == "__main__":
    unittest.main()
