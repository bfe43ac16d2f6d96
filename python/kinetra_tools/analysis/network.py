"""The trained beat network, run in numpy: spectrogram frames in, beat and downbeat activations out.

A temporal convolutional network over the frames of ``spectrum``: the features,
standardised, go through a convolution three frames wide into ``channels``
channels, then a stack of residual blocks whose convolutions (three taps) look
1, 2, 4, ... frames either side, so that the last block sees about twenty
seconds of music around each frame; a last 1x1 convolution and a logistic give,
per frame, how likely a beat and how likely a downbeat falls there.

The weights (``beats.npz`` beside this module, a few hundred KB) were trained
with ``training/train.py`` from the corpus of ``training/corpus.py``; they hold
the standardisation, the layers and what the decoder learned from the corpus
(the tempo and meter priors). They are loaded on first use. ``beats-live.npz``
holds a causal network of the same shape (its convolutions see only the past),
for following a beat live.

One forward pass serves both: ``ForwardPass`` takes frames block by block and
gives the activations of every frame once the frames its convolutions read have
arrived (for the offline network, ``lag`` frames later; ``finish`` pads the end
with silence as a whole run would); ``activations`` runs it over all frames.
"""

from __future__ import annotations

import json
from functools import lru_cache
from pathlib import Path
from typing import Any

import numpy as np

WEIGHTS = Path(__file__).with_name("beats.npz")
# The causal model that follows a beat live.
LIVE_WEIGHTS = Path(__file__).with_name("beats-live.npz")


class BeatNetwork:
    """A trained network's arrays and facts, from a weights file."""

    def __init__(self, arrays: dict[str, np.ndarray]) -> None:
        self.arrays = arrays
        self.meta: dict[str, Any] = json.loads(bytes(arrays["meta"]).decode())
        self.blocks = int(self.meta["blocks"])
        self.causal = bool(self.meta.get("causal", False))
        # Frames the causal network's activations lie behind the frame given.
        self.lookahead = int(self.meta.get("lookahead", 0))

    @classmethod
    def load(cls, path: Path | str) -> BeatNetwork:
        with np.load(path) as data:
            return cls({name: data[name] for name in data.files})

    def __getitem__(self, name: str) -> np.ndarray:
        return self.arrays[name]


@lru_cache(maxsize=1)
def offline_network() -> BeatNetwork:
    """The shipped network, loaded once."""
    return BeatNetwork.load(WEIGHTS)


@lru_cache(maxsize=1)
def live_network() -> BeatNetwork:
    """The shipped causal network, loaded once."""
    return BeatNetwork.load(LIVE_WEIGHTS)


def _elu(x: np.ndarray) -> np.ndarray:
    out: np.ndarray = np.where(x > 0, x, np.expm1(np.minimum(x, 0)))
    return out


def _taps(x: np.ndarray, weight: np.ndarray, bias: np.ndarray, dilation: int, n: int) -> np.ndarray:
    """The ``n`` outputs of a convolution over ``x``, already padded so that output ``i``
    reads rows ``i, i + dilation, ...``: the taps' shifted copies of the input sit side
    by side, so that the whole convolution is one matrix product."""
    taps, width = weight.shape[2], x.shape[1]
    shifted = np.concatenate([x[j * dilation:j * dilation + n] for j in range(taps)], axis=1)
    out: np.ndarray = shifted @ weight.transpose(2, 1, 0).reshape(taps * width, -1) + bias
    return out


def _pointwise(x: np.ndarray, weight: np.ndarray, bias: np.ndarray) -> np.ndarray:
    """A convolution one frame wide."""
    out: np.ndarray = x @ weight[:, :, 0].T + bias
    return out


class _Convolution:
    """A convolution over frames that arrive block by block, as torch's Conv1d computes it
    over them all: padded evenly ('same') or, causal, before the first frame only. It keeps
    the input rows its next outputs still read."""

    def __init__(self, weight: np.ndarray, bias: np.ndarray, dilation: int, causal: bool) -> None:
        self.weight, self.bias, self.dilation = weight, bias, dilation
        self.reach = dilation * (weight.shape[2] - 1)
        before = self.reach if causal else self.reach // 2
        self.after = self.reach - before       # frames the outputs lie behind the inputs
        self._kept = np.zeros((before, weight.shape[1]), dtype=np.float32)

    def __call__(self, x: np.ndarray, last: bool = False) -> np.ndarray:
        """The outputs the rows ``x`` complete; ``last``: the input ends after them."""
        parts = [self._kept, x]
        if last:
            parts.append(np.zeros((self.after, x.shape[1]), dtype=np.float32))
        joined = np.concatenate(parts)
        n = len(joined) - self.reach
        if n <= 0:
            self._kept = joined
            return np.zeros((0, self.weight.shape[0]), dtype=np.float32)
        self._kept = joined[n:]
        return _taps(joined, self.weight, self.bias, self.dilation, n)


class ForwardPass:
    """The network run over frames given in blocks of any length.

    ``push`` gives the activations (frames, 2: beat, downbeat) of the frames its
    convolutions have now heard enough of: those of the whole run at once, whatever
    the blocks. A causal network's come at once (each about the frame ``lookahead``
    frames before it); the offline network's ``lag`` frames behind the frames given,
    and the last ones on ``finish``.
    """

    def __init__(self, net: BeatNetwork) -> None:
        self.net = net
        self.lookahead = net.lookahead
        causal = net.causal
        self._input = _Convolution(net["input.weight"], net["input.bias"], 1, causal)
        self._dilated = [_Convolution(net[f"blocks.{k}.dilated.weight"], net[f"blocks.{k}.dilated.bias"],
                                      2 ** k, causal) for k in range(net.blocks)]
        channels = net["input.weight"].shape[0]
        # Each block's input, waiting for its dilated convolution's output to add to.
        self._skips = [np.zeros((0, channels), dtype=np.float32) for _ in range(net.blocks)]
        self.lag = self._input.after + sum(c.after for c in self._dilated)

    def push(self, features: np.ndarray) -> np.ndarray:
        """The activations the frames ``features`` (frames, features) complete."""
        return self._run(features, last=False)

    def finish(self) -> np.ndarray:
        """The activations of the last frames (the input ends here)."""
        return self._run(np.zeros((0, len(self.net["mean"])), dtype=np.float32), last=True)

    def _run(self, features: np.ndarray, last: bool) -> np.ndarray:
        net = self.net
        x = ((features.astype(np.float32) - net["mean"]) / net["std"]).astype(np.float32)
        x = _elu(self._input(x, last))
        for k, dilated in enumerate(self._dilated):
            h = _elu(dilated(x, last))
            skip = np.concatenate((self._skips[k], x))
            self._skips[k] = skip[len(h):]
            x = skip[:len(h)] + _pointwise(h, net[f"blocks.{k}.mix.weight"], net[f"blocks.{k}.mix.bias"])
        logits = _pointwise(x, net["output.weight"], net["output.bias"])
        out: np.ndarray = 1.0 / (1.0 + np.exp(-logits))
        return out


# Frames a forward pass over a whole recording takes at a time: bounded memory.
ACTIVATION_BLOCK = 4096


def activations(features: np.ndarray, net: BeatNetwork | None = None) -> np.ndarray:
    """(frames, 2): the likelihood of a beat and of a downbeat at each frame (for a causal
    network, at the frame ``lookahead`` frames before each)."""
    run = ForwardPass(net if net is not None else offline_network())
    parts = [run.push(features[i:i + ACTIVATION_BLOCK]) for i in range(0, len(features), ACTIVATION_BLOCK)]
    parts.append(run.finish())
    return np.concatenate(parts)
