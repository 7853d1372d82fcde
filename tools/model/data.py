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
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor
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


# Two public research sets (PNG): the 91 photos of the classic small networks
# and 400 grayscale 180 x 180 Berkeley crops. A fixed tenth of each (every
# 9th T91 photo, every 10th crop) is held out for evaluation.
# Photos are named "sr-train:<folder>/<file>"; the sets live beside the
# project (QX_SR_TRAIN names another folder).
_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def sr_train_dir() -> str:
    if os.environ.get("QX_SR_TRAIN"):
        return os.environ["QX_SR_TRAIN"]
    for up in ("..", os.path.join("..", "..")):
        d = os.path.normpath(os.path.join(_ROOT, up, "shared", "data", "sr-train"))
        if os.path.isdir(d):
            return d
    return os.path.normpath(os.path.join(_ROOT, "..", "shared", "data", "sr-train"))


def _sr_train_files(folder: str) -> List[str]:
    def key(p):
        digits = "".join(ch for ch in os.path.basename(p) if ch.isdigit())
        return (int(digits) if digits else 0, p)
    files = sorted(glob.glob(os.path.join(sr_train_dir(), folder, "*.png")), key=key)
    return ["sr-train:%s/%s" % (folder, os.path.basename(p)) for p in files]


def sr_train_split() -> Tuple[List[str], List[str]]:
    """(training, held-out) photos of the research sets."""
    t91, bsd = _sr_train_files("t91"), _sr_train_files("bsd400")
    held = t91[::9][:10] + bsd[::10]
    return [p for p in t91 + bsd if p not in held], held


def sr_held_out() -> List[str]:
    return sr_train_split()[1]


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


def training_sources(sets=("wallpapers",)) -> List[str]:
    """Training photos of the named sets: "wallpapers" (the Debian packages'
    photos) and "sr-train" (the research sets' training part)."""
    out = []
    for name in sets:
        if name == "wallpapers":
            out += [s for s in all_sources() if s not in HELD_OUT]
        elif name == "sr-train":
            train = sr_train_split()[0]
            if not train:
                raise FileNotFoundError("no training photos in " + sr_train_dir())
            out += train
        else:
            raise ValueError("unknown training set %r" % name)
    return out


def _open(src: str) -> Image.Image:
    if src.startswith("skimage:"):
        import skimage
        name = src.split(":", 1)[1]
        folder = os.path.join(os.path.dirname(skimage.__file__), "data")
        for ext in (".png", ".jpg"):
            if os.path.exists(os.path.join(folder, name + ext)):
                return Image.open(os.path.join(folder, name + ext))
        raise FileNotFoundError(name)
    if src.startswith("sr-train:"):
        return Image.open(os.path.join(sr_train_dir(), src.split(":", 1)[1]))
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


