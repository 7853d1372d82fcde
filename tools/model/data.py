"""Photos, colour conversion, degradation and patch sampling for training and evaluation.

Photos come from Debian packages (wallpapers, python3-skimage, python3-scipy).
Every photo is first shrunk so that its long side is at most 1280 pixels, which
washes out JPEG artefacts. Low-resolution inputs are PIL bicubic reductions of
the 8-bit RGB photo, converted to 8-bit studio-range luma exactly as the
engine's still pipeline does before the network sees it.
"""
from __future__ import annotations

import glob
import os
from typing import Dict, List, Tuple

import numpy as np
from PIL import Image

MAX_SIDE = 1280
ALIGN = 12  # crop photos to a multiple of every scale (2, 3, 4)
MIN_MSE = 10 ** -4.4  # photo errors are floored here (44 dB) for the patch weights

PLASMA = ["FallenLeaf", "Path", "DarkestHour", "summer_1am", "EveningGlow", "Grey", "Kite",
          "ColorfulCups", "OneStandsOut", "ColdRipple", "BytheWater"]

# Never trained on.
HELD_OUT = [
    "skimage:astronaut", "skimage:camera", "skimage:coffee", "skimage:chelsea",
    "/usr/share/backgrounds/mate/nature/LadyBird.jpg",
    "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg",
    "/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg",
]


def all_sources() -> List[str]:
    srcs = sorted(glob.glob("/usr/share/backgrounds/*.jpg"))
    srcs += sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg"))
    for name in PLASMA:
        p = "/usr/share/wallpapers/%s/contents/images/2560x1600.jpg" % name
        if os.path.exists(p):
            srcs.append(p)
    srcs += ["skimage:astronaut", "skimage:camera", "skimage:coffee", "skimage:chelsea",
             "skimage:motorcycle_left", "skimage:rocket", "scipy:face", "scipy:ascent"]
    return srcs


def training_sources() -> List[str]:
    return [s for s in all_sources() if s not in HELD_OUT]


