"""Model file writer and reader: round trip, blob rules, rejection of bad files."""
import os
import struct
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qxmodel as qm  # noqa: E402


def sample_layers(rng):
    return [
        qm.Layer(qm.CONVOLUTION, 1, 8, 3, 1, 1, 1, [0] * 8,
                 rng.standard_normal(9 * 8).astype(np.float32), rng.standard_normal(8).astype(np.float32)),
        # params[0] = 1: the file stores no bias
        qm.Layer(qm.CONVOLUTION_MIRROR, 8, 8, 3, 1, 1, 1, [1, 0, 0, 0, 0, 0, 0, 0],
                 rng.standard_normal(9 * 64).astype(np.float32), None),
        qm.Layer(qm.DEPTHWISE_CONVOLUTION, 8, 8, 3, 1, 1, 0, [0] * 8,
                 rng.standard_normal(9 * 8).astype(np.float32), rng.standard_normal(8).astype(np.float32)),
        qm.Layer(qm.POOLING, 8, 8, 2, 2, 0, 1, [2, 0, 0, 0, 0, 0, 0, 0]),
        qm.Layer(qm.SUM, 8, 8, 1, 1, 0, 0, [0] * 8),
        qm.Layer(qm.DECONVOLUTION_2X, 8, 4, 4, 2, 1, 0, [0] * 8,
                 rng.standard_normal(16 * 32).astype(np.float32), rng.standard_normal(4).astype(np.float32)),
        qm.Layer(qm.SUBPIXEL, 4, 1, 1, 1, 0, 0, [0] * 8),
    ]


class RoundTripTest(unittest.TestCase):
    def test_round_trip(self):
        rng = np.random.default_rng(1)
        layers = sample_layers(rng)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.bin")
            qm.write_model(path, 1, layers)
            size = os.path.getsize(path)
            m = qm.read_model(path)
        blob_floats = 9 * 8 + 8 + 9 * 64 + 9 * 8 + 8 + 16 * 32 + 4
        self.assertEqual(size, 8 + 60 * len(layers) + 4 * blob_floats)
        self.assertEqual(m.model_type, 1)
        self.assertEqual(len(m.layers), len(layers))
        for a, b in zip(layers, m.layers):
            self.assertEqual(a.to_dict(), b.to_dict())
            if a.has_blobs():
                np.testing.assert_array_equal(b.weights, a.weights if a.weights is not None else [])
                np.testing.assert_array_equal(b.bias, a.bias if a.bias is not None else np.zeros(a.bias_count()))
            else:
                self.assertIsNone(b.weights)
                self.assertIsNone(b.bias)
        self.assertEqual(m.layers[1].bias.tolist(), [0.0] * 8)  # implicit zero bias
        self.assertEqual(m.layers[6].weights.size, 0)

    def test_dict_layers_accepted(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.bin")
            qm.write_model(path, 5, [dict(kind=0, in_channels=1, out_channels=4, kernel=1, mode=0,
                                          weights=np.arange(4, dtype=np.float32), bias=np.ones(4))])
            m = qm.read_model(path)
        self.assertEqual(m.layers[0].weights.tolist(), [0, 1, 2, 3])
        self.assertEqual(m.layers[0].bias.tolist(), [1, 1, 1, 1])

    def test_byte_layout(self):
        L = qm.Layer(qm.CONVOLUTION, 1, 1, 1, 1, 0, 1, [0, 7, 0, 0, 0, 0, 0, 0],
                     np.array([2.5], np.float32), np.array([-1.0], np.float32))
        data = qm.encode_model(4, [L])
        self.assertEqual(struct.unpack("<2i", data[:8]), (4, 1))
        self.assertEqual(struct.unpack("<7i8I", data[8:68]), (0, 1, 1, 1, 1, 0, 1, 0, 7, 0, 0, 0, 0, 0, 0))
        self.assertEqual(struct.unpack("<2f", data[68:]), (2.5, -1.0))

    def test_param_words_by_type(self):
        L = qm.Layer(qm.POWER, 1, 1, 1, 1, 0, 0, [1.5, 2.0, 0.25, 0, 0, 0, 0, 0])
        data = qm.encode_model(1001, [L])
        self.assertEqual(struct.unpack_from("<I", data, 8 + 28)[0], 0x3FC00000)
        self.assertEqual(qm.decode_model(data).layers[0].params[:3], [1.5, 2.0, 0.25])
        # the same word read under an integer-parameter type is a plain integer
        patched = struct.pack("<i", 1) + data[4:]
        self.assertEqual(qm.decode_model(patched).layers[0].params[0], 1069547520.0)
        with self.assertRaises(qm.ModelFormatError):
            qm.encode_model(1, [L])  # 1.5 is not an unsigned integer word

    def test_weight_order_helpers(self):
        w = np.arange(2 * 3 * 3 * 3, dtype=np.float32).reshape(2, 3, 3, 3)  # out, in, ky, kx
        flat = qm.conv_weight_to_file(w)
        o, ky, kx, i = 1, 2, 0, 1
        self.assertEqual(flat[((o * 9) + ky * 3 + kx) * 3 + i], w[o, i, ky, kx])
        np.testing.assert_array_equal(qm.conv_weight_from_file(flat, 3, 2, 3), w)
        wt = np.arange(3 * 2 * 4 * 4, dtype=np.float32).reshape(3, 2, 4, 4)  # in, out, ky, kx
        flat = qm.deconv_weight_to_file(wt)
        self.assertEqual(flat[((1 * 16) + 3 * 4 + 2) * 3 + 2], wt[2, 1, 3, 2])
        np.testing.assert_array_equal(qm.deconv_weight_from_file(flat, 3, 2, 4), wt)
        wd = np.arange(5 * 9, dtype=np.float32).reshape(5, 1, 3, 3)
        flat = qm.depthwise_weight_to_file(wd)
        self.assertEqual(flat[4 * 5 + 3], wd[3, 0, 1, 1])  # channel fastest, then tap
        np.testing.assert_array_equal(qm.depthwise_weight_from_file(flat, 5, 3), wd)

    def test_rejects_bad_files(self):
        rng = np.random.default_rng(2)
        good = qm.encode_model(1, sample_layers(rng))
        cases = {
            "empty": b"",
            "short header": good[:6],
            "unknown type": struct.pack("<i", 8) + good[4:],
            "negative count": good[:4] + struct.pack("<i", -1),
            "records truncated": good[:8 + 60 * 3],
            "blob truncated": good[:-4],
            "trailing bytes": good + b"\0\0\0\0",
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(qm.ModelFormatError):
                    qm.decode_model(data)
        self.assertEqual(len(qm.decode_model(struct.pack("<ii", 1, 0)).layers), 0)

    def test_writer_checks_blob_sizes(self):
        L = qm.Layer(qm.CONVOLUTION, 2, 2, 3, 1, 1, 0, [0] * 8, np.zeros(35, np.float32), np.zeros(2, np.float32))
        with self.assertRaises(qm.ModelFormatError):
            qm.encode_model(1, [L])


if __name__ == "__main__":
    unittest.main()
