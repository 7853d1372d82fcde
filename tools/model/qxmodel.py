"""Reader and writer of the engine's binary model file.

Layout (all words 32-bit little-endian):
  word 0: model type, word 1: layer count N,
  N records of 15 words (kind, in, out, kernel, stride, padding, mode, params[8]),
  then the weight and bias blobs of the records, in record order.

Parameter words are IEEE floats for model types 1001/1002 and unsigned
integers (converted to float by the engine) for every other type.

Weight blobs are float32, input channel fastest, then kx, then ky, then output
channel: index ((o*kh*kw) + ky*kw + kx)*in + i. Depthwise weights (kind 4) are
channel fastest, then tap. This module never reorders: callers hand weights in
file order (see `conv_weight_to_file` for the usual conversions).
"""
from __future__ import annotations

import struct
from dataclasses import dataclass, field
from typing import List, Optional, Sequence

import numpy as np

ACCEPTED_TYPES = (1, 2, 3, 4, 5, 6, 7, 1001, 1002)
FLOAT_PARAM_TYPES = (1001, 1002)

# Layer kind codes.
CONVOLUTION = 0
DECONVOLUTION_2X = 1
POOLING = 2
RESERVED_3 = 3
DEPTHWISE_CONVOLUTION = 4
CONVOLUTION_MIRROR = 5
DECONVOLUTION_3X = 6
SUBPIXEL = 7
SUM = 8
RESERVED_9 = 9
POWER = 10
CONCAT = 11

KIND_NAMES = {
    0: "Convolution", 1: "Deconvolution2x", 2: "Pooling", 3: "Reserved3",
    4: "DepthwiseConvolution", 5: "ConvolutionMirror", 6: "Deconvolution3x",
    7: "SubPixel", 8: "Sum", 9: "Reserved9", 10: "Power", 11: "Concat",
}

# Kinds whose records are followed by no blob at all.
NO_BLOB_KINDS = (POOLING, SUM, RESERVED_9, POWER, CONCAT)

HEADER_BYTES = 8
RECORD_BYTES = 60


class ModelFormatError(ValueError):
    pass


@dataclass
class Layer:
    kind: int
    in_channels: int
    out_channels: int
    kernel: int = 1
    stride: int = 1
    padding: int = 0
    mode: int = 0
    params: List[float] = field(default_factory=lambda: [0.0] * 8)
    weights: Optional[np.ndarray] = None  # flat float32, file order
    bias: Optional[np.ndarray] = None     # flat float32; None with params[0] != 0 means "no bias stored"

    def weight_count(self) -> int:
        return weight_count(self.kind, self.in_channels, self.out_channels, self.kernel)

    def bias_count(self) -> int:
        return bias_count(self.kind, self.out_channels)

    def has_blobs(self) -> bool:
        return self.kind not in NO_BLOB_KINDS

    def stores_bias(self) -> bool:
        """False when the record says the bias is implicit zeros (params[0] != 0, NaN included)."""
        p0 = float(self.params[0])
        return p0 == 0.0

    def to_dict(self) -> dict:
        return {
            "kind": self.kind, "kindName": KIND_NAMES.get(self.kind, "Unknown"),
            "in": self.in_channels, "out": self.out_channels, "kernel": self.kernel,
            "stride": self.stride, "padding": self.padding, "mode": self.mode,
            "params": [float(p) for p in self.params],
        }


def weight_count(kind: int, cin: int, cout: int, k: int) -> int:
    if kind == SUBPIXEL or kind in NO_BLOB_KINDS:
        return 0
    if kind == DEPTHWISE_CONVOLUTION:
        return k * k * cout
    return k * k * cin * cout


def bias_count(kind: int, cout: int) -> int:
    if kind == SUBPIXEL or kind in NO_BLOB_KINDS:
        return 0
    return cout


@dataclass
class Model:
    model_type: int
    layers: List[Layer]


def _param_words(model_type: int, params: Sequence[float]) -> List[int]:
    if len(params) != 8:
        raise ModelFormatError("a layer has exactly 8 parameters")
    words = []
    for p in params:
        if model_type in FLOAT_PARAM_TYPES:
            words.append(struct.unpack("<I", struct.pack("<f", float(p)))[0])
        else:
            v = float(p)
            if v != int(v) or v < 0 or v > 0xFFFFFFFF:
                raise ModelFormatError(
                    "model type %d stores parameters as unsigned integers; %r does not fit" % (model_type, p))
            words.append(int(v))
    return words


def _param_values(model_type: int, words: Sequence[int]) -> List[float]:
    if model_type in FLOAT_PARAM_TYPES:
        return [struct.unpack("<f", struct.pack("<I", w))[0] for w in words]
    return [float(w) for w in words]