def chroma8(rgb8: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """Studio-range BT.601 Cb and Cr, averaged over 2 x 2 blocks (4:2:0)."""
    x = rgb8.astype(np.float64) / 255.0
    h, w = x.shape[:2]
    x = x[:h // 2 * 2, :w // 2 * 2].reshape(h // 2, 2, w // 2, 2, 3).mean(axis=(1, 3))
    cb = -0.148 * x[..., 0] - 0.291 * x[..., 1] + 0.439 * x[..., 2] + 0.5
    cr = 0.439 * x[..., 0] - 0.368 * x[..., 1] - 0.071 * x[..., 2] + 0.5
    return to8(cb), to8(cr)


def h264_luma(frames_y8: List[np.ndarray], frames_c8, crf: int, preset: str = "medium") -> List[np.ndarray]:
    """The luma planes of 4:2:0 frames after libx264 (CRF `crf`, I- and
    P-frames only) and back, through the ffmpeg command line. All frames share
    one even size; frames_c8 holds each frame's (Cb, Cr) planes."""
    h, w = frames_y8[0].shape
    if h % 2 or w % 2:
        raise ValueError("4:2:0 frames need even sides")
    raw = b"".join(y.tobytes() + cb.tobytes() + cr.tobytes() for y, (cb, cr) in zip(frames_y8, frames_c8))
    with tempfile.TemporaryDirectory() as tmp:
        clip = os.path.join(tmp, "clip.264")
        # one thread: the encoder's decisions, and so the figures, stay reproducible
        subprocess.run(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (w, h),
                        "-i", "-", "-c:v", "libx264", "-preset", preset, "-crf", str(int(crf)), "-bf", "0",
                        "-threads", "1", "-f", "h264", clip], input=raw, check=True)
        out = subprocess.run(["ffmpeg", "-v", "error", "-threads", "1", "-i", clip, "-f", "rawvideo",
                              "-pix_fmt", "yuv420p", "-"], check=True, stdout=subprocess.PIPE).stdout
    size = w * h * 3 // 2
    if len(out) != size * len(frames_y8):
        raise RuntimeError("decoded %d bytes, expected %d frames of %d x %d" % (len(out), len(frames_y8), w, h))
    return [np.frombuffer(out[i * size:i * size + w * h], np.uint8).reshape(h, w) for i in range(len(frames_y8))]


def coded_luma(rgb8_lr: np.ndarray, crf: int) -> np.ndarray:
    """8-bit luma of a low-resolution photo coded as one H.264 frame and decoded
    (an odd side is coded with its last row or column repeated)."""
    h, w = rgb8_lr.shape[:2]
    even = np.pad(rgb8_lr, ((0, h % 2), (0, w % 2), (0, 0)), mode="edge")
    return h264_luma([luma8(even)], [chroma8(even)], crf)[0][:h, :w]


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
    of the photo. With `coded` ({"share", "crf": [lo, hi], "window", "frames"},
    luma only) a share of the patches comes from H.264-coded inputs instead:
    small crops of each reduced photo moving a few pixels a frame, coded at a
    CRF drawn from lo..hi, or from the list "crfChoices" when given (I- and
    P-frames), decoded; the target is the photo's matching crop. "group" clips
    share one coding run and its CRF (default 40). mode "rgba": 4 channels in 0..1 both sides; a share of patches
    gets a synthetic soft-edged alpha (box-reduced for the input) so that the
    alpha channel is enlarged too.
    """

    def __init__(self, sources: List[str], scale: int, mode: str, seed: int,
                 extra_scales=(0.7,), texture_bias: float = 0.75, alpha_share: float = 0.3,
                 coded: dict = None):
        self.scale, self.mode = scale, mode
        self.rng = np.random.default_rng(seed)
        self.texture_bias = texture_bias
        self.alpha_share = alpha_share
        self.items = []  # (lr, hr) arrays, channel-first float32
        clips = []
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
                if coded:
                    clips += self._clips(v, coded)
        self.coded = np.zeros(len(self.items), bool)
        self.coded_share = 0.0
        if coded:
            self._add_coded(clips, coded)
        self.areas = np.array([it[0].shape[1] * it[0].shape[2] for it in self.items], np.float64)
        # Scores are means of per-photo PSNR, so an error counts in proportion
        # to 1 / (its photo's error); the bicubic error stands in for the
        # model's. Near-flat pictures (above 44 dB) would otherwise swamp the rest.
        self.power = 0.0
        self.error = np.maximum([self._bicubic_mse(lr, hr) for lr, hr in self.items], MIN_MSE)
        self.bicubic_mse = self.error
        self.set_balance(0.0)

    def set_balance(self, balance: float) -> None:
        """Draw photos in proportion to area ** (1 - balance): 0 samples every
        pixel alike, 1 every photo alike (as a mean of per-photo scores counts them)."""
        self.balance = float(balance)
        a = self.areas ** (1.0 - self.balance)
        self.p = np.zeros(len(a))
        # clean and coded items each keep their share of the draws
        for m, g in ((~self.coded, 1.0 - self.coded_share), (self.coded, self.coded_share)):
            if m.any():
                self.p[m] = g * a[m] / a[m].sum()
        self.p /= self.p.sum()
        self.set_photo_weight(self.power)

    def set_coded_share(self, share: float) -> None:
        """The share of patches drawn from coded inputs (when there are any)."""
        if self.coded.any():
            self.coded_share = float(share)
            self.set_balance(self.balance)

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

    def _clips(self, rgb8, coded):
        """Moving crops of one reduced photo: (lr rgb frames, hr luma crops)."""
        s, win, n = self.scale, coded.get("window", 64), coded.get("frames", 5)
        lr8 = downscale_rgb(rgb8, s)
        hy = luma(rgb8.astype(np.float64) / 255.0).astype(np.float32)
        h, w = lr8.shape[:2]
        count = int(np.ceil(coded.get("density", 0.3) * h * w / (win * win)))
        out = []
        for _ in range(count):
            vx, vy = self.rng.integers(-2, 3, size=2)
            span_x, span_y = abs(vx) * (n - 1), abs(vy) * (n - 1)
            if w - win - span_x < 0 or h - win - span_y < 0:
                continue
            x0 = self.rng.integers(0, w - win - span_x + 1) + (span_x if vx < 0 else 0)
            y0 = self.rng.integers(0, h - win - span_y + 1) + (span_y if vy < 0 else 0)
            frames = []
            for f in range(n):
                x, y = x0 + vx * f, y0 + vy * f
                frames.append((lr8[y:y + win, x:x + win], hy[y * s:(y + win) * s, x * s:(x + win) * s]))
            out.append(frames)
        return out

    def _add_coded(self, clips, coded, per_call: int = 40) -> None:
        """Codes the clips in groups (one CRF a group; a new clip is a scene cut)."""
        if self.mode != "luma":
            raise ValueError("coded inputs are luma only")
        lo, hi = coded.get("crf", (18, 32))
        per_call = int(coded.get("group", per_call))
        order = self.rng.permutation(len(clips))
        groups = [[clips[i] for i in order[k:k + per_call]] for k in range(0, len(order), per_call)]
        if coded.get("crfChoices"):
            # a list with repeats weights some rates more than others
            crfs = self.rng.choice(np.asarray(coded["crfChoices"], np.int64), size=len(groups))
        else:
            crfs = self.rng.integers(lo, hi + 1, size=len(groups))

        def run(job):
            group, crf = job
            frames = [f for clip in group for f in clip]
            ys = h264_luma([luma8(lr) for lr, _ in frames], [chroma8(lr) for lr, _ in frames], crf)
            return [((y / 255.0).astype(np.float32)[None], hr[None]) for y, (_, hr) in zip(ys, frames)]
        share = float(coded.get("share", 0.75))
        with ThreadPoolExecutor(int(coded.get("jobs", 3))) as pool:
            coded_items = [it for res in pool.map(run, zip(groups, crfs)) for it in res]
        self.coded_share = share
        self.coded = np.concatenate([np.zeros(len(self.items), bool), np.ones(len(coded_items), bool)])
        self.items += coded_items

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

    def fits(self, lr_patch: int) -> np.ndarray:
        """1 for the photos that hold a patch of this size, else 0."""
        return np.array([min(lr.shape[1:]) >= lr_patch for lr, _ in self.items], np.float64)

    def batch(self, n: int, lr_patch: int, with_weights: bool = False):
        """(L, H) patch batches, plus each patch's photo weight when asked."""
        s = self.scale
        hp = lr_patch * s
        cand = 2 * n
        p = self.p * self.fits(lr_patch)
        idx = self.rng.choice(len(self.items), size=cand, p=p / p.sum())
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
