"""Beats and bars of a whole recording, by the trained network and the offline decoder.

The recording's spectrogram frames (``spectrum``) go through the network
(``network``), which gives each frame a likelihood of a beat and of a
downbeat; the Viterbi decoder (``viterbi``) then finds the likeliest sequence
of beats with their tempo, meter and place in the bar under the bar-pointer
model (``barpointer``), the tempo weighed by the prior the network's training
learned from its corpus. Beats in the silence before and after the music are
trimmed, and the rest moved to the activation peak within a frame (each
interval kept within the tempo range, give or take a frame). ``confidence``
then says how sure the map is of its level, phase and bars; a user may settle
them with a tempo near which the beat lies or a time at which a bar starts.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from ..beatmap import Confidence
from . import confidence, network
from .barpointer import BarPointer, meter_prior
from .settings import DEFAULT_SETTINGS, AnalysisSettings, OfflineSettings
from .spectrum import Spectrum
from .viterbi import BarExtra, best_path


def beats_and_bars(frames: Spectrum, meter: int | None, bpm_range: tuple[float, float] | None = None,
                   settings: AnalysisSettings = DEFAULT_SETTINGS, *, first_downbeat: float | None = None,
                   bpm_near: float | None = None) -> Found | None:
    """The beats and bars of a recording's frames, or None without a beat; see ``found_in``."""
    net = network.offline_network()
    features = frames.features()
    act = network.activations(features, net)
    return found_in(act, frames.fps, meter, bpm_range, net, onsets(features), settings,
                    first_downbeat=first_downbeat, bpm_near=bpm_near)