def encode_model(model_type: int, layers: Sequence[Layer]) -> bytes:
    """Serialise to bytes; checks every blob length against its record."""
    if model_type not in ACCEPTED_TYPES:
        raise ModelFormatError("model type %d is not one the engine reads" % model_type)
    head = struct.pack("<ii", model_type, len(layers))
    records = []
    blobs = []
    for idx, L in enumerate(layers):
        ints = [L.kind, L.in_channels, L.out_channels, L.kernel, L.stride, L.padding, L.mode]
        records.append(struct.pack("<7i8I", *ints, *_param_words(model_type, L.params)))
        if not L.has_blobs():
            if L.weights is not None and np.asarray(L.weights).size or L.bias is not None and np.asarray(L.bias).size:
                raise ModelFormatError("layer %d: kind %d carries no blobs" % (idx, L.kind))
            continue
        nw = L.weight_count()
        w = np.zeros(0, np.float32) if L.weights is None and nw == 0 else np.asarray(L.weights, dtype="<f4").reshape(-1)
        if w.size != nw:
            raise ModelFormatError("layer %d: %d weights given, record needs %d" % (idx, w.size, nw))
        blobs.append(w.tobytes())
        if L.stores_bias():
            nb = L.bias_count()
            b = np.zeros(0, np.float32) if L.bias is None and nb == 0 else np.asarray(L.bias, dtype="<f4").reshape(-1)
            if b.size != nb:
                raise ModelFormatError("layer %d: %d biases given, record needs %d" % (idx, b.size, nb))
            blobs.append(b.tobytes())
    return head + b"".join(records) + b"".join(blobs)


def write_model(path: str, model_type: int, layers: Sequence) -> None:
    """Write a model file. `layers` holds `Layer` objects or dicts with the same keys
    (kind, in_channels, out_channels, kernel, stride, padding, mode, params, weights, bias)."""
    ls = [l if isinstance(l, Layer) else Layer(**l) for l in layers]
    data = encode_model(model_type, ls)
    with open(path, "wb") as f:
        f.write(data)


def decode_model(data: bytes) -> Model:
    """Parse bytes, rejecting every truncation or bad count instead of reading past the end."""
    if len(data) < HEADER_BYTES:
        raise ModelFormatError("file shorter than its header")
    model_type, n = struct.unpack_from("<ii", data, 0)
    if model_type not in ACCEPTED_TYPES:
        raise ModelFormatError("unknown model type %d" % model_type)
    if n < 0:
        raise ModelFormatError("negative layer count")
    cursor = HEADER_BYTES + RECORD_BYTES * n
    if cursor > len(data):
        raise ModelFormatError("file shorter than its %d layer records" % n)
    layers = []
    for i in range(n):
        w = struct.unpack_from("<7i8I", data, HEADER_BYTES + RECORD_BYTES * i)
        L = Layer(kind=w[0], in_channels=w[1], out_channels=w[2], kernel=w[3], stride=w[4],
                  padding=w[5], mode=w[6], params=_param_values(model_type, w[7:]))
        if L.has_blobs():
            nw = L.weight_count()
            nb = L.bias_count()
            if nw < 0 or nb < 0:
                raise ModelFormatError("layer %d: negative blob size" % i)
            if cursor + 4 * nw > len(data):
                raise ModelFormatError("layer %d: weight blob runs past the end" % i)
            L.weights = np.frombuffer(data, dtype="<f4", count=nw, offset=cursor).astype(np.float32)
            cursor += 4 * nw
            if L.stores_bias():
                if cursor + 4 * nb > len(data):
                    raise ModelFormatError("layer %d: bias blob runs past the end" % i)
                L.bias = np.frombuffer(data, dtype="<f4", count=nb, offset=cursor).astype(np.float32)
                cursor += 4 * nb
            else:
                L.bias = np.zeros(nb, np.float32)
        layers.append(L)
    if cursor != len(data):
        raise ModelFormatError("%d trailing bytes after the last blob" % (len(data) - cursor))
    return Model(model_type, layers)


def read_model(path: str) -> Model:
    with open(path, "rb") as f:
        return decode_model(f.read())


# ---- weight order helpers -------------------------------------------------

def conv_weight_to_file(w: np.ndarray) -> np.ndarray:
    """PyTorch Conv2d weight (out, in, kh, kw) -> flat file order (out, kh, kw, in)."""
    return np.ascontiguousarray(np.asarray(w, np.float32).transpose(0, 2, 3, 1)).reshape(-1)


def conv_weight_from_file(flat: np.ndarray, cin: int, cout: int, k: int) -> np.ndarray:
    """Flat file order -> PyTorch Conv2d layout (out, in, kh, kw)."""
    return np.asarray(flat, np.float32).reshape(cout, k, k, cin).transpose(0, 3, 1, 2).copy()


def deconv_weight_to_file(w: np.ndarray) -> np.ndarray:
    """PyTorch ConvTranspose2d weight (in, out, kh, kw) -> flat file order (out, kh, kw, in).

    Taps are stored unflipped: tap (ky, kx) is the one through which input i reaches
    output stride*i + k - padding, exactly as in ConvTranspose2d.
    """
    return np.ascontiguousarray(np.asarray(w, np.float32).transpose(1, 2, 3, 0)).reshape(-1)


def deconv_weight_from_file(flat: np.ndarray, cin: int, cout: int, k: int) -> np.ndarray:
    return np.asarray(flat, np.float32).reshape(cout, k, k, cin).transpose(3, 0, 1, 2).copy()


def depthwise_weight_to_file(w: np.ndarray) -> np.ndarray:
    """PyTorch depthwise Conv2d weight (C, 1, kh, kw) -> flat (tap, C)."""
    w = np.asarray(w, np.float32)
    c = w.shape[0]
    return np.ascontiguousarray(w.reshape(c, -1).T).reshape(-1)


def depthwise_weight_from_file(flat: np.ndarray, c: int, k: int) -> np.ndarray:
    return np.asarray(flat, np.float32).reshape(k * k, c).T.reshape(c, 1, k, k).copy()
