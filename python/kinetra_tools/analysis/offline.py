"""Beats and bars of a whole recording, by the trained network and the offline decoder.

The recording's spectrogram frames (``spectrum``) go through the network
(``network``), which gives each frame a likelihood of a beat and of a
downbeat; the Viterbi decoder (``viterbi``) then finds the likeliest sequence
of beats with their tempo, meter and place in the bar under the bar-pointer
model (``barpointer``), the tempo weighed by the prior the network's training
learned from its corpus. Beats in the silence before and after the music are
trimmed, and the rest moved to the activation peak within a frame.
"""

from __future__ import annotations

import numpy as np

from . import network
from .barpointer import BarPointer, meter_prior
from .settings import DEFAULT_SETTINGS, AnalysisSettings
from .spectrum import Spectrum
from .viterbi import best_path


def beats_and_bars(frames: Spectrum, meter: int | None, bpm_range: tuple[float, float] | None = None,
                   settings: AnalysisSettings = DEFAULT_SETTINGS) -> tuple[list[float], int, int] | None:
    """(beat times in seconds, index of the first downbeat, meter), or None without a beat."""
    net = network.offline_network()
    features = frames.features()
    act = network.activations(features, net)
    return beats_from_activations(act, frames.fps, meter, bpm_range, net, onsets(features), settings)


def onsets(features: np.ndarray) -> np.ndarray:
    """Each frame's onset: the bands' rises (the second half of the features), summed."""
    rises: np.ndarray = features[:, features.shape[1] // 2:].sum(axis=1)
    return rises


def bar_pointer(fps: float, meter: int | None, bpm_range: tuple[float, float] | None,
                net: network.BeatNetwork, settings: AnalysisSettings = DEFAULT_SETTINGS) -> BarPointer:
    """The bar-pointer model at ``fps`` with the priors ``net`` learned: ``meter`` fixed, or
    2 to 7 (3 or 4 likeliest); tempi in ``bpm_range`` (or the settings' default range)."""
    prior = meter_prior(meter, float(net.meta["three_share"]), settings.model.other_meter_share)
    return BarPointer(fps, prior, bpm_range, net["prior_bpm"], net["prior_log"], settings.model)


def beats_from_activations(act: np.ndarray, fps: float, meter: int | None,
                           bpm_range: tuple[float, float] | None, net: network.BeatNetwork,
                           onset: np.ndarray | None = None,
                           settings: AnalysisSettings = DEFAULT_SETTINGS,
                           bar_extra: np.ndarray | None = None) -> tuple[list[float], int, int] | None:
    """The beats of activations ``act`` (frames, 2) at ``fps``, trimmed of leading and trailing
    beats without an ``onset`` (per frame) if given; ``bar_extra``: more evidence of where bars
    start, per frame and tempo state of ``bar_pointer``'s model (see ``viterbi.best_path``);
    see ``beats_and_bars``."""
    if len(act) < 2:
        return None
    s = settings.offline
    path = best_path(act, bar_pointer(fps, meter, bpm_range, net, settings), bar_extra,
                     max(1, round(s.checkpoint_seconds * fps)))
    found, positions, chosen = path.frames, path.positions, path.meter
    kept = trim(found, act[:, 0], s.trim_activation)
    found, positions = found[kept], positions[kept]
    heard = found < len(act) - s.heard_seconds * fps
    found, positions = found[heard], positions[heard]
    if onset is not None and len(found):
        typical = float(np.median(near(found, onset)))
        kept = trim(found, onset, s.trim_onset * typical)
        found, positions = found[kept], positions[kept]
    if len(found) < s.min_beats or float(np.median(act[found, 0])) < s.min_activation:
        return None
    times = np.maximum(refine(found, act[:, 0]) / fps, 0.0)
    down = np.flatnonzero(positions == 0)
    phase = int(down[0]) if len(down) else 0
    return [round(float(t), 5) for t in times], phase, chosen


def near(frames: np.ndarray, values: np.ndarray) -> np.ndarray:
    """The largest of ``values`` at each of ``frames`` or a frame either side."""
    n = len(values)
    out: np.ndarray = np.max([values[np.clip(frames + d, 0, n - 1)] for d in (-1, 0, 1)], axis=0)
    return out


def trim(frames: np.ndarray, values: np.ndarray, floor: float) -> slice:
    """The run of beats from the first to the last whose value (within a frame) reaches ``floor``."""
    strong = np.flatnonzero(near(frames, values) >= floor)
    if not len(strong):
        return slice(0, 0)
    return slice(int(strong[0]), int(strong[-1]) + 1)


def refine(frames: np.ndarray, beat: np.ndarray) -> np.ndarray:
    """Beat frames moved to the activation peak within a frame either side, then to its
    parabolic vertex (fractional frames)."""
    n = len(beat)
    if n < 3:
        return frames.astype(np.float64)
    f = np.clip(frames, 1, n - 2)
    around = np.stack([beat[np.clip(f + d, 0, n - 1)] for d in (-1, 0, 1)], axis=1)
    f = np.clip(f + np.argmax(around, axis=1) - 1, 1, n - 2)
    a, b, c = beat[f - 1], beat[f], beat[f + 1]
    den = a - 2 * b + c
    shift = np.where((b >= a) & (b >= c) & (den < 0), 0.5 * (a - c) / np.where(den < 0, den, -1), 0.0)
    out: np.ndarray = f + np.clip(shift, -0.5, 0.5)
    return out