def _open(src: str) -> Image.Image:
    if src.startswith("skimage:"):
        import skimage
        name = src.split(":", 1)[1]
        folder = os.path.join(os.path.dirname(skimage.__file__), "data")
        for ext in (".png", ".jpg"):
            if os.path.exists(os.path.join(folder, name + ext)):
                return Image.open(os.path.join(folder, name + ext))
        raise FileNotFoundError(name)
    if src.startswith("scipy:"):
        import warnings
        import scipy.misc
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return Image.fromarray(getattr(scipy.misc, src.split(":", 1)[1])().astype(np.uint8))
    im = Image.open(src)
    im.draft("RGB", (im.size[0] // 2, im.size[1] // 2))  # fast JPEG reduction, still >= 2x the target
    return im


def load_photo(src: str, max_side: int = MAX_SIDE) -> np.ndarray:
    """8-bit RGB, long side <= max_side, both sides a multiple of ALIGN."""
    im = _open(src).convert("RGB")
    w, h = im.size
    f = min(1.0, max_side / max(w, h))
    if f < 1.0:
        im = im.resize((max(1, round(w * f)), max(1, round(h * f))), Image.LANCZOS)
    w, h = im.size
    w2, h2 = w - w % ALIGN, h - h % ALIGN
    left, top = (w - w2) // 2, (h - h2) // 2
    im = im.crop((left, top, left + w2, top + h2))
    return np.asarray(im, dtype=np.uint8)


def luma(rgb: np.ndarray) -> np.ndarray:
    """Studio-range BT.601 luma in 0..1 from RGB in 0..1 (the still pipeline's conversion)."""
    return 0.257 * rgb[..., 0] + 0.504 * rgb[..., 1] + 0.098 * rgb[..., 2] + 16.0 / 256.0


def to8(x: np.ndarray) -> np.ndarray:
    """What an 8-bit texture stores for values in 0..1."""
    return np.clip(np.round(np.asarray(x, np.float64) * 255.0), 0, 255).astype(np.uint8)


def luma8(rgb8: np.ndarray) -> np.ndarray:
    return to8(luma(rgb8.astype(np.float64) / 255.0))


def downscale_rgb(rgb8: np.ndarray, scale: int) -> np.ndarray:
    h, w = rgb8.shape[:2]
    return np.asarray(Image.fromarray(rgb8).resize((w // scale, h // scale), Image.BICUBIC))


def bicubic_up(plane: np.ndarray, scale: int) -> np.ndarray:
    """Bicubic enlargement of a float plane (values kept as floats)."""
    h, w = plane.shape
    im = Image.fromarray(np.asarray(plane, np.float32), mode="F")
    return np.asarray(im.resize((w * scale, h * scale), Image.BICUBIC), dtype=np.float64)


def bicubic_up_rgb(rgb8: np.ndarray, scale: int) -> np.ndarray:
    h, w = rgb8.shape[:2]
    return np.asarray(Image.fromarray(rgb8).resize((w * scale, h * scale), Image.BICUBIC))


def psnr8(a8: np.ndarray, b8: np.ndarray, border: int) -> float:
    a = a8.astype(np.float64)
    b = b8.astype(np.float64)
    if border > 0:
        a = a[border:-border, border:-border]
        b = b[border:-border, border:-border]
    mse = np.mean((a - b) ** 2)
    return float("inf") if mse == 0 else float(10.0 * np.log10(255.0 ** 2 / mse))


class PatchSampler:
    """Aligned (low-res, high-res) patch pairs from the training photos.

    mode "luma": LR input = 8-bit luma of the bicubic-reduced RGB, target = luma
    of the photo. mode "rgba": 4 channels in 0..1 both sides; a share of patches
    gets a synthetic soft-edged alpha (box-reduced for the input) so that the
    alpha channel is enlarged too.
    """

    def __init__(self, sources: List[str], scale: int, mode: str, seed: int,
                 extra_scales=(0.7,), texture_bias: float = 0.75, alpha_share: float = 0.3):
        self.scale, self.mode = scale, mode
        self.rng = np.random.default_rng(seed)
        self.texture_bias = texture_bias
        self.alpha_share = alpha_share
        self.items = []  # (lr, hr) arrays, channel-first float32
        for src in sources:
            rgb = load_photo(src)
            versions = [rgb]
            for f in extra_scales:
                h, w = rgb.shape[:2]
                nw, nh = int(w * f) // ALIGN * ALIGN, int(h * f) // ALIGN * ALIGN
                if min(nw, nh) >= 96:
                    versions.append(np.asarray(Image.fromarray(rgb).resize((nw, nh), Image.LANCZOS)))
            for v in versions:
                self.items.append(self._pair(v))
        self.areas = np.array([it[0].shape[1] * it[0].shape[2] for it in self.items], np.float64)
        self.p = self.areas / self.areas.sum()
        # Scores are means of per-photo PSNR, so an error counts in proportion
        # to 1 / (its photo's error); the bicubic error stands in for the
        # model's. Near-flat pictures (above 44 dB) would otherwise swamp the rest.
        self.power = 0.0
        self.set_errors([self._bicubic_mse(lr, hr) for lr, hr in self.items])
        self.bicubic_mse = self.error

    def set_balance(self, balance: float) -> None:
        """Draw photos in proportion to area ** (1 - balance): 0 samples every
        pixel alike, 1 every photo alike (as a mean of per-photo scores counts them)."""
        a = self.areas ** (1.0 - float(balance))
        self.p = a / a.sum()
        self.set_photo_weight(self.power)

    def set_errors(self, mse) -> None:
        """Per-photo errors for the weights (default: bicubic's), e.g. the network's own."""
        self.error = np.maximum(np.asarray(mse, np.float64), MIN_MSE)
        self.set_photo_weight(self.power)

    def set_photo_weight(self, power: float) -> None:
        """Weights (1 / error) ** power, normalised to a mean of 1 over the patches drawn."""
        self.power = float(power)
        w = self.error ** -self.power
        self.weight = w / np.sum(self.p * w)

    def _bicubic_mse(self, lr, hr) -> float:
        up = np.stack([bicubic_up(c, self.scale) for c in lr])
        return float(np.mean((up - hr) ** 2))

    def _pair(self, rgb8):
        lr8 = downscale_rgb(rgb8, self.scale)
        if self.mode == "luma":
            lr = luma8(lr8).astype(np.float32)[None] / 255.0
            hr = luma(rgb8.astype(np.float64) / 255.0).astype(np.float32)[None]
        else:
            lr = np.concatenate([lr8.transpose(2, 0, 1).astype(np.float32) / 255.0,
                                 np.ones((1,) + lr8.shape[:2], np.float32)])
            hr = np.concatenate([rgb8.transpose(2, 0, 1).astype(np.float32) / 255.0,
                                 np.ones((1,) + rgb8.shape[:2], np.float32)])
        return lr, hr

    def _alpha(self, hp):
        """A soft edge (half-plane or disc) at high resolution."""
        s = self.scale
        yy, xx = np.mgrid[0:hp, 0:hp].astype(np.float32) + 0.5
        if self.rng.random() < 0.5:
            ang = self.rng.uniform(0, 2 * np.pi)
            d = (xx - hp / 2) * np.cos(ang) + (yy - hp / 2) * np.sin(ang) - self.rng.uniform(-hp / 3, hp / 3)
        else:
            cx, cy = self.rng.uniform(0, hp, 2)
            d = self.rng.uniform(hp / 6, hp / 1.5) - np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2)
        width = self.rng.uniform(0.5, 3.0)
        a = 1.0 / (1.0 + np.exp(np.clip(-d / width, -60.0, 60.0)))  # no overflow far from the edge
        lo = self.rng.uniform(0.0, 0.6)
        a = lo + (1.0 - lo) * a
        a_lr = a.reshape(hp // s, s, hp // s, s).mean(axis=(1, 3))
        return np.round(a_lr * 255) / 255, a

    def batch(self, n: int, lr_patch: int, with_weights: bool = False):
        """(L, H) patch batches, plus each patch's photo weight when asked."""
        s = self.scale
        hp = lr_patch * s
        cand = 2 * n
        idx = self.rng.choice(len(self.items), size=cand, p=self.p)
        lrs, hrs, score = [], [], []
        for i in idx:
            lr, hr = self.items[i]
            h, w = lr.shape[1:]
            y = self.rng.integers(0, h - lr_patch + 1)
            x = self.rng.integers(0, w - lr_patch + 1)
            l = lr[:, y:y + lr_patch, x:x + lr_patch]
            r = hr[:, y * s:y * s + hp, x * s:x * s + hp]
            lrs.append(l)
            hrs.append(r)
            score.append(float(r[:3].std()))
        order = np.argsort(score)[::-1]
        n_tex = int(round(n * self.texture_bias))
        chosen = list(order[:n_tex]) + list(self.rng.choice(order[n_tex:], size=n - n_tex, replace=False))
        W = np.array([self.weight[idx[i]] for i in chosen], np.float32)
        L = np.stack([lrs[i] for i in chosen]).copy()
        H = np.stack([hrs[i] for i in chosen]).copy()
        if self.mode == "rgba":
            for j in range(n):
                if self.rng.random() < self.alpha_share:
                    a_lr, a_hr = self._alpha(hp)
                    L[j, 3] = a_lr
                    H[j, 3] = a_hr
        # the 8 flips and transpositions of the square
        for j in range(n):
            k = self.rng.integers(0, 4)
            L[j] = np.rot90(L[j], k, axes=(1, 2))
            H[j] = np.rot90(H[j], k, axes=(1, 2))
            if self.rng.random() < 0.5:
                L[j] = L[j][:, :, ::-1]
                H[j] = H[j][:, :, ::-1]
        if with_weights:
            return np.ascontiguousarray(L), np.ascontiguousarray(H), W
        return np.ascontiguousarray(L), np.ascontiguousarray(H)
