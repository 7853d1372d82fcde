"""Engine modules against plain loops written from the pass semantics."""
import os
import sys
import tempfile
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_nn as en  # noqa: E402
import qxmodel as qm  # noqa: E402


def clampi(v, lo, hi):
    return max(lo, min(hi, v))


def ref_conv(x, wflat, b, cin, cout, k, relu, out_hw=None):
    """Forward pass: taps from X - k/2, border replicated, stride ignored."""
    _, h, w = x.shape
    oh, ow = out_hw or (h, w)
    y = np.zeros((cout, oh, ow))
    for o in range(cout):
        for Y in range(oh):
            for X in range(ow):
                acc = 0.0
                for py in range(k):
                    for px in range(k):
                        iy = clampi(Y - k // 2 + py, 0, h - 1)
                        ix = clampi(X - k // 2 + px, 0, w - 1)
                        t = py * k + px
                        for i in range(cin):
                            acc += x[i, iy, ix] * wflat[(o * k * k + t) * cin + i]
                y[o, Y, X] = acc + b[o]
    return np.maximum(y, 0) if relu else y


def ref_deconv_ex(x, wflat, b, cin, cout, k, s, p, relu):
    """General transposed pass: up-sampled grid, flipped taps, clamp to edge."""
    _, h, w = x.shape
    oh, ow = (h - 1) * s + k - 2 * p, (w - 1) * s + k - 2 * p
    y = np.zeros((cout, oh, ow))
    taps = k * k
    for o in range(cout):
        for Y in range(oh):
            for X in range(ow):
                fx, fy = X - k // 2, Y - k // 2
                acc = 0.0
                for py in range(k):
                    iny = fy + py
                    if iny % s != 0:  # Python % is the floored modulo
                        continue
                    for px in range(k):
                        inx = fx + px
                        if inx % s != 0:
                            continue
                        t = taps - 1 - (py * k + px)
                        iy = clampi(int(iny / s), 0, h - 1)
                        ix = clampi(int(inx / s), 0, w - 1)
                        for i in range(cin):
                            acc += x[i, iy, ix] * wflat[(o * taps + t) * cin + i]
                y[o, Y, X] = acc + b[o]
    return np.maximum(y, 0) if relu else y


def ref_subpixel(x, k):
    _, h, w = x.shape
    y = np.zeros((1, h * k, w * k))
    for Y in range(h * k):
        for X in range(w * k):
            bx, by = X % k, Y % k
            y[0, Y, X] = x[by + k * bx, Y // k, X // k]
    return y


class EngineModuleTest(unittest.TestCase):
    def setUp(self):
        torch.manual_seed(3)
        self.rng = np.random.default_rng(5)

    def test_conv_matches_reference(self):
        for cin, cout, k, relu in [(1, 4, 3, True), (3, 5, 5, False), (4, 2, 1, True), (2, 3, 4, False)]:
            m = en.EngineConv(cin, cout, k, relu)
            with torch.no_grad():
                m.bias.normal_()
            x = self.rng.standard_normal((cin, 5, 7))
            L = m.to_layer()
            out_hw = (5 + 2 * (k // 2) - k + 1, 7 + 2 * (k // 2) - k + 1)  # forward size formula
            ref = ref_conv(x, L.weights, L.bias, cin, cout, k, relu, out_hw)
            got = m(torch.tensor(x[None], dtype=torch.float32))[0].detach().numpy()
            np.testing.assert_allclose(got, ref, atol=1e-4, err_msg=str((cin, cout, k)))

    def test_conv_border_replicates(self):
        m = en.EngineConv(1, 1, 3, False)
        with torch.no_grad():
            m.weight.zero_()
            m.weight[0, 0, 1, 0] = 1.0  # reads x - 1
        x = torch.arange(4, dtype=torch.float32).reshape(1, 1, 1, 4)
        self.assertEqual(m(x).flatten().tolist(), [0.0, 0.0, 1.0, 2.0])

    def test_conv_padding_zero_shrinks_from_origin(self):
        m = en.EngineConv(1, 2, 3, False, padding=0)
        x = self.rng.standard_normal((1, 6, 6))
        L = m.to_layer()
        ref = ref_conv(x, L.weights, L.bias, 1, 2, 3, False, out_hw=(4, 4))
        got = m(torch.tensor(x[None], dtype=torch.float32))[0].detach().numpy()
        np.testing.assert_allclose(got, ref, atol=1e-5)

    def test_deconv_matches_reference(self):
        for cin, cout, k, s, p in [(1, 1, 4, 2, 1), (4, 3, 4, 2, 1), (2, 2, 5, 2, 2), (3, 1, 6, 3, 0), (2, 4, 2, 2, 0)]:
            m = en.EngineDeconv(cin, cout, k, s, p, relu=False)
            with torch.no_grad():
                m.bias.normal_()
            x = self.rng.standard_normal((cin, 4, 5))
            L = m.to_layer()
            ref = ref_deconv_ex(x, L.weights, L.bias, cin, cout, k, s, p, False)
            got = m(torch.tensor(x[None], dtype=torch.float32))[0].detach().numpy()
            self.assertEqual(got.shape, ref.shape)
            np.testing.assert_allclose(got, ref, atol=1e-4, err_msg=str((cin, cout, k, s, p)))

    def test_deconv_interior_equals_conv_transpose(self):
        # Away from the border the pass is ConvTranspose2d(k=4, s=2, p=1) with unflipped stored taps.
        m = en.EngineDeconv(3, 2, 4, 2, 1, relu=False)
        x = torch.randn(1, 3, 6, 6)
        ref = torch.nn.functional.conv_transpose2d(x, m.weight, m.bias, stride=2, padding=1)
        got = m(x)
        torch.testing.assert_close(got[..., 2:-2, 2:-2], ref[..., 2:-2, 2:-2])
        self.assertGreater(float((got - ref).abs().max()), 1e-3)  # border differs: clamp, not zeros

    def test_subpixel_order(self):
        for k in (2, 3, 4):
            x = self.rng.standard_normal((k * k, 3, 2))
            got = en.depth_to_space(torch.tensor(x[None]), k)[0].numpy()
            np.testing.assert_allclose(got, ref_subpixel(x, k))
        x = torch.tensor([[[[1.0]], [[2.0]], [[3.0]], [[4.0]]]])
        self.assertEqual(en.depth_to_space(x, 2).flatten().tolist(), [1.0, 3.0, 2.0, 4.0])

    def test_pixelshuffle_permutation(self):
        # A conv trained for nn.PixelShuffle exports with its output channels permuted.
        k = 3
        x = torch.randn(1, 9, 4, 5)
        perm = en.engine_channel_order(k)
        torch.testing.assert_close(en.depth_to_space(x[:, perm], k), torch.nn.functional.pixel_shuffle(x, k))

    def test_file_round_trip_preserves_output(self):
        net = en.EngineNet(5, [en.EngineConv(1, 8, 3, True), en.EngineConv(8, 4, 3, False)])
        x = torch.rand(1, 1, 9, 7)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.bin")
            net.export(path)
            net2 = en.net_from_model(qm.read_model(path))
        torch.testing.assert_close(net2(x), net(x))
        self.assertEqual(net(x).shape, (1, 1, 18, 14))
        self.assertEqual(net.macs_per_input_pixel(), 9 * 8 + 9 * 8 * 4)


class HalfRoundingTest(unittest.TestCase):
    def test_toward_zero_against_numpy(self):
        rng = np.random.default_rng(3)
        values = np.concatenate([rng.standard_normal(2000) * 10.0 ** rng.integers(-8, 5, 2000),
                                 [0.0, -0.0, 1.0 + 0.75 / 1024, -(1.0 + 0.75 / 1024), 1.0 + 0.25 / 1024,
                                  65519.0, 65520.0, -70000.0, 2.0 ** -24 * 1.5, 6.0e-8]]).astype(np.float32)
        nearest = values.astype(np.float16)
        away = np.abs(nearest.astype(np.float32)) > np.abs(values)
        expected = np.where(away, np.nextafter(nearest, np.float16(0)), nearest).astype(np.float32)
        got = en.round_half(torch.from_numpy(values), "zero").numpy()
        np.testing.assert_array_equal(got, expected)
        np.testing.assert_array_equal(en.round_half(torch.from_numpy(values), "nearest").numpy(),
                                      nearest.astype(np.float32))
        self.assertTrue(np.all(np.abs(got) <= np.abs(values)))
        with self.assertRaises(ValueError):
            en.round_half(torch.from_numpy(values), "up")

    def test_forward_rounds_tensors_as_asked(self):
        # Copies of the image through a chain of layers: rounding toward zero
        # can only lose, and only by an ulp a layer.
        layers = []
        for i in range(6):
            conv = en.EngineConv(1, 1, 1, i < 5)
            conv.weight.data.fill_(1.0)
            layers.append(conv)
        net = en.EngineNet(1, layers)
        x = torch.rand(1, 1, 16, 16) * 0.5 + 0.5
        with torch.no_grad():
            nearest = net(x, half=True)
            zero = net(x, half=True, rounding="zero")
        self.assertTrue(torch.all(zero <= nearest))
        self.assertTrue(torch.any(zero < nearest))
        self.assertLessEqual(float((nearest - zero).max()), 6 * 2.0 ** -10)

    def test_weights_exact_or_rounded(self):
        # 1 + 0.45 ulp minus 1: the weight textures hold the nearest float16
        # (1, so nothing is left), the compiled programs the weight itself.
        conv = en.EngineConv(2, 1, 1, False)
        conv.weight.data[0, :, 0, 0] = torch.tensor([1.0 + 0.45 * 2.0 ** -10, -1.0])
        net = en.EngineNet(1, [conv])
        x = torch.ones(1, 2, 2, 2)
        with torch.no_grad():
            rounded = float(net(x, half=True)[0, 0, 0, 0])
            exact = float(net(x, half=True, exact_weights=True)[0, 0, 0, 0])
        self.assertEqual(rounded, 0.0)
        self.assertAlmostEqual(exact, 0.45 * 2.0 ** -10, delta=2.0 ** -22)


if __name__ == "__main__":
    unittest.main()
