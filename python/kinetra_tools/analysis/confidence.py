"""How sure the offline analysis is of its map: of its level, its phase and its bars.

The decode chose one path of beats. This weighs it against the readings it
might have chosen instead, each scored on the chosen beats as the decoder
scores a beat (``barpointer``: the activations, widened by a frame either
side, at the beat's frame, and the tempo prior at its interval):

- level: the beat at twice or three times the tempo (beats added evenly between
  the chosen ones), or at a half or a third (every second or third of them, from
  whichever beat scores best), each where that tempo is in the decode's range;
- phase: the beats moved by half a beat (to between the chosen ones);
- bars: the same beats with the bars starting on each other beat of the bar,
  and in each other meter the decode weighed (its prior counted).

Level and phase are compared on the beats' own scores (how much likelier a
beat is there than none, and the tempo prior), bars on which of the beats
start a bar. The tempo moves are left out: every reading follows the chosen
path's tempo, so they would cost each alike. The margin of the chosen reading
over the best other, in nats a beat, gives the confidence through a logistic
(0.5 where the two score alike, near 1 where the chosen one is far ahead),
over the whole map and over every run of ``window_beats`` beats, where the
doubtful runs join into stretches. Nothing is decoded again: each reading is a
few array operations on the path's beats.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np

from ..beatmap import Confidence, Stretch
from .barpointer import BarPointer
from .settings import DEFAULT_SETTINGS, ConfidenceSettings
from .viterbi import widened

# Tempo ratios of the other levels of the beat weighed.
LEVELS = (2, 3)


@dataclass
class Reading:
    """Another reading of one ``kind``: its beats' scores at ``frames`` (for level and
    phase) or, for bars, a score on each chosen beat; ``alternative`` says how to choose
    it over the chosen beats a to b (its ``Stretch.alternative``)."""

    kind: str
    frames: np.ndarray
    scores: np.ndarray
    alternative: Callable[[int, int], dict[str, float | int]]
    prior: float = 0.0          # log prior (nats) over the whole map, against the chosen one


def logistic(x: float) -> float:
    return 0.5 * (1.0 + math.tanh(0.5 * x))


def assess(act: np.ndarray, model: BarPointer, frames: np.ndarray, positions: np.ndarray, meter: int,
           times: np.ndarray, anchor: int | None = None,
           settings: ConfidenceSettings = DEFAULT_SETTINGS.confidence) -> Confidence:
    """How sure the path of beats at ``frames`` (frames, possibly fractional), at ``positions``
    in bars of ``meter``, is under ``model`` for activations ``act`` (frames, 2); ``times`` are
    the beats' times (seconds) as the map has them. ``anchor``: the beat a user put a bar's start
    on, which settles the phase and where the bars start (only another meter is weighed)."""
    frames = np.asarray(frames, dtype=np.float64)
    count = len(frames)
    if count < 2:
        return Confidence()
    wide = widened(act)
    n = len(wide)
    fps = model.fps
    s = model.settings

    def at(x: np.ndarray) -> np.ndarray:
        out: np.ndarray = np.clip(np.rint(x).astype(np.int64), 0, n - 1)
        return out

    def beat_scores(x: np.ndarray) -> np.ndarray:
        b = np.clip(wide[at(x), 0], s.floor, 1 - s.floor)
        gaps = np.diff(x)
        gaps = np.append(gaps, gaps[-1]) if len(gaps) else np.ones(1)
        bpm = 60.0 * fps / np.maximum(gaps, 1.0)
        prior = np.interp(np.log2(bpm), np.log2(model.bpm[::-1]), model.tempo_log[::-1])
        out: np.ndarray = s.beat_weight * (np.log(b) - np.log(1 - b)) + prior
        return out

    gaps = np.diff(frames)
    # Each span of chosen beats [a, b) holds the frames from half a frame before beat a
    # to half a frame before beat b (after the last, for b = count).
    bounds = np.append(frames - 0.5, frames[-1] + 0.5)

    def tempo(a: int, b: int) -> float:
        return float(60.0 * fps / np.median(gaps[a:max(a + 1, b - 1)]))

    def first(a: int, b: int, picked: np.ndarray) -> float:
        """The time of the first beat from a to b that ``picked`` marks (else of beat a)."""
        hits = np.flatnonzero(picked[a:b])
        return round(float(times[a + int(hits[0])]) if len(hits) else float(times[a]), 3)

    readings: list[Reading] = []
    lowest, highest = float(model.bpm.min()), float(model.bpm.max())
    typical = tempo(0, count)
    for factor in LEVELS:
        if lowest <= typical * factor <= highest:
            parts = [frames[:-1] + gaps * (j / factor) for j in range(factor)]
            faster = np.append(np.stack(parts, axis=1).ravel(), frames[-1])
            readings.append(Reading("level", faster, beat_scores(faster),
                                    lambda a, b, f=factor: {"bpm_near": round(tempo(a, b) * f, 1)}))
        if lowest <= typical / factor <= highest and count >= 2 * factor:
            for offset in range(factor):
                slower = frames[offset::factor]
                readings.append(Reading("level", slower, beat_scores(slower),
                                        lambda a, b, f=factor: {"bpm_near": round(tempo(a, b) / f, 1)}))
    if anchor is None:
        between = frames[:-1] + gaps / 2
        off_times = times[:-1] + np.diff(times) / 2
        # The bars of the offbeats: each starting half a beat after a chosen bar's start, or before.
        on_mid, off_mid = model.observation(wide[at(between), 0], wide[at(between), 1], meter)
        lift = on_mid - off_mid
        after, before = positions[:-1] == 0, positions[1:] == 0

        def offbeat(a: int, b: int) -> dict[str, float | int]:
            b = min(b, count - 1)
            picked = after if lift[a:b][after[a:b]].sum() >= lift[a:b][before[a:b]].sum() else before
            hits = np.flatnonzero(picked[a:b])
            return {"first_downbeat": round(float(off_times[a + int(hits[0])] if len(hits) else off_times[a]), 3)}
        readings.append(Reading("phase", between, beat_scores(between), offbeat))

    # Bars: a score on each chosen beat per labelling.
    chosen_bars = np.zeros(count)
    for m in model.meters:
        off, on = model.observation(wide[at(frames), 0], wide[at(frames), 1], m)
        if m == meter:
            chosen_bars = np.where(positions == 0, on, off)
        index = np.arange(count)
        for offset in range(m):
            starts = (index - offset) % m == 0
            if m == meter and np.array_equal(starts, positions == 0):
                continue
            if anchor is not None and not starts[anchor]:
                continue
            choice: Callable[[int, int], dict[str, float | int]] = (
                lambda a, b, st=starts, mm=m: {"first_downbeat": first(a, b, st),
                                               **({"meter": mm} if mm != meter else {})})
            readings.append(Reading("bars", frames, np.where(starts, on, off), choice,
                                    model.meter_log.get(m, 0.0) - model.meter_log.get(meter, 0.0)))

    chosen_beats = np.concatenate(([0.0], np.cumsum(beat_scores(frames))))
    chosen_bar_sum = np.concatenate(([0.0], np.cumsum(chosen_bars)))
    ahead: dict[str, list[tuple[np.ndarray, Reading]]] = {"level": [], "phase": [], "bars": []}
    for r in readings:
        total = np.concatenate(([0.0], np.cumsum(r.scores)))
        if r.kind == "bars":
            mine, theirs = chosen_bar_sum, total
        else:
            mine, theirs = chosen_beats, total[np.searchsorted(r.frames, bounds, side="left")]
        # The chosen reading's lead over this one from the first beat to each beat.
        ahead[r.kind].append((mine - theirs - r.prior * np.arange(count + 1) / count, r))

    def margin(lead: np.ndarray, a: int, b: int) -> float:
        return float(lead[b] - lead[a]) / (b - a)

    sure: dict[str, float] = {}
    stretches: list[Stretch] = []
    window = max(2, settings.window_beats)
    for kind, leads in ahead.items():
        if not leads:
            sure[kind] = 1.0
            continue

        def against(a: int, b: int) -> tuple[float, Reading]:
            per_beat, reading = min(((margin(lead, a, b), r) for lead, r in leads), key=lambda x: x[0])
            return logistic(per_beat / settings.scale), reading

        whole, rival = against(0, count)
        sure[kind] = round(whole, 3)
        if whole < settings.sure:
            stretches.append(Stretch(round(float(times[0]), 3), round(float(times[-1]), 3), kind,
                                     round(whole, 3), rival.alternative(0, count)))
            continue
        if count <= window:
            continue
        starts = np.arange(count - window + 1)
        worst = np.min([(lead[starts + window] - lead[starts]) / window for lead, _ in leads], axis=0)
        doubtful = 0.5 * (1.0 + np.tanh(0.5 * worst / settings.scale)) < settings.sure
        j = 0
        while j < len(doubtful):
            if not doubtful[j]:
                j += 1
                continue
            a, end = j, j + window
            while j < len(doubtful) and j <= end and (doubtful[j] or j < end):
                if doubtful[j]:
                    end = j + window
                j += 1
            local, rival = against(a, end)
            if local < settings.sure:
                stretches.append(Stretch(round(float(times[a]), 3), round(float(times[end - 1]), 3), kind,
                                         round(local, 3), rival.alternative(a, end)))
    stretches.sort(key=lambda st: (st.start, st.what))
    return Confidence(sure["level"], sure["phase"], sure["bars"], tuple(stretches))