def onsets(features: np.ndarray) -> np.ndarray:
    """Each frame's onset: the bands' rises (the second half of the features), summed."""
    rises: np.ndarray = features[:, features.shape[1] // 2:].sum(axis=1)
    return rises


def bar_pointer(fps: float, meter: int | None, bpm_range: tuple[float, float] | None,
                net: network.BeatNetwork, settings: AnalysisSettings = DEFAULT_SETTINGS) -> BarPointer:
    """The bar-pointer model at ``fps`` with the priors ``net`` learned: ``meter`` fixed, or
    3 to 7 (and 2 if its share is set; 3 or 4 likeliest); tempi in ``bpm_range`` (or the
    settings' default range)."""
    m = settings.model
    prior = meter_prior(meter, float(net.meta["three_share"]), m.other_meter_share, m.two_share)
    return BarPointer(fps, prior, bpm_range, net["prior_bpm"], net["prior_log"], settings.model)


def beats_from_activations(act: np.ndarray, fps: float, meter: int | None,
                           bpm_range: tuple[float, float] | None, net: network.BeatNetwork,
                           onset: np.ndarray | None = None,
                           settings: AnalysisSettings = DEFAULT_SETTINGS,
                           bar_extra: BarExtra | None = None) -> tuple[list[float], int, int] | None:
    """(beat times in seconds, index of the first downbeat, meter) of ``found_in``, or None."""
    found = found_in(act, fps, meter, bpm_range, net, onset, settings, bar_extra)
    return None if found is None else (found.beats, found.phase, found.meter)


@dataclass(frozen=True)
class Found:
    """The beats of a recording: their times (seconds), the index of the first that starts a
    bar, the meter, and how sure the analysis is of them."""

    beats: list[float]
    phase: int
    meter: int
    confidence: Confidence


def decode(act: np.ndarray, model: BarPointer, bar_extra: BarExtra | None = None,
           settings: AnalysisSettings = DEFAULT_SETTINGS) -> tuple[np.ndarray, np.ndarray, int]:
    """(beat frames, their places in the bar, meter) of the likeliest path (``viterbi``)."""
    path = best_path(act, model, bar_extra, max(1, round(settings.offline.checkpoint_seconds * model.fps)))
    return path.frames, path.positions, path.meter


def found_in(act: np.ndarray, fps: float, meter: int | None, bpm_range: tuple[float, float] | None,
             net: network.BeatNetwork, onset: np.ndarray | None = None,
             settings: AnalysisSettings = DEFAULT_SETTINGS, bar_extra: BarExtra | None = None, *,
             first_downbeat: float | None = None, bpm_near: float | None = None) -> Found | None:
    """The beats of activations ``act`` (frames, 2) at ``fps``, trimmed of leading and trailing
    beats without an ``onset`` (per frame) if given, or None without a beat. ``bar_extra``: more
    evidence of where bars start, per frame and tempo state of ``bar_pointer``'s model (an
    array or a ``harmony.BarEvidence``: see ``viterbi.best_path``).

    ``bpm_near`` (BPM) decodes again within ``settings.confidence.near`` of it, the range
    widened to the nearest level of the beat first found (``near_range``). ``first_downbeat``
    (seconds) puts a bar's start on the beat nearest it, or on the offbeats where it is nearer
    the middle of two beats (``settle_bars``); the tempo, the beats and the meter are kept.
    """
    if len(act) < 2:
        return None
    s = settings.offline
    model = bar_pointer(fps, meter, bpm_range, net, settings)
    if bpm_near is not None:
        # The beat's tempo first, in bars of one meter (a few times quicker than all of them),
        # then the decode near the level of it nearest the tempo asked for.
        probe = bar_pointer(fps, meter or 4, bpm_range, net, settings)
        heard, _, _ = decode(act, probe, None, settings)
        heard = heard[trim(heard, act[:, 0], s.trim_activation)]
        tempo = 60.0 * fps / float(np.median(np.diff(heard))) if len(heard) > 1 else bpm_near
        narrow = bar_pointer(fps, meter, near_range(bpm_near, tempo, settings.confidence.near), net, settings)
        model, bar_extra = narrow, narrowed(bar_extra, model, narrow)
    found, positions, chosen = decode(act, model, bar_extra, settings)
    main = other_level(found, act[:, 0], s) if bpm_near is None else None
    if main is not None:
        # Part of the song went at another level (an intro or a breakdown heard at half
        # tempo): once more, within reach of the tempo of the rest.
        lo, hi = model.bpm.min(), model.bpm.max()
        at = (max(lo, 60.0 * fps / main / s.level_ratio), min(hi, 60.0 * fps / main * s.level_ratio))
        narrow = bar_pointer(fps, meter, at, net, settings)
        model, bar_extra = narrow, narrowed(bar_extra, model, narrow)
        found, positions, chosen = decode(act, model, bar_extra, settings)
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
    exact = found.astype(np.float64)
    if first_downbeat is not None:
        exact, positions = settle_bars(exact, chosen, first_downbeat * fps)
        found = np.rint(exact).astype(np.int64)
    # Refined, each interval stays within the decode's tempo states: the range asked for,
    # give or take a frame.
    refined = within(np.maximum(refine(found, act[:, 0]), 0.0), np.maximum(exact, 0.0),
                     float(model.periods[0]), float(model.periods[-1]))
    times = np.round(refined / fps, 5)
    down = np.flatnonzero(positions == 0)
    phase = int(down[0]) if len(down) else 0
    anchor = phase if first_downbeat is not None and len(down) else None
    sure = confidence.assess(act, model, exact, positions, chosen, times, anchor, settings.confidence)
    return Found([float(t) for t in times], phase, chosen, sure)


def narrowed(bar_extra: BarExtra | None, before: BarPointer, after: BarPointer) -> BarExtra | None:
    """``bar_extra`` (per frame and tempo state of ``before``) for the tempo states of
    ``after``: each takes the evidence of ``before``'s nearest."""
    if bar_extra is None:
        return None
    return bar_extra[:, np.abs(before.periods[None, :] - after.periods[:, None]).argmin(axis=1)]


def other_level(found: np.ndarray, beat: np.ndarray, settings: OfflineSettings) -> float | None:
    """The song's main beat period (frames: the median over its time) if the beats ``found``
    (frames), trimmed of those before and after the music, hold ``settings.level_beats`` in a
    row more than ``settings.level_ratio`` from it; else None."""
    found = found[trim(found, beat, settings.trim_activation)]
    if len(found) < 2 * settings.level_beats:
        return None
    gaps = np.diff(found).astype(np.float64)
    order = np.argsort(gaps)
    weight = np.cumsum(gaps[order])
    main = float(gaps[order][np.searchsorted(weight, weight[-1] / 2)])
    off = np.abs(np.log(gaps / main)) > math.log(settings.level_ratio)
    run = 0
    for away in off:
        run = run + 1 if away else 0
        if run >= settings.level_beats:
            return main
    return None


def near_range(bpm: float, heard: float, ratio: float) -> tuple[float, float]:
    """The tempo range (BPM) that finds the beat near ``bpm``: within ``ratio`` either side of
    it, widened to take in the nearest level of the beat ``heard`` (its tempo times or over 1,
    2, 3 or 4) within the analysis' limits, and held within them."""
    from . import MAX_BPM, MIN_BPM

    levels = [heard * r for r in (1, 2, 3, 4, 1 / 2, 1 / 3, 1 / 4) if MIN_BPM <= heard * r <= MAX_BPM]
    level = min(levels or [heard], key=lambda x: abs(math.log(x / bpm)))
    return max(MIN_BPM, min(bpm, level) / ratio), min(MAX_BPM, max(bpm, level) * ratio)


def settle_bars(frames: np.ndarray, meter: int, at: float) -> tuple[np.ndarray, np.ndarray]:
    """(beat frames, places in the bar) with a bar starting at the beat nearest frame ``at``;
    if ``at`` is nearer the middle of two beats than either, the beats move there (half a beat)
    first. Beyond the ends, the beats are counted on at the tempo of the nearest two."""
    count = len(frames)
    ends = (frames[0] - (frames[1] - frames[0]) * count, frames[-1] + (frames[-1] - frames[-2]) * count)
    place = float(np.interp(at, [ends[0], *frames, ends[1]], [-count, *range(count), 2 * count - 1]))
    if abs(place - round(place)) > 0.25 and count > 2:
        frames = frames[:-1] + np.diff(frames) / 2
        place -= 0.5
    positions: np.ndarray = (np.arange(len(frames)) - round(place)) % meter
    return frames, positions


def within(refined: np.ndarray, fallback: np.ndarray, shortest: float, longest: float) -> np.ndarray:
    """The ``refined`` beat frames, those around an interval shorter than ``shortest`` or longer
    than ``longest`` put back at ``fallback`` (whose intervals are all within) until none is."""
    out = refined.copy()
    for _ in range(len(out)):
        gaps = np.diff(out)
        wrong = np.flatnonzero((gaps < shortest - 1e-9) | (gaps > longest + 1e-9))
        if not len(wrong):
            break
        around = np.union1d(wrong, wrong + 1)
        out[around] = fallback[around]
    return out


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
