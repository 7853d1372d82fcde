"""Resuming a trained model into a wider or deeper configuration keeps what it computes."""
import os
import sys
import unittest

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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

    def test_model_that_does_not_fit_is_refused(self):
        src = en.EngineNet(5, [en.EngineConv(1, 8, 3, True), en.EngineConv(8, 4, 3, False)])
        for layers in ([en.EngineConv(1, 8, 5, True), en.EngineConv(8, 4, 3, False)],  # other kernel
                       [en.EngineConv(1, 8, 3, True)]):  # a layer fewer
            with self.assertRaises(ValueError):
                train.resume_into(en.EngineNet(5, layers), src)


if __name__ == "__main__":
    unittest.main()
