"""Coded inputs (libx264 through the ffmpeg command line) and the research sets' split."""
import os
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np
from PIL import Image, ImageFilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402


def textured(w, h, seed=0):
    rng = np.random.default_rng(seed)
    im = Image.fromarray(rng.integers(0, 256, (h // 4, w // 4, 3), dtype=np.uint8)).resize((w, h), Image.BICUBIC)
    return np.asarray(im.filter(ImageFilter.GaussianBlur(1)))


class H264Test(unittest.TestCase):
    def test_coarser_crf_loses_more_and_sizes_survive(self):
        rgb = textured(64, 48)
        clean = data.luma8(rgb)
        psnr = {crf: data.psnr8(data.coded_luma(rgb, crf), clean, 0) for crf in (18, 32)}
        self.assertGreater(psnr[18], 36.0)
        self.assertGreater(psnr[18], psnr[32] + 3.0)
        odd = textured(37, 21)  # coded with a repeated row and column, cut back
        self.assertEqual(data.coded_luma(odd, 28).shape, (21, 37))
        frames = [clean, np.roll(clean, 2, axis=1), np.roll(clean, 4, axis=1)]
        out = data.h264_luma(frames, [data.chroma8(rgb)] * 3, 28)
        self.assertEqual([f.shape for f in out], [(48, 64)] * 3)
        for a, b in zip(out, frames):  # each decoded frame is its own input, in order
            self.assertGreater(data.psnr8(a, b, 0), 28.0)


class CodedSamplerTest(unittest.TestCase):
    def test_coded_crops_are_aligned_and_keep_their_share(self):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i, (w, h) in enumerate(((192, 144), (120, 96), (24, 24))):  # the last holds no 16-pixel patch
                paths.append(os.path.join(d, "p%d.png" % i))
                Image.fromarray(textured(w, h, i)).save(paths[-1])
            s = data.PatchSampler(paths, 2, "luma", 0, extra_scales=(),
                                  coded={"share": 0.75, "crf": [18, 20], "window": 32, "frames": 3, "density": 1.0})
        coded = s.coded
        self.assertEqual(int(np.sum(~coded)), 3)
        self.assertGreater(int(np.sum(coded)), 0)
        self.assertAlmostEqual(float(np.sum(s.p[coded])), 0.75)
        for share in (0.5, 0.9, 0.75):  # a stage's own share (0.5: both halves alike)
            s.set_coded_share(share)
            self.assertAlmostEqual(float(np.sum(s.p[coded])), share)
        for lr, hr in (s.items[i] for i in np.flatnonzero(coded)):
            self.assertEqual((lr.shape, hr.shape), ((1, 32, 32), (1, 64, 64)))
            down = np.asarray(Image.fromarray(hr[0]).resize((32, 32), Image.BICUBIC))
            err = {dx: np.abs(np.roll(down, dx, axis=1) - lr[0])[:, 2:-2].mean() for dx in (-1, 0, 1)}
            self.assertLess(err[0], 0.5 * min(err[-1], err[1]))  # the target is the crop's own
        L, H = s.batch(16, 16)
        self.assertEqual((L.shape, H.shape), ((16, 1, 16, 16), (16, 1, 32, 32)))

    def test_crf_list_sets_the_rates(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "p.png")
            Image.fromarray(textured(192, 144)).save(path)
            crfs = []
            real = data.h264_luma
            data.h264_luma = lambda ys, cs, crf: (crfs.append(int(crf)), real(ys, cs, crf))[1]
            try:
                data.PatchSampler([path], 2, "luma", 0, extra_scales=(),
                                  coded={"share": 0.8, "crfChoices": [30, 31], "window": 16, "frames": 2,
                                         "density": 4.0, "group": 2})
            finally:
                data.h264_luma = real
        self.assertGreater(len(crfs), 4)
        self.assertEqual(set(crfs), {30, 31})

    def test_rgba_has_no_coded_inputs(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "p.png")
            Image.fromarray(textured(96, 96)).save(path)
            with self.assertRaises(ValueError):
                data.PatchSampler([path], 2, "rgba", 0, extra_scales=(), coded={"share": 0.5, "crf": [18, 32]})


class ResearchSplitTest(unittest.TestCase):
    def test_a_fixed_tenth_is_held_out(self):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "t91"))
            os.makedirs(os.path.join(d, "bsd400"))
            for i in range(1, 92):
                open(os.path.join(d, "t91", "t%d.png" % i), "w").close()
            for i in range(1, 401):
                open(os.path.join(d, "bsd400", "test_%03d.png" % i), "w").close()
            with mock.patch.dict(os.environ, {"QX_SR_TRAIN": d}):
                train, held = data.sr_train_split()
                self.assertEqual(data.sr_train_split(), (train, held))
        self.assertEqual(len([p for p in held if "t91/" in p]), 10)
        self.assertEqual(len([p for p in held if "bsd400/" in p]), 40)
        self.assertEqual(len(train) + len(held), 491)
        self.assertFalse(set(train) & set(held))
        self.assertEqual(held[:2], ["sr-train:t91/t1.png", "sr-train:t91/t10.png"])  # numeric order


if __name__ == "__main__":
    unittest.main()
